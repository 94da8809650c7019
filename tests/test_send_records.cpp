// The store's side of sending additions: the package records, the new ids and names with their files, and
// the local ids of additions.
#include "LocalStoreSamples.h"

#include "platform/datamgmt/ComponentConflictCopies.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QRegularExpression>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <set>

namespace
{
using namespace localtest;
using Changes = std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>;

const std::wstring kProject = L"p1";
// Odd and past 2^53: as a double it would become 9007199254740996, so the id has to stay text all
// the way.
const std::wstring kNewId = L"9007199254740995";

QString PumpFile(const QString& name)
{
    return QString::fromStdWString(OrnisFilePathSettings::GetCurrentProduct3DFolderPath()) +
           QStringLiteral("/Pump/") + name;
}

// The component is taken by value, so the flag is set on a copy. A failed assertion here leaves
// only the helper; the calling test runs on.
void Store(ornis::OrnisProjectSettingComponent component, int32_t flag)
{
    component.SetDirtyFlag(flag);
    std::wstring error;
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), component, &error))
        << QString::fromStdWString(error).toStdString();
}

// A local addition with two family types and its package and thumbnail on disk.
void StoreAddition(const std::wstring& id, const std::wstring& name, const QByteArray& package)
{
    auto component = Component(id, name);
    component.AddComponentType(Type(L"DN100", L"Length=600;"));
    component.AddComponentType(Type(L"DN150", L"Length=800;"));
    Store(component, OrnisComponentAddedNew);
    // The record points at its files by name, so these have to follow it: Wall_01 gives
    // Wall_01.kub and Wall_01_3D.png in the Pump folder.
    ASSERT_TRUE(WriteFile(PumpFile(QString::fromStdWString(name) + QStringLiteral(".kub")), package));
    ASSERT_TRUE(WriteFile(PumpFile(QString::fromStdWString(name) + QStringLiteral("_3D.png")), "png"));
}

// The defaults stand for a row that was not found: the flag of -1 and the version 0 are not values
// read from the store.
struct Row
{
    bool found = false;
    std::wstring name, fileName, thumbnail;
    int flag = -1;
    int version = 0;
    std::size_t types = 0;
};

// The lookup takes id and version together, so a test whose stored row has version 3 passes 3. A
// failed lookup gives the defaults of Row and no test failure, which lets tests check that a row
// is gone.
Row Read(const std::wstring& id, int version = 1)
{
    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> component;
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
    Row row;
    if (!OrnisComponentSqlUtil::GetLocalProjectDetailComponent(DbPath(), id, version, component, category))
        return row;
    row.found = true;
    row.name = component->GetName();
    row.fileName = component->GetFileName();
    row.thumbnail = component->GetThumbnailFileName();
    row.flag = component->GetDirtyFlag();
    row.version = component->GetVersion();
    row.types = component->GetComponentTypes().size();
    return row;
}

int Count()
{
    // Starts at -1 so that a failed query is not taken for an empty store.
    int count = -1;
    EXPECT_TRUE(ComponentSqlUtils::GetLocalComponentCount(DbPath(), count));
    return count;
}

// One text of the store, read or written with SQLite itself, for what the store's API does not hand out.
std::string Sql(const std::string& statement)
{
    sqlite3* db = nullptr;
    // Ends up with the first column of the last row, as each row overwrites the one before. NULL,
    // no row and a failed statement all give an empty text.
    std::string result;
    if (sqlite3_open(QString::fromStdWString(DbPath()).toUtf8().constData(), &db) == SQLITE_OK)
    {
        sqlite3_exec(
            db, statement.c_str(),
            [](void* out, int, char** values, char**)
            {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                return 0;
            },
            &result, nullptr);
    }
    // SQLite wants the handle closed even when opening failed, and closing a null handle does
    // nothing.
    sqlite3_close(db);
    return result;
}

class SendRecords : public ::testing::Test
{
protected:
    // Clears rows, package files and conflict copies alike, since the tests share one store and
    // use the same ids and names.
    void SetUp() override
    {
        ResetStore();
        QDir(QString::fromStdWString(OrnisFilePathSettings::GetCurrentProduct3DFolderPath()))
            .removeRecursively();
        QDir(QString::fromStdWString(ornis::ComponentConflictCopies::GetFolderPath())).removeRecursively();
        // removeRecursively does nothing when the path is a plain file, which is what
        // ALocalAdditionWhoseCopyCannotBeKeptStaysAnAddition puts there. Left behind, it would
        // keep later tests from writing copies.
        QFile::remove(QString::fromStdWString(ornis::ComponentConflictCopies::GetFolderPath()));
    }
};

TEST_F(SendRecords, LocalIdsAreUniqueUuidTexts)
{
    // The form of a random UUID: the third group starts with the version digit 4, the fourth with
    // 8, 9, a or b for the variant.
    const QRegularExpression form(
        QStringLiteral("^local-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    std::set<std::wstring> seen;
    for (int i = 0; i < 200; ++i)
    {
        const std::wstring id = ComponentSqlUtils::NewLocalComponentId();
        EXPECT_TRUE(form.match(QString::fromStdWString(id)).hasMatch())
            << QString::fromStdWString(id).toStdString();
        EXPECT_TRUE(ComponentSqlUtils::IsLocalComponentId(id));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_FALSE(ComponentSqlUtils::IsLocalComponentId(L"9007199254740993"));
}

TEST_F(SendRecords, PackageRecordsOnlyForAdditionsWhosePackageExists)
{
    StoreAddition(L"local-a", L"Wall_01", "a");
    StoreAddition(L"local-b", L"墙 B", "b");
    Store(Component(L"local-c", L"NoFile"), OrnisComponentAddedCopied); // no package on disk
    // Two of the four ids give no record, and neither spoils the result for the others: local-c
    // has a row but no package, and local-unknown has no row.
    const auto records = ComponentSqlUtils::SeachKUBComponentInfo(
        kProject, {{L"local-a", 1}, {L"local-b", 1}, {L"local-c", 1}, {L"local-unknown", 1}});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].localId, L"local-a");
    EXPECT_EQ(records[0].uploadText, L"Wall_01.kub");
    // The record's path is joined with backslashes, while PumpFile uses slashes for the same file.
    EXPECT_EQ(records[0].packagePath,
              OrnisFilePathSettings::GetCurrentProduct3DFolderPath() + L"\\Pump\\Wall_01.kub");
    EXPECT_TRUE(records[0].appName.empty());
    EXPECT_EQ(records[1].localId, L"local-b");
    EXPECT_EQ(records[1].uploadText, L"墙 B.kub");
    EXPECT_TRUE(ComponentSqlUtils::SeachKUBComponentInfo(L"", {{L"local-a", 1}}).empty());
}

TEST_F(SendRecords, AnotherProjectsAdditionsAreNotItsToSend)
{
    StoreAddition(L"local-a", L"Wall_01", "a");
    Sql("UPDATE components SET project_id = 'other' WHERE component_id = 'local-a'");
    EXPECT_TRUE(ComponentSqlUtils::SeachKUBComponentInfo(kProject, {{L"local-a", 1}}).empty());
    EXPECT_EQ(ComponentSqlUtils::SeachKUBComponentInfo(L"other", {{L"local-a", 1}}).size(), 1u);
    // The project is part of what selects a row here too, so a change sent for p1 leaves the mark
    // of the row now held by the other project.
    ComponentSqlUtils::UpdateIdNameAfterSendAddedKUBComponents(kProject, {{L"local-a", kNewId, L"Wall_01"}});
    EXPECT_EQ(Read(L"local-a").flag, OrnisComponentAddedNew) << "not this project's row";
}

TEST_F(SendRecords, NewIdAndNameReplaceTheLocalOnesWithTheirFiles)
{
    StoreAddition(L"local-a", L"Wall_01", "package bytes");
    // One change moves the id, the name, both file names and the files themselves together and
    // clears the mark. The file names come from the new name: Wall B gives Wall B.kub and Wall
    // B_3D.png.
    ASSERT_TRUE(ComponentSqlUtils::UpdateIdNameAfterSendAddedKUBComponents(
        kProject, {{L"local-a", kNewId, L"Wall B"}}));

    EXPECT_FALSE(Read(L"local-a").found);
    const Row row = Read(kNewId);
    ASSERT_TRUE(row.found);
    EXPECT_EQ(row.name, L"Wall B");
    EXPECT_EQ(row.fileName, L"Wall B.kub");
    EXPECT_EQ(row.thumbnail, L"Wall B_3D.png");
    EXPECT_EQ(row.flag, OrnisComponentClean);
    EXPECT_EQ(row.types, 2u) << "the family types follow the id";
    EXPECT_EQ(ReadFile(PumpFile(QStringLiteral("Wall B.kub"))), QByteArray("package bytes"));
    EXPECT_EQ(ReadFile(PumpFile(QStringLiteral("Wall B_3D.png"))), QByteArray("png"));
    EXPECT_FALSE(QFileInfo::exists(PumpFile(QStringLiteral("Wall_01.kub"))));
    EXPECT_FALSE(QFileInfo::exists(PumpFile(QStringLiteral("Wall_01_3D.png"))));
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Sql("SELECT project_id FROM components"), "p1") << "registered, it belongs to the project";
}

TEST_F(SendRecords, NamesThatAreNoPlainFileNamesOrBelongToOthersKeepTheLocalFiles)
{
    StoreAddition(L"local-a", L"Wall_01", "a");
    StoreAddition(L"local-b", L"Wall_02", "b");
    Store(Component(L"77", L"Taken"), OrnisComponentClean);
    ASSERT_TRUE(WriteFile(PumpFile(QStringLiteral("Taken.kub")), "other component"));
    // Both additions are registered and get their new ids, but keep their files. The name
    // ../escape would lead out of the component's folder, so even the name stays Wall_01. Taken is
    // a usable name and is adopted, but Taken.kub belongs to component 77, so the package stays
    // Wall_02.kub.
    ASSERT_TRUE(ComponentSqlUtils::UpdateIdNameAfterSendAddedKUBComponents(
        kProject, {{L"local-a", L"501", L"../escape"}, {L"local-b", L"502", L"Taken"}}));

    const Row escaped = Read(L"501");
    ASSERT_TRUE(escaped.found);
    EXPECT_EQ(escaped.name, L"Wall_01");
    EXPECT_EQ(escaped.fileName, L"Wall_01.kub");
    EXPECT_EQ(escaped.flag, OrnisComponentClean);

    const Row taken = Read(L"502");
    ASSERT_TRUE(taken.found);
    EXPECT_EQ(taken.name, L"Taken");
    EXPECT_EQ(taken.fileName, L"Wall_02.kub") << "another component's file is never replaced";
    EXPECT_EQ(ReadFile(PumpFile(QStringLiteral("Taken.kub"))), QByteArray("other component"));
    EXPECT_EQ(ReadFile(PumpFile(QStringLiteral("Wall_02.kub"))), QByteArray("b"));
}

TEST_F(SendRecords, APulledCopyOfTheRegisteredComponentBecomesOneRow)
{
    // An interrupted run registered local-a as kNewId; a pull then stored kNewId (version 1, clean) beside
    // it, its files under the cloud's name.
    StoreAddition(L"local-a", L"Wall_01(1)", "local latest");
    auto pulled = Component(kNewId, L"Wall_01");
    pulled.AddComponentType(Type(L"DN100"));
    Store(pulled, OrnisComponentClean);
    ASSERT_TRUE(WriteFile(PumpFile(QStringLiteral("Wall_01.kub")), "as pulled"));
    ASSERT_TRUE(WriteFile(PumpFile(QStringLiteral("Wall_01_3D.png")), "png"));

    // Here the file in the way belongs to the row being replaced, so it may be overwritten:
    // Wall_01.kub ends with the local bytes, and the name with (1) disappears. The two family
    // types show that the local state, not the pulled one with its single type, survived under the
    // new id.
    ASSERT_TRUE(ComponentSqlUtils::UpdateIdNameAfterSendAddedKUBComponents(
        kProject, {{L"local-a", kNewId, L"Wall_01"}}));
    EXPECT_EQ(Count(), 1);
    EXPECT_FALSE(Read(L"local-a").found);
    const Row row = Read(kNewId);
    ASSERT_TRUE(row.found);
    EXPECT_EQ(row.name, L"Wall_01");
    EXPECT_EQ(row.fileName, L"Wall_01.kub");
    EXPECT_EQ(row.types, 2u) << "the local state is the user's latest";
    EXPECT_EQ(row.flag, OrnisComponentClean);
    EXPECT_EQ(ReadFile(PumpFile(QStringLiteral("Wall_01.kub"))), QByteArray("local latest"));
    EXPECT_FALSE(QFileInfo::exists(PumpFile(QStringLiteral("Wall_01(1).kub"))));
}

TEST_F(SendRecords, APulledComponentThatMovedOnWinsOverTheLocalRow)
{
    StoreAddition(L"local-a", L"Wall_01(1)", "local");
    auto pulled = Component(kNewId, L"Wall_01", L"B01", 3);
    Store(pulled, OrnisComponentClean);
    ASSERT_TRUE(WriteFile(PumpFile(QStringLiteral("Wall_01.kub")), "version 3"));

    // Version 3 is past the version 1 of a fresh registration, so the pulled row and its package
    // stay as they are and the local row and its package go.
    ASSERT_TRUE(ComponentSqlUtils::UpdateIdNameAfterSendAddedKUBComponents(
        kProject, {{L"local-a", kNewId, L"Wall_01"}}));
    EXPECT_EQ(Count(), 1);
    const Row row = Read(kNewId, 3);
    ASSERT_TRUE(row.found);
    EXPECT_EQ(row.version, 3);
    EXPECT_EQ(ReadFile(PumpFile(QStringLiteral("Wall_01.kub"))), QByteArray("version 3"));
    EXPECT_FALSE(QFileInfo::exists(PumpFile(QStringLiteral("Wall_01(1).kub"))));
}

// The component an interrupted run registered was pulled and moved on since (a newer cloud version or a local
// edit): the stored row wins, and the local addition, the user's latest state, is kept as a conflict copy of
// the registered component unless the stored row holds all of it.
TEST_F(SendRecords, ALocalAdditionGivenUpForAPulledComponentThatMovedOnIsKeptFirst)
{
    struct Case
    {
        const char* what;
        int storedVersion;
        int32_t storedMark;
        bool storedHoldsAll; // same record, types, package and thumbnail as the local addition
        bool kept;
    };
    // In the last case the stored row has the same two types, package and thumbnail, so dropping
    // the local addition loses nothing and no copy is made.
    const Case cases[] = {
        {"a newer cloud version", 3, OrnisComponentClean, false, true},
        {"a local edit of the pulled version", 1, OrnisComponentModified, false, true},
        {"a newer cloud version holding all of it", 2, OrnisComponentClean, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The framework calls this once per test, so each case has to empty the store, files and
        // copies itself.
        SetUp();
        StoreAddition(L"local-a", L"Wall_01", "local latest");
        // As the pull stored it: under the cloud's id, its files renamed apart from the local ones.
        auto pulled = Component(kNewId, L"Wall_01", L"B01", c.storedVersion);
        // With kNewId in the name, the stored package is Wall_01_9007199254740995.kub. It lies
        // beside the local Wall_01.kub, so the test can tell which of the two survived.
        pulled.SetFileName(L"Wall_01_" + kNewId + L".kub");
        pulled.SetThumbnailFileName(L"Wall_01_" + kNewId + L"_3D.png");
        pulled.AddComponentType(Type(L"DN100", L"Length=600;"));
        if (c.storedHoldsAll)
            pulled.AddComponentType(Type(L"DN150", L"Length=800;"));
        Store(pulled, c.storedMark);
        const QString storedPackage = PumpFile(QString::fromStdWString(L"Wall_01_" + kNewId + L".kub"));
        ASSERT_TRUE(WriteFile(storedPackage, c.storedHoldsAll ? "local latest" : "as stored"));
        ASSERT_TRUE(WriteFile(PumpFile(QString::fromStdWString(L"Wall_01_" + kNewId + L"_3D.png")), "png"));

        ASSERT_TRUE(ComponentSqlUtils::UpdateIdNameAfterSendAddedKUBComponents(
            kProject, {{L"local-a", kNewId, L"Wall_01"}}));
        EXPECT_FALSE(Read(L"local-a").found);
        const Row stored = Read(kNewId, c.storedVersion);
        EXPECT_EQ(stored.flag, c.storedMark) << "the stored row stays as it was";
        EXPECT_EQ(stored.types, c.storedHoldsAll ? 2u : 1u);
        EXPECT_EQ(ReadFile(storedPackage), c.storedHoldsAll ? QByteArray("local latest") : "as stored");
        EXPECT_FALSE(QFileInfo::exists(PumpFile(QStringLiteral("Wall_01.kub"))));
        EXPECT_FALSE(QFileInfo::exists(PumpFile(QStringLiteral("Wall_01_3D.png"))));

        std::vector<ornis::ConflictCopyInfo> copies;
        std::wstring error;
        ASSERT_TRUE(ornis::ComponentConflictCopies::List(copies, error));
        // Stops the test on a wrong count, so copies[0] below is only reached when there is one.
        ASSERT_EQ(copies.size(), c.kept ? 1u : 0u);
        if (!c.kept)
            continue;
        const ornis::ConflictCopyInfo& copy = copies[0];
        EXPECT_EQ(copy.componentId, kNewId) << "restored as an edit of the registered component";
        EXPECT_EQ(copy.projectId, kProject);
        // The component exists on the cloud by now, so the copy is marked as modified, not as a
        // new addition, and carries the stored row's version.
        EXPECT_EQ(copy.localMark, OrnisComponentModified);
        EXPECT_EQ(copy.cloudVersion, c.storedVersion);
        EXPECT_FALSE(copy.deletedOnCloud);
        EXPECT_EQ(copy.familyTypeCount, 2);
        EXPECT_EQ(ReadFile(QString::fromStdWString(copy.packagePath)), QByteArray("local latest"));
    }
}

TEST_F(SendRecords, ALocalAdditionWhoseCopyCannotBeKeptStaysAnAddition)
{
    StoreAddition(L"local-a", L"Wall_01", "local latest");
    auto pulled = Component(kNewId, L"Wall_01", L"B01", 3);
    pulled.SetFileName(L"Wall_01_cloud.kub");
    pulled.SetThumbnailFileName(L"");
    Store(pulled, OrnisComponentClean);
    ASSERT_TRUE(WriteFile(PumpFile(QStringLiteral("Wall_01_cloud.kub")), "version 3"));
    // A file where the copies' folder belongs: no copy can be written.
    ASSERT_TRUE(WriteFile(QString::fromStdWString(ornis::ComponentConflictCopies::GetFolderPath()), "x"));

    // The copy has to be made before the local state is given up. When that fails, the call
    // returns false and leaves both rows and both packages as they were, so the addition keeps its
    // mark.
    EXPECT_FALSE(ComponentSqlUtils::UpdateIdNameAfterSendAddedKUBComponents(
        kProject, {{L"local-a", kNewId, L"Wall_01"}}));
    EXPECT_EQ(Read(L"local-a").flag, OrnisComponentAddedNew) << "sent again by the next push";
    EXPECT_EQ(Read(L"local-a").types, 2u);
    EXPECT_EQ(ReadFile(PumpFile(QStringLiteral("Wall_01.kub"))), QByteArray("local latest"));
    EXPECT_EQ(Read(kNewId, 3).flag, OrnisComponentClean);
    EXPECT_EQ(ReadFile(PumpFile(QStringLiteral("Wall_01_cloud.kub"))), QByteArray("version 3"));
}

TEST_F(SendRecords, ChangesWithoutAStoredLocalRowChangeNothing)
{
    StoreAddition(L"local-a", L"Wall_01", "a");
    // A change for an id without a row is no failure: there is nothing to do, and other additions
    // stay untouched.
    EXPECT_TRUE(ComponentSqlUtils::UpdateIdNameAfterSendAddedKUBComponents(kProject,
                                                                           {{L"local-gone", L"600", L"X"}}));
    EXPECT_TRUE(Read(L"local-a").found);
    EXPECT_EQ(Read(L"local-a").flag, OrnisComponentAddedNew);
    // Two additions answered with one cloud id: the first takes it, the second keeps its mark.
    StoreAddition(L"local-b", L"Wall_02", "b");
    // The row 601 met by the second change is not a pulled copy of local-b but local-a itself,
    // given that id a moment before, so merging local-b into it would lose a component.
    ComponentSqlUtils::UpdateIdNameAfterSendAddedKUBComponents(
        kProject, {{L"local-a", L"601", L"Wall_01"}, {L"local-b", L"601", L"Wall_02"}});
    EXPECT_EQ(Read(L"601").name, L"Wall_01");
    EXPECT_EQ(Read(L"local-b").flag, OrnisComponentAddedNew);
    EXPECT_FALSE(
        ComponentSqlUtils::UpdateIdNameAfterSendAddedKUBComponents(L"", {{L"local-b", L"602", L"x"}}));
    EXPECT_TRUE(Read(L"local-b").found);
}
} // namespace
