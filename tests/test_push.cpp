// Sending local deletions, modifications and new component packages to the emulator over real sockets: the
// reports, the requests the cloud received, the store and the files afterwards.
#include "LocalStoreSamples.h"
#include "PushTestAccess.h"
#include "support/CloudTestSupport.h"

#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "platform/modelling/KubPackage.h"

#include <QDir>

#include <cpprest/http_client.h>
#include <gtest/gtest.h>
#include <json/json.h>

using namespace localtest;
using ornisdax::ProjectLocalComponentServiceTestAccess;
using ornistest::Emu;
using Access = ProjectLocalComponentServiceTestAccess;
using IdNameChanges = Access::IdNameChanges;
using Warnings = std::vector<std::wstring>;

ORNIS_USE_EMULATOR();

namespace
{
// QString::toStdString yields UTF-8, so wide names such as 墙 B can be compared with the byte
// strings found in journal entries and JSON.
std::string N(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

// A text that does not parse fails the test and is printed, but the test runs on: gtest's ASSERT
// macros cannot be used in a function that returns a value.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// Looks the component up by id and exact version. The result -1 means no such row could be read,
// which the tests use as "gone from the store". A component that moved from version 1 to 2
// therefore gives -1 under the default version and its flag only when asked for version 2.
int StoredFlag(const std::wstring& id, int version = 1)
{
    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> component;
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
    if (!OrnisComponentSqlUtil::GetLocalProjectDetailComponent(DbPath(), id, version, component, category))
        return -1;
    return component->GetDirtyFlag();
}

// A component added locally with its package (written by the authoring application `appVersion`).
void StoreAddition(const std::wstring& id, const std::wstring& name,
                   const std::wstring& appVersion = L"3.2.1", const std::wstring& legend1 = L"",
                   const std::wstring& legend2 = L"", const std::wstring& legend3 = L"")
{
    auto component = Component(id, name);
    component.AddComponentType(Type(L"DN100", L"Length=600;"));
    // The three slots are set even when the text is empty. What is sent differs: an empty legend
    // is left out of the batch's placeholderIds, so a number, an empty text and "x" give two
    // entries.
    component.SetLegend(1, legend1, L"");
    component.SetLegend(2, legend2, L"");
    component.SetLegend(3, legend3, L"");
    StoreMarked(component, OrnisComponentAddedNew);
    brel::KubManifest manifest;
    // Family name, type name and Length repeat what the store row says, so the package and the row
    // describe the same component.
    manifest.familyName = name;
    manifest.categoryCode = L"B01";
    manifest.applicationName = L"Ornis Designer";
    manifest.applicationVersion = appVersion;
    manifest.familyTypes.push_back({L"DN100", {{L"Length", L"600"}}});
    std::wstring error;
    // The file is named after the component's name, not its id, so two additions of one name in a
    // test would write the same package.
    const QString path = PumpFile(QString::fromStdWString(name) + QStringLiteral(".kub"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A failed ASSERT here leaves only this helper; the calling test goes on and will show further
    // failures caused by the absent package.
    ASSERT_TRUE(brel::KubPackage::Write(path.toStdWString(), manifest, {}, error)) << N(error);
}

// Filters the emulator's journal by a plain substring of the path and, unless it is empty, the
// exact method. Journal order is kept, so tests may index the result when the sending order is
// fixed. The part "/suite/" does not match "/suites/records".
std::vector<ornisdax::cloudemu::JournalEntry> Requests(const std::string& pathPart,
                                                       const std::string& method = "")
{
    std::vector<ornisdax::cloudemu::JournalEntry> found;
    for (const auto& entry : Emu().Journal())
        if (entry.path.find(pathPart) != std::string::npos && (method.empty() || entry.method == method))
            found.push_back(entry);
    return found;
}

// The project's change set since the start, as the cloud answers it.
Json::Value CloudChanges(const std::wstring& projectId)
{
    // The endpoint and the token are taken from the environment, so this query goes to the address
    // configured there and needs both variables set before it is called.
    web::http::client::http_client client(
        utility::conversions::to_string_t(qEnvironmentVariable("ORNIS_STRUCTURE_ENDPOINT").toStdString()));
    std::string response;
    EXPECT_TRUE(ComponentCommonUtils::GetComponentDetailFromHttp(
        client, L"/structural/project/" + projectId + L"/changes?since=0", L"", L"user-1",
        qEnvironmentVariable("ORNIS_TOKEN").toStdWString(), response, L"GET", ""));
    // Hands back the data member alone. With jsoncpp an absent member reads as null, whose size is
    // 0.
    return Parse(response)["data"];
}

// Sets the path pattern and leaves the other fields at their defaults; the caller picks the kind
// of failure (httpStatus, rawBody, dropAfterRoute) and how often it strikes before passing it to
// AddFault.
ornisdax::cloudemu::Fault FaultOn(const std::string& pathRegex)
{
    ornisdax::cloudemu::Fault fault;
    fault.pathRegex = pathRegex;
    return fault;
}

// Both routes serve two ways, as a regular expression in FaultOn and as a plain substring in
// Requests, so they must stay free of characters that have a special meaning in a regex.
const std::string kBatchRoute = "/suite/batch/upload";
const std::string kUploadRoute = "/suite/file/upload";

class PushTest : public ornistest::CloudTest
{
protected:
    void SetUp() override
    {
        ornistest::CloudTest::SetUp();
        // Rows and package files outlive the fixture object. Without clearing both, counts such as
        // the number of stored components and lookups by id would see what an earlier test left
        // behind.
        ResetStore();
        QDir(QString::fromStdWString(OrnisFilePathSettings::GetCurrentProduct3DFolderPath()))
            .removeRecursively();
        // A project of its own per test, so that the cloud state of one test never meets another's.
        m_project =
            QStringLiteral("push-%1")
                .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .toStdWString();
    }
    void TearDown() override
    {
        // The variable belongs to the process, not to the test. A test that limits the uploads to
        // one at a time would otherwise impose that on the tests after it; doing it here also
        // covers a test that stops early at an ASSERT.
        qunsetenv("ORNIS_UPLOAD_CONCURRENCY");
        ornistest::CloudTest::TearDown();
    }

    // Seeds the test's project with components of category B01, each with the given versions (1..n).
    void SeedCloud(const std::vector<std::pair<std::string, int>>& components)
    {
        // The seed is put together as text without escaping, so ids must not contain quotes or
        // backslashes.
        std::string list;
        for (const auto& component : components)
        {
            std::string versions;
            // The pair {"3002", 2} gives two equal version objects, which makes 2 the cloud's
            // current version; an edit based on version 1 is then out of date.
            for (int v = 1; v <= component.second; ++v)
                versions += std::string(v > 1 ? "," : "") + R"({"familyTypes": [{"name": "DN100"}]})";
            list += std::string(list.empty() ? "" : ",") + R"({"id": ")" + component.first +
                    R"(", "name": "Wall )" + component.first + R"(", "categoryCode": "B01", "versions": [)" +
                    versions + "]}";
        }
        // An empty component list still creates the project, which the addition tests rely on when
        // they call SeedCloud({}).
        const std::string seed =
            R"({"project": {"id": ")" + N(m_project) + R"(", "name": "push"}, "components": [)" + list + "]}";
        std::string error;
        ASSERT_TRUE(Emu().SeedProjectJson(seed, ORNIS_TEST_DATA_DIR, &error)) << error;
    }

    // Made in SetUp from the running test's name, e.g. push-AcceptedDeletionsAreCounted. The seed,
    // the calls under test and the store functions must use the same id.
    std::wstring m_project;
};

// ---- nothing to send ----

TEST_F(PushTest, NothingToSendReportsNothingAndSendsNothing)
{
    // An empty project id is tried as well: with nothing to send it does not even cause the
    // warning that it causes once there is something to send.
    for (const std::wstring& project : {std::wstring(L"demo-project"), std::wstring()})
    {
        std::map<std::wstring, int> succeeded, failed;
        // Starts with a leftover entry to show that SendAdded empties its output list even when
        // there is nothing to add.
        IdNameChanges changes{{L"stale", L"stale", L"stale"}};
        EXPECT_EQ(Access::SendDeleted(project, {}, succeeded, failed), L"");
        EXPECT_EQ(Access::SendModified(project, {}), L"");
        EXPECT_EQ(Access::SendAdded(project, {}, changes), L"");
        EXPECT_TRUE(changes.empty());
    }
    EXPECT_TRUE(ornistest::TakeDebugWarnings().empty());
    EXPECT_TRUE(Emu().Journal().empty());
}

TEST_F(PushTest, AnEmptyProjectIdSendsNothing)
{
    // A real addition with its package is in place, so that the empty project id is the reason
    // nothing is sent and not an absent component.
    StoreAddition(L"local-a", L"Wall_01");
    std::map<std::wstring, int> succeeded, failed;
    IdNameChanges changes;
    EXPECT_EQ(Access::SendDeleted(L"", {{L"3001", 1}}, succeeded, failed), L"");
    EXPECT_EQ(Access::SendModified(L"", {{L"3001", 1}}), L"");
    EXPECT_EQ(Access::SendAdded(L"", {{L"local-a", 1}}, changes), L"");
    // One warning per call. The returned reports are empty, so these warnings are the sign that
    // the calls were turned down.
    EXPECT_EQ(ornistest::TakeDebugWarnings(), (Warnings{L"非法参数", L"非法参数", L"非法参数"}));
    EXPECT_TRUE(Emu().Journal().empty());
    EXPECT_TRUE(succeeded.empty() && failed.empty() && changes.empty());
}

// ---- deletions ----

TEST_F(PushTest, AcceptedDeletionsAreCounted)
{
    SeedCloud({{"3001", 1}, {"3002", 2}});
    StoreMarked(Component(L"3001", L"Wall 3001"), OrnisComponentDeleted);
    StoreMarked(Component(L"3002", L"Wall 3002", L"B01", 2), OrnisComponentDeleted);
    // The earlier entry shows that SendDeleted adds to the caller's map and does not clear it,
    // unlike the list given to SendAdded. The report counts this call alone: 2, although the map
    // ends with three entries.
    std::map<std::wstring, int> succeeded{{L"earlier", 9}}, failed;
    const std::wstring report =
        Access::SendDeleted(m_project, {{L"3001", 1}, {L"3002", 2}}, succeeded, failed);

    EXPECT_EQ(report, L"上传删除成功2个.");
    EXPECT_EQ(succeeded, (std::map<std::wstring, int>{{L"3001", 1}, {L"3002", 2}, {L"earlier", 9}}));
    EXPECT_TRUE(failed.empty());
    EXPECT_TRUE(ornistest::TakeDebugWarnings().empty());
    // The deletions go out one request per component in the order of the map's keys, 3001 before
    // 3002, each with its own version in the query.
    const auto deletions = Requests("/suite/", "DELETE");
    ASSERT_EQ(deletions.size(), 2u);
    EXPECT_EQ(deletions[0].rawTarget, "/structural/project/" + N(m_project) + "/suite/3001?version=1");
    EXPECT_EQ(deletions[1].rawTarget, "/structural/project/" + N(m_project) + "/suite/3002?version=2");
    const Json::Value changes = CloudChanges(m_project);
    EXPECT_EQ(changes["added"].size(), 0u) << "both were added and deleted since the start";
    EXPECT_TRUE(ornistest::ReadLog().contains(QStringLiteral("上传删除成功2个.").toUtf8()));
}

TEST_F(PushTest, ARefusedDeletionIsReportedWithItsIdAndVersion)
{
    SeedCloud({{"3001", 1}});
    StoreMarked(Component(L"3001", L"Wall 3001"), OrnisComponentDeleted);
    // 3999 is marked in the store but was never seeded, so the cloud has nothing to delete and
    // refuses.
    StoreMarked(Component(L"3999", L"Gone"), OrnisComponentDeleted);
    std::map<std::wstring, int> succeeded, failed;
    const std::wstring report =
        Access::SendDeleted(m_project, {{L"3001", 1}, {L"3999", 1}}, succeeded, failed);

    // With a mixed outcome the successes come first, then the failures with id and version. The
    // same text is returned, raised as a warning and logged; a report of successes alone raises no
    // warning.
    const std::wstring expected = L"上传删除成功1个; 上传删除失败1个， Id: 3999,Version:1;";
    EXPECT_EQ(report, expected);
    EXPECT_EQ(succeeded, (std::map<std::wstring, int>{{L"3001", 1}}));
    EXPECT_EQ(failed, (std::map<std::wstring, int>{{L"3999", 1}}));
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{expected});
    EXPECT_TRUE(ornistest::ReadLog().contains(QString::fromStdWString(expected).toUtf8()));
    EXPECT_EQ(StoredFlag(L"3999"), OrnisComponentDeleted) << "a refused deletion keeps its mark";
}

// ---- modifications ----

TEST_F(PushTest, AcceptedModificationsReachTheCloud)
{
    SeedCloud({{"3001", 1}});
    auto edited = Component(L"3001", L"Wall renamed");
    edited.AddComponentType(Type(L"DN100", L"Length=650;"));
    StoreMarked(edited, OrnisComponentModified);
    // 3555 is not in the store: it is neither sent nor counted.
    const std::wstring report = Access::SendModified(m_project, {{L"3001", 1}, {L"3555", 1}});

    EXPECT_EQ(report, L"上传修改成功1个构件");
    EXPECT_TRUE(ornistest::TakeDebugWarnings().empty());
    // Two ids were passed but one request was made, which shows that the unknown 3555 was dropped
    // before sending.
    ASSERT_EQ(Requests("/upgrade", "PUT").size(), 1u);
    const Json::Value stored = Parse(Emu().StoredVersionJson(N(m_project), "3001"));
    EXPECT_EQ(stored["version"].asInt(), 2);
    EXPECT_EQ(stored["name"].asString(), "Wall renamed");
    // The stored parameter text "Length=650;" is split into name and value on its way out; the
    // cloud holds 650 as the value of the first parameter.
    EXPECT_EQ(stored["familyTypes"][0]["parameterValues"][0]["value"].asString(), "650");

    // The store agrees with the cloud at the version it made: clean, its merge base there, the cloud's
    // records of that version read back, nothing left pending.
    const QString db = QString::fromStdWString(DbPath());
    EXPECT_EQ(RawText(db, "SELECT version || '|' || base_version || '|' || dirty_flag || '|' || name FROM "
                          "components WHERE component_id = '3001'"),
              "2|2|0|Wall renamed");
    // Accepting a modification leaves a pending entry until the cloud's records of the new version
    // are fetched. An empty table together with the single records request below shows that the
    // fetch took place within the same call.
    EXPECT_EQ(RawText(db, "SELECT count(*) FROM pending_cloud_changes"), "0");
    EXPECT_EQ(Requests("/suites/records", "POST").size(), 1u);
}

TEST_F(PushTest, AnEditSavedWhileItsPredecessorWasSentKeepsItsMarkOnTheCloudsNewVersion)
{
    SeedCloud({{"3001", 1}});
    auto edited = Component(L"3001", L"Wall first edit");
    edited.AddComponentType(Type(L"DN100"));
    StoreMarked(edited, OrnisComponentModified);
    int64_t readBeforeSending = -1;
    // The counter marks the state of the row that is being sent. A later save moves it on, and
    // that is how RecordAcceptedModifications can tell that the row now holds an edit the cloud
    // has not seen.
    ASSERT_TRUE(ComponentSqlUtils::ReadChangeCounter(m_project, L"3001", readBeforeSending));
    // The second save lands after the first edit was read for sending.
    edited.SetName(L"Wall second edit");
    StoreMarked(edited, OrnisComponentModified);

    std::map<std::wstring, int> cleaned;
    // The record carries the id, the version the edit was based on (1), the version the cloud made
    // of it (2) and the counter from the time of reading. As the counter no longer matches, both
    // versions move to 2 while the mark and the second name stay.
    ASSERT_TRUE(ComponentSqlUtils::RecordAcceptedModifications(
        m_project, {AcceptedModification{L"3001", 1, 2, readBeforeSending}}, cleaned));
    EXPECT_TRUE(cleaned.empty());
    // Still to send, now on top of the version the cloud made of the first edit.
    EXPECT_EQ(RawText(QString::fromStdWString(DbPath()),
                      "SELECT version || '|' || base_version || '|' || dirty_flag || '|' || name FROM "
                      "components WHERE component_id = '3001'"),
              "2|2|1|Wall second edit");

    // Without a save in between the same record makes the row clean, its cloud state to be fetched.
    ASSERT_TRUE(ComponentSqlUtils::ReadChangeCounter(m_project, L"3001", readBeforeSending));
    // Same call with a fresh counter: the row goes from 2 to 3, loses its mark and is listed in
    // cleaned with its new version.
    ASSERT_TRUE(ComponentSqlUtils::RecordAcceptedModifications(
        m_project, {AcceptedModification{L"3001", 2, 3, readBeforeSending}}, cleaned));
    EXPECT_EQ(cleaned, (std::map<std::wstring, int>{{L"3001", 3}}));
    // The join returns a row only if a pending entry exists for the component, so this checks both
    // tables at once: clean at version 3, with version 3 still to be fetched.
    EXPECT_EQ(
        RawText(QString::fromStdWString(DbPath()),
                "SELECT c.version || '|' || c.base_version || '|' || c.dirty_flag || '|' || p.change_kind || "
                "'|' || p.version FROM components c JOIN pending_cloud_changes p USING (component_id)"),
        "3|3|0|4|3");
}

TEST_F(PushTest, ARefusedModificationIsReportedAndKeepsItsMark)
{
    SeedCloud({{"3001", 1}, {"3002", 2}});
    auto first = Component(L"3001", L"Wall 3001");
    first.AddComponentType(Type(L"DN100"));
    StoreMarked(first, OrnisComponentModified);
    // Edited on version 1 while the cloud holds version 2: the cloud refuses it as a conflict.
    auto stale = Component(L"3002", L"Wall 3002");
    stale.AddComponentType(Type(L"DN100"));
    StoreMarked(stale, OrnisComponentModified);
    const std::wstring report = Access::SendModified(m_project, {{L"3001", 1}, {L"3002", 1}});

    const std::wstring expected = L"上传修改成功1个; 修改失败1个, Id: 3002,Version:1;";
    EXPECT_EQ(report, expected);
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{expected});
    // The refused edit is still found under version 1, so its base is unchanged and it can be sent
    // again after the conflict is resolved.
    EXPECT_EQ(StoredFlag(L"3002"), OrnisComponentModified);
}

TEST_F(PushTest, OnlyWhatTheCloudAcceptedLosesItsMark)
{
    // 3003 gets two versions in the cloud while its local edit is at version 1, which makes it the
    // refused modification; 3002 is level with the cloud and is accepted.
    SeedCloud({{"3001", 1}, {"3002", 1}, {"3003", 2}});
    StoreMarked(Component(L"3001", L"Wall 3001"), OrnisComponentDeleted);
    StoreMarked(Component(L"3999", L"Unknown"), OrnisComponentDeleted);
    auto accepted = Component(L"3002", L"Wall 3002 edited");
    accepted.AddComponentType(Type(L"DN100"));
    StoreMarked(accepted, OrnisComponentModified);
    auto refused = Component(L"3003", L"Wall 3003 edited");
    refused.AddComponentType(Type(L"DN100"));
    StoreMarked(refused, OrnisComponentModified);
    std::map<std::wstring, int> succeeded, failed;
    // The reports are not looked at here; this test follows what each answer does to the store
    // rows.
    Access::SendDeleted(m_project, {{L"3001", 1}, {L"3999", 1}}, succeeded, failed);
    Access::SendModified(m_project, {{L"3002", 1}, {L"3003", 1}});

    EXPECT_EQ(StoredFlag(L"3001"), -1) << "a confirmed deletion leaves the store";
    EXPECT_EQ(StoredFlag(L"3999"), OrnisComponentDeleted);
    // The accepted edit is the cloud's version 2 now; the refused one stays the local edit of version 1.
    EXPECT_EQ(StoredFlag(L"3002", 1), -1);
    EXPECT_EQ(StoredFlag(L"3002", 2), OrnisComponentClean);
    EXPECT_EQ(StoredFlag(L"3003"), OrnisComponentModified);
}

// ---- additions ----

TEST_F(PushTest, AcceptedAdditionsGetTheirCloudIdsAndNames)
{
    SeedCloud({});
    // The three legends cover a number between blanks, an empty text and a text that is no number.
    // They arrive as two placeholder ids, 1234567890123456789 and 0.
    StoreAddition(L"local-a", L"Wall_01", L"3.2.1", L" 1234567890123456789 ", L"", L"x");
    StoreAddition(L"local-b", L"墙 B");
    IdNameChanges changes;
    const std::wstring report = Access::SendAdded(m_project, {{L"local-a", 1}, {L"local-b", 1}}, changes);

    EXPECT_EQ(report, L"已成功上传2个新构件：Wall_01，墙 B");
    EXPECT_TRUE(ornistest::TakeDebugWarnings().empty());
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(std::get<0>(changes[0]), L"local-a");
    EXPECT_EQ(std::get<2>(changes[0]), L"Wall_01") << "the cloud's Wall_01.kub without its suffix";
    EXPECT_EQ(std::get<0>(changes[1]), L"local-b");
    EXPECT_EQ(std::get<2>(changes[1]), L"墙 B");
    // Each tuple holds the local id, the id given by the cloud and the name, in that order.
    const std::wstring newA = std::get<1>(changes[0]);
    EXPECT_GE(std::stoll(newA), 9007199254740993LL) << "the emulator's ids lie beyond 2^53";

    // What the cloud received: one upload per package, then one batch of the upload records with the local
    // ids, the legend ids as exact integers and the family types.
    const auto uploads = Requests(kUploadRoute);
    ASSERT_EQ(uploads.size(), 2u);
    const auto batches = Requests(kBatchRoute);
    ASSERT_EQ(batches.size(), 1u);
    // Searching the raw body proves that the digits themselves were sent. The number lies far
    // above 2^53, so a detour through a double would have rounded it.
    EXPECT_NE(batches[0].body.find("1234567890123456789"), std::string::npos) << batches[0].body;
    const Json::Value suites = Parse(batches[0].body)["suites"];
    ASSERT_EQ(suites.size(), 2u);
    const Json::Value& a = suites[0];
    EXPECT_EQ(a["assignId"].asString(), "local-a");
    EXPECT_EQ(a["fileName"].asString(), "Wall_01.kub");
    EXPECT_EQ(a["fileId"].asString().size(), 32u);
    EXPECT_EQ(a["size"].asInt64(), QFileInfo(PumpFile(QStringLiteral("Wall_01.kub"))).size());
    ASSERT_EQ(a["placeholderIds"].size(), 2u);
    EXPECT_TRUE(a["placeholderIds"][0].isInt64());
    EXPECT_EQ(a["placeholderIds"][0].asInt64(), 1234567890123456789LL);
    EXPECT_EQ(a["placeholderIds"][1].asInt64(), 0) << "a legend id that is no number";
    ASSERT_EQ(a["familyTypes"].size(), 1u);
    EXPECT_EQ(a["familyTypes"][0]["name"].asString(), "DN100");
    EXPECT_EQ(a["familyTypes"][0]["uuid"].asString(), "uuid-DN100");
    EXPECT_EQ(a["familyTypes"][0]["parameterValues"][0]["name"].asString(), "Length");
    EXPECT_EQ(a["familyTypes"][0]["parameterValues"][0]["value"].asString(), "600");
    EXPECT_EQ(suites[1]["assignId"].asString(), "local-b");
    EXPECT_EQ(suites[1]["placeholderIds"].size(), 0u);

    // The cloud holds them under the new ids; the store and the files carry the new ids and names.
    const Json::Value stored = Parse(Emu().StoredVersionJson(N(m_project), N(newA)));
    EXPECT_EQ(stored["name"].asString(), "Wall_01");
    EXPECT_EQ(stored["placeholderIds"][0].asInt64(), 1234567890123456789LL);
    // The row is moved to the new id, not copied: the local id is gone and the cloud id is stored
    // clean.
    EXPECT_EQ(StoredFlag(L"local-a"), -1);
    EXPECT_EQ(StoredFlag(newA), OrnisComponentClean);
    EXPECT_EQ(StoredFlag(std::get<1>(changes[1])), OrnisComponentClean);
    EXPECT_TRUE(QFileInfo::exists(PumpFile(QStringLiteral("Wall_01.kub"))));
}

TEST_F(PushTest, TheApplicationVersionIsCutToTwoParts)
{
    SeedCloud({});
    const struct
    {
        const wchar_t* id;
        const wchar_t* name;
        const wchar_t* version;
        const char* sent; // nullptr: no version sent
    } cases[] = {{L"local-1", L"V1", L"3.2", "3.2"},
                 {L"local-2", L"V2", L"3", "3"},
                 {L"local-3", L"V3", L"3.2.1", "3.2"},
                 {L"local-4", L"V4", L"2.1.3.45", "2.1"},
                 {L"local-5", L"V5", L"", nullptr}};
    std::map<std::wstring, int> added;
    for (const auto& c : cases)
    {
        StoreAddition(c.id, c.name, c.version);
        added[c.id] = 1;
    }
    IdNameChanges changes;
    Access::SendAdded(m_project, added, changes);
    const auto uploads = Requests(kUploadRoute);
    ASSERT_EQ(uploads.size(), 5u);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(N(c.name));
        const std::string label = N(c.name) + ".kub";
        // Packages may be uploaded at the same time, so the order in the journal need not be that
        // of the cases; each upload is found by its fileName.
        const auto upload = std::find_if(uploads.begin(), uploads.end(),
                                         [&](const auto& entry)
                                         {
                                             const auto it = entry.query.find("fileName");
                                             return it != entry.query.end() && it->second == label;
                                         });
        ASSERT_NE(upload, uploads.end());
        const auto version = upload->query.find("appVersion");
        if (c.sent)
        {
            ASSERT_NE(version, upload->query.end());
            EXPECT_EQ(version->second, c.sent);
        }
        else
        {
            EXPECT_EQ(version, upload->query.end());
        }
    }
}

TEST_F(PushTest, AFailedBatchReportsOnlyFailuresAndKeepsTheMarks)
{
    SeedCloud({});
    StoreAddition(L"local-a", L"Wall_01");
    StoreAddition(L"local-b", L"墙 B");
    // The fault hits the batch alone. The package uploads still succeed, but without a batch
    // answer neither component has a cloud id, so both count as failed.
    auto fault = FaultOn(kBatchRoute);
    fault.httpStatus = 500;
    Emu().AddFault(fault);
    IdNameChanges changes;
    const std::wstring report = Access::SendAdded(m_project, {{L"local-a", 1}, {L"local-b", 1}}, changes);

    // The leading blank belongs to the failure part, which follows the success part when there is
    // one; here that part is empty.
    EXPECT_EQ(report, L" 上传失败2个新构件：Wall_01，墙 B");
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(StoredFlag(L"local-a"), OrnisComponentAddedNew);
    EXPECT_EQ(StoredFlag(L"local-b"), OrnisComponentAddedNew);
}

TEST_F(PushTest, AFailedPackageUploadLeavesItsComponentOutOfTheBatchAndNamesItAsFailed)
{
    SeedCloud({});
    qputenv("ORNIS_UPLOAD_CONCURRENCY", "1"); // the uploads in id order, so the fault meets local-a's
    StoreAddition(L"local-a", L"Wall_01");
    StoreAddition(L"local-b", L"墙 B");
    auto fault = FaultOn(kUploadRoute);
    fault.httpStatus = 500;
    // With one upload at a time and a fault that strikes once, local-a's package fails and
    // local-b's goes through.
    fault.times = 1;
    Emu().AddFault(fault);
    IdNameChanges changes;
    const std::wstring report = Access::SendAdded(m_project, {{L"local-a", 1}, {L"local-b", 1}}, changes);

    EXPECT_EQ(report, L"已成功上传1个新构件：墙 B 上传失败1个新构件：Wall_01");
    const auto batches = Requests(kBatchRoute);
    ASSERT_EQ(batches.size(), 1u);
    const Json::Value suites = Parse(batches[0].body)["suites"];
    ASSERT_EQ(suites.size(), 1u);
    EXPECT_EQ(suites[0]["assignId"].asString(), "local-b");
    EXPECT_EQ(StoredFlag(L"local-a"), OrnisComponentAddedNew) << "sent again next time";
}

TEST_F(PushTest, AnAnswerItemWithoutAnIdIsAFailure)
{
    SeedCloud({});
    StoreAddition(L"local-a", L"Wall_01");
    StoreAddition(L"local-b", L"墙 B");
    auto fault = FaultOn(kBatchRoute);
    // The canned answer reports overall success, so the outcome must be judged item by item: an
    // empty id fails local-a, while local-b gets its id. 9007199254749999 is odd and above 2^53,
    // hence not representable as a double, which would expose any rounding on the way.
    fault.rawBody = R"({"code": "success", "message": "", "data": [
        {"id": "", "assignId": "local-a", "name": "Wall_01.kub", "message": "unknown fileId"},
        {"id": 9007199254749999, "assignId": "local-b", "name": "墙 B", "message": "registered"}]})";
    Emu().AddFault(fault);
    IdNameChanges changes;
    const std::wstring report = Access::SendAdded(m_project, {{L"local-a", 1}, {L"local-b", 1}}, changes);

    EXPECT_EQ(report, L"已成功上传1个新构件：墙 B 上传失败1个新构件：Wall_01");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_tuple(std::wstring(L"local-b"), std::wstring(L"9007199254749999"),
                                          std::wstring(L"墙 B")))
        << "an id sent as a number is kept exactly; a name without .kub stays as it is";
    EXPECT_EQ(StoredFlag(L"local-a"), OrnisComponentAddedNew);
    EXPECT_EQ(StoredFlag(L"9007199254749999"), OrnisComponentClean);
}

TEST_F(PushTest, ABatchAnswerThatIsNoJsonFailsEveryComponent)
{
    SeedCloud({});
    StoreAddition(L"local-a", L"Wall_01");
    StoreAddition(L"local-b", L"墙 B");
    // A success envelope with trailing text: the exchange takes it, the answer is still no JSON document.
    auto fault = FaultOn(kBatchRoute);
    fault.rawBody = R"({"code": "success", "message": "", "data": []} and then some)";
    Emu().AddFault(fault);
    IdNameChanges changes;
    const std::wstring report = Access::SendAdded(m_project, {{L"local-a", 1}, {L"local-b", 1}}, changes);

    EXPECT_EQ(report, L" 上传失败2个新构件：Wall_01，墙 B");
    // No ids could be read, so no id change is reported and the rows keep their local ids and
    // their marks for another attempt.
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(StoredFlag(L"local-a"), OrnisComponentAddedNew);
}

TEST_F(PushTest, AReplayedBatchAfterALostAnswerLeavesOneNewComponent)
{
    SeedCloud({});
    StoreAddition(L"local-a", L"Wall_01");
    auto fault = FaultOn(kBatchRoute);
    // The emulator carries out the registration and then drops the connection. The sender sees a
    // failure although the component exists in the cloud; with times at 1 the second attempt gets
    // its answer.
    fault.dropAfterRoute = true;
    fault.times = 1;
    Emu().AddFault(fault);
    IdNameChanges changes;
    EXPECT_EQ(Access::SendAdded(m_project, {{L"local-a", 1}}, changes), L" 上传失败1个新构件：Wall_01");
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(StoredFlag(L"local-a"), OrnisComponentAddedNew);
    const Json::Value registered = CloudChanges(m_project)["added"];
    ASSERT_EQ(registered.size(), 1u) << "the cloud registered it; only the answer was lost";
    // The added member is an object keyed by component id, so its first member name is the id the
    // cloud assigned.
    const std::string cloudId = registered.getMemberNames().front();

    // A pull in between brought the registered component into the store beside the local addition.
    auto pulled = Component(QString::fromStdString(cloudId).toStdWString(), L"Wall_01");
    // The store now holds two rows for one component, local-a and the cloud id. The second send
    // must bring them together when it gives local-a an id that is already taken.
    StoreMarked(pulled, OrnisComponentClean);

    EXPECT_EQ(Access::SendAdded(m_project, {{L"local-a", 1}}, changes), L"已成功上传1个新构件：Wall_01");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(N(std::get<1>(changes[0])), cloudId);
    EXPECT_EQ(CloudChanges(m_project)["added"].size(), 1u) << "no duplicate in the cloud";
    const auto batches = Requests(kBatchRoute);
    ASSERT_EQ(batches.size(), 2u);
    // The repeat carries the same assignId as the first batch. The cloud answers with the id it
    // had already given, so nothing is registered twice.
    EXPECT_EQ(Parse(batches[1].body)["suites"][0]["assignId"].asString(), "local-a");
    int stored = 0;
    ASSERT_TRUE(ComponentSqlUtils::GetLocalComponentCount(DbPath(), stored));
    EXPECT_EQ(stored, 1) << "no duplicate in the store";
    // The row that remains is the one under the cloud's id, and it is clean, so the component will
    // not be sent a third time.
    EXPECT_EQ(StoredFlag(QString::fromStdString(cloudId).toStdWString()), OrnisComponentClean);
}
} // namespace
