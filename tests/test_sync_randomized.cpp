// Three product roots ("clients") share one cloud and make interleaved edits, renames, deletions and
// additions of the same components, synchronising through `ornis-components sync` as child processes, with
// the cloud's faults and kills of the synchronisation at random steps, all from fixed seeds. At the end, once
// every client has synchronised without faults:
//   - every store equals the cloud (same components, versions, no change mark left);
//   - every edit reached the cloud or is a conflict copy of the client that made it; no component is twice in
//     the cloud;
//   - a client that was alone on a component never made a conflict copy of it.
// ORNIS_SOAK_SEEDS=N runs seeds 1..N instead of the suite's few; ORNIS_SOAK_SEED=S replays one
// (scripts/soak.sh).
#include "SyncTestSupport.h"
#include "support/CliTestSupport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

ORNIS_USE_EMULATOR();

namespace
{
using namespace synctest;
using ornistest::CliRun;

QProcessEnvironment ChildEnvironment(const Client& client, int crashAtStep = 0)
{
    return ornistest::EmulatorCliEnvironment(client.Home(), crashAtStep);
}

// Faults that leave the cloud as it was or that a repeat meets as the first time: refusals before the route,
// connections dropped, a lost answer to an idempotent registration or a read, and a lost answer to an
// accepted edit (which the client sees as failed).
ornisdax::cloudemu::Fault RandomFault(std::mt19937& random)
{
    switch (random() % 6)
    {
    case 0:
    {
        auto fault = FaultOn("GET", "/changes");
        fault.httpStatus = 500;
        return fault;
    }
    case 1:
    {
        auto fault = FaultOn("POST", "/suites/records");
        fault.drop = true;
        return fault;
    }
    case 2:
    {
        auto fault = FaultOn("PUT", "/upgrade");
        fault.httpStatus = 503;
        return fault;
    }
    case 3:
    {
        auto fault = FaultOn("PUT", "/upgrade");
        fault.dropAfterRoute = true;
        return fault;
    }
    case 4:
    {
        auto fault = FaultOn("POST", "/suite/batch/upload");
        fault.dropAfterRoute = true;
        return fault;
    }
    default:
    {
        auto fault = FaultOn("POST", "/suite/file/upload");
        fault.drop = true;
        return fault;
    }
    }
}

// Every flow value any version of any component of the project ever held on the cloud.
std::set<std::wstring> CloudFlowHistory(const std::wstring& projectId, const std::vector<std::wstring>& ids)
{
    std::set<std::wstring> values;
    for (const auto& id : ids)
    {
        // The sample's components start above version 1: every version up to a bound is asked for.
        for (int version = 1; version <= 40; ++version)
        {
            const std::string json = ornistest::Emu().StoredVersionJson(N(projectId), N(id), version);
            if (json.empty())
                continue;
            const QJsonObject record = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
            for (const QJsonValue& type : record.value(QStringLiteral("familyTypes")).toArray())
                for (const QJsonValue& value :
                     type.toObject().value(QStringLiteral("parameterValues")).toArray())
                {
                    const QJsonObject parameter = value.toObject();
                    if (parameter.value(QStringLiteral("parameterCode")).toString() ==
                            QStringLiteral("flow") ||
                        parameter.value(QStringLiteral("code")).toString() == QStringLiteral("flow"))
                        values.insert(
                            parameter.value(QStringLiteral("value")).toVariant().toString().toStdWString());
                }
        }
    }
    return values;
}

struct Edit
{
    int client = 0;
    std::wstring id;
    std::wstring value; // flow value; empty for a deletion
};

// Runs one seed; false with a description when an invariant breaks.
bool RunSeed(uint32_t seed, std::string& why)
{
    std::mt19937 random(seed);
    const std::wstring project = SeedSampleProject("random-" + std::to_string(seed));
    std::vector<std::unique_ptr<Client>> clients;
    for (int c = 0; c < 3; ++c)
    {
        clients.push_back(std::make_unique<Client>(QStringLiteral("random-%1-%2").arg(seed).arg(c)));
        if (!clients.back()->Sync(project).ok)
        {
            why = "the first synchronisation failed";
            return false;
        }
    }
    const QStringList syncArgs{QStringLiteral("sync"), QStringLiteral("--project"),
                               QString::fromStdWString(project)};
    std::vector<Edit> edits;
    std::set<std::wstring> history;                  // every flow value the cloud held at some point
    std::map<std::wstring, std::set<int>> touchedBy; // component id -> clients that changed it locally
    int counter = 0;
    const int steps = 18;
    for (int step = 0; step < steps; ++step)
    {
        const int c = static_cast<int>(random() % 3);
        Client& client = *clients[c];
        client.Activate();
        const auto state = StoreState();
        std::vector<std::wstring> editable;
        for (const auto& [id, entry] : state)
            if (entry.second == OrnisComponentClean || entry.second == OrnisComponentModified)
                editable.push_back(id);
        const int action = static_cast<int>(random() % 10);
        if (action < 4 && !editable.empty())
        {
            const std::wstring id = editable[random() % editable.size()];
            const std::wstring value = std::to_wstring(1000 + seed * 100 + ++counter);
            EditLocally(id, L"flow", value);
            // A component without a flow parameter gets the mark alone: an edit with nothing to trace.
            edits.push_back({c, id, LocalValue(id, L"flow") == value ? value : std::wstring()});
            touchedBy[id].insert(c);
            if (std::getenv("ORNIS_SOAK_TRACE"))
                std::printf("step %d client %d edits %s flow %s\n", step, c, N(id).c_str(), N(value).c_str());
        }
        else if (action == 4 && !editable.empty())
        {
            const std::wstring id = editable[random() % editable.size()];
            DeleteLocally(id);
            edits.push_back({c, id, std::wstring()});
            if (std::getenv("ORNIS_SOAK_TRACE"))
                std::printf("step %d client %d deletes %s\n", step, c, N(id).c_str());
            touchedBy[id].insert(c);
        }
        else if (action == 6 && !editable.empty())
        {
            // A rename with an edit, so that it can be traced like one.
            const std::wstring id = editable[random() % editable.size()];
            const std::wstring value = std::to_wstring(1000 + seed * 100 + ++counter);
            const std::wstring name = L"Renamed" + std::to_wstring(seed) + L"_" + std::to_wstring(counter);
            EditLocally(id, L"flow", value, OrnisComponentModified, name);
            edits.push_back({c, id, LocalValue(id, L"flow") == value ? value : std::wstring()});
            touchedBy[id].insert(c);
            if (std::getenv("ORNIS_SOAK_TRACE"))
                std::printf("step %d client %d renames %s to %s, flow %s\n", step, c, N(id).c_str(),
                            N(name).c_str(), N(value).c_str());
        }
        else if (action == 5)
        {
            const std::wstring value = std::to_wstring(5000 + seed * 100 + ++counter);
            AddLocally(L"local-" + std::to_wstring(c) + L"-" + std::to_wstring(counter),
                       L"New" + std::to_wstring(seed) + L"_" + std::to_wstring(counter), value);
            edits.push_back({c, std::wstring(), value});
            if (std::getenv("ORNIS_SOAK_TRACE"))
                std::printf("step %d client %d adds flow %s\n", step, c, N(value).c_str());
        }
        else
        {
            if (random() % 3 == 0)
                ornistest::Emu().AddFault(RandomFault(random));
            const int crashAt = random() % 4 == 0 ? 1 + static_cast<int>(random() % 12) : 0;
            const CliRun run = ornistest::RunCli(ChildEnvironment(client, crashAt), syncArgs);
            ornistest::Emu().ClearFaults();
            // What reached the cloud, before another client may delete it.
            const auto seen = CloudFlowHistory(project, CloudIds(project));
            history.insert(seen.begin(), seen.end());
            if (std::getenv("ORNIS_SOAK_TRACE"))
                std::printf("step %d client %d sync (crash at %d): exit %d\n%s%s\n", step, c, crashAt,
                            run.exitCode, run.out.toStdString().c_str(), run.err.toStdString().c_str());
            if (run.exitCode != 0 && run.exitCode != 1 && run.exitCode != 3 && run.exitCode != -1)
            {
                why = "sync exited " + std::to_string(run.exitCode) + ": " + run.err.toStdString();
                return false;
            }
        }
    }

    // Every client synchronises without faults until all agree.
    ornistest::Emu().ClearFaults();
    for (int round = 0; round < 3; ++round)
    {
        for (auto& client : clients)
        {
            const CliRun run = ornistest::RunCli(ChildEnvironment(*client), syncArgs);
            if (std::getenv("ORNIS_SOAK_TRACE"))
                std::printf("final round %d client %s sync: exit %d\n%s%s\n", round,
                            client->Home().toStdString().c_str(), run.exitCode, run.out.toStdString().c_str(),
                            run.err.toStdString().c_str());
            if (run.exitCode != 0 && run.exitCode != 3)
            {
                why = "a final sync failed: " + run.err.toStdString() + run.out.toStdString();
                return false;
            }
        }
    }

    const std::vector<std::wstring> cloudIds = CloudIds(project);
    std::map<std::wstring, int> cloudVersions;
    for (const auto& [id, entry] : CloudState(project, cloudIds))
        cloudVersions[id] = entry.first;
    std::vector<std::wstring> cloudNames;
    for (const auto& [id, entry] : CloudState(project, cloudIds))
        cloudNames.push_back(entry.second);
    if (std::set<std::wstring>(cloudNames.begin(), cloudNames.end()).size() != cloudNames.size())
    {
        why = "a component is twice in the cloud";
        return false;
    }
    const auto seen = CloudFlowHistory(project, CloudIds(project));
    history.insert(seen.begin(), seen.end());
    for (int c = 0; c < 3; ++c)
    {
        clients[c]->Activate();
        std::map<std::wstring, int> stored;
        for (const auto& [id, entry] : StoreState())
        {
            if (entry.second != OrnisComponentClean)
            {
                why = "client " + std::to_string(c) + " still has a change mark on " + N(id);
                return false;
            }
            stored[id] = entry.first;
        }
        if (stored != cloudVersions)
        {
            why = "client " + std::to_string(c) + "'s store differs from the cloud";
            return false;
        }
        // Every edit of this client reached the cloud or one of its conflict copies; a component it was alone
        // on has no copy.
        std::set<std::wstring> kept;
        std::set<std::wstring> copiedIds;
        for (const auto& copy : ConflictCopies())
        {
            ornis::ConflictCopyInfo info;
            std::string record;
            std::wstring error;
            ornis::ComponentConflictCopies::Show(copy.copyId, info, record, error);
            kept.insert(QString::fromStdString(record).toStdWString());
            copiedIds.insert(copy.componentId);
        }
        for (std::size_t e = 0; e < edits.size(); ++e)
        {
            const Edit& edit = edits[e];
            if (edit.client != c || edit.value.empty())
                continue;
            // An edit the same client replaced or deleted before sending it is superseded, not lost.
            bool superseded = false;
            for (std::size_t later = e + 1; later < edits.size() && !edit.id.empty(); ++later)
                superseded = superseded || (edits[later].client == c && edits[later].id == edit.id);
            if (superseded)
                continue;
            bool inCopy = false;
            for (const auto& text : kept)
                inCopy = inCopy || text.find(L"\"" + edit.value + L"\"") != std::wstring::npos;
            if (!history.count(edit.value) && !inCopy)
            {
                why = "client " + std::to_string(c) + "'s edit " + N(edit.value) + " of " + N(edit.id) +
                      " reached neither the cloud nor a conflict copy";
                return false;
            }
        }
        for (const auto& id : copiedIds)
        {
            const auto& who = touchedBy[id];
            if (who.size() <= 1)
            {
                why = "client " + std::to_string(c) + " was alone on " + N(id) +
                      " and made a conflict copy of it";
                return false;
            }
        }
    }
    return true;
}

std::vector<uint32_t> Seeds()
{
    if (const char* one = std::getenv("ORNIS_SOAK_SEED"))
        return {static_cast<uint32_t>(std::strtoul(one, nullptr, 10))};
    std::vector<uint32_t> seeds;
    // "N" runs seeds 1 to N, "A-B" seeds A to B.
    if (const char* many = std::getenv("ORNIS_SOAK_SEEDS"))
    {
        char* end = nullptr;
        uint32_t first = 1;
        uint32_t last = static_cast<uint32_t>(std::strtoul(many, &end, 10));
        if (end && *end == '-')
        {
            first = last;
            last = static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 10));
        }
        for (uint32_t seed = first; seed <= last; ++seed)
            seeds.push_back(seed);
        return seeds;
    }
    return {11, 23, 37};
}

TEST(SyncRandomized, ThreeClientsWithFaultsAndKillsEndWithEveryStoreEqualToTheCloudAndNoEditLost)
{
    for (const uint32_t seed : Seeds())
    {
        std::string why;
        const bool ok = RunSeed(seed, why);
        std::printf("seed %u: %s\n", seed, ok ? "ok" : why.c_str());
        EXPECT_TRUE(ok) << "seed " << seed << " (replay with ORNIS_SOAK_SEED=" << seed << "): " << why;
    }
}

// An accepted edit whose answer was lost is the client's own: once the cloud's version is pulled, the copy
// the synchronisation kept of it goes, and nothing is in conflict.
TEST(SyncRandomized, AnAcceptedEditWhoseAnswerWasLostLeavesNoConflictCopy)
{
    const std::wstring project = SeedSampleProject("lost-answer");
    Client a(QStringLiteral("lost-answer-a"));
    ASSERT_TRUE(a.Sync(project).ok);
    EditLocally(L"1002", L"flow", L"777");
    auto fault = FaultOn("PUT", "/upgrade");
    fault.dropAfterRoute = true;
    const auto lost = SyncUnder(a, project, fault);
    EXPECT_EQ(N(CloudValue(project, L"1002", L"flow")), "777") << "the cloud took it";
    EXPECT_EQ(StoreState()[L"1002"].second, OrnisComponentModified) << N(lost.message);

    const auto next = a.Sync(project);
    EXPECT_TRUE(next.ok) << N(next.message);
    EXPECT_TRUE(next.report.conflictCopies.empty()) << N(next.message);
    EXPECT_EQ(next.message.find(L"冲突副本"), std::wstring::npos) << N(next.message);
    EXPECT_EQ(StoreState()[L"1002"].second, OrnisComponentClean);
    EXPECT_EQ(N(LocalValue(L"1002", L"flow")), "777");
    for (const auto& copy : ConflictCopies())
        EXPECT_NE(copy.componentId, L"1002");
}
// `client` adds a pump locally and synchronises; `added` is the id the cloud registered it under.
void RegisterAddition(const Client& client, const std::wstring& project, std::wstring& added)
{
    const std::vector<std::wstring> before = CloudIds(project);
    client.Activate();
    AddLocally(L"local-1", L"NewPump", L"8101");
    const auto registered = client.Sync(project);
    ASSERT_TRUE(registered.ok) << N(registered.message);
    added = AddedSince(before, project);
    ASSERT_FALSE(added.empty());
}

// Two clients edit a component one of them added (and registered) since: the second to synchronise keeps its
// edit as a conflict copy and takes the cloud's version, with a rename or without.
TEST(SyncRandomized, BothClientsEditingARegisteredAdditionEndInOneConflictCopy)
{
    for (const bool rename : {false, true})
    {
        SCOPED_TRACE(rename ? "with a rename" : "edits only");
        const std::wstring project = SeedSampleProject(rename ? "added-renamed" : "added-edited");
        Client a(QStringLiteral("added-a-%1").arg(rename));
        Client b(QStringLiteral("added-b-%1").arg(rename));
        ASSERT_TRUE(a.Sync(project).ok);
        ASSERT_TRUE(b.Sync(project).ok);
        std::wstring added;
        ASSERT_NO_FATAL_FAILURE(RegisterAddition(b, project, added));
        ASSERT_TRUE(a.Sync(project).ok);

        a.Activate();
        EditLocally(added, L"flow", L"4107", OrnisComponentModified, rename ? L"RenamedByA" : L"");
        b.Activate();
        EditLocally(added, L"flow", L"4108", OrnisComponentModified, rename ? L"RenamedByB" : L"");
        const auto first = a.Sync(project);
        ASSERT_TRUE(first.ok) << N(first.message);
        EXPECT_EQ(N(CloudValue(project, added, L"flow")), "4107");

        const auto second = b.Sync(project);
        EXPECT_EQ(second.report.conflictCopies.size(), 1u) << N(second.message);
        EXPECT_EQ(N(CloudValue(project, added, L"flow")), "4107") << "the cloud keeps the first edit";
        b.Activate();
        EXPECT_EQ(StoreState()[added].second, OrnisComponentClean) << N(second.message);
        EXPECT_EQ(N(LocalValue(added, L"flow")), "4107");
        const auto third = b.Sync(project);
        EXPECT_TRUE(third.report.changeListsRead && third.report.path == ornisdax::SyncPath::NoChange)
            << N(third.message);
    }
}
// A client edits a component it added and registered itself while another client deletes it: the cloud's
// change list names the deletion although the component was added after the client's last sequence, so the
// edit is kept as a conflict copy and the component leaves the store, instead of being sent again and again.
TEST(SyncRandomized, AnEditOfARegisteredAdditionAnotherClientDeletedEndsInAConflictCopy)
{
    const std::wstring project = SeedSampleProject("added-deleted");
    Client a(QStringLiteral("added-deleted-a"));
    Client b(QStringLiteral("added-deleted-b"));
    ASSERT_TRUE(a.Sync(project).ok);
    ASSERT_TRUE(b.Sync(project).ok);
    std::wstring added;
    ASSERT_NO_FATAL_FAILURE(RegisterAddition(b, project, added));
    ASSERT_TRUE(a.Sync(project).ok);

    b.Activate();
    EditLocally(added, L"flow", L"4108");
    a.Activate();
    DeleteLocally(added);
    const auto deleted = a.Sync(project);
    ASSERT_TRUE(deleted.ok) << N(deleted.message);
    ASSERT_TRUE(CloudState(project, {added}).empty()) << "the cloud deleted it";

    const auto second = b.Sync(project);
    EXPECT_EQ(second.report.conflictCopies.size(), 1u) << N(second.message);
    b.Activate();
    EXPECT_EQ(StoreState().count(added), 0u) << N(second.message);
    bool kept = false;
    for (const auto& copy : ConflictCopies())
        kept = kept || copy.componentId == added;
    EXPECT_TRUE(kept);
    const auto third = b.Sync(project);
    EXPECT_TRUE(third.report.changeListsRead && third.report.path == ornisdax::SyncPath::NoChange)
        << N(third.message);
}

// The same for a component the client added and registered itself: its own accepted edit makes no copy.
TEST(SyncRandomized, AnAcceptedEditOfARegisteredAdditionWhoseAnswerWasLostLeavesNoConflictCopy)
{
    const std::wstring project = SeedSampleProject("lost-answer-added");
    Client a(QStringLiteral("lost-answer-added-a"));
    ASSERT_TRUE(a.Sync(project).ok);
    std::wstring added;
    ASSERT_NO_FATAL_FAILURE(RegisterAddition(a, project, added));
    a.Activate();
    EditLocally(added, L"flow", L"777");
    auto fault = FaultOn("PUT", "/upgrade");
    fault.dropAfterRoute = true;
    const auto lost = SyncUnder(a, project, fault);
    EXPECT_EQ(N(CloudValue(project, added, L"flow")), "777") << "the cloud took it";

    const auto next = a.Sync(project);
    EXPECT_TRUE(next.ok) << N(next.message);
    EXPECT_TRUE(next.report.conflictCopies.empty()) << N(next.message);
    a.Activate();
    EXPECT_EQ(StoreState()[added].second, OrnisComponentClean);
    EXPECT_EQ(N(LocalValue(added, L"flow")), "777");
    for (const auto& copy : ConflictCopies())
        EXPECT_NE(copy.componentId, added);
}

// A registration whose answer was lost: the next run's pull brings the cloud's row of it and renames the
// addition (both have the name), and that run's registration fails too. The user then edits the pulled row.
// When the registration finally goes, the addition holds nothing the cloud did not register, whatever the
// product renamed it to: no copy, alone as the client is. An edit of the addition itself is kept as one.
TEST(SyncRandomized, ARegistrationWhoseAnswerWasLostKeepsACopyOnlyOfALaterEditOfTheAddition)
{
    struct Case
    {
        const char* name;
        bool additionEdited; // after the lost answer, before the pull
        std::size_t copies;
    };
    const Case cases[] = {
        {"only the product renamed the addition", false, 0},
        {"the user edited the addition", true, 1},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::wstring project = SeedSampleProject("lost-registration-" + std::to_string(index));
        Client a(QStringLiteral("lost-registration-%1").arg(index++));
        ASSERT_TRUE(a.Sync(project).ok);
        const std::vector<std::wstring> before = CloudIds(project);
        a.Activate();
        AddLocally(L"local-1", L"NewPump", L"8101");
        auto lostAnswer = FaultOn("POST", "/suite/batch/upload");
        lostAnswer.dropAfterRoute = true;
        const auto lost = SyncUnder(a, project, lostAnswer);
        a.Activate();
        ASSERT_EQ(StoreState().count(L"local-1"), 1u) << N(lost.message);
        const std::wstring added = AddedSince(before, project);
        ASSERT_FALSE(added.empty()) << "the cloud registered it";
        if (c.additionEdited)
        {
            a.Activate();
            EditLocally(L"local-1", L"flow", L"8102", OrnisComponentAddedNew);
        }

        auto refused = FaultOn("POST", "/suite/batch/upload");
        refused.drop = true;
        const auto pulled = SyncUnder(a, project, refused);
        a.Activate();
        ASSERT_EQ(StoreState().count(added), 1u) << N(pulled.message);
        ASSERT_EQ(StoreState().count(L"local-1"), 1u) << N(pulled.message);
        ASSERT_NE(ReadLocal(L"local-1")->GetName(), L"NewPump") << "renamed beside the pulled row";
        EditLocally(added, L"flow", L"8103");

        const auto last = a.Sync(project);
        EXPECT_EQ(last.report.conflictCopies.size(), c.copies) << N(last.message);
        EXPECT_EQ(N(CloudValue(project, added, L"flow")), "8103");
        a.Activate();
        EXPECT_EQ(StoreState().count(L"local-1"), 0u);
        EXPECT_EQ(ConflictCopies().size(), c.copies);
    }
}
} // namespace
