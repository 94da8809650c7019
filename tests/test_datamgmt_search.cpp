// The local store's keyword search index and its kept connections, over real SQLite files.
#include "LocalStoreSamples.h"

#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/ComponentStoreWrite.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using namespace localtest;

// The category every search here is limited to. The sample components are counted under the same
// code, B01, so they all fall within it.
const ornis::IOrnisCategoryInfo* Pumps()
{
    return ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils()->FindCategory(L"B01");
}

struct Page
{
    bool ok = false;
    // Starts at -1 so that a call that never sets the total cannot pass for a search with no
    // matches.
    int total = -1;
    std::vector<std::wstring> names;
};

// Reads the first page only. The total counts all matches, while names holds at most pageSize of
// them.
Page ReadPage(const std::wstring& dbPath, const std::wstring& keyword, int pageSize = 100)
{
    Page result;
    std::vector<brel::OwnerPtr<ornis::OrnisProjectSettingComponentGeneral>> entries;
    result.ok = OrnisComponentSqlUtil::GetLocalProjectComponentsByPages(dbPath, keyword, {Pumps()}, 1,
                                                                        pageSize, result.total, entries);
    for (const auto& entry : entries)
        result.names.push_back(entry->name);
    return result;
}

// The file names are built from the id, for example "1.kub" and "1_3D.png", so components with the
// same display name still have files of their own.
bool Store(const std::wstring& dbPath, const std::wstring& id, const std::wstring& name)
{
    ornis::OrnisProjectSettingComponent component = Component(id, name);
    component.SetFileName(id + L".kub");
    component.SetThumbnailFileName(id + L"_3D.png");
    return ComponentSqlUtils::StoreComponent(dbPath, component);
}

class LocalSearch : public ::testing::Test
{
protected:
    void SetUp() override { ResetStore(); }
};
} // namespace

TEST_F(LocalSearch, KeywordMatchesAreExactlyTheSubstringMatches)
{
    // The names are chosen for their edge cases: the same word in different case, letters outside
    // ASCII, a name of three letters, Chinese text, quotation marks, and the SQL wildcards % and
    // _.
    const std::vector<std::pair<std::wstring, std::wstring>> names = {
        {L"1", L"Circulator"}, {L"2", L"CIRCULATOR pump"}, {L"3", L"Äpfelpumpe"}, {L"4", L"äpfelpumpe"},
        {L"5", L"Tri"},        {L"6", L"triangle"},        {L"7", L"给水泵站"},   {L"8", L"a\"b\"c"},
        {L"9", L"50%_rabatt"}};
    for (const auto& n : names)
        ASSERT_TRUE(Store(DbPath(), n.first, n.second));
    // Keywords are plain text, whatever they mean in a query. "OR" finds the names that contain
    // those letters, as in "Circulator", and "NEAR(a b)" finds nothing, though both are operators
    // in SQLite's full-text search. "%_r" matches only "50%_rabatt", so the wildcards stand for
    // themselves. The two letters of "ir" must match as well as longer keywords do.
    struct Case
    {
        std::wstring keyword;
        std::vector<std::wstring> names; // in listing order (by name)
    } cases[] = {
        // Letters of ASCII match whatever their case; other letters only as written.
        {L"circ", {L"CIRCULATOR pump", L"Circulator"}},
        {L"Äpf", {L"Äpfelpumpe"}},
        {L"pfelpumpe", {L"Äpfelpumpe", L"äpfelpumpe"}},
        {L"tri", {L"Tri", L"triangle"}},
        {L"ir", {L"CIRCULATOR pump", L"Circulator"}},
        {L"水泵站", {L"给水泵站"}},
        {L"\"b\"", {L"a\"b\"c"}},
        {L"% _", {}},
        {L"%_r", {L"50%_rabatt"}},
        {L"circulator pump and more", {}},
        {L"OR", {L"CIRCULATOR pump", L"Circulator"}},
        {L"NEAR(a b)", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(QString::fromStdWString(c.keyword).toStdString());
        const Page page = ReadPage(DbPath(), c.keyword);
        EXPECT_TRUE(page.ok);
        EXPECT_EQ(page.names, c.names);
        // The page holds up to 100 names, more than are stored, so the total and the number of
        // names listed must be equal.
        EXPECT_EQ(page.total, static_cast<int>(c.names.size()));
    }
}

TEST_F(LocalSearch, TheIndexFollowsRenamesRemovalsAndNewIds)
{
    ASSERT_TRUE(Store(DbPath(), L"1", L"Circulator"));
    ASSERT_TRUE(Store(DbPath(), L"2", L"Booster"));
    ASSERT_TRUE(Store(DbPath(), L"3", L"Circulator twin"));
    EXPECT_EQ(ReadPage(DbPath(), L"Circ").names,
              (std::vector<std::wstring>{L"Circulator", L"Circulator twin"}));

    ASSERT_TRUE(Store(DbPath(), L"1", L"Heat exchanger")); // the same id, a new name
    ASSERT_TRUE(ComponentSqlUtils::RemoveComponentFromStore(DbPath(), L"3"));
    ASSERT_TRUE(Store(DbPath(), L"4", L"Circulator"));
    // Id 1 now has another name and id 3 is gone, so the one match left is id 4. An index entry
    // left over from either of them would show up as a second name.
    EXPECT_EQ(ReadPage(DbPath(), L"Circ").names, (std::vector<std::wstring>{L"Circulator"}));
    EXPECT_EQ(ReadPage(DbPath(), L"exchang").names, (std::vector<std::wstring>{L"Heat exchanger"}));
    EXPECT_TRUE(ReadPage(DbPath(), L"twin").names.empty());
}

// Writes a renamed component and two new ones in one call, then checks that search, totals, family
// types and project agree with the stored rows.
TEST_F(LocalSearch, ManyRowsWrittenAtOnceKeepTheIndexTotalsAndProjectAsSingleWritesDo)
{
    ASSERT_TRUE(Store(DbPath(), L"1", L"Circulator"));
    ASSERT_TRUE(Store(DbPath(), L"2", L"Booster"));
    std::vector<ornis::OrnisProjectSettingComponent> written;
    written.push_back(Component(L"1", L"Heat exchanger")); // renamed
    written.push_back(Component(L"3", L"Circulator twin"));
    written.back().AddComponentType(Type(L"DN100"));
    written.back().AddComponentType(Type(L"DN150"));
    written.push_back(Component(L"4", L"Circulator"));
    written.back().SetVersion(7);
    // The pointers are collected only after the last push_back, because a growing vector moves its
    // elements and would leave earlier pointers dangling.
    std::vector<const ornis::IOrnisProjectSettingComponent*> rows;
    for (const auto& component : written)
        rows.push_back(&component);
    {
        // The block closes this connection before the store is read again through other ones.
        ornis::localdb::Database db;
        std::wstring error;
        ASSERT_TRUE(db.Open(DbPath(), true, error));
        // The batch runs inside a transaction opened by the caller and takes effect for other
        // connections only with the Commit below.
        ornis::localdb::Transaction transaction(db);
        ASSERT_TRUE(ornis::localdb::WriteStoreComponents(db, rows, L"project-a", &error))
            << QString::fromStdWString(error).toStdString();
        ASSERT_TRUE(transaction.Commit());
    }
    EXPECT_EQ(ReadPage(DbPath(), L"Circ").names,
              (std::vector<std::wstring>{L"Circulator", L"Circulator twin"}));
    EXPECT_EQ(ReadPage(DbPath(), L"exchang").names, (std::vector<std::wstring>{L"Heat exchanger"}));
    EXPECT_EQ(ReadPage(DbPath(), L"").total, 4);
    // Id 2 was not in the batch and keeps its empty project, hence "2:1:" with nothing after the
    // second colon. Id 1 was written again and moves to project-a, and id 4 keeps its version 7.
    EXPECT_EQ(RawText(QString::fromStdWString(DbPath()),
                      "SELECT group_concat(component_id || ':' || version || ':' || project_id, ' ') "
                      "FROM (SELECT * FROM components ORDER BY component_id)"),
              "1:1:project-a 2:1: 3:1:project-a 4:7:project-a");
    EXPECT_EQ(RawText(QString::fromStdWString(DbPath()),
                      "SELECT group_concat(component_id || ':' || name, ' ') FROM "
                      "(SELECT * FROM family_types ORDER BY component_id, position)"),
              "3:DN100 3:DN150");
    // Two components were there before and two of the three written are new, which makes 4. The
    // renamed id 1 must not be counted twice.
    EXPECT_EQ(RawText(QString::fromStdWString(DbPath()),
                      "SELECT group_concat(category_code || ':' || total, ' ') FROM category_totals"),
              "B01:4");

    // One row that fails its checks stops the whole before anything is written.
    ornis::OrnisProjectSettingComponent bad = Component(L"5", L"Valve");
    bad.SetFileName(L"../escape.kub");
    ornis::OrnisProjectSettingComponent good = Component(L"6", L"Valve two");
    // The good row comes first on purpose. If rows were checked and written one at a time, it
    // would already be in the store when the bad one fails.
    rows = {&good, &bad};
    // No transaction is opened this time, so there is none here to undo a partial write. The
    // unchanged total of 4 must come from the checks running ahead of the writes.
    ornis::localdb::Database db;
    std::wstring error;
    ASSERT_TRUE(db.Open(DbPath(), true, error));
    EXPECT_FALSE(ornis::localdb::WriteStoreComponents(db, rows, L"project-a", &error));
    EXPECT_NE(error.find(L"plain file or folder name"), std::wstring::npos);
    EXPECT_EQ(ReadPage(DbPath(), L"").total, 4);
}

TEST_F(LocalSearch, AStoreOfTheEarlierLayoutGainsTheIndexOfItsNames)
{
    // Both rows exist before the layout is taken back, so finding "Booster" afterwards requires
    // the new index to be filled from names already stored.
    ASSERT_TRUE(Store(DbPath(), L"1", L"Circulator"));
    ASSERT_TRUE(Store(DbPath(), L"2", L"Booster"));
    const QString path = QString::fromStdWString(DbPath());
    // What a store written before the index (and the later layout steps) looks like.
    ASSERT_TRUE(RawExec(
        path,
        "DROP TRIGGER components_search_insert; DROP TRIGGER components_search_delete; "
        "DROP TRIGGER components_search_rename; DROP TABLE components_name_search; "
        "DROP TABLE pending_file_removals; DROP TABLE cloud_removals; DROP TABLE unconfirmed_modifications; "
        "DROP INDEX components_by_package; "
        "DROP INDEX components_by_thumbnail; "
        "ALTER TABLE components DROP COLUMN base_version; "
        "ALTER TABLE components DROP COLUMN base_digest; "
        "ALTER TABLE components DROP COLUMN local_rev; "
        "ALTER TABLE components DROP COLUMN package_size; "
        "ALTER TABLE components DROP COLUMN package_mtime; "
        "ALTER TABLE components DROP COLUMN package_sha256; "
        "ALTER TABLE components DROP COLUMN thumbnail_size; "
        "ALTER TABLE components DROP COLUMN thumbnail_mtime; "
        "ALTER TABLE components DROP COLUMN thumbnail_sha256; "
        "ALTER TABLE sync_state DROP COLUMN cloud_origin; PRAGMA user_version = 3;"));
    // The kept connection notices the layout went back and brings it forward again.
    EXPECT_EQ(ReadPage(DbPath(), L"ooste").names, (std::vector<std::wstring>{L"Booster"}));
    // A row added after the upgrade must be found too, which shows that the index is again kept up
    // to date on writes and was not just filled once.
    ASSERT_TRUE(Store(DbPath(), L"3", L"Booster twin"));
    EXPECT_EQ(ReadPage(DbPath(), L"ooste").names, (std::vector<std::wstring>{L"Booster", L"Booster twin"}));
}

TEST_F(LocalSearch, AKeptConnectionNoticesARemovedOrReplacedFile)
{
    ASSERT_TRUE(Store(DbPath(), L"1", L"First store pump"));
    // This read leaves an open connection behind, the one that the following steps make out of
    // date.
    EXPECT_EQ(ReadPage(DbPath(), L"").total, 1);

    ResetStore();
    // A connection still attached to the removed file would go on reporting the one pump.
    EXPECT_EQ(ReadPage(DbPath(), L"").total, 0);

    const QString other = ornistest::MakeTempFolder(QStringLiteral("other-store")) + QStringLiteral("/c.db");
    ASSERT_TRUE(Store(other.toStdWString(), L"7", L"Other store pump"));
    ASSERT_TRUE(Store(other.toStdWString(), L"8", L"Other store valve"));
    const QString path = QString::fromStdWString(DbPath());
    // On POSIX systems std::rename replaces an existing target in one step, whereas QFile::rename
    // refuses when the target exists. The path stays the same and only the file behind it changes.
    ASSERT_EQ(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    const Page page = ReadPage(DbPath(), L"");
    // Exactly the two names of the other store, so neither old rows nor an old index are mixed in.
    EXPECT_EQ(page.names, (std::vector<std::wstring>{L"Other store pump", L"Other store valve"}));
}

TEST_F(LocalSearch, ThreadsShareTheStoreEachWithItsOwnConnection)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    // The threads only count their failures, and the test checks the sum once they are done. The
    // counter is atomic because all of them share it.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [t, &failures]()
            {
                for (int i = 0; i < kEach; ++i)
                {
                    // Each thread has a range of 1000 ids and uses the first 25, so no two threads
                    // write the same component. Thread 2 at step 3 writes id 2003.
                    const std::wstring id = std::to_wstring(t * 1000 + i);
                    if (!Store(DbPath(), id, L"Pump " + id))
                        ++failures;
                    // Only success is checked here. The total keeps changing while the other
                    // threads write, so no fixed number could be expected yet.
                    if (!ReadPage(DbPath(), L"Pump", 10).ok)
                        ++failures;
                }
            });
    // All threads must end before the counter and the final total are read. They also hold a
    // reference to failures, which has to outlive them.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 threads with 25 components each give 200. That is more than the page of 100, so the total
    // must count every match and not just those listed.
    EXPECT_EQ(ReadPage(DbPath(), L"Pump").total, kThreads * kEach);
}
