// Change marks: the local change lists, giving up local edits, confirmed sends, and the adjustments after a
// pull; and rows with a mark that the pull leaves alone while their cloud change stays reported.
#include "PullTestSupport.h"

#include "LocalStoreSamples.h"

#include "platform/category/IOrnisCategoryInfo.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"

// Follows the change mark of a component row, its dirty_flag, from the local edit to the next pull
// or the confirmed send. Rows enter the store either directly through StoreLocal or by seeding the
// emulated cloud and pulling; a test then sets or gives up marks, calls the store or the pull, and
// reads the outcome back from the lists, the columns and the files. The marks used are 0 for none,
// 1 for modified, 2 for deleted, 5 for new and 6 for copied. The pull holds back the cloud change
// of a marked row and keeps it pending until the mark goes. A second suite checks the paths
// derived from project ids.
ORNIS_USE_EMULATOR();

namespace
{
using namespace pulltest;

// The store calls take this wide path while the raw sqlite3 calls open DbPath(); both must lead to
// the same file, or a test would check another store than the one it changed.
std::wstring Db()
{
    return OrnisFilePathSettings::GetCurrentProductDBFilePath();
}

// Puts a row into the store as a local action would leave it, with no cloud involved. With a
// package, its bytes go to 3d/Pump under the component's name, so the name has to be fit for a
// file name; without one the row names no file.
void StoreLocal(const std::wstring& id, const std::wstring& name, int flag, int version = 1,
                const QByteArray& package = QByteArray())
{
    auto component = localtest::Component(id, name, L"B01", version);
    // No image is written here, so the row must not name one.
    component.SetThumbnailFileName(L"");
    component.SetDirtyFlag(flag);
    if (package.isEmpty())
        component.SetFileName(L"");
    // A failed ASSERT returns from this helper, not from the calling test, which goes on and then
    // fails at its own checks.
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(Db(), component));
    if (!package.isEmpty())
    {
        const QString path =
            qEnvironmentVariable("ORNIS_HOME") + "/3d/Pump/" + QString::fromStdWString(name) + ".kub";
        // QFile creates the file but not its folder, and before the first pull 3d/Pump may not
        // exist yet.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(package);
    }
}

// Sets columns that the helpers here give no way to set. It has a connection of its own and closes
// it again, so it holds no lock while the tested code runs.
void RunSql(const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The row's change mark; -1 when the row is not stored.
int Flag(const std::wstring& id)
{
    sqlite3* db = nullptr;
    // Read-only, so that the check can neither change the store nor create a missing one.
    sqlite3_open_v2(DbPath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT dirty_flag FROM components WHERE component_id = ?1", -1, &st, nullptr);
    const std::string text = QString::fromStdWString(id).toStdString();
    sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    const int flag = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return flag;
}

using Lists = std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>>;

class ChangeMarks : public PullTest
{
};

TEST_F(ChangeMarks, LocalChangeListsHoldEachMarkOfTheProjectOnly)
{
    // Mark 0 is no local change, so c0 must turn up in none of the lists below.
    StoreLocal(L"c0", L"Clean", 0);
    StoreLocal(L"c1", L"Edited", 1, 3);
    StoreLocal(L"c2", L"Deleted", 2, 2);
    StoreLocal(L"c5", L"New", 5);
    StoreLocal(L"c6", L"Copied", 6);
    StoreLocal(L"x1", L"Elsewhere", 1);
    RunSql("UPDATE components SET project_id = 'other-project' WHERE component_id = 'x1'");
    // Now c5 names project p and x1 names other-project; the remaining rows keep the project that
    // StoreLocal gave them.
    RunSql("UPDATE components SET project_id = 'p' WHERE component_id = 'c5'");

    // The lists are keyed by mark and then by id, with the stored version as value: c1 was stored
    // as version 3 and comes back as 3.
    EXPECT_EQ(ComponentSqlUtils::GetLocalChangedIdList(L"p"),
              (Lists{{OrnisComponentModified, {{L"c1", 3}}},
                     {OrnisComponentDeleted, {{L"c2", 2}}},
                     {OrnisComponentAddedNew, {{L"c5", 1}}},
                     {OrnisComponentAddedCopied, {{L"c6", 1}}}}));
    // The rows whose project this test did not set, c1, c2 and c6, are listed under either
    // project, while c5 and x1 appear under the one they name.
    EXPECT_EQ(ComponentSqlUtils::GetLocalChangedIdList(L"other-project"),
              (Lists{{OrnisComponentModified, {{L"c1", 3}, {L"x1", 1}}},
                     {OrnisComponentDeleted, {{L"c2", 2}}},
                     {OrnisComponentAddedCopied, {{L"c6", 1}}}}));
    // An empty project id selects nothing, not even the rows listed under both projects above.
    EXPECT_TRUE(ComponentSqlUtils::GetLocalChangedIdList(L"").empty());
}

TEST_F(ChangeMarks, ClearingMarksGivesUpEditsAndDeletionsButKeepsAdditions)
{
    StoreLocal(L"c1", L"Edited", 1);
    StoreLocal(L"c2", L"Deleted", 2);
    StoreLocal(L"c5", L"New", 5);
    StoreLocal(L"c6", L"Copied", 6);
    // An id that is not stored does not make the call fail.
    EXPECT_TRUE(ComponentSqlUtils::RemoveDirtyFlagRecords(L"p", {L"c1", L"c2", L"c5", L"c6", L"unknown"}));
    EXPECT_EQ(ComponentSqlUtils::GetLocalChangedIdList(L"p"),
              (Lists{{OrnisComponentAddedNew, {{L"c5", 1}}}, {OrnisComponentAddedCopied, {{L"c6", 1}}}}));
    int count = 0;
    ASSERT_TRUE(ComponentSqlUtils::GetLocalComponentCount(Db(), count));
    // All four rows are still there: giving up a deletion takes the mark off and keeps the row.
    EXPECT_EQ(count, 4);
}

TEST_F(ChangeMarks, AGivenUpEditIsFetchedAgainByTheNextPull)
{
    SeedProject(m_project, {{"501", "Alpha", "B01", "", {{1, "", "alpha v1", "10", {}}}}});
    ASSERT_GT(Pull(m_projectW), 0);
    // A local edit of the same version, then given up.
    RunSql("UPDATE type_parameters SET value = 99.0 WHERE component_id = '501'");
    // The edited value stands at the same version as the cloud's, so comparing versions alone
    // would not show that the row differs.
    ASSERT_TRUE(ComponentSqlUtils::SetComponentDirtyFlag(Db(), L"501", 1));
    ASSERT_TRUE(ComponentSqlUtils::RemoveDirtyFlagRecords(m_projectW, {L"501"}));

    std::map<std::wstring, int> added, modified, deleted;
    ASSERT_TRUE(
        ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(m_projectW, added, modified, deleted));
    // The cloud has not changed since the first pull. The entry for 501, still at version 1, comes
    // from giving up the edit.
    EXPECT_EQ(modified, (std::map<std::wstring, int>{{L"501", 1}}));
    std::map<std::wstring, int> written;
    ASSERT_GT(Pull(m_projectW, &written), 0);
    EXPECT_EQ(written, (std::map<std::wstring, int>{{L"501", 1}}));
    sqlite3* db = nullptr;
    sqlite3_open(DbPath().toUtf8().constData(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM type_parameters WHERE component_id = '501'", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The cloud's 10 replaced the local 99, so the pull rewrote the parameters although the
    // version is the same.
    EXPECT_DOUBLE_EQ(sqlite3_column_double(st, 0), 10.0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    ASSERT_TRUE(
        ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(m_projectW, added, modified, deleted));
    // Once fetched, the component is no longer reported; otherwise each later pull would download
    // it again.
    EXPECT_TRUE(added.empty() && modified.empty() && deleted.empty());
}

TEST_F(ChangeMarks, ConfirmedDeletionRemovesRowAndFilesConfirmedModificationBecomesClean)
{
    StoreLocal(L"d2", L"Gone", 2, 1, "gone bytes");
    StoreLocal(L"d1", L"Edited", 1, 1, "edited bytes");
    StoreLocal(L"m1", L"Changed", 1);
    StoreLocal(L"m5", L"Fresh", 5);
    // With true the call confirms deletions. The list also names d1, which is marked as modified,
    // to show that the mark in the row decides and not the list alone.
    EXPECT_TRUE(ComponentSqlUtils::RemoveDirtyFlagAfterSendModifiedOrDeletedComponents(
        L"p", {{L"d2", 1}, {L"d1", 1}}, true));
    EXPECT_EQ(Flag(L"d2"), -1);
    EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("ORNIS_HOME") + "/3d/Pump/Gone.kub"));
    // Only a component deleted locally goes; an edited one keeps row, mark and file.
    EXPECT_EQ(Flag(L"d1"), 1);
    EXPECT_EQ(ReadProductFile("3d/Pump/Edited.kub"), QByteArray("edited bytes"));

    // With false the call confirms modifications: m1 goes from 1 to 0, while m5 keeps 5 because a
    // confirmed modification says nothing about an addition.
    EXPECT_TRUE(ComponentSqlUtils::RemoveDirtyFlagAfterSendModifiedOrDeletedComponents(
        L"p", {{L"m1", 1}, {L"m5", 1}}, false));
    EXPECT_EQ(Flag(L"m1"), 0);
    EXPECT_EQ(Flag(L"m5"), 5);
}

TEST_F(ChangeMarks, ALocalAdditionWhoseNameThePullBroughtGetsAFreeNameAndKeepsItsFiles)
{
    // The local row must be stored before the pull, so that Alpha.kub is taken when the cloud's
    // component of the same name arrives.
    StoreLocal(L"local-1", L"Alpha", 5, 1, "local alpha");
    SeedProject(m_project, {{"501", "Alpha", "B01", "", {{1, "", "cloud alpha", "10", {}}}}});
    ASSERT_GT(Pull(m_projectW), 0);
    // The pulled component never takes a file that another row names.
    EXPECT_EQ(ReadProductFile("3d/Pump/Alpha.kub"), QByteArray("local alpha"));
    // The pulled file gives way by adding its id to the name: Alpha becomes Alpha_501.
    EXPECT_EQ(ReadProductFile("3d/Pump/Alpha_501.kub"), Package("cloud alpha"));

    std::map<std::wstring, int> adjusted;
    ASSERT_TRUE(
        ComponentSqlUtils::CheckAndRenameDirtyComponents(m_projectW, {}, {{L"local-1", 1}}, adjusted));
    // The adjusted row is reported with its version, which the renaming leaves at 1.
    EXPECT_EQ(adjusted, (std::map<std::wstring, int>{{L"local-1", 1}}));
    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> read;
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
    ASSERT_TRUE(OrnisComponentSqlUtil::GetLocalProjectDetailComponent(Db(), L"local-1", 1, read, category));
    EXPECT_EQ(read->GetName(), L"Alpha_1");
    EXPECT_EQ(read->GetFileName(), L"Alpha_1.kub");
    // Still marked as new, so the renamed component remains a local addition to be sent.
    EXPECT_EQ(read->GetDirtyFlag(), 5);
    EXPECT_EQ(ReadProductFile("3d/Pump/Alpha_1.kub"), QByteArray("local alpha"));
    // The local package was moved, not copied, and the pulled component does not take over the
    // name that became free.
    EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("ORNIS_HOME") + "/3d/Pump/Alpha.kub"));
    EXPECT_EQ(ReadProductFile("3d/Pump/Alpha_501.kub"), Package("cloud alpha"));

    // Nothing clashes any more: a second call adjusts nothing.
    adjusted.clear();
    ASSERT_TRUE(
        ComponentSqlUtils::CheckAndRenameDirtyComponents(m_projectW, {}, {{L"local-1", 1}}, adjusted));
    EXPECT_TRUE(adjusted.empty());
}

TEST_F(ChangeMarks, AMarkedRowIsNeitherOverwrittenNorRemovedAndItsCloudChangeIsReportedAgain)
{
    SeedProject(m_project, {{"501", "Alpha", "B01", "", {{1, "", "alpha v1", "10", {}}}},
                            {"502", "Beta", "B01", "", {{1, "", "beta v1", "20", {}}}}});
    ASSERT_GT(Pull(m_projectW), 0);
    ASSERT_TRUE(ComponentSqlUtils::SetComponentDirtyFlag(Db(), L"501", 1));
    ASSERT_TRUE(ComponentSqlUtils::SetComponentDirtyFlag(Db(), L"502", 2));
    // Seeding wrote entries 1 and 2 of the cloud's change log; this edit and the deletion below
    // are entries 3 and 4.
    EditOnCloud(m_project, "501", 1, "Alpha", "11");
    DeleteOnCloud(m_project, "502", 1);
    // Both snapshots are taken after the marks and the cloud changes, so a difference later can
    // come from the pull alone.
    const std::string before = DumpStore();
    const auto files = DumpFiles();

    ComponentPullReport report;
    ASSERT_GT(Pull(m_projectW, nullptr, &report), 0);
    // A held-back edit is listed with the cloud's new version, 2, and a held-back deletion with
    // the version that was deleted, 1.
    EXPECT_EQ(report.heldBack, (std::map<std::wstring, int>{{L"501", 2}, {L"502", 1}}));
    EXPECT_TRUE(report.modified.empty() && report.deleted.empty());
    EXPECT_EQ(DumpFiles(), files);
    // The sequence moves on to 4 although neither change was applied. The cloud will not list them
    // again after that, so the store itself has to remember them as pending.
    EXPECT_EQ(StoredSequence(m_projectW), 4);
    EXPECT_EQ(Flag(L"501"), 1);
    EXPECT_EQ(Flag(L"502"), 2);
    EXPECT_NE(DumpStore(), before); // the sequence moved and the changes are pending

    // Two rounds, because neither reporting a pending change nor a pull that holds it back again
    // may use it up.
    for (int round = 0; round < 2; ++round)
    {
        std::map<std::wstring, int> added, modified, deleted;
        ASSERT_TRUE(
            ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(m_projectW, added, modified, deleted));
        EXPECT_EQ(modified, (std::map<std::wstring, int>{{L"501", 2}}));
        EXPECT_EQ(deleted, (std::map<std::wstring, int>{{L"502", 1}}));
        ASSERT_GT(Pull(m_projectW), 0);
    }

    // Once the marks are given up, the held-back changes apply.
    ASSERT_TRUE(ComponentSqlUtils::RemoveDirtyFlagRecords(m_projectW, {L"501", L"502"}));
    std::map<std::wstring, int> written;
    ASSERT_GT(Pull(m_projectW, &written, &report), 0);
    // A deletion writes no component, so 502 is missing here and shows up in the report's deleted
    // list instead.
    EXPECT_EQ(written, (std::map<std::wstring, int>{{L"501", 2}}));
    EXPECT_EQ(report.deleted, (std::map<std::wstring, int>{{L"502", 1}}));
    EXPECT_EQ(Flag(L"502"), -1);
    std::map<std::wstring, int> added, modified, deleted;
    ASSERT_TRUE(
        ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(m_projectW, added, modified, deleted));
    EXPECT_TRUE(added.empty() && modified.empty() && deleted.empty());
}
} // namespace

namespace
{
using pulltest::PullTest;

class ProjectPaths : public PullTest
{
};

TEST_F(ProjectPaths, EveryProjectSharesTheOneStoreAndHasFoldersOfItsOwn)
{
    const QString home = qEnvironmentVariable("ORNIS_HOME");
    // The project id has no part in the store's path, not even when it is empty or could not be a
    // folder name.
    for (const wchar_t* project : {L"demo-project", L"other", L"a/b", L""})
        EXPECT_EQ(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(project),
                  OrnisFilePathSettings::GetCurrentProductDBFilePath());
    EXPECT_EQ(QString::fromStdWString(
                  OrnisFilePathSettings::GetTemporaryProjectProduct3DFolderPath(L"demo-project")),
              home + "/temp/projects/demo-project/3d");
    // An id that is not one plain folder name gives an empty path, since joined to the projects
    // folder it could lead to a shared or outside folder.
    for (const wchar_t* bad : {L"", L"..", L"a/b", L"a\\b", L"../up", L"c:x"})
        EXPECT_EQ(OrnisFilePathSettings::GetTemporaryProjectProduct3DFolderPath(bad), L"")
            << QString::fromStdWString(bad).toStdString();
    // The staging folder takes any id, written as hex so that it is always one plain folder name.
    EXPECT_EQ(QString::fromStdWString(OrnisFilePathSettings::GetProjectPullStagingFolderPath(L"a/b")),
              home + "/temp/pull/612f62");
    // Each dot is the byte 2e, so the two dots become the ordinary name 2e2e and do not climb a
    // folder.
    EXPECT_EQ(QString::fromStdWString(OrnisFilePathSettings::GetProjectPullStagingFolderPath(L"..")),
              home + "/temp/pull/2e2e");
    // The hex form of an empty id is empty too and would name the pull folder that all projects
    // share, so there is no path for it.
    EXPECT_EQ(OrnisFilePathSettings::GetProjectPullStagingFolderPath(L""), L"");
}
} // namespace
