// Two product roots synchronise with one cloud: edits on both sides, a deletion on one, an addition on the
// other and a conflict. After each has synchronised twice, both stores, both documents and the cloud agree,
// and the conflicting local edit exists as a conflict copy.
#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <set>

ORNIS_USE_EMULATOR();

namespace
{
using namespace synctest;

// What a client holds, by component name: version, change mark, and the values the scenario edits.
std::map<std::wstring, std::wstring> Holdings()
{
    std::map<std::wstring, std::wstring> out;
    for (const auto& [id, state] : StoreState())
    {
        const auto component = ReadLocal(id);
        const std::wstring name = component ? component->GetName() : L"?";
        out[name] = L"v" + std::to_wstring(state.first) + L" mark " + std::to_wstring(state.second) +
                    L" flow " + LocalValue(id, L"flow") + L" material " + LocalValue(id, L"material");
    }
    return out;
}

// What a document holds: component id (by name of the store's component) to family version.
std::map<std::wstring, int> FamilyVersions()
{
    std::map<std::wstring, int> out;
    for (const auto& [id, version] : DocumentState())
    {
        const auto component = ReadLocal(id);
        out[component ? component->GetName() : L"unknown " + id] = version;
    }
    return out;
}

std::map<std::wstring, int> StoreVersions()
{
    std::map<std::wstring, int> out;
    for (const auto& [id, state] : StoreState())
        out[id] = state.first;
    return out;
}

TEST(TwoClients, AfterTwoRoundsBothStoresBothDocumentsAndTheCloudAgree)
{
    const std::wstring project = SeedSampleProject("two-clients");
    Client a(QStringLiteral("client-a"));
    Client b(QStringLiteral("client-b"));
    for (const Client* client : {&a, &b})
    {
        ASSERT_TRUE(client->Sync(project).ok);
        LoadIntoDocument(L"1001");
        LoadIntoDocument(L"2001");
        LoadIntoDocument(L"2002");
    }

    a.Activate();
    EditLocally(L"1001", L"flow", L"111"); // in conflict with B
    EditLocally(L"1002", L"flow", L"122");
    DeleteLocally(L"2002");
    b.Activate();
    EditLocally(L"1001", L"flow", L"211");
    EditLocally(L"2001", L"material", L"steel-221");
    AddLocally(L"local-b-new", L"BNew", L"230");

    for (int round = 0; round < 2; ++round)
    {
        // Nothing left to synchronise is no success of SyncComponents, and no failure either.
        const auto fromB = b.Sync(project);
        EXPECT_TRUE(fromB.ok || fromB.message == L"无构件需要同步。") << round << ": " << N(fromB.message);
        const auto fromA = a.Sync(project);
        EXPECT_TRUE(fromA.ok || fromA.message == L"无构件需要同步。") << round << ": " << N(fromA.message);
        if (round == 0)
        {
            EXPECT_NE(fromA.message.find(L"冲突副本: Pump."), std::wstring::npos) << N(fromA.message);
        }
    }
    b.Sync(project); // B sees A's second round; nothing of its own is left to send

    a.Activate();
    const auto holdingsA = Holdings();
    const auto familiesA = FamilyVersions();
    const auto versionsA = StoreVersions();
    b.Activate();
    const auto holdingsB = Holdings();
    const auto familiesB = FamilyVersions();
    const auto versionsB = StoreVersions();

    EXPECT_EQ(holdingsA, holdingsB);
    EXPECT_EQ(familiesA, familiesB);
    ASSERT_EQ(holdingsA.size(), 4u); // 2002 deleted, BNew added
    EXPECT_EQ(holdingsA.count(L"BNew"), 1u);
    EXPECT_EQ(holdingsA.count(L"止回阀"), 0u);
    EXPECT_NE(holdingsA.at(L"Pump").find(L"mark 0 flow 211"), std::wstring::npos) << N(holdingsA.at(L"Pump"));
    EXPECT_NE(holdingsA.at(L"循环泵").find(L"flow 122"), std::wstring::npos);
    EXPECT_NE(holdingsA.at(L"闸阀").find(L"material steel-221"), std::wstring::npos);

    // The cloud holds what both stores hold, version by version, and nothing twice.
    std::vector<std::wstring> ids;
    for (const auto& entry : versionsA)
        ids.push_back(entry.first);
    ids.push_back(L"2002");
    std::map<std::wstring, int> cloudVersions;
    for (const auto& [id, state] : CloudState(project, ids))
        cloudVersions[id] = state.first;
    EXPECT_EQ(cloudVersions.count(L"2002"), 0u);
    EXPECT_EQ(cloudVersions, versionsA);
    EXPECT_EQ(versionsA, versionsB);
    EXPECT_EQ(N(CloudValue(project, L"1001", L"flow")), "211");

    // Every family of the documents is at the version its store holds.
    for (const auto& [name, version] : familiesA)
    {
        EXPECT_NE(name.rfind(L"unknown", 0), 0u) << N(name);
        EXPECT_EQ(version, std::stoi(holdingsA.at(name).substr(1))) << N(name);
    }

    // A's edit that lost to B's is kept.
    a.Activate();
    const auto copies = ConflictCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(N(copies[0].componentId), "1001");
    ornis::ConflictCopyInfo info;
    std::string record;
    std::wstring error;
    ASSERT_TRUE(ornis::ComponentConflictCopies::Show(copies[0].copyId, info, record, error));
    EXPECT_NE(record.find("\"111\""), std::string::npos);
    b.Activate();
    EXPECT_TRUE(ConflictCopies().empty());
}
} // namespace
