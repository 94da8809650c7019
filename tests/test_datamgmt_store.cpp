// The local component store over a real SQLite file: round trips, refusals, paging, keyword matching,
// counts, change lists, placeholder legends and layout migration.
#include "LocalStoreSamples.h"

#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/ComponentHttpUtils.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/datamgmt/LocalWorkspaceSeed.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>

#include <map>
#include <vector>

namespace
{
using namespace localtest;
using brel::ParameterValueStorageFactory;

// The pointer comes from the shared category utils, and the tests hand it straight to the listing
// calls without checking or freeing it. A test should therefore ask only for codes the catalogue
// holds, such as B01 and C02; a code it doesn't know may end up as a null entry in the category
// list.
const ornis::IOrnisCategoryInfo* Category(const std::wstring& code)
{
    return ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils()->FindCategory(code);
}

// The starting values are ones a successful read must overwrite: a total of -1 can't be mistaken
// for an honest 0, which is also a valid answer for a keyword that finds nothing.
struct Page
{
    bool ok = false;
    int total = -1;
    std::vector<std::wstring> names;
};

// Reduces the entries to their names in the order the store returned them, so a single vector
// comparison checks both the content of a page and its ordering. The total is filled by reference
// and covers all matches, not just those on this page.
Page ReadPage(const std::wstring& keyword, std::vector<const ornis::IOrnisCategoryInfo*> categories, int page,
              int pageSize)
{
    Page result;
    std::vector<brel::OwnerPtr<ornis::OrnisProjectSettingComponentGeneral>> entries;
    result.ok = OrnisComponentSqlUtil::GetLocalProjectComponentsByPages(DbPath(), keyword, categories, page,
                                                                        pageSize, result.total, entries);
    for (const auto& entry : entries)
        result.names.push_back(entry->name);
    return result;
}

// Stores one component per name with predictable ids: the category code, then a number starting at
// the count of names times 1000 plus one. Three names under B01 give B013001, B013002 and B013003;
// a single name gives B011001. Other tests spell these ids out, so changing the scheme breaks
// them. Two calls with the same category and the same number of names produce the same ids, and
// the second would replace the components of the first.
void StoreNamed(const std::vector<std::wstring>& names, const std::wstring& categoryCode = L"B01")
{
    std::vector<ornis::OrnisProjectSettingComponent> components;
    int next = static_cast<int>(names.size()) * 1000;
    for (const auto& name : names)
    {
        // Names may hold any character; the file names are made from the id.
        const std::wstring id = categoryCode + std::to_wstring(++next);
        components.push_back(Component(id, name, categoryCode));
        components.back().SetFileName(id + L".kub");
        components.back().SetThumbnailFileName(id + L"_3D.png");
    }
    // Pointers are taken in a second loop, once the vector has stopped growing. Taking them while
    // components are still being appended would leave them dangling as soon as the vector
    // reallocates.
    std::vector<const ornis::IOrnisProjectSettingComponent*> records;
    for (const auto& c : components)
        records.push_back(&c);
    std::wstring error;
    // A failed ASSERT inside a helper returns from the helper only. The calling test carries on
    // with an unfilled store, so the first failure reported here is the one to read.
    ASSERT_TRUE(ComponentSqlUtils::StoreComponents(DbPath(), records, &error))
        << QString::fromStdWString(error).toStdString();
}

// Asks the file itself through raw SQL, so the answer doesn't depend on the store's own opening
// code, which may migrate. No text gives -1, because std::stoi would throw on an empty string.
int RawUserVersion(const QString& path)
{
    const std::string version = RawText(path, "PRAGMA user_version");
    return version.empty() ? -1 : std::stoi(version);
}

class LocalStore : public ::testing::Test
{
protected:
    // Each test starts without a store file. Tests rely on this: one asserts that the file doesn't
    // exist, and the old-layout script uses plain CREATE TABLE statements, which fail if the
    // tables are already there.
    void SetUp() override { ResetStore(); }
};

// Fills a component with values that are easy to lose on the way through SQL, stores it, reads it
// back by id and version and compares field by field. A new stored field should be set and
// compared here as well.
TEST_F(LocalStore, ComponentRoundTripKeepsEveryFieldTypeOrderAndValueClass)
{
    auto component = Component(L"1001", L"Pump");
    component.SetVersion(3);
    // This id is above 2^53, so a path through a double, or through a 32-bit integer, would change
    // its digits.
    component.SetPublicComponentId(1234567890123456789LL);
    component.SetExtraText(L"extra «text»");
    component.SetGeometryDefinition(L"{\"Length\":{\"parameterType\":\"Double\"}}");
    // Legend slots are numbered from 1. Slots 1 and 3 are filled and 2 is left out, so a reader
    // that closes the gap would bring id 9 back in the wrong slot.
    component.SetLegend(1, L"7", L"Pump\\plan.png");
    component.SetLegend(3, L"9", L"Pump\\profile.png");
    component.SetDirtyFlag(OrnisComponentModified);
    component.SetStoreTag(-42);

    // DN150 is added before DN100 further down. Sorting by name would swap them, which makes the
    // order check at the end meaningful.
    auto second = Type(L"DN150", L"Length=2;", L"Width=3;");
    auto first = Type(L"DN100", L"Length=1;");
    first.SetParameter(L"param-flow", Param(L"param-flow", L"flow", L"流量",
                                            ParameterValueStorageFactory::CreateDouble(55.5)));
    first.SetParameter(L"param-dn",
                       Param(L"param-dn", L"dn", L"DN", ParameterValueStorageFactory::CreateInt(-7)));
    // This parameter has an empty first argument but sits under the key "b". It must be found
    // under that same key after reading, so the key has to be stored on its own and can't be
    // rebuilt from the other fields.
    first.SetParameter(L"b", Param(L"", L"b", L"Bool", ParameterValueStorageFactory::CreateBool(true)));
    first.SetParameter(
        L"t", Param(L"", L"t", L"Text", ParameterValueStorageFactory::CreateString(L"铸铁 'x' \"y\"")));
    // A value whose class disagrees with its storage type code must come back the same way.
    first.SetParameter(L"m",
                       Param(L"", L"m", L"Mismatch", ParameterValueStorageFactory::CreateString(L"12", 4)));
    // An empty value and a missing one are different things. "e" has a storage object with type
    // code 9 and no content, while "n" on the next line has no storage object and is marked
    // invalid. Merging the two on writing would turn one into the other on reading.
    first.SetParameter(L"e", Param(L"", L"e", L"Empty", ParameterValueStorageFactory::CreateEmpty(9)));
    first.SetParameter(L"n", Param(L"", L"n", L"None", Storage(), false));
    component.AddComponentType(std::move(second));
    component.AddComponentType(std::move(first));

    std::wstring error;
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), component, &error));

    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> read;
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
    ASSERT_TRUE(OrnisComponentSqlUtil::GetLocalProjectDetailComponent(DbPath(), L"1001", 3, read, category));
    ASSERT_TRUE(read && category);
    EXPECT_EQ(category->GetCode(), L"B01");
    EXPECT_EQ(read->GetName(), L"Pump");
    EXPECT_EQ(read->GetVersion(), 3);
    EXPECT_EQ(read->GetPublicComponentId(), 1234567890123456789LL);
    EXPECT_EQ(read->GetExtraText(), L"extra «text»");
    EXPECT_EQ(read->GetFolderName(), L"Pump");
    EXPECT_EQ(read->GetFileName(), L"Pump.kub");
    EXPECT_EQ(read->GetThumbnailFileName(), L"Pump_3D.png");
    EXPECT_EQ(read->GetGeometryDefinition(), component.GetGeometryDefinition());
    EXPECT_EQ(read->GetLegendId1(), L"7");
    EXPECT_EQ(read->GetLegendPath1(), L"Pump\\plan.png");
    EXPECT_EQ(read->GetLegendId2(), L"");
    EXPECT_EQ(read->GetLegendId3(), L"9");
    EXPECT_EQ(read->GetDirtyFlag(), OrnisComponentModified);
    EXPECT_EQ(read->GetStoreTag(), -42);

    const auto types = read->GetComponentTypes();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0]->GetName(), L"DN150"); // stored order, not name order
    EXPECT_EQ(types[0]->GetFamilyParamTextPart1(), L"Length=2;");
    EXPECT_EQ(types[0]->GetFamilyParamTextPart2(), L"Width=3;");
    EXPECT_TRUE(types[0]->GetParameters().empty());
    EXPECT_EQ(types[1]->GetTypeId(), L"uuid-DN100");
    const auto parameters = types[1]->GetParameters();
    // Seven keys were set on DN100: param-flow, param-dn, b, t, m, e and n. Entries without a
    // usable value count too, so the reader must not skip "e" or "n".
    ASSERT_EQ(parameters.size(), 7u);

    const auto* flow = parameters.at(L"param-flow");
    EXPECT_EQ(flow->GetCode(), L"flow");
    EXPECT_EQ(flow->GetName(), L"流量");
    EXPECT_EQ(flow->GetUnit(), L"unit-flow");
    EXPECT_EQ(flow->GetUnitCode(), L"UC-flow");
    // Casting to a reference throws std::bad_cast when the value came back as another class, so
    // the cast itself checks the class. Where a class must not match, the checks below cast to a
    // pointer and expect null.
    EXPECT_DOUBLE_EQ(dynamic_cast<const brel::IParameterValueDouble&>(*flow->GetValueStorage()).GetValue(),
                     55.5);
    EXPECT_EQ(dynamic_cast<const brel::IParameterValueInt&>(*parameters.at(L"param-dn")->GetValueStorage())
                  .GetValue(),
              -7);
    EXPECT_TRUE(
        dynamic_cast<const brel::IParameterValueBool&>(*parameters.at(L"b")->GetValueStorage()).GetValue());
    EXPECT_EQ(
        dynamic_cast<const brel::IParameterValueString&>(*parameters.at(L"t")->GetValueStorage()).GetValue(),
        L"铸铁 'x' \"y\"");
    // The text "12" was stored with type code 4. The class has to be kept apart from that code: a
    // reader choosing the class by the code alone could turn the text into another kind of value.
    const auto* mismatch = parameters.at(L"m")->GetValueStorage();
    EXPECT_EQ(mismatch->GetStorageType(), 4);
    EXPECT_EQ(dynamic_cast<const brel::IParameterValueInt*>(mismatch), nullptr);
    EXPECT_EQ(dynamic_cast<const brel::IParameterValueString&>(*mismatch).GetValue(), L"12");
    const auto* empty = parameters.at(L"e")->GetValueStorage();
    EXPECT_EQ(empty->GetStorageType(), 9);
    EXPECT_EQ(dynamic_cast<const brel::IParameterValueString*>(empty), nullptr);
    EXPECT_EQ(parameters.at(L"n")->GetValueStorage(), nullptr);
    EXPECT_FALSE(parameters.at(L"n")->IsValid());
}

// A detail read matches the id and the version together and then looks up the category. If either
// step fails it returns false and leaves both output pointers empty, so a caller never gets a
// component without its category.
TEST_F(LocalStore, DetailReadNeedsTheExactVersionAndAKnownCategory)
{
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), Component(L"1", L"A", L"B01", 2)));
    // Storing accepts a category code the catalogue doesn't know; it is the later detail read that
    // refuses it. That is why id 2 with its right version 1 is still expected to be not found.
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), Component(L"2", L"B", L"NO-SUCH-CATEGORY", 1)));
    struct Case
    {
        std::wstring id;
        int version;
        bool found;
    } cases[] = {{L"1", 2, true},  {L"1", 1, false}, {L"1", 3, false},
                 {L"9", 2, false}, {L"", 2, false},  {L"2", 1, false}};
    for (const auto& c : cases)
    {
        // Both pointers are declared anew for each case, so a result left over from an earlier hit
        // can't make a miss look like a find.
        SCOPED_TRACE(QString::fromStdWString(c.id).toStdString() + " v" + std::to_string(c.version));
        brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> read;
        brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
        EXPECT_EQ(
            OrnisComponentSqlUtil::GetLocalProjectDetailComponent(DbPath(), c.id, c.version, read, category),
            c.found);
        EXPECT_EQ(static_cast<bool>(read), c.found);
        EXPECT_EQ(static_cast<bool>(category), c.found);
    }
}

// The replacement has fewer types than the first version and no parameters. Any row left behind
// would show: type B as a second entry, or the parameter "k" of type A attached to C, which now
// takes the first position.
TEST_F(LocalStore, StoringAgainReplacesTheTypesAsAWhole)
{
    auto component = Component(L"1", L"Pump");
    auto type = Type(L"A");
    type.SetParameter(L"k", Param(L"k", L"k", L"K", ParameterValueStorageFactory::CreateInt(1)));
    component.AddComponentType(type);
    component.AddComponentType(Type(L"B"));
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), component));

    auto replacement = Component(L"1", L"Pump", L"B01", 2);
    replacement.AddComponentType(Type(L"C"));
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), replacement));

    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> read;
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
    ASSERT_TRUE(OrnisComponentSqlUtil::GetLocalProjectDetailComponent(DbPath(), L"1", 2, read, category));
    const auto types = read->GetComponentTypes();
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0]->GetName(), L"C");
    EXPECT_TRUE(types[0]->GetParameters().empty());
    int count = 0;
    ASSERT_TRUE(ComponentSqlUtils::GetLocalComponentCount(DbPath(), count));
    // The same id with a higher version replaces the old row. The store keeps one version of a
    // component, not a history, so the count stays at 1.
    EXPECT_EQ(count, 1);
}

// Each case spoils one field of a record that could otherwise be stored, so a refusal can only
// come from that field. The call must return false, give a reason and leave no row behind. Folder,
// file and legend names later become parts of paths on disk, which is why separators, "..", drive
// prefixes and absolute paths are refused before anything is written.
TEST_F(LocalStore, RefusesRecordsWhoseNamesWouldLeaveTheProductFolders)
{
    struct Case
    {
        const char* what;
        // Lambdas without captures convert to plain function pointers, which keeps the table
        // simple. A case that needs to capture something would not fit this member.
        void (*spoil)(ornis::OrnisProjectSettingComponent&);
    } cases[] = {
        {"empty id", [](ornis::OrnisProjectSettingComponent& c) { c.SetId(L""); }},
        {"empty name", [](ornis::OrnisProjectSettingComponent& c) { c.SetName(L""); }},
        {"empty category", [](ornis::OrnisProjectSettingComponent& c) { c.SetCategoryCode(L""); }},
        {"version 0", [](ornis::OrnisProjectSettingComponent& c) { c.SetVersion(0); }},
        {"unknown change mark", [](ornis::OrnisProjectSettingComponent& c) { c.SetDirtyFlag(3); }},
        {"folder with separator",
         [](ornis::OrnisProjectSettingComponent& c) { c.SetFolderName(L"Pump/../x"); }},
        {"folder ..", [](ornis::OrnisProjectSettingComponent& c) { c.SetFolderName(L".."); }},
        {"file with backslash", [](ornis::OrnisProjectSettingComponent& c) { c.SetFileName(L"..\\p.kub"); }},
        {"thumbnail with drive",
         [](ornis::OrnisProjectSettingComponent& c) { c.SetThumbnailFileName(L"C:p.png"); }},
        {"files without folder", [](ornis::OrnisProjectSettingComponent& c) { c.SetFolderName(L""); }},
        {"legend path upwards",
         [](ornis::OrnisProjectSettingComponent& c) { c.SetLegend(2, L"1", L"..\\x.png"); }},
        {"absolute legend path",
         [](ornis::OrnisProjectSettingComponent& c) { c.SetLegend(1, L"1", L"/etc/x.png"); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Built afresh for each case, since the spoiling function changes it in place and the
        // damage would otherwise add up from case to case.
        auto component = Component(L"1", L"Pump");
        c.spoil(component);
        std::wstring error;
        EXPECT_FALSE(ComponentSqlUtils::StoreComponent(DbPath(), component, &error));
        EXPECT_FALSE(error.empty());
        int count = -1;
        ASSERT_TRUE(ComponentSqlUtils::GetLocalComponentCount(DbPath(), count));
        EXPECT_EQ(count, 0);
    }
}

// The acceptable record comes first on purpose. Writing row by row would already have stored it
// when the second one, with version 0, is refused; the count of 0 shows that nothing of the batch
// remains.
TEST_F(LocalStore, SeveralComponentsAreStoredAllOrNone)
{
    auto good = Component(L"1", L"Good");
    auto bad = Component(L"2", L"Bad");
    bad.SetVersion(0);
    EXPECT_FALSE(ComponentSqlUtils::StoreComponents(DbPath(), {&good, &bad}));
    int count = -1;
    ASSERT_TRUE(ComponentSqlUtils::GetLocalComponentCount(DbPath(), count));
    EXPECT_EQ(count, 0);
}

// A record must not name files that aren't there, so copying comes first and a failed copy stops
// the store call. The first half checks where the copies land: base folder, then the component's
// folder name, then the file name. The second half checks that a missing source leaves neither a
// file nor a record.
TEST_F(LocalStore, FilesAreCopiedBelowTheFoldersBeforeTheRecordIsWritten)
{
    const QString sources = ornistest::MakeTempFolder(QStringLiteral("sources"));
    const QString folder3D = ornistest::MakeTempFolder(QStringLiteral("3d"));
    const QString folder2D = ornistest::MakeTempFolder(QStringLiteral("2d"));
    ASSERT_TRUE(WriteFile(sources + QStringLiteral("/p.kub"), "package"));
    ASSERT_TRUE(WriteFile(sources + QStringLiteral("/t.png"), "thumb"));
    ASSERT_TRUE(WriteFile(sources + QStringLiteral("/l.png"), "legend"));

    auto component = Component(L"1", L"Pump");
    component.SetLegend(2, L"8", L"Pump\\Elevation.png");
    OrnisComponentStoreFiles files;
    files.packageSourcePath = (sources + QStringLiteral("/p.kub")).toStdWString();
    files.thumbnailSourcePath = (sources + QStringLiteral("/t.png")).toStdWString();
    // The source paths are indexed from 0 while SetLegend counts from 1, so index 1 belongs to
    // legend 2 set above.
    files.legendSourcePaths[1] = (sources + QStringLiteral("/l.png")).toStdWString();
    // The folders are given with backslashes, as the services build them.
    const std::wstring backslashed3D =
        QString(folder3D).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
    const std::wstring backslashed2D =
        QString(folder2D).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
    std::wstring error;
    ASSERT_TRUE(
        ComponentSqlUtils::StoreComponent(DbPath(), backslashed3D, backslashed2D, component, files, &error))
        << QString::fromStdWString(error).toStdString();
    EXPECT_EQ(ReadFile(folder3D + QStringLiteral("/Pump/Pump.kub")), QByteArray("package"));
    EXPECT_EQ(ReadFile(folder3D + QStringLiteral("/Pump/Pump_3D.png")), QByteArray("thumb"));
    EXPECT_EQ(ReadFile(folder2D + QStringLiteral("/Pump/Elevation.png")), QByteArray("legend"));

    // A missing source: no record, no file under the final name.
    auto other = Component(L"2", L"Other");
    files.packageSourcePath = (sources + QStringLiteral("/missing.kub")).toStdWString();
    // The thumbnail and legend sources are cleared so that the missing package is the only reason
    // left for the call to fail.
    files.thumbnailSourcePath.clear();
    files.legendSourcePaths = {};
    EXPECT_FALSE(ComponentSqlUtils::StoreComponent(DbPath(), backslashed3D, backslashed2D, other, files));
    EXPECT_FALSE(QFileInfo::exists(folder3D + QStringLiteral("/Pump/Other.kub")));
    int version = 0;
    EXPECT_FALSE(ComponentSqlUtils::GetLocalComponentVersion(DbPath(), L"2", version));
    // The two files are Pump.kub and Pump_3D.png from the first call. Counting the folder, and not
    // just looking for Other.kub, also notices a partial copy left under a different name.
    EXPECT_TRUE(QDir(folder3D + QStringLiteral("/Pump")).entryList(QDir::Files).size() == 2);
}

TEST_F(LocalStore, PagesAreOrderedByNameAndCountTheMatchingComponents)
{
    std::vector<std::wstring> names;
    // Names are stored from P25 down to P01, so a page in insertion order would start at P25 and
    // fail. The zero padding makes text order equal number order; without it P10 would sort before
    // P2.
    for (int i = 25; i >= 1; --i)
        names.push_back(QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')).toStdWString());
    StoreNamed(names);
    StoreNamed({L"V01", L"V02"}, L"C02");
    const auto* pumps = Category(L"B01");
    const auto* valves = Category(L"C02");

    // Pages count from 1, and a page below 1 is read as the first, so page 0 with size 2 gives P01
    // and P02. Page 3 with size 10 skips (3 - 1) * 10 = 20 names and returns the remaining five.
    // Page 4 lies past the end: it is empty but still succeeds.
    struct Case
    {
        int page;
        int pageSize;
        std::vector<std::wstring> names;
    } cases[] = {
        {1, 3, {L"P01", L"P02", L"P03"}},
        {2, 10, {L"P11", L"P12", L"P13", L"P14", L"P15", L"P16", L"P17", L"P18", L"P19", L"P20"}},
        {3, 10, {L"P21", L"P22", L"P23", L"P24", L"P25"}},
        {4, 10, {}},
        {0, 2, {L"P01", L"P02"}},
        {-5, 1, {L"P01"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("page " + std::to_string(c.page) + " size " + std::to_string(c.pageSize));
        const Page page = ReadPage(L"", {pumps}, c.page, c.pageSize);
        EXPECT_TRUE(page.ok);
        // The total stays 25 on every page, the empty one included, and leaves out the two valves,
        // because it counts the matches of the filter and not the rows returned.
        EXPECT_EQ(page.total, 25);
        EXPECT_EQ(page.names, c.names);
    }
    // A null entry among real categories is skipped: 25 pumps plus 2 valves make 27.
    const Page both = ReadPage(L"", {valves, nullptr, pumps}, 1, 100);
    EXPECT_EQ(both.total, 27);
    EXPECT_EQ(both.names.size(), 27u);
    EXPECT_EQ(ReadPage(L"", {valves}, 1, 100).names, (std::vector<std::wstring>{L"V01", L"V02"}));
    // A page size of 0 is refused outright. It is not taken as "no limit" or as an empty page.
    EXPECT_FALSE(ReadPage(L"", {pumps}, 1, 0).ok);
    // A list holding nothing but null fails, whereas an empty list means every category, as the
    // counts test shows. Dropping nulls first and then testing for an empty list would turn this
    // request into a listing of the whole store.
    EXPECT_FALSE(ReadPage(L"", {nullptr}, 1, 10).ok);
}

// Checks the fields a listing shows without a detail read. The component is marked as deleted and
// must still be listed with its mark, because the listing leaves it to the caller to decide what
// to do with such entries.
TEST_F(LocalStore, EntriesCarryTheirChangeMarkAndListingFields)
{
    auto component = Component(L"77", L"Pump");
    component.SetVersion(4);
    component.SetPublicComponentId(9001);
    // This is above 4294967295, the largest unsigned 32-bit number, so the tag must stay 64 bits
    // wide in the column, the query and the entry.
    component.SetStoreTag(5000000000LL);
    component.SetDirtyFlag(OrnisComponentDeleted);
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), component));
    int total = 0;
    std::vector<brel::OwnerPtr<ornis::OrnisProjectSettingComponentGeneral>> entries;
    ASSERT_TRUE(OrnisComponentSqlUtil::GetLocalProjectComponentsByPages(DbPath(), L"", {Category(L"B01")}, 1,
                                                                        10, total, entries));
    ASSERT_EQ(entries.size(), 1u);
    const auto& entry = *entries[0];
    EXPECT_EQ(entry.id, L"77");
    EXPECT_EQ(entry.folderName, L"Pump");
    EXPECT_EQ(entry.fileName, L"Pump.kub");
    EXPECT_EQ(entry.thumbnailFileName, L"Pump_3D.png");
    EXPECT_EQ(entry.publicComponentId, 9001);
    EXPECT_EQ(entry.version, 4);
    EXPECT_EQ(entry.storeTag, 5000000000LL);
    EXPECT_EQ(entry.dirtyFlag, OrnisComponentDeleted);
}

// The names come in pairs that tell plain text from a pattern. In SQL LIKE, "%" matches any text
// and "_" any one character, so an unescaped "a_b" would also find "axb", and "%" would find all
// ten names. Text that looks like SQL has to be treated as a keyword that matches nothing.
TEST_F(LocalStore, KeywordCharactersMatchOnlyThemselves)
{
    StoreNamed({L"50%_off", L"50 percent", L"a_b", L"axb", L"O'Brien", L"say \"hi\"", L"back\\slash",
                L"backslash", L"泵房水泵", L"Plain"});
    const auto* pumps = Category(L"B01");
    // Letter case is ignored for Latin letters, so "o'brien" finds "O'Brien". The lone backslash
    // is listed because it is a common escape character for LIKE and then needs escaping itself.
    // Where two names match, they are expected in name order.
    struct Case
    {
        std::wstring keyword;
        std::vector<std::wstring> names;
    } cases[] = {
        {L"%", {L"50%_off"}},         {L"_", {L"50%_off", L"a_b"}},
        {L"a_b", {L"a_b"}},           {L"%_", {L"50%_off"}},
        {L"'", {L"O'Brien"}},         {L"o'brien", {L"O'Brien"}},
        {L"\"hi\"", {L"say \"hi\""}}, {L"\\", {L"back\\slash"}},
        {L"水泵", {L"泵房水泵"}},     {L"'; DROP TABLE components; --", {}},
        {L"' OR '1'='1", {}},         {L"nothing", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(QString::fromStdWString(c.keyword).toStdString());
        const Page page = ReadPage(c.keyword, {pumps}, 1, 100);
        EXPECT_TRUE(page.ok);
        EXPECT_EQ(page.names, c.names);
        // The total must follow the keyword too. If the count and the page were built from
        // different filters, the names could be right while this check fails.
        EXPECT_EQ(page.total, static_cast<int>(c.names.size()));
    }
    EXPECT_EQ(ReadPage(L"", {pumps}, 1, 100).total, 10); // the table survived
}

// Follows a few components through changes of mark, removal and a change of category, and compares
// the figures after each step. B013001 is A, B013002 is B and B013003 is C; V is the only valve.
// The steps build on one another, so inserting one shifts the numbers expected below it.
TEST_F(LocalStore, CountsLeaveOutComponentsDeletedLocally)
{
    StoreNamed({L"A", L"B", L"C"});
    StoreNamed({L"V"}, L"C02");
    ASSERT_TRUE(ComponentSqlUtils::SetComponentDirtyFlag(DbPath(), L"B013001", OrnisComponentDeleted));
    ASSERT_TRUE(ComponentSqlUtils::SetComponentDirtyFlag(DbPath(), L"B013002", OrnisComponentModified));
    // A mark outside the known values and an id the store doesn't hold must both report failure. C
    // has to stay unmarked, since the change lists below expect it to be absent.
    EXPECT_FALSE(ComponentSqlUtils::SetComponentDirtyFlag(DbPath(), L"B013003", 4));
    EXPECT_FALSE(ComponentSqlUtils::SetComponentDirtyFlag(DbPath(), L"nope", OrnisComponentDeleted));

    int count = -1;
    ASSERT_TRUE(ComponentSqlUtils::GetLocalProjectComponentCountOfCategory(DbPath(), L"B01", count));
    // Three pumps less A, which is marked as deleted, leaves 2. B counts in full, because a
    // modified component is still there.
    EXPECT_EQ(count, 2);
    std::map<std::wstring, int> counts;
    // Every category asked for gets an entry, also one without components: E01 comes back as 0, so
    // callers needn't treat a missing key as zero.
    ASSERT_TRUE(ComponentSqlUtils::GetLocalProjectComponentCountOfCategory(DbPath(), {L"B01", L"C02", L"E01"},
                                                                           counts));
    EXPECT_EQ(counts, (std::map<std::wstring, int>{{L"B01", 2}, {L"C02", 1}, {L"E01", 0}}));

    std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>> changes;
    ASSERT_TRUE(ComponentSqlUtils::ReadChangedIdLists(DbPath(), changes));
    // The size is compared before the lookups below, because operator[] on a map adds an empty
    // entry for a missing key and would hide a list that wasn't returned.
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[OrnisComponentDeleted], (std::map<std::wstring, int>{{L"B013001", 1}}));
    EXPECT_EQ(changes[OrnisComponentModified], (std::map<std::wstring, int>{{L"B013002", 1}}));
    // Versions of the asked components only: the one deleted locally and one never stored are left out.
    std::map<std::wstring, int> versions;
    ASSERT_TRUE(
        ComponentSqlUtils::GetLocalComponentVersions(DbPath(), {L"B013001", L"B013002", L"nope"}, versions));
    EXPECT_EQ(versions, (std::map<std::wstring, int>{{L"B013002", 1}}));

    // Removing takes the row out of the store altogether, unlike the deleted mark set on A. C is
    // gone, A is still marked, and only B is left to count.
    ASSERT_TRUE(ComponentSqlUtils::RemoveComponentFromStore(DbPath(), L"B013003"));
    ASSERT_TRUE(ComponentSqlUtils::GetLocalProjectComponentCountOfCategory(DbPath(), L"B01", count));
    EXPECT_EQ(count, 1);
    // Storing a component again under another category moves it in the counts and the listing totals.
    std::wstring error;
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), Component(L"B013002", L"Moved", L"C02"), &error))
        << QString::fromStdWString(error).toStdString();
    ASSERT_TRUE(
        ComponentSqlUtils::GetLocalProjectComponentCountOfCategory(DbPath(), {L"B01", L"C02"}, counts));
    // E01 wasn't asked for this time; its 0 is left from the earlier call, which shows that the
    // call updates the map without clearing it. The moved component joins V under C02, and B01
    // falls to 0 as only the deleted A remains there.
    EXPECT_EQ(counts, (std::map<std::wstring, int>{{L"B01", 0}, {L"C02", 2}, {L"E01", 0}}));
    EXPECT_EQ(ReadPage(L"", {Category(L"B01")}, 1, 10).total, 1); // the deleted one is still listed
    EXPECT_EQ(ReadPage(L"", {Category(L"C02")}, 1, 10).total, 2);
    // An empty category list means no category filter. It finds A, V and the moved component, the
    // deleted one included.
    EXPECT_EQ(ReadPage(L"", {}, 1, 10).total, 3);
}

// Of the removals recorded for a project, the call returns those that were asked for and that the
// store doesn't hold now, each with its recorded version. Every other row or id here breaks one of
// these conditions, so only "gone" with version 3 may come back.
TEST_F(LocalStore, ComponentsTheCloudDeletedAreNamedWhileTheStoreDoesNotHoldThemAgain)
{
    // This does two jobs: it puts B011001 into the store, and it creates the database with its
    // tables. The raw INSERT below needs cloud_removals to exist already.
    StoreNamed({L"A"});
    // B011001 came back; "other" is another project's; "unasked" no family names.
    ASSERT_TRUE(
        RawExec(QString::fromStdWString(DbPath()),
                "INSERT INTO cloud_removals (project_id, component_id, version) VALUES "
                "('p1', 'gone', 3), ('p1', 'B011001', 1), ('p2', 'other', 1), ('p1', 'unasked', 1);"));
    std::map<std::wstring, int> removed;
    ASSERT_TRUE(ComponentSqlUtils::ReadCloudRemovedAmong(DbPath(), L"p1",
                                                         {L"gone", L"B011001", L"other", L"nope"}, removed));
    EXPECT_EQ(removed, (std::map<std::wstring, int>{{L"gone", 3}}));
}

// The sync call saves the placeholders and also trims the caller's map in place, so that what
// stays in it is the list of images still to be copied. A caller that needs the full list
// afterwards has to keep its own copy.
TEST_F(LocalStore, PlaceholderRegistrationKeepsOnlyLegendsWhoseImageIsStillNeeded)
{
    const QString folder = ornistest::MakeTempFolder(QStringLiteral("legends"));
    // The image path carries no extension. The image counts as present once the path plus ".png"
    // exists, which is why writing one.png below is enough to take id 1 off the list on the second
    // call.
    const auto info = [&](const std::wstring& id, const QString& base)
    {
        return OrnisComponentPlaceHolderInfo{
            id, (folder + QLatin1Char('/') + base).toStdWString(), L"", L"name-" + id, L"B01", 1};
    };
    std::map<std::wstring, OrnisComponentPlaceHolderInfo> first = {{L"1", info(L"1", QStringLiteral("one"))},
                                                                   {L"2", info(L"2", QStringLiteral("two"))}};
    ASSERT_TRUE(ComponentHttpUtils::SyncSpecifiedPlaceHoldersToDbFile(DbPath(), first));
    EXPECT_EQ(first.size(), 2u); // both new
    ASSERT_TRUE(WriteFile(folder + QStringLiteral("/one.png"), "png"));

    std::map<std::wstring, OrnisComponentPlaceHolderInfo> second = {
        {L"1", info(L"1", QStringLiteral("one"))},    // known, image present: nothing to copy
        {L"2", info(L"2", QStringLiteral("two"))},    // known, image missing: copy
        {L"3", info(L"3", QStringLiteral("three"))},  // new
        {L"x", info(L"x", QStringLiteral("bad"))},    // no decimal id: dropped, not stored
        {L"4", info(L"5", QStringLiteral("other"))}}; // key is not its id: dropped
    ASSERT_TRUE(ComponentHttpUtils::SyncSpecifiedPlaceHoldersToDbFile(DbPath(), second));
    // A std::map iterates in key order, so the kept ids can be compared with a fixed list.
    std::vector<std::wstring> kept;
    for (const auto& entry : second)
        kept.push_back(entry.first);
    EXPECT_EQ(kept, (std::vector<std::wstring>{L"2", L"3"}));

    std::map<std::wstring, OrnisComponentPlaceHolderInfo> moved = {
        {L"1", info(L"1", QStringLiteral("moved"))}};
    ASSERT_TRUE(ComponentHttpUtils::SyncSpecifiedPlaceHoldersToDbFile(DbPath(), moved));
    EXPECT_EQ(moved.size(), 1u); // the image path changed

    OrnisComponentPlaceHolderInfo stored;
    ASSERT_TRUE(ComponentHttpUtils::GetLocalPlaceHolder(DbPath(), L"1", stored));
    // The second registration of id 1 overwrote the stored path with the new one. The path is kept
    // in full and still without an extension.
    EXPECT_EQ(stored.imagePath, (folder + QStringLiteral("/moved")).toStdWString());
    EXPECT_EQ(stored.name, L"name-1");
    EXPECT_EQ(stored.placeholderType, 1);
    // Both ids were in the second map, "x" as an entry without a decimal id and "5" as an id filed
    // under key 4. Being dropped from the map must not mean having been stored first.
    EXPECT_FALSE(ComponentHttpUtils::GetLocalPlaceHolder(DbPath(), L"x", stored));
    EXPECT_FALSE(ComponentHttpUtils::GetLocalPlaceHolder(DbPath(), L"5", stored));
}

// A project the store has never seen reads as sequence 0 with success, so a first sync needs no
// special case. The value 9000000000 doesn't fit 32 bits. Setting a sequence also makes the
// project known, and the ids come back sorted: p1 was written first, yet p0 leads the list.
TEST_F(LocalStore, SyncStateIsKeptPerProject)
{
    int64_t sequence = -1;
    ASSERT_TRUE(ComponentSqlUtils::GetSyncSequence(DbPath(), L"p1", sequence));
    EXPECT_EQ(sequence, 0);
    ASSERT_TRUE(ComponentSqlUtils::SetSyncSequence(DbPath(), L"p1", 9000000000LL));
    ASSERT_TRUE(ComponentSqlUtils::SetSyncSequence(DbPath(), L"p0", 3));
    ASSERT_TRUE(ComponentSqlUtils::GetSyncSequence(DbPath(), L"p1", sequence));
    EXPECT_EQ(sequence, 9000000000LL);
    std::vector<std::wstring> projects;
    ASSERT_TRUE(ComponentSqlUtils::GetStoreProjectIds(DbPath(), projects));
    EXPECT_EQ(projects, (std::vector<std::wstring>{L"p0", L"p1"}));
}

// The first released layout, as a file of that time holds it.
const char* const kLayoutVersion1 = R"sql(
CREATE TABLE components (component_id TEXT PRIMARY KEY NOT NULL, version INTEGER NOT NULL,
    category_code TEXT NOT NULL, name TEXT NOT NULL, folder_name TEXT NOT NULL DEFAULT '',
    file_name TEXT NOT NULL DEFAULT '', thumbnail_file_name TEXT NOT NULL DEFAULT '',
    public_component_id INTEGER NOT NULL DEFAULT 0, extra_text TEXT NOT NULL DEFAULT '',
    geometry_definition TEXT NOT NULL DEFAULT '', legend_id_1 TEXT NOT NULL DEFAULT '',
    legend_path_1 TEXT NOT NULL DEFAULT '', legend_id_2 TEXT NOT NULL DEFAULT '',
    legend_path_2 TEXT NOT NULL DEFAULT '', legend_id_3 TEXT NOT NULL DEFAULT '',
    legend_path_3 TEXT NOT NULL DEFAULT '', dirty_flag INTEGER NOT NULL DEFAULT 0);
CREATE TABLE family_types (component_id TEXT NOT NULL REFERENCES components(component_id) ON DELETE CASCADE
    ON UPDATE CASCADE, position INTEGER NOT NULL, type_id TEXT NOT NULL DEFAULT '', name TEXT NOT NULL DEFAULT '',
    family_param_text_1 TEXT NOT NULL DEFAULT '', family_param_text_2 TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (component_id, position));
CREATE TABLE type_parameters (component_id TEXT NOT NULL, position INTEGER NOT NULL, param_key TEXT NOT NULL,
    property_id TEXT NOT NULL DEFAULT '', code TEXT NOT NULL DEFAULT '', name TEXT NOT NULL DEFAULT '',
    unit TEXT NOT NULL DEFAULT '', unit_code TEXT NOT NULL DEFAULT '', is_valid INTEGER NOT NULL DEFAULT 1,
    storage_type INTEGER NOT NULL DEFAULT 0, value_kind INTEGER NOT NULL DEFAULT 0, value,
    PRIMARY KEY (component_id, position, param_key), FOREIGN KEY (component_id, position)
    REFERENCES family_types(component_id, position) ON DELETE CASCADE ON UPDATE CASCADE);
INSERT INTO components (component_id, version, category_code, name, folder_name, file_name, thumbnail_file_name,
    dirty_flag) VALUES ('501', 2, 'B01', 'Old pump', 'Pump', 'Old pump.kub', 'Old pump_3D.png', 1);
INSERT INTO family_types (component_id, position, type_id, name, family_param_text_1)
    VALUES ('501', 0, 'u1', 'DN100', 'Length=5;');
INSERT INTO type_parameters (component_id, position, param_key, property_id, code, name, storage_type, value_kind,
    value) VALUES ('501', 0, 'param-flow', 'param-flow', 'flow', '流量', 5, 4, 12.5);
PRAGMA user_version = 1;
)sql";

// Builds a version 1 file by raw SQL and then simply reads from it. There is no separate migration
// call: opening the store for the listing has to bring the file up to the current layout, and the
// old rows must then answer listing, count and detail reads.
TEST_F(LocalStore, AnOlderLayoutIsMigratedForwardKeepingItsData)
{
    const QString path = QString::fromStdWString(DbPath());
    ASSERT_TRUE(RawExec(path, kLayoutVersion1));
    ASSERT_EQ(RawUserVersion(path), 1);

    int total = 0;
    std::vector<brel::OwnerPtr<ornis::OrnisProjectSettingComponentGeneral>> entries;
    ASSERT_TRUE(OrnisComponentSqlUtil::GetLocalProjectComponentsByPages(DbPath(), L"", {Category(L"B01")}, 1,
                                                                        10, total, entries));
    EXPECT_EQ(RawUserVersion(path), ornis::localdb::kSchemaVersion);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->name, L"Old pump");
    // The old components table has no column for the tag, so the migrated row must take 0. The
    // modified mark was already in the file and must not be reset on the way.
    EXPECT_EQ(entries[0]->storeTag, 0);
    EXPECT_EQ(entries[0]->dirtyFlag, OrnisComponentModified);
    EXPECT_EQ(total, 1);
    int count = 0;
    ASSERT_TRUE(ComponentSqlUtils::GetLocalProjectComponentCountOfCategory(DbPath(), L"B01", count));
    EXPECT_EQ(count, 1);

    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> read;
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
    ASSERT_TRUE(OrnisComponentSqlUtil::GetLocalProjectDetailComponent(DbPath(), L"501", 2, read, category));
    const auto types = read->GetComponentTypes();
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0]->GetFamilyParamTextPart1(), L"Length=5;");
    // The script wrote this row with value_kind 4 and the number 12.5, and it must read back as a
    // double. Such kind numbers live in users' files, so giving one a new meaning needs a
    // migration of the existing rows.
    EXPECT_DOUBLE_EQ(dynamic_cast<const brel::IParameterValueDouble&>(
                         *types[0]->GetParameters().at(L"param-flow")->GetValueStorage())
                         .GetValue(),
                     12.5);
    // What the newer layout added works on the migrated file.
    std::map<std::wstring, OrnisComponentPlaceHolderInfo> legends = {
        {L"7", {L"7", L"/x/7", L"", L"n", L"B01", 1}}};
    EXPECT_TRUE(ComponentHttpUtils::SyncSpecifiedPlaceHoldersToDbFile(DbPath(), legends));
    EXPECT_TRUE(ComponentSqlUtils::SetSyncSequence(DbPath(), L"p", 1));
}

// A file stamped 99 was written for a layout this code doesn't know. Reads and writes must both
// fail, and the version has to stay 99: stamping the library's own number on it would make the
// file look like something it isn't.
TEST_F(LocalStore, ALayoutNewerThanTheLibraryIsRefusedAndLeftAlone)
{
    const QString path = QString::fromStdWString(DbPath());
    ASSERT_TRUE(RawExec(path, "CREATE TABLE future (x); PRAGMA user_version = 99;"));
    int count = -1;
    EXPECT_FALSE(ComponentSqlUtils::GetLocalComponentCount(DbPath(), count));
    EXPECT_FALSE(ComponentSqlUtils::StoreComponent(DbPath(), Component(L"1", L"P")));
    EXPECT_EQ(RawUserVersion(path), 99);
}

// Writes a layout version into the store through a second connection at the moment the store's own
// connection begins its migration transaction, as another process could.
struct LayoutWrittenBeforeTheLock
{
    // The callbacks below are static and get no pointer to the writer object, so the SQL to run is
    // shared through this one string. Empty means there is nothing to write or it has already been
    // written, so only one writer should exist at a time.
    static std::string& Sql()
    {
        static std::string sql;
        return sql;
    }
    static int OnStatement(unsigned, void*, void* statement, void*)
    {
        const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        // The text must match exactly. If the store began its transaction with other wording, even
        // an added semicolon, the write would not happen; the test notices because the shared
        // string is then still filled.
        if (Sql().empty() || !text || std::string(text) != "BEGIN IMMEDIATE")
            return 0;
        const std::string sql = Sql();
        // The string is emptied before the SQL runs. The second connection can itself be given
        // this hook when it opens, and a filled string could then start the write again from
        // inside the write.
        Sql().clear();
        // EXPECT is used because ASSERT contains a plain return and won't compile in a function
        // that returns int.
        EXPECT_TRUE(RawExec(QString::fromStdWString(DbPath()), sql.c_str()));
        return 0;
    }
    static int OnOpen(sqlite3* db, const char**, const struct sqlite3_api_routines*)
    {
        // Asks SQLite to report each statement as it starts running. For BEGIN IMMEDIATE that is
        // before the write lock is taken, so another connection can still write at that point; a
        // moment later it would find the file locked.
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &OnStatement, nullptr);
        return SQLITE_OK;
    }
    using EntryPoint = void (*)();
    explicit LayoutWrittenBeforeTheLock(const char* sql)
    {
        // The SQL is set before the hook is registered, so no connection can be opened with the
        // hook in place and the string still empty.
        Sql() = sql;
        // SQLite calls a registered entry point for every connection opened afterwards, which
        // reaches the store's private connection without changing the store. Its declared type
        // takes no arguments, hence the cast; SQLite calls it with the three that OnOpen expects.
        sqlite3_auto_extension(reinterpret_cast<EntryPoint>(&OnOpen));
    }
    // The registration holds for the whole process, so leaving it in place would hook the
    // connections of later tests too. Cancelling affects new connections only; one that is already
    // open keeps its trace, and the emptied string turns that into a no-op.
    ~LayoutWrittenBeforeTheLock()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<EntryPoint>(&OnOpen));
        Sql().clear();
    }
};

// A version read before the lock can be out of date once the lock is held, because another process
// may have changed the file in between. The store has to look at the version again inside its
// transaction: accept a file that is now current, and refuse one that has become newer.
TEST_F(LocalStore, ALayoutWrittenWhileTheMigrationWaitsForItsLockIsCheckedAgain)
{
    const QString path = QString::fromStdWString(DbPath());
    // The other process brought the file to this library's own layout: nothing is left to migrate.
    const int current = ornis::localdb::kSchemaVersion;
    // Kept in a named variable because the case table stores only the pointer from c_str(). A
    // temporary string would be gone before the loop uses it.
    const std::string migratedByTheOther = "PRAGMA user_version = " + std::to_string(current) + ";";
    const struct
    {
        const char* name;
        const char* written;
        bool opens;
        int versionAfter;
    } cases[] = {
        {"newer layout", "CREATE TABLE future (x); PRAGMA user_version = 99;", false, 99},
        {"migrated by the other", migratedByTheOther.c_str(), true, current},
    };
    for (const auto& c : cases)
    {
        // Each case needs a fresh version 1 file. The previous case has changed the version, and
        // the script can't create its tables twice.
        ResetStore();
        ASSERT_TRUE(RawExec(path, kLayoutVersion1)) << c.name;
        bool opened = false;
        std::wstring error;
        {
            LayoutWrittenBeforeTheLock writer(c.written);
            // Declared after the writer and so destroyed before it: the database closes while the
            // hook is still registered. The inner scope ends before the version is read, so no
            // open transaction can affect that answer.
            ornis::localdb::Database db;
            opened = db.Open(DbPath(), false, error);
            // Without this check the test could pass for the wrong reason. If the write never took
            // place, the "migrated by the other" case would simply be an ordinary migration ending
            // at the same version.
            EXPECT_TRUE(LayoutWrittenBeforeTheLock::Sql().empty()) << c.name << ": the write did not happen";
        }
        EXPECT_EQ(opened, c.opens) << c.name << ": " << QString::fromStdWString(error).toStdString();
        EXPECT_EQ(RawUserVersion(path), c.versionAfter) << c.name;
    }
    // The newer layout is refused as on a first read.
    ResetStore();
    ASSERT_TRUE(RawExec(path, kLayoutVersion1));
    std::wstring error;
    {
        LayoutWrittenBeforeTheLock writer("PRAGMA user_version = 99;");
        ornis::localdb::Database db;
        EXPECT_FALSE(db.Open(DbPath(), false, error));
    }
    // The wording is compared in full, so both version numbers must be in the message and the
    // refusal after the lock must read the same as one on first opening.
    EXPECT_EQ(error,
              L"the database layout version 99 is newer than this library's " + std::to_wstring(current));
}

// A missing store counts as an empty one. Lists, counts and the sync sequence succeed with nothing
// or 0, while a lookup of one particular component, version or placeholder returns false. None of
// these reads may create the file, which a plain SQLite open with the create flag would do sooner
// or later.
TEST_F(LocalStore, ReadsOfAMissingStoreFindNothingAndCreateNothing)
{
    const QString path = QString::fromStdWString(DbPath());
    ASSERT_FALSE(QFileInfo::exists(path));
    int total = -1;
    std::vector<brel::OwnerPtr<ornis::OrnisProjectSettingComponentGeneral>> entries;
    EXPECT_TRUE(OrnisComponentSqlUtil::GetLocalProjectComponentsByPages(DbPath(), L"", {Category(L"B01")}, 1,
                                                                        10, total, entries));
    EXPECT_EQ(total, 0);
    EXPECT_TRUE(entries.empty());
    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> read;
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
    EXPECT_FALSE(OrnisComponentSqlUtil::GetLocalProjectDetailComponent(DbPath(), L"501", 2, read, category));
    int count = -1;
    EXPECT_TRUE(ComponentSqlUtils::GetLocalProjectComponentCountOfCategory(DbPath(), L"B01", count));
    EXPECT_EQ(count, 0);
    std::map<std::wstring, int> counts;
    EXPECT_TRUE(
        ComponentSqlUtils::GetLocalProjectComponentCountOfCategory(DbPath(), {L"B01", L"C02"}, counts));
    EXPECT_EQ(counts, (std::map<std::wstring, int>{{L"B01", 0}, {L"C02", 0}}));
    count = -1;
    EXPECT_TRUE(ComponentSqlUtils::GetLocalComponentCount(DbPath(), count));
    EXPECT_EQ(count, 0);
    int version = -1;
    EXPECT_FALSE(ComponentSqlUtils::GetLocalComponentVersion(DbPath(), L"501", version));
    // The map is filled beforehand with an entry that doesn't belong there. The call must clear it
    // even when there is no file to read, or a caller would act on stale changes; the project list
    // below is checked the same way.
    std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>> changes{
        {OrnisComponentModified, {{L"x", 1}}}};
    EXPECT_TRUE(ComponentSqlUtils::ReadChangedIdLists(DbPath(), changes));
    EXPECT_TRUE(changes.empty());
    int64_t sequence = -1;
    EXPECT_TRUE(ComponentSqlUtils::GetSyncSequence(DbPath(), L"p", sequence));
    EXPECT_EQ(sequence, 0);
    std::vector<std::wstring> projects{L"stale"};
    EXPECT_TRUE(ComponentSqlUtils::GetStoreProjectIds(DbPath(), projects));
    EXPECT_TRUE(projects.empty());
    OrnisComponentPlaceHolderInfo legend;
    EXPECT_FALSE(ComponentHttpUtils::GetLocalPlaceHolder(DbPath(), L"7", legend));

    EXPECT_FALSE(QFileInfo::exists(path));
    // SQLite keeps its rollback journal beside the database under this name, so its absence shows
    // that no write was begun either.
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-journal")));
}

// Runs a whole project file through seeding and then checks the rows, the copied files and the
// notes. The five components each cover one outcome: 1 is complete, 2 has an unknown category, 3
// names a package outside the seed folder, 4 has a name that can't be a file name, and 6 has no
// files. Entries that can't be used are skipped with a note and don't fail the run.
TEST_F(LocalStore, ASeedFileFillsTheStoreWithTheNewestVersionsAndRefusesEscapingNames)
{
    const QString seed = ornistest::MakeTempFolder(QStringLiteral("seed"));
    // This file really exists at the place "../outside.kub" leads to from the seed folder.
    // Component 3 is therefore refused because of its path and not because the file is missing.
    const QString outside = QFileInfo(seed).absolutePath() + QStringLiteral("/outside.kub");
    // Each source file contains its own name, so the content of a copy tells which source it was
    // made from.
    for (const QString& file : {QStringLiteral("p1.kub"), QStringLiteral("p2.kub"), QStringLiteral("t.png"),
                                QStringLiteral("l.png")})
        ASSERT_TRUE(WriteFile(seed + QLatin1Char('/') + file, file.toUtf8()));
    ASSERT_TRUE(WriteFile(outside, "outside"));
    ASSERT_TRUE(WriteFile(seed + QStringLiteral("/project.json"), R"({
      "project": {"id": "seeded-project"},
      "legends": [
        {"id": 1234567890123456789, "name": "Profile", "placeholderType": "PROFILE", "image": "l.png"},
        {"id": "5", "name": "../bad", "placeholderType": 0, "image": "l.png"}],
      "components": [
        {"id": "1", "name": "A", "categoryCode": "B01", "thumbnail": "t.png", "publicComponentId": "9001",
         "versions": [
           {"version": 1, "package": "p1.kub"},
           {"package": "p2.kub", "placeholderIds": [1234567890123456789, 5],
            "familyTypes": [{"name": "T", "uuid": "u", "parameterValues": [
              {"name": "流量", "parameterCode": "flow", "value": "55"},
              {"name": "Nominal diameter", "parameterCode": "dn", "value": "100"},
              {"name": "X", "parameterCode": "x", "value": "abc"}]}],
            "parameterDefinitions": [
              {"code": "dn", "name": "Nominal diameter", "isGeometry": true, "valueType": "Enum"},
              {"code": "x", "name": "X", "parameterType": "String"}]}]},
        {"id": "2", "name": "B", "categoryCode": "NOPE", "versions": [{"version": 1}]},
        {"id": "3", "name": "C", "categoryCode": "C02", "versions": [{"version": 1, "package": "../outside.kub"}]},
        {"id": "4", "name": "a/b", "categoryCode": "C02", "versions": [{"version": 3, "package": "p1.kub"}]},
        {"id": "6", "name": "D", "categoryCode": "C02", "versions": [{"version": 1}]}]
    })"));
    const QString folder3D = ornistest::MakeTempFolder(QStringLiteral("seed-3d"));
    const QString folder2D = ornistest::MakeTempFolder(QStringLiteral("seed-2d"));
    int seeded = 0;
    std::wstring notes;
    std::wstring error;
    ASSERT_TRUE(LocalWorkspaceSeed::SeedFromProjectFile(
        (seed + QStringLiteral("/project.json")).toStdWString(), DbPath(), folder3D.toStdWString(),
        folder2D.toStdWString(), seeded, notes, error))
        << QString::fromStdWString(error).toStdString();
    // Components 1, 4 and 6 are stored. The notes must name the skipped components 2 and 3 and
    // also legend 5, whose name "../bad" would lead out of its folder.
    EXPECT_EQ(seeded, 3);
    for (const wchar_t* left : {L"\"2\"", L"\"3\"", L"\"5\""})
        EXPECT_NE(notes.find(left), std::wstring::npos) << QString::fromStdWString(notes).toStdString();

    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> read;
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
    // The second version in the seed has no number of its own and comes back as 2, following
    // version 1. It is the newest, so its package p2.kub must be the one copied as A.kub.
    ASSERT_TRUE(OrnisComponentSqlUtil::GetLocalProjectDetailComponent(DbPath(), L"1", 2, read, category));
    EXPECT_EQ(read->GetPublicComponentId(), 9001);
    EXPECT_EQ(ReadFile(folder3D + QStringLiteral("/Pump/A.kub")), QByteArray("p2.kub"));
    EXPECT_EQ(ReadFile(folder3D + QStringLiteral("/Pump/A_3D.png")), QByteArray("t.png"));
    EXPECT_EQ(read->GetLegendId1(), L"");
    // The seed gives this id as a JSON number. Parsed as a double it would turn into
    // 1234567890123456768, so the digits must be kept. "PROFILE" puts the legend in slot 3, and
    // its file is named after the legend, not after the source l.png.
    EXPECT_EQ(read->GetLegendId3(), L"1234567890123456789");
    EXPECT_EQ(read->GetLegendPath3(), L"Pump\\Profile.png");
    EXPECT_EQ(ReadFile(folder2D + QStringLiteral("/Pump/Profile.png")), QByteArray("l.png"));
    const auto types = read->GetComponentTypes();
    ASSERT_EQ(types.size(), 1u);
    // Only "dn" is marked as geometry, so only its value goes into the family text, written as
    // name=value; with the name and not the code. The two parts are joined because where the text
    // is split doesn't matter here.
    EXPECT_EQ(types[0]->GetFamilyParamTextPart1() + types[0]->GetFamilyParamTextPart2(),
              L"Nominal diameter=100;");
    EXPECT_EQ(ComponentCommonUtils::ParseComponentGeometryDefinition(read->GetGeometryDefinition())
                  .count(L"Nominal diameter"),
              1u);
    const auto parameters = types[0]->GetParameters();
    // The seed has no definition for "flow", yet the value must land under param-flow, and its
    // text "55" must become a double. "x" gets no property id and stays under its own code, and
    // the geometry value must not appear a second time as param-dn.
    ASSERT_EQ(parameters.count(L"param-flow"), 1u);
    EXPECT_DOUBLE_EQ(
        dynamic_cast<const brel::IParameterValueDouble&>(*parameters.at(L"param-flow")->GetValueStorage())
            .GetValue(),
        55);
    ASSERT_EQ(parameters.count(L"x"), 1u);
    EXPECT_EQ(parameters.at(L"x")->GetPropertyId(), L"");
    EXPECT_EQ(parameters.count(L"param-dn"), 0u);

    // A name that is no plain file name gives files named after the id.
    ASSERT_TRUE(OrnisComponentSqlUtil::GetLocalProjectDetailComponent(DbPath(), L"4", 3, read, category));
    // The display name keeps its slash; only the file name falls back to the id. The copy lands in
    // the Valve folder, which belongs to category C02.
    EXPECT_EQ(read->GetName(), L"a/b");
    EXPECT_EQ(read->GetFileName(), L"4.kub");
    EXPECT_EQ(ReadFile(folder3D + QStringLiteral("/Valve/4.kub")), QByteArray("p1.kub"));
    // A row names only files that are there: no package, no thumbnail, no file names.
    ASSERT_TRUE(OrnisComponentSqlUtil::GetLocalProjectDetailComponent(DbPath(), L"6", 1, read, category));
    EXPECT_EQ(read->GetFileName(), L"");
    EXPECT_EQ(read->GetThumbnailFileName(), L"");
    // The outside file must be unchanged, and no copy of it may have reached the 3D folder under
    // the name of component 3.
    EXPECT_EQ(ReadFile(outside), QByteArray("outside"));
    EXPECT_FALSE(QFileInfo::exists(folder3D + QStringLiteral("/Valve/C.kub")));

    std::vector<std::wstring> projects;
    ASSERT_TRUE(ComponentSqlUtils::GetStoreProjectIds(DbPath(), projects));
    EXPECT_EQ(projects, std::vector<std::wstring>{L"seeded-project"});
    OrnisComponentPlaceHolderInfo legend;
    // Seeding registers the legend as a placeholder too, so it can be looked up by id apart from
    // the component that uses it.
    EXPECT_TRUE(ComponentHttpUtils::GetLocalPlaceHolder(DbPath(), L"1234567890123456789", legend));
}
} // namespace
