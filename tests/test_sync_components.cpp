// SyncComponents over the emulator, real stores and real documents: the paths, the conflict walk, the
// unreleased check, the specified pull, the conflict copies kept before a local change is dropped, and a
// failed pull.
#include "SyncTestSupport.h"

#include "platform/modelling/Family.h"

#include "platform/modelling/DebugMessageMgr.h"

#include <gtest/gtest.h>

#include <algorithm>

// Runs whole synchronisations against an emulated cloud and checks what they leave in the local
// store, the open document, the cloud and the message to the user. The fixture seeds one project
// per test, and clients "a" and "b" stand for two users who share it. A typical test edits and
// syncs as b to move the cloud on, activates a, gives it a state of its own and reads the report
// of its sync. The helpers for local edits, store, document and conflict copies act on the client
// made or activated last, so the order of those calls decides whose data is touched. Journal and
// faults belong to the shared emulator, whichever client is active.
ORNIS_USE_EMULATOR();

namespace
{
using namespace synctest;
using ornisdax::IProjectComponent;
using ornisdax::ProjectLocalComponentService;
using ornisdax::SyncPath;

// The ids also appear as literals below, in request paths such as "/suite/1001/upgrade" and in the
// "[1001]" of the summary line, so a changed value has to be changed there too.
const std::wstring kPump = L"1001";
const std::wstring kCirculationPump = L"1002";
const std::wstring kGateValve = L"2001";
const std::wstring kCheckValve = L"2002";
const std::vector<std::wstring> kSampleIds{kPump, kCirculationPump, kGateValve, kCheckValve};

bool Contains(const std::wstring& text, const std::wstring& part)
{
    return text.find(part) != std::wstring::npos;
}

// A selection entry is identified by its id. The version stays 1 even for the pump, which a fresh
// store holds at 2, and the specified pull still brings version 3 for it.
IProjectComponent Selection(const std::wstring& id)
{
    IProjectComponent component;
    component.id = id;
    component.version = 1;
    return component;
}

class SyncComponentsTest : public ornistest::CloudTest
{
protected:
    // The base SetUp has to come first, since seeding needs the emulator. Naming the project after
    // the running test gives each test its own project, and clearing the journal keeps the seeding
    // requests out of later counts.
    void SetUp() override
    {
        CloudTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_project = SeedSampleProject(std::string("sync-") + info->name());
        ornistest::Emu().ClearJournal();
    }

    // A client whose store holds the project as the cloud has it.
    std::unique_ptr<Client> FreshClient(const QString& name)
    {
        // After this call the new client is the active one: a test that makes a and then b edits
        // b's store until it calls a->Activate().
        auto client = std::make_unique<Client>(name);
        const auto first = client->Sync(m_project);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // do not compile in a function that returns the client.
        EXPECT_TRUE(first.ok) << N(first.message);
        EXPECT_EQ(StoreState().size(), 4u);
        // The first sync makes requests of its own, and may leave warnings. Both are dropped, so
        // that a test's counts start at zero.
        ornistest::Emu().ClearJournal();
        ornistest::TakeDebugWarnings();
        return client;
    }

    std::wstring m_project;
};

// The failure shows only as a debug warning, not in the message. The empty journal proves that the
// id is checked before any request goes out.
TEST_F(SyncComponentsTest, AnEmptyProjectIdFailsAtOnceWithAnEmptyMessage)
{
    Client client(QStringLiteral("a"));
    const auto result = client.Sync(L"");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(ornistest::TakeDebugWarnings(), std::vector<std::wstring>{L"非法参数"});
    EXPECT_TRUE(ornistest::Emu().Journal().empty());
}

TEST_F(SyncComponentsTest, UnreadableCloudChangeListsChangeNothing)
{
    auto a = FreshClient(QStringLiteral("a"));
    EditLocally(kPump, L"flow", L"61");
    ornisdax::cloudemu::Fault fault;
    // Only paths that end in "/changes" fail; the other routes still answer, so the missing PUT
    // shows that the run stopped by itself and not because the upload was refused.
    fault.pathRegex = "/changes$";
    fault.httpStatus = 500;
    ornistest::Emu().AddFault(fault);
    // Taken after the edit, so the comparison also covers the pump's modified mark: a failed run
    // must not clear it, or the edit would never be sent.
    const auto before = StoreState();
    const auto result = a->Sync(m_project);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(StoreState(), before);
    const auto warnings = ornistest::TakeDebugWarnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), L"获取云端项目增删改数据失败"), warnings.end());
    EXPECT_EQ(Requests("PUT", "/upgrade"), 0);
}

// The family is loaded from the store as it stands, so document and store agree on the version.
// With no cloud change, no local change and no outdated family, ok is false although nothing went
// wrong; callers have to tell this case by the path or the message.
TEST_F(SyncComponentsTest, NothingOnEitherSideAndNoOutdatedFamilyIsNoSuccess)
{
    auto a = FreshClient(QStringLiteral("a"));
    LoadIntoDocument(kPump);
    const auto result = a->Sync(m_project);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(N(result.message), N(L"无构件需要同步。"));
    EXPECT_EQ(result.report.path, SyncPath::NoChange);
}

TEST_F(SyncComponentsTest, NothingOnEitherSideButOutdatedFamiliesUpdatesThem)
{
    auto a = FreshClient(QStringLiteral("a"));
    const auto pump = ReadLocal(kPump);
    ASSERT_TRUE(pump);
    // Builds the package path by hand because LoadComponentIntoProject takes the version as an
    // argument. Passing 1 makes a family that is older than the store's version 2 without changing
    // the store.
    const std::wstring package = OrnisFilePathSettings::GetCurrentProduct3DFolderPath() + L"\\" +
                                 pump->GetFolderName() + L"\\" + pump->GetFileName();
    // The document holds the pump at version 1, the store at version 2.
    ASSERT_NE(
        ornisdax::ProjectLoadedComponentService::Get()->LoadComponentIntoProject(package, kPump, 1, nullptr),
        nullptr);
    const auto result = a->Sync(m_project);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(N(result.message), N(L"成功更新此工作单元的已载入构件1个!\n"));
    // The whole map is compared, which also proves that the update added no second family.
    EXPECT_EQ(DocumentState(), (std::map<std::wstring, int>{{kPump, 2}}));
}

// With nothing to send, the run takes the pull-only path, and that path ignores the selection. The
// pump goes from version 2 to 3 through b's upload, and the gate valve comes along, hence two
// downloads but only one updated family, as only the pump is loaded.
TEST_F(SyncComponentsTest, OnlyCloudChangesArePulledForTheWholeProjectAlsoWithASelection)
{
    auto a = FreshClient(QStringLiteral("a"));
    auto b = FreshClient(QStringLiteral("b"));
    EditLocally(kPump, L"flow", L"77");
    EditLocally(kGateValve, L"material", L"brass-65");
    ASSERT_TRUE(b->Sync(m_project).ok);
    ASSERT_EQ(CloudValue(m_project, kPump, L"flow"), L"77");

    a->Activate();
    LoadIntoDocument(kPump);
    // The selection names the pump only; the gate valve comes too.
    const auto result = a->Sync(m_project, {Selection(kPump)});
    EXPECT_TRUE(result.ok) << N(result.message);
    EXPECT_EQ(result.report.path, SyncPath::PullOnly);
    EXPECT_EQ(N(result.message), N(L"成功下载构件2个!\n成功更新此工作单元的已载入构件1个!\n"));
    EXPECT_EQ(N(LocalValue(kPump, L"flow")), "77");
    EXPECT_EQ(N(LocalValue(kGateValve, L"material")), "brass-65");
    // The pair is version and local mark, 0 being clean. A mark left behind here would make the
    // next run send the pulled component back.
    EXPECT_EQ(StoreState().at(kPump), (std::pair<int, int>{3, 0}));
    EXPECT_EQ(DocumentState().at(kPump), 3);
}

// The pull of a synchronisation takes the change list its plan was made from: the cloud is asked once.
TEST_F(SyncComponentsTest, ASyncWithCloudChangesAsksForTheChangeListOnce)
{
    struct Case
    {
        const char* name;
        bool localEdit; // of another component than the cloud's changes
        SyncPath path;
    };
    const Case cases[] = {{"cloud changes only", false, SyncPath::PullOnly},
                          {"with a local edit", true, SyncPath::Full}};
    auto a = FreshClient(QStringLiteral("a"));
    auto b = FreshClient(QStringLiteral("b"));
    // Raised before each use, so the cases write 71 and 72. A repeated value would let the second
    // case pass on data pulled by the first.
    int flow = 70;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        b->Activate();
        // The cases share both clients and build on each other: b edits the pump again on top of
        // its own last upload, and a starts from what it pulled in the case before.
        EditLocally(kPump, L"flow", std::to_wstring(++flow));
        ASSERT_TRUE(b->Sync(m_project).ok);

        a->Activate();
        if (c.localEdit)
            EditLocally(kGateValve, L"material", L"brass-" + std::to_wstring(flow));
        // Cleared after b's sync, whose own request for the change list would otherwise be counted
        // as a's.
        ornistest::Emu().ClearJournal();
        const auto result = a->Sync(m_project);
        EXPECT_TRUE(result.ok) << N(result.message);
        EXPECT_EQ(result.report.path, c.path);
        EXPECT_EQ(Requests("GET", "/changes"), 1);
        EXPECT_EQ(N(LocalValue(kPump, L"flow")), std::to_string(flow));
        EXPECT_EQ(StoreState().at(kPump).second, 0);
    }
    // Nothing left behind: the next run finds nothing to do.
    const auto again = a->Sync(m_project);
    EXPECT_EQ(again.report.path, SyncPath::NoChange) << N(again.message);
}

// A local addition puts the run on the full path, where the selection does count. The cloud's only
// change is a component that the selection does not name, so it waits for a run without a
// selection.
TEST_F(SyncComponentsTest, WithASelectionAndOnlyCloudAdditionsNothingIsPulledButLocalAdditionsAreSent)
{
    auto a = FreshClient(QStringLiteral("a"));
    auto b = FreshClient(QStringLiteral("b"));
    AddLocally(L"local-b-1", L"BPump", L"10");
    ASSERT_TRUE(b->Sync(m_project).ok);

    a->Activate();
    AddLocally(L"local-a-1", L"APump", L"20");
    ornistest::Emu().ClearJournal();
    const auto result = a->Sync(m_project, {Selection(L"local-a-1")});
    EXPECT_TRUE(result.ok) << N(result.message);
    EXPECT_EQ(result.report.path, SyncPath::Full);
    EXPECT_TRUE(result.report.downloaded.empty());
    // Nothing of b's is downloaded; only a's registered addition is read back as the cloud holds it.
    EXPECT_EQ(Requests("GET", "/structural/file/"), 1);
    EXPECT_TRUE(Contains(result.message, L"已成功上传1个新构件：APump")) << N(result.message);
    ASSERT_EQ(result.report.sentAdditions.size(), 1u);
    // Each entry starts with the local id, followed by the id the cloud gave. The store must swap
    // the first for the second, or the next run would send the component again.
    const std::wstring newId = std::get<1>(result.report.sentAdditions[0]);
    // The cloud files it under the category its package declares.
    EXPECT_NE(ornistest::Emu().StoredVersionJson(N(m_project), N(newId)).find("\"categoryCode\":\"B01\""),
              std::string::npos);
    const auto state = StoreState();
    EXPECT_EQ(state.count(L"local-a-1"), 0u);
    EXPECT_EQ(state.count(newId), 1u);
    EXPECT_EQ(state.size(), 5u); // B's addition is not here yet

    // Without a selection b's addition arrives: four seeded components, a's own and b's make six.
    const auto second = a->Sync(m_project);
    EXPECT_TRUE(second.ok) << N(second.message) << "\n"
                           << N(ornisdax::SyncSummaryLine(m_project, second.report));
    EXPECT_EQ(StoreState().size(), 6u);
}

TEST_F(SyncComponentsTest, AComponentModifiedLocallyAndDeletedOnTheCloudIsNotSentAndIsKeptAsAConflictCopy)
{
    auto a = FreshClient(QStringLiteral("a"));
    // Loaded before the deletion, so that a's document holds a family that the sync has to detach
    // from the component.
    LoadIntoDocument(kPump);
    auto b = FreshClient(QStringLiteral("b"));
    DeleteLocally(kPump);
    ASSERT_TRUE(b->Sync(m_project).ok);

    a->Activate();
    EditLocally(kPump, L"flow", L"88");
    ornistest::Emu().ClearJournal();
    const auto result = a->Sync(m_project);
    EXPECT_TRUE(result.ok) << N(result.message);
    // The cloud's deletion wins over the local edit. Uploading a new version of a component that
    // the cloud no longer has is not tried; the edit survives only as the conflict copy checked
    // below.
    EXPECT_EQ(Requests("PUT", "/upgrade"), 0);
    EXPECT_EQ(StoreState().count(kPump), 0u);
    EXPECT_TRUE(DocumentState().count(kPump) == 0) << "the family no longer names the deleted component";
    EXPECT_TRUE(Contains(result.message, L"冲突副本: Pump.\n")) << N(result.message);
    const auto copies = ConflictCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(N(copies[0].componentId), "1001");
    EXPECT_TRUE(copies[0].deletedOnCloud);
    EXPECT_EQ(copies[0].localMark, OrnisComponentModified);

    // Restored, the edit comes back as a new component that the next sync adds to the cloud.
    std::wstring restoredId;
    std::wstring error;
    // The component is gone from the cloud, so the restored edit cannot go back under 1001. It
    // gets a fresh local id and travels as an addition, unlike the restore after a mere version
    // conflict, which keeps the id and the modified mark.
    ASSERT_TRUE(ornis::ComponentConflictCopies::Restore(
        DbPath(), OrnisFilePathSettings::GetCurrentProduct3DFolderPath(),
        OrnisFilePathSettings::GetCurrentProduct2DFolderPath(), copies[0].copyId, restoredId, error))
        << N(error);
    const auto resent = a->Sync(m_project);
    EXPECT_TRUE(resent.ok) << N(resent.message);
    ASSERT_EQ(resent.report.sentAdditions.size(), 1u) << N(resent.message);
    const std::wstring newId = std::get<1>(resent.report.sentAdditions[0]);
    EXPECT_EQ(N(std::get<0>(resent.report.sentAdditions[0])), N(restoredId));
    EXPECT_EQ(N(CloudValue(m_project, newId, L"flow")), "88");
}

// The local deletion has nothing left to delete on the cloud, so no DELETE is sent. The run still
// has to finish the work on a's side by removing the store entry and resetting the family.
TEST_F(SyncComponentsTest, AComponentDeletedOnBothSidesIsNotSentAndItsFamilyIsReset)
{
    auto a = FreshClient(QStringLiteral("a"));
    LoadIntoDocument(kGateValve);
    auto b = FreshClient(QStringLiteral("b"));
    DeleteLocally(kGateValve);
    ASSERT_TRUE(b->Sync(m_project).ok);

    a->Activate();
    DeleteLocally(kGateValve);
    ornistest::Emu().ClearJournal();
    const auto result = a->Sync(m_project);
    EXPECT_TRUE(result.ok) << N(result.message);
    EXPECT_EQ(Requests("DELETE", "/suite/2001"), 0);
    EXPECT_EQ(StoreState().count(kGateValve), 0u);
    EXPECT_EQ(DocumentState().count(kGateValve), 0u);
    EXPECT_TRUE(ConflictCopies().empty()); // both sides agree: nothing is lost
}

// The check is made per component: the pump, still processing, stays behind, while the gate valve
// goes out in the same run. The pump keeps its modified mark and its value, which is what lets a
// later run send it once the cloud has released it.
TEST_F(SyncComponentsTest, ALocalEditTheCloudStillProcessesIsHeldBackWithItsMark)
{
    auto a = FreshClient(QStringLiteral("a"));
    EditLocally(kPump, L"flow", L"70");
    EditLocally(kGateValve, L"material", L"brass-40");
    ornistest::Emu().SetComponentStatus(N(m_project), N(kPump), "PROCESSING");
    const auto result = a->Sync(m_project);
    EXPECT_TRUE(result.ok) << N(result.message);
    // rfind with position 0 can match only at the start of the text, so this is a "starts with"
    // test.
    EXPECT_EQ(result.message.rfind(L"以下构件同步失败", 0), 0u)
        << N(result.message); // the notice comes first
    EXPECT_TRUE(Contains(result.message, L"以下构件同步失败，云端正在解析构件，请稍后同步: Pump.\n"));
    EXPECT_TRUE(Contains(result.message, L"上传修改成功1个构件"));
    EXPECT_EQ(Requests("PUT", "/suite/1001/upgrade"), 0);
    EXPECT_EQ(Requests("PUT", "/suite/2001/upgrade"), 1);
    EXPECT_EQ(StoreState().at(kPump).second, OrnisComponentModified);
    EXPECT_EQ(N(LocalValue(kPump, L"flow")), "70");

    ornistest::Emu().SetComponentStatus(N(m_project), N(kPump), "RELEASED");
    const auto later = a->Sync(m_project);
    EXPECT_TRUE(later.ok) << N(later.message);
    EXPECT_EQ(N(CloudValue(m_project, kPump, L"flow")), "70");
}

TEST_F(SyncComponentsTest, AHeldBackOnlyChangePullsAndSucceedsWithNothingNew)
{
    auto a = FreshClient(QStringLiteral("a"));
    EditLocally(kPump, L"flow", L"70");
    ornistest::Emu().SetComponentStatus(N(m_project), N(kPump), "PROCESSING");
    const auto result = a->Sync(m_project);
    // The held-back edit is taken out of the plan, which leaves nothing to send and turns the run
    // into a plain pull. It differs from NoChange, where ok is false: here something is still
    // waiting and the user is told so.
    EXPECT_EQ(result.report.path, SyncPath::PullOnly);
    EXPECT_TRUE(result.ok) << N(result.message); // a pull with nothing to bring is a success
    EXPECT_EQ(N(result.message), N(L"以下构件同步失败，云端正在解析构件，请稍后同步: Pump.\n"));
    EXPECT_EQ(StoreState().at(kPump).second, OrnisComponentModified);
}

TEST_F(SyncComponentsTest, TheSpecifiedPullBringsOnlyTheSelectedComponents)
{
    auto a = FreshClient(QStringLiteral("a"));
    auto b = FreshClient(QStringLiteral("b"));
    EditLocally(kPump, L"flow", L"91");
    EditLocally(kGateValve, L"material", L"brass-91");
    ASSERT_TRUE(b->Sync(m_project).ok);

    a->Activate();
    // The unsent addition is needed here. Without a local change the run would take the pull-only
    // path, which ignores the selection and would bring the gate valve too.
    AddLocally(L"local-a-1", L"APump", L"20");
    const auto result = a->Sync(m_project, {Selection(kPump), Selection(L"local-a-1")});
    EXPECT_TRUE(result.ok) << N(result.message);
    // b's upload raised the pump from 2 to 3. The gate valve also has a newer cloud version, yet
    // stays at 1 in the store until it is selected or a run covers the whole project.
    EXPECT_EQ(result.report.downloaded, (ornisdax::ChangeList{{kPump, 3}}));
    EXPECT_TRUE(Contains(result.message, L"成功下载1个构件!\n")) << N(result.message);
    EXPECT_EQ(N(LocalValue(kPump, L"flow")), "91");
    EXPECT_EQ(StoreState().at(kGateValve).first, 1); // not selected: not pulled yet
}

TEST_F(SyncComponentsTest, AConflictingLocalEditIsKeptAsACopyAndRestoredForTheNextSync)
{
    auto a = FreshClient(QStringLiteral("a"));
    auto b = FreshClient(QStringLiteral("b"));
    EditLocally(kPump, L"flow", L"66");
    ASSERT_TRUE(b->Sync(m_project).ok);

    a->Activate();
    LoadIntoDocument(kPump);
    // Both edits start from version 2: b's has become version 3 on the cloud, so a's is based on
    // an outdated version. The run must neither upload it nor lose it.
    EditLocally(kPump, L"flow", L"55");
    ornistest::Emu().ClearJournal();
    const auto result = a->Sync(m_project);
    EXPECT_TRUE(result.ok) << N(result.message);
    EXPECT_EQ(Requests("PUT", "/upgrade"), 0);
    EXPECT_TRUE(Contains(result.message, L"成功下载1个构件!\n")) << N(result.message);
    EXPECT_TRUE(Contains(result.message, L"本地修改已保存为冲突副本: Pump.\n")) << N(result.message);
    EXPECT_EQ(N(LocalValue(kPump, L"flow")), "66"); // the cloud's version wins
    EXPECT_EQ(StoreState().at(kPump), (std::pair<int, int>{3, 0}));
    EXPECT_EQ(DocumentState().at(kPump), 3); // forced to the cloud's version

    const auto copies = ConflictCopies();
    ASSERT_EQ(copies.size(), 1u);
    // The copy records both sides of the conflict: the version the edit was based on and the cloud
    // version that replaced it.
    EXPECT_EQ(copies[0].localVersion, 2);
    EXPECT_EQ(copies[0].cloudVersion, 3);
    std::wstring restoredId;
    std::wstring error;
    ASSERT_TRUE(ornis::ComponentConflictCopies::Restore(
        DbPath(), OrnisFilePathSettings::GetCurrentProduct3DFolderPath(),
        OrnisFilePathSettings::GetCurrentProduct2DFolderPath(), copies[0].copyId, restoredId, error))
        << N(error);
    // Restoring puts the edit on top of version 3, not back on 2. With the base equal to the
    // cloud's version there is no conflict any more, and the next sync uploads it.
    EXPECT_EQ(StoreState().at(kPump), (std::pair<int, int>{3, OrnisComponentModified}));
    EXPECT_EQ(N(LocalValue(kPump, L"flow")), "55");
    const auto resent = a->Sync(m_project);
    EXPECT_TRUE(resent.ok) << N(resent.message);
    EXPECT_EQ(N(CloudValue(m_project, kPump, L"flow")), "55");
}

TEST_F(SyncComponentsTest, AnAdditionAnInterruptedRunRegisteredAndTheUserEditedSinceIsKeptWhenTheCloudMovedOn)
{
    auto a = FreshClient(QStringLiteral("a"));
    AddLocally(L"local-a-new", L"ANew", L"603");
    // The cloud registers the addition and its answer is lost, as when the run is killed right after.
    ornisdax::cloudemu::Fault lost;
    lost.method = "POST";
    lost.pathRegex = "/suite/batch/upload$";
    // The route does its work and only the answer is dropped, once. The cloud then knows the
    // component under its own id while a still holds it as an unsent addition under the local id.
    lost.dropAfterRoute = true;
    lost.times = 1;
    ornistest::Emu().AddFault(lost);
    a->Sync(m_project);
    ornistest::Emu().ClearFaults();
    ASSERT_EQ(StoreState().at(L"local-a-new").second, OrnisComponentAddedNew);

    // A colleague pulls the registered component and edits it: the cloud moves on to version 2.
    Client b(QStringLiteral("b"));
    ASSERT_TRUE(b.Sync(m_project).ok);
    std::wstring registered;
    // The id given by the cloud never reached a, so the component is looked up by name in b's
    // store, the active one at this point.
    for (const auto& [id, stored] : StoreState())
        if (ReadLocal(id)->GetName() == L"ANew")
            registered = id;
    ASSERT_FALSE(registered.empty());
    EditLocally(registered, L"flow", L"701");
    ASSERT_TRUE(b.Sync(m_project).ok);

    // Meanwhile the user edits the addition, which still waits to be sent.
    a->Activate();
    // The mark is passed explicitly to keep the component an addition. With a modified mark the
    // store would claim that the cloud already knows the local id.
    EditLocally(L"local-a-new", L"flow", L"604", OrnisComponentAddedNew);
    const auto result = a->Sync(m_project);
    EXPECT_TRUE(result.ok) << N(result.message);
    EXPECT_EQ(StoreState().count(L"local-a-new"), 0u);
    // The run ties the addition to the component registered earlier instead of adding it twice.
    // Since b has raised that one from version 1 to 2, the cloud's content wins and a's value of
    // 604 moves into a conflict copy.
    EXPECT_EQ(StoreState().at(registered), (std::pair<int, int>{2, OrnisComponentClean}));
    EXPECT_EQ(N(LocalValue(registered, L"flow")), "701");

    const auto copies = ConflictCopies();
    ASSERT_EQ(copies.size(), 1u) << "the user's edit of the addition is kept";
    EXPECT_EQ(copies[0].componentId, registered);
    EXPECT_EQ(copies[0].cloudVersion, 2);
    std::wstring restoredId;
    std::wstring error;
    ASSERT_TRUE(ornis::ComponentConflictCopies::Restore(
        DbPath(), OrnisFilePathSettings::GetCurrentProduct3DFolderPath(),
        OrnisFilePathSettings::GetCurrentProduct2DFolderPath(), copies[0].copyId, restoredId, error))
        << N(error);
    EXPECT_EQ(restoredId, registered);
    EXPECT_EQ(StoreState().at(registered), (std::pair<int, int>{2, OrnisComponentModified}));
    EXPECT_EQ(N(LocalValue(registered, L"flow")), "604");
    const auto resent = a->Sync(m_project);
    EXPECT_TRUE(resent.ok) << N(resent.message);
    EXPECT_EQ(N(CloudValue(m_project, registered, L"flow")), "604");
    // Version 1 came from the registration, 2 from b's edit and 3 from the restored edit, so the
    // resend was a modification and not another addition.
    EXPECT_EQ(CloudState(m_project, {registered}).at(registered).first, 3);
}

TEST_F(SyncComponentsTest, ALocalEditWhoseConflictCopyCannotBeWrittenStaysMarkedForTheNextRun)
{
    auto a = FreshClient(QStringLiteral("a"));
    auto b = FreshClient(QStringLiteral("b"));
    EditLocally(kPump, L"flow", L"66");
    ASSERT_TRUE(b->Sync(m_project).ok);

    a->Activate();
    EditLocally(kPump, L"flow", L"55");
    // A file where the copies' folder belongs: no copy can be written.
    const QString copies = QString::fromStdWString(ornis::ComponentConflictCopies::GetFolderPath());
    ASSERT_TRUE(localtest::WriteFile(copies, "in the way"));
    ornistest::Emu().ClearJournal();
    const auto blocked = a->Sync(m_project);
    EXPECT_TRUE(blocked.ok) << N(blocked.message);
    EXPECT_TRUE(Contains(blocked.message, L"无法保存冲突副本")) << N(blocked.message);
    EXPECT_EQ(Requests("PUT", "/upgrade"), 0);
    // The cloud's version 3 is not pulled over the edit as long as no copy exists. Version 2 and
    // the modified mark stay together, so the next run meets the same conflict again and can
    // settle it.
    EXPECT_EQ(StoreState().at(kPump), (std::pair<int, int>{2, OrnisComponentModified}));
    EXPECT_EQ(N(LocalValue(kPump, L"flow")), "55");
    EXPECT_EQ(blocked.report.keptForNextRun, std::vector<std::wstring>{kPump});

    // With the file gone the folder can be created, and the retry ends as an ordinary conflict:
    // the cloud's 66 in the store, the local 55 in a copy.
    ASSERT_TRUE(QFile::remove(copies));
    const auto next = a->Sync(m_project);
    EXPECT_TRUE(next.ok) << N(next.message);
    EXPECT_TRUE(Contains(next.message, L"本地修改已保存为冲突副本: Pump.\n")) << N(next.message);
    EXPECT_EQ(N(LocalValue(kPump, L"flow")), "66");
    ASSERT_EQ(ConflictCopies().size(), 1u);
}

TEST_F(SyncComponentsTest, AFailedPullIsNoSuccessAndSaysSo)
{
    auto a = FreshClient(QStringLiteral("a"));
    auto b = FreshClient(QStringLiteral("b"));
    EditLocally(kPump, L"flow", L"12");
    ASSERT_TRUE(b->Sync(m_project).ok);

    a->Activate();
    ornisdax::cloudemu::Fault fault;
    fault.method = "GET";
    // The change list is still readable, so the run knows that there is something to pull and
    // fails only at the download. The fault has no limit on its uses and stays until ClearFaults,
    // covering both runs below.
    fault.pathRegex = "^/structural/file/";
    fault.httpStatus = 500;
    ornistest::Emu().AddFault(fault);
    const auto failed = a->Sync(m_project);
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.report.pullFailed);
    EXPECT_TRUE(Contains(failed.message, L"从云端下载构件失败")) << N(failed.message);
    EXPECT_EQ(StoreState().at(kPump).first, 2);

    // Starts at -1 so that the 0 checked below must have been written by the call. This goes to
    // the service directly, to check that its count, report and debug warning show the failed pull
    // as well.
    int updated = -1;
    ornisdax::SyncReport report;
    EXPECT_EQ(ProjectLocalComponentService::Get()->SyncComponentsByOneKey(m_project, true, updated, report),
              0);
    EXPECT_EQ(updated, 0);
    EXPECT_TRUE(report.pullFailed);
    const auto warnings = ornistest::TakeDebugWarnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), L"从云端下载构件失败"), warnings.end());

    ornistest::Emu().ClearFaults();
    const auto recovered = a->Sync(m_project);
    EXPECT_TRUE(recovered.ok) << N(recovered.message);
    // The failed runs left the pump at version 2, so its change is still found and exactly one
    // component is downloaded.
    EXPECT_EQ(N(recovered.message), N(L"成功下载构件1个!\n"));
    EXPECT_EQ(N(LocalValue(kPump, L"flow")), "12");
}

TEST_F(SyncComponentsTest, EveryRunLeavesOneSummaryLineInTheLog)
{
    auto a = FreshClient(QStringLiteral("a"));
    EditLocally(kPump, L"flow", L"33");
    // FreshClient's first sync has already logged a line for this project, so the test compares
    // the growth of the count instead of expecting one.
    const int before =
        ornistest::ReadLog().count("synchronisation of project " + QByteArray::fromStdString(N(m_project)));
    ASSERT_TRUE(a->Sync(m_project).ok);
    const QByteArray log = ornistest::ReadLog();
    EXPECT_EQ(log.count("synchronisation of project " + QByteArray::fromStdString(N(m_project))), before + 1);
    EXPECT_TRUE(
        log.contains("full, succeeded; pulled 0 components; sent 0 deletions, 1 modifications [1001], "
                     "0 additions; held back 0; in conflict 0, 0 conflict copies kept; families updated 0"))
        << log.right(600).toStdString();
    // The access token is sent with the requests but must not reach the log.
    EXPECT_FALSE(log.contains(ornistest::EmulatorEnvironment::kToken));
}
// On the full path too: with a local edit to send, a failed pull is no success, says so, and the edit still
// goes.
TEST_F(SyncComponentsTest, AFailedPullOnTheFullPathIsNoSuccessAndTheEditIsStillSent)
{
    auto a = FreshClient(QStringLiteral("a"));
    auto b = FreshClient(QStringLiteral("b"));
    EditLocally(kPump, L"flow", L"14");
    ASSERT_TRUE(b->Sync(m_project).ok);

    a->Activate();
    // Another component than the one b changed, so that there is something to send without a
    // conflict. The edit puts the run on the full path, while the pull of the first pump fails.
    EditLocally(kCirculationPump, L"flow", L"15");
    ornisdax::cloudemu::Fault fault;
    fault.method = "GET";
    fault.pathRegex = "^/structural/file/";
    fault.httpStatus = 500;
    ornistest::Emu().AddFault(fault);
    const auto failed = a->Sync(m_project);
    ornistest::Emu().ClearFaults();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.report.path, ornisdax::SyncPath::Full);
    EXPECT_TRUE(failed.report.pullFailed);
    EXPECT_TRUE(Contains(failed.message, L"从云端下载构件失败，请稍后重新同步。")) << N(failed.message);
    EXPECT_TRUE(Contains(failed.message, L"上传修改成功1个构件")) << N(failed.message);
    // Upload and pull are judged separately: the failed download makes ok false, but does not hold
    // back an edit that has nothing to do with it.
    EXPECT_EQ(N(CloudValue(m_project, kCirculationPump, L"flow")), "15");
}

// A family renamed as deleted with its component's local deletion gets its name back when the cloud's newer
// version wins over that deletion.
TEST_F(SyncComponentsTest, AFamilyWhoseLocalDeletionIsGivenUpLosesItsDeletedMark)
{
    auto a = FreshClient(QStringLiteral("a"));
    LoadIntoDocument(kPump);
    auto b = FreshClient(QStringLiteral("b"));
    EditLocally(kPump, L"flow", L"16");
    ASSERT_TRUE(b->Sync(m_project).ok);

    a->Activate();
    // Read before the deletion, as both family names checked below are built from it.
    const std::wstring name = ReadLocal(kPump)->GetName();
    ASSERT_TRUE(ProjectLocalComponentService::Get()->DeleteComponentFromLocal(m_project, kPump, 2));
    // The deletion marks the store and this call renames the family; the test makes both calls
    // itself and then confirms the suffix, since the later check would prove nothing if the name
    // had never changed.
    ASSERT_TRUE(ProjectLocalComponentService::Get()->UpdateSoftDeletedFamilyInDocument(kPump, 2));
    ASSERT_NE(brel::IFamily::GetFamilyByName(a->Document(), name + L"(已删除)"), nullptr);

    const auto synced = a->Sync(m_project);
    EXPECT_TRUE(synced.ok) << N(synced.message);
    EXPECT_NE(brel::IFamily::GetFamilyByName(a->Document(), name), nullptr);
    EXPECT_EQ(brel::IFamily::GetFamilyByName(a->Document(), name + L"(已删除)"), nullptr);
    // The deletion was made on version 2 and the cloud holds 3, so the component returns at 3 with
    // a clean mark. The deletion mark must go as well, or the next run would delete b's edit on
    // the cloud.
    EXPECT_EQ(StoreState().at(kPump), std::make_pair(3, static_cast<int>(OrnisComponentClean)));
    EXPECT_EQ(N(LocalValue(kPump, L"flow")), "16");
}
} // namespace
