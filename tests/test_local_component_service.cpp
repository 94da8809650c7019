// ProjectLocalComponentService over a real local database: listing, counts, details, specifications and
// legends, with the warnings and mapping tables of each operation.
#include "LocalStoreSamples.h"

#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "platform/category/OrnisCategoryData.h"
#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/ComponentHttpUtils.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QJsonDocument>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <vector>

// Allocation failures on demand: the next allocation of one given size, on the arming thread, throws.
namespace
{
// Zero means disarmed. The size is the whole test: the first allocation on this thread asking for
// exactly that many bytes fails, whatever it is for. Being thread_local, it leaves allocations on
// other threads alone.
thread_local std::size_t t_failNextOfSize = 0;
// One-shot switch for SharedRecordSize: the next operator new on this thread notes its size and
// turns the switch off, so allocations that follow do not overwrite the number.
thread_local bool t_recordNext = false;
thread_local std::size_t t_recordedSize = 0;
} // namespace

// Replaces the global allocator for the whole test program, so allocations made deep inside the
// service pass through here too. With both switches off it is plain malloc. It must not allocate
// anything itself, as that would re-enter it.
void* operator new(std::size_t size)
{
    if (t_recordNext)
    {
        t_recordNext = false;
        t_recordedSize = size;
    }
    // The switch is cleared before the throw. The handler that catches the failure can then
    // allocate again, for instance to build its warning, and a test can read the zero as proof
    // that the failure really took place.
    if (t_failNextOfSize != 0 && size == t_failNextOfSize)
    {
        t_failNextOfSize = 0;
        throw std::bad_alloc();
    }
    // A request for zero bytes must still give a usable non-null pointer, while malloc(0) may
    // return null, which would be mistaken here for running out of memory. Hence at least one byte
    // is asked for.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Memory now comes from malloc, so it has to go back through free. Each replaced form of new and
// delete must stay in step with the others.
void operator delete(void* p) noexcept
{
    std::free(p);
}

// The sized form is replaced along with the plain one because the compiler may call either for the
// same object. The size is not needed, as free finds the block from its pointer.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
// What creating a shared record of type T allocates in one piece.
template <typename T> std::size_t SharedRecordSize()
{
    // make_shared puts the object and its reference counts into one block, and that block is the
    // first thing it requests. The size caught is therefore larger than sizeof(T), and it is the
    // number the service's own make_shared of the same type will ask for. Allocations by members
    // come later and are not recorded.
    t_recordNext = true;
    const auto record = std::make_shared<T>();
    t_recordNext = false;
    return t_recordedSize;
}
} // namespace

namespace
{
using namespace localtest;
using brel::ParameterValueStorageFactory;
using ornisdax::ProjectLocalComponentService;
using Warnings = std::vector<std::wstring>;

// Turns wide text into UTF-8, so that names and Chinese texts stay readable in the trace and
// failure messages of the tests.
std::string N(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

ProjectLocalComponentService* Service()
{
    return ProjectLocalComponentService::Get();
}

std::wstring Folder3D()
{
    return OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
}

std::wstring Folder2D()
{
    return OrnisFilePathSettings::GetCurrentProduct2DFolderPath();
}

// A fatal assertion leaves only the function it stands in. If storing fails, the test is marked as
// failed but its body goes on, so later mismatches in the same test may just be results of the row
// that is not there.
void Store(const ornis::OrnisProjectSettingComponent& component)
{
    std::wstring error;
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), component, &error)) << N(error);
}

class LocalService : public ::testing::Test
{
protected:
    // The order matters: the store is reset first, and then the collected warnings are taken and
    // dropped. What an earlier test left behind, or the reset itself raised, cannot then show up
    // in the exact warning lists that the tests compare.
    void SetUp() override
    {
        ResetStore();
        ornistest::TakeDebugWarnings();
    }
};

// ---- listing and counts ----

TEST_F(LocalService, IllegalListingArgumentsGiveAnEmptyPageAndAWarning)
{
    // A component that would match is stored first, so that an empty page proves the arguments
    // were refused and not just that there was nothing to find.
    Store(Component(L"1", L"Pump"));
    struct Case
    {
        std::wstring projectId;
        std::wstring categoryCode;
        // Each row breaks one argument and keeps the others valid: no project, no category, a page
        // size of zero and a negative one. All four must end in the same single warning.
        int pageSize;
    } cases[] = {{L"", L"B01", 10}, {L"p", L"", 10}, {L"p", L"B01", 0}, {L"p", L"B01", -1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(N(c.projectId) + "/" + N(c.categoryCode) + "/" + std::to_string(c.pageSize));
        const auto page = Service()->GetComponents(c.projectId, ornisdax::Major::All, L"", c.categoryCode, 1,
                                                   c.pageSize, 0);
        EXPECT_TRUE(page.data.empty());
        EXPECT_EQ(page.count, 0);
        EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{L"非法参数"});
    }
    // A code that is well formed but not known passes the argument check and fails later, at the
    // category lookup. That is why it gives a different warning from the rows above.
    const auto unknown = Service()->GetComponents(L"p", ornisdax::Major::All, L"", L"NO-SUCH", 1, 10, 0);
    EXPECT_TRUE(unknown.data.empty());
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{L"pCategoryInfo为空"});
    // An empty keyword is allowed.
    EXPECT_EQ(Service()->GetComponents(L"p", ornisdax::Major::All, L"", L"B01", 1, 10, 0).count, 1);
    EXPECT_TRUE(ornistest::TakeDebugWarnings().empty());
}

// Ten components are stored, numbers 2 and 7 marked as deleted and number 5 as modified. Only the
// deletion hides a component, so 10 - 2 = 8 records come back. The count has to be 8 as well, the
// number returned and not the number of rows stored.
TEST_F(LocalService, APageLeavesOutComponentsDeletedLocallyAndCountsWhatItReturns)
{
    for (int i = 0; i < 10; ++i)
    {
        auto component = Component(L"10" + std::to_wstring(i), L"Pump" + std::to_wstring(i));
        if (i == 2 || i == 7)
            component.SetDirtyFlag(OrnisComponentDeleted);
        if (i == 5)
            component.SetDirtyFlag(OrnisComponentModified);
        Store(component);
    }
    const auto page = Service()->GetComponents(L"p", ornisdax::Major::All, L"", L"B01", 1, 10, 0);
    EXPECT_EQ(page.data.size(), 8u);
    EXPECT_EQ(page.count, 8);
    for (const auto& record : page.data)
        EXPECT_TRUE(record->name != L"Pump2" && record->name != L"Pump7") << N(record->name);
    EXPECT_TRUE(ornistest::TakeDebugWarnings().empty());
}

// The long id has 19 digits, more than a double can hold exactly, so a conversion through floating
// point on the way would change its last digits and fail the comparison.
TEST_F(LocalService, ListedRecordsCarryTheEntryFieldsAndBackslashPaths)
{
    auto component = Component(L"1234567890123456789", L"Pump");
    component.SetVersion(3);
    component.SetPublicComponentId(9001);
    component.SetStoreTag(77);
    component.SetExtraText(L"not listed");
    Store(component);
    Store(Component(L"2", L"Zeta"));

    // Major::Plumbing and a last argument of 5 are passed here where other calls use Major::All
    // and 0. Both components still come back, so neither value narrows the listing of these
    // samples.
    const auto page = Service()->GetComponents(L"p", ornisdax::Major::Plumbing, L"", L"B01", 1, 10, 5);
    ASSERT_EQ(page.data.size(), 2u);
    const auto& pump = *page.data[0];
    EXPECT_EQ(pump.id, L"1234567890123456789");
    EXPECT_EQ(pump.name, L"Pump");
    EXPECT_EQ(pump.version, 3);
    EXPECT_EQ(pump.categoryCode, L"B01");
    EXPECT_EQ(pump.status, L"RELEASED");
    EXPECT_EQ(pump.storeTag, 77);
    // The stored component has an extra text, but a listed record does not carry it: the text
    // stays empty and the state is 0. The text is only delivered by the detailed component, where
    // the state takes other values.
    EXPECT_EQ(pump.extraState, 0);
    EXPECT_EQ(pump.extraText, L"");
    EXPECT_EQ(pump.publicComponentId, L"9001");
    EXPECT_EQ(pump.filePath, Folder3D() + L"\\Pump\\Pump.kub");
    EXPECT_EQ(pump.thumbnailPath, Folder3D() + L"\\Pump\\Pump_3D.png");
    // The second component was stored without a public id, which is listed as the text 0 and not
    // as an empty string.
    EXPECT_EQ(page.data[1]->publicComponentId, L"0");

    // Pages count from 1. With one record to a page, page 2 skips Pump and holds Zeta, which also
    // fixes that the order is the same from one call to the next.
    const auto second = Service()->GetComponents(L"p", ornisdax::Major::All, L"", L"B01", 2, 1, 0);
    ASSERT_EQ(second.data.size(), 1u);
    EXPECT_EQ(second.data[0]->name, L"Zeta");
    // The keyword matches part of a name and ignores case: zet finds Zeta and leaves Pump out.
    const auto keyword = Service()->GetComponents(L"p", ornisdax::Major::All, L"zet", L"B01", 1, 10, 0);
    ASSERT_EQ(keyword.data.size(), 1u);
    EXPECT_EQ(keyword.data[0]->name, L"Zeta");
}

TEST_F(LocalService, CountsPerCategory)
{
    Store(Component(L"1", L"A"));
    Store(Component(L"2", L"B"));
    auto deleted = Component(L"3", L"C");
    deleted.SetDirtyFlag(OrnisComponentDeleted);
    Store(deleted);
    Store(Component(L"4", L"V", L"C02"));
    // Three components are stored under B01, but the one flagged as deleted is not counted, which
    // leaves 2. A category without components gives 0.
    EXPECT_EQ(Service()->GetProjectComponentCountOfCategory(L"p", L"B01"), 2);
    EXPECT_EQ(Service()->GetProjectComponentCountOfCategory(L"p", L"E01"), 0);
    std::map<std::wstring, int> counts;
    // The overload for several codes fills in an entry for each requested code, even for X, which
    // has no components. A caller can look up any code it asked for without checking that it is
    // there.
    Service()->GetProjectComponentCountOfCategory(L"p", {L"B01", L"C02", L"X"}, counts);
    EXPECT_EQ(counts, (std::map<std::wstring, int>{{L"B01", 2}, {L"C02", 1}, {L"X", 0}}));
}

// ---- detailed components and specifications ----

TEST_F(LocalService, ADetailedComponentCarriesItsTypesFilesAndLegendSlots)
{
    auto component = Component(L"1001", L"Pump", L"B01", 2);
    component.SetPublicComponentId(42);
    // The slot numbers decide where a legend ends up: slot 1 becomes the plan legend and slot 3
    // the profile legend. Slot 2 is left unset on purpose, so the elevation legend must come out
    // as a pair of empty texts and must not be filled from its neighbours.
    component.SetLegend(1, L"7", L"Pump\\plan.png");
    component.SetLegend(3, L"9", L"Pump\\profile.png");
    component.AddComponentType(Type(L"DN150"));
    component.AddComponentType(Type(L"DN100"));
    Store(component);
    auto withText = Component(L"1002", L"Other");
    withText.SetExtraText(L"kept");
    Store(withText);

    const auto detailed = Service()->GetDetailedComponent(L"p", L"1001", 2);
    ASSERT_TRUE(detailed);
    EXPECT_EQ(detailed->id, L"1001");
    EXPECT_EQ(detailed->name, L"Pump");
    EXPECT_EQ(detailed->categoryCode, L"B01");
    EXPECT_EQ(detailed->version, 2);
    EXPECT_EQ(detailed->publicComponentId, L"42");
    EXPECT_EQ(detailed->status, L"RELEASED");
    // For a detailed component the state tells whether there is an extra text: -1 when none was
    // stored, as here, and 0 when there is one, as for component 1002 below. A listed record gives
    // 0 in both situations.
    EXPECT_EQ(detailed->extraState, -1);
    // The type names keep the order in which they were added, DN150 before DN100. Sorting them
    // would swap the two.
    EXPECT_EQ(detailed->familyTypeNames, (std::vector<std::wstring>{L"DN150", L"DN100"}));
    ASSERT_EQ(detailed->files.count(L"256"), 1u);
    // In a detailed component the path of the family file is found in the files map under this
    // key, while filePath stays empty. A listed record does it the other way and fills filePath.
    EXPECT_EQ(detailed->files.at(L"256"), std::vector<std::wstring>{Folder3D() + L"\\Pump\\Pump.kub"});
    EXPECT_EQ(detailed->thumbnailPath, Folder3D() + L"\\Pump\\Pump_3D.png");
    EXPECT_EQ(detailed->filePath, L"");
    EXPECT_EQ(detailed->planLegend, std::make_pair(std::wstring(L"7"), std::wstring(L"Pump\\plan.png")));
    EXPECT_EQ(detailed->elevationLegend, std::make_pair(std::wstring(), std::wstring()));
    EXPECT_EQ(detailed->profileLegend,
              std::make_pair(std::wstring(L"9"), std::wstring(L"Pump\\profile.png")));

    const auto other = Service()->GetDetailedComponent(L"p", L"1002", 1);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->extraText, L"kept");
    EXPECT_EQ(other->extraState, 0);

    // The version has to match exactly. Component 1001 is stored as version 2, so asking for
    // version 1 gives a null result just like an unknown id does. Neither is treated as an error,
    // so no warning is expected.
    EXPECT_FALSE(Service()->GetDetailedComponent(L"p", L"1001", 1));
    EXPECT_FALSE(Service()->GetDetailedComponent(L"p", L"404", 1));
    EXPECT_TRUE(ornistest::TakeDebugWarnings().empty());
}

TEST_F(LocalService, SpecificationsAreReadInStoreOrderAndByTheFirstMatchingName)
{
    auto component = Component(L"1", L"Pump");
    component.SetGeometryDefinition(LR"({"Length":{"valueType":"Number","parameterType":"Double"}})");
    component.AddComponentType(Type(L"DN100", L"Length=1;"));
    auto twin = Type(L"DN100", L"Length=2;");
    // The twin shares its name with the first type, so it needs a type id of its own to be told
    // apart. The two Length values, 1 and 2, then show which of them a lookup by name has picked.
    twin.SetTypeId(L"second");
    component.AddComponentType(twin);
    component.AddComponentType(Type(L"DN150", L"Length=3;"));
    Store(component);
    Store(Component(L"2", L"Empty"));

    const auto all = Service()->GetSpecifications(L"p", L"1", 1);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->uuid, L"uuid-DN100");
    EXPECT_EQ(all[1]->uuid, L"second");
    EXPECT_EQ(all[2]->name, L"DN150");
    // The stored text Length=3; is read as a number and written again with three decimals, which
    // gives 3.000.
    EXPECT_EQ(all[2]->parameters.at(L"Length")->value, L"3.000");

    const auto first = Service()->GetSpecification(L"p", L"1", 1, L"DN100");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->uuid, L"uuid-DN100");
    EXPECT_EQ(first->parameters.at(L"Length")->value, L"1.000");
    // Type names are compared with regard to case, so dn100 does not find DN100. The lines that
    // follow cover a component without types and a version that is not stored: they give null or
    // an empty list.
    EXPECT_FALSE(Service()->GetSpecification(L"p", L"1", 1, L"dn100"));
    EXPECT_FALSE(Service()->GetSpecification(L"p", L"2", 1, L"DN100"));
    EXPECT_TRUE(Service()->GetSpecifications(L"p", L"2", 1).empty());
    EXPECT_TRUE(Service()->GetSpecifications(L"p", L"1", 9).empty());
}

// A category property for the conversion tests.
std::unique_ptr<ornis::OrnisCategoryProperty> Property(const std::wstring& id, int16_t displayType = 9,
                                                       std::map<std::wstring, int> items = {},
                                                       std::map<int, std::wstring> texts = {})
{
    // The fixed flags matter to the tests below. Because isInput is false, a parameter built on
    // this property is reported as an output parameter. The caller must keep the returned object
    // alive, since the property map holds only a raw pointer to it.
    ornis::OrnisCategoryPropertyData data;
    data.id = id;
    data.code = L"code-" + id;
    data.groupName = L"group-" + id;
    data.displayType = displayType;
    data.isEssential = true;
    data.isInput = false;
    data.valueListItems = std::move(items);
    data.valueListTexts = std::move(texts);
    return std::make_unique<ornis::OrnisCategoryProperty>(data);
}

// Runs the conversion directly on a type built in memory, without going through the database. The
// geometry text is the JSON that a component would store, parsed by the same helper each time.
std::shared_ptr<ornisdax::ISpecification> Convert(const ornis::OrnisProjectSettingComponentType& type,
                                                  const ornis::OrnisCategoryPropertyMap& properties,
                                                  const std::wstring& geometry = L"")
{
    return ornisdax::GetSpecificationFromOrnisCompontType(
        &type, properties, ComponentCommonUtils::ParseComponentGeometryDefinition(geometry));
}

TEST_F(LocalService, StorageTypesGiveTheirTypeNamesAndValueTexts)
{
    const auto property = Property(L"p");
    const ornis::OrnisCategoryPropertyMap properties = {{L"p", property.get()}};
    struct Case
    {
        const char* what;
        // Each row holds a function and not a finished value, so that a fresh value is made when
        // its turn comes and can be handed over to the parameter. The lambdas capture nothing,
        // which is what lets them convert to a plain function pointer.
        Storage (*value)();
        std::wstring parameterType;
        std::wstring valueType;
        std::wstring text;
        bool warns;
    } cases[] = {
        {"0", [] { return ParameterValueStorageFactory::CreateEmpty(0); }, L"Invalid", L"String", L"", false},
        {"1", [] { return ParameterValueStorageFactory::CreateEmpty(1); }, L"None", L"String", L"", false},
        {"2", [] { return ParameterValueStorageFactory::CreateEmpty(2); }, L"Custom", L"String", L"", false},
        {"3 true", [] { return ParameterValueStorageFactory::CreateBool(true); }, L"Bool", L"Logic", L"true",
         false},
        {"3 false", [] { return ParameterValueStorageFactory::CreateBool(false); }, L"Bool", L"Logic",
         L"false", false},
        {"4", [] { return ParameterValueStorageFactory::CreateInt(-12); }, L"Int", L"Number", L"-12", false},
        {"5 whole", [] { return ParameterValueStorageFactory::CreateDouble(2); }, L"Double", L"Number",
         L"2.000", false},
        {"5 rounded", [] { return ParameterValueStorageFactory::CreateDouble(1.23456); }, L"Double",
         L"Number", L"1.235", false},
        {"6", [] { return ParameterValueStorageFactory::CreateString(L"铸铁"); }, L"String", L"String",
         L"铸铁", false},
        {"7", [] { return ParameterValueStorageFactory::CreateEmpty(7); }, L"Coordinates", L"String", L"",
         false},
        {"8", [] { return ParameterValueStorageFactory::CreateEmpty(8); }, L"ElementId", L"String", L"",
         false},
        {"9", [] { return ParameterValueStorageFactory::CreateEmpty(9); }, L"BuildingStorey", L"String", L"",
         false},
        {"10", [] { return ParameterValueStorageFactory::CreateEmpty(10); }, L"Color", L"String", L"", false},
        {"11", [] { return ParameterValueStorageFactory::CreateEmpty(11); }, L"StandardCodeReference",
         L"String", L"", false},
        {"12", [] { return ParameterValueStorageFactory::CreateEmpty(12); }, L"Geometry", L"String", L"",
         false},
        {"13", [] { return ParameterValueStorageFactory::CreateEmpty(13); }, L"Guid", L"String", L"", false},
        {"14", [] { return ParameterValueStorageFactory::CreateEmpty(14); }, L"Count", L"String", L"", false},
        {"15", [] { return ParameterValueStorageFactory::CreateString(L"x", 15); }, L"String", L"String", L"",
         true},
        {"-1", [] { return ParameterValueStorageFactory::CreateEmpty(-1); }, L"String", L"String", L"", true},
        // The value class disagrees with the code: the table's fallback text.
        {"3 not bool", [] { return ParameterValueStorageFactory::CreateInt(1, 3); }, L"Bool", L"Logic",
         L"false", false},
        {"4 not int", [] { return ParameterValueStorageFactory::CreateString(L"12", 4); }, L"Int", L"Number",
         L"", false},
        {"5 not double", [] { return ParameterValueStorageFactory::CreateInt(3, 5); }, L"Double", L"Number",
         L"0.000", false},
        {"6 not text", [] { return ParameterValueStorageFactory::CreateInt(3, 6); }, L"String", L"String",
         L"", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto type = Type(L"T");
        type.SetParameter(L"p", Param(L"p", L"c", L"Name", c.value()));
        const auto specification = Convert(type, properties);
        ASSERT_TRUE(specification);
        ASSERT_EQ(specification->parameters.count(L"Name"), 1u);
        const auto& parameter = *specification->parameters.at(L"Name");
        EXPECT_EQ(parameter.definition->parameterType, c.parameterType);
        EXPECT_EQ(parameter.definition->valueType, c.valueType);
        EXPECT_EQ(parameter.value, c.text);
        // The value counts as specified even in the rows whose text is empty. A missing text is
        // therefore no sign that the parameter has no value.
        EXPECT_TRUE(parameter.isValueSpecified);
        // Codes 0 to 14 map without a warning. 15 and -1 lie outside the table, so they fall back
        // to String with an empty text and warn, even though the value behind code 15 does hold
        // the text x. A value whose class does not fit its code takes the fallback text silently.
        EXPECT_EQ(ornistest::TakeDebugWarnings(), c.warns ? Warnings{L"eStorageType 不合法"} : Warnings{});
    }
}

TEST_F(LocalService, DisplayTypesGiveTheirNamesAndOthersKeepText)
{
    struct Case
    {
        int16_t code;
        std::wstring name;
    } cases[] = {{0, L"Invalid"},   {1, L"FollowUnitType"}, {2, L"NoDisplay"},
                 {3, L"Custom"},    {4, L"Length"},         {5, L"Area"},
                 {6, L"Volume"},    {7, L"Angle"},          {8, L"Slope"},
                 {9, L"Number"},    {10, L"Text"},          {11, L"Geometry"},
                 {12, L"Density"},  {13, L"YesOrNo"},       {14, L"Float"},
                 {15, L"Material"}, {16, L"ValueList"},     {17, L"StandardCodeReference"},
                 {19, L"Count"}};
    // The property is created inside the check and lives until its end, which covers the whole
    // conversion that refers to it through a raw pointer.
    const auto check = [](int16_t code, const std::wstring& name, const Warnings& warnings)
    {
        SCOPED_TRACE(code);
        const auto property = Property(L"p", code);
        auto type = Type(L"T");
        type.SetParameter(L"p", Param(L"p", L"c", L"Name", ParameterValueStorageFactory::CreateString(L"v")));
        const auto specification = Convert(type, {{L"p", property.get()}});
        ASSERT_TRUE(specification && specification->parameters.count(L"Name"));
        EXPECT_EQ(specification->parameters.at(L"Name")->definition->parameterDisplayType, name);
        EXPECT_EQ(ornistest::TakeDebugWarnings(), warnings);
    };
    for (const auto& c : cases)
        check(c.code, c.name, {});
    // 18 is a gap inside the table, while 20 and -1 lie beyond its ends. All three must fall back
    // to Text and warn, so a plain range check from 0 to 19 would not be enough.
    for (const int16_t code : {int16_t(18), int16_t(20), int16_t(-1)})
        check(code, L"Text", {L"ParameterDisplayType 不合法"});
}

TEST_F(LocalService, GeometryValueTextsFollowTheValueType)
{
    // Logic asks whether the number differs from zero, with a tolerance: 0.0000005 still counts as
    // zero, while 0.5 and -0.5 are true. Int and Enum cut towards zero, so 2.7 gives 2, -2.7 gives
    // -2 and not -3, and -0.4 gives 0 without a minus sign. Other value types, String and an empty
    // one included, get three decimals.
    struct Case
    {
        std::wstring value;
        std::wstring valueType;
        std::wstring text;
    } cases[] = {
        {L"0.0000005", L"Logic", L"false"},
        {L"0.5", L"Logic", L"true"},
        {L"-0.5", L"Logic", L"true"},
        {L"0", L"Logic", L"false"},
        {L"2.7", L"Int", L"2"},
        {L"-2.7", L"Int", L"-2"},
        {L"2.7", L"Enum", L"2"},
        {L"-0.4", L"Int", L"0"},
        {L"1.23456", L"Number", L"1.235"},
        {L"1.23456", L"", L"1.235"},
        {L"3", L"String", L"3.000"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(N(c.value) + " " + N(c.valueType));
        // The item has no closing semicolon here, so the last item of the text must be read
        // without one.
        const auto type = Type(L"T", L"G=" + c.value);
        const std::wstring geometry = L"{\"G\":{\"valueType\":\"" + c.valueType + L"\"}}";
        const auto specification = Convert(type, {}, geometry);
        ASSERT_TRUE(specification && specification->parameters.count(L"G"));
        EXPECT_EQ(specification->parameters.at(L"G")->value, c.text);
        EXPECT_TRUE(specification->parameters.at(L"G")->definition->isGeometry);
    }
    EXPECT_TRUE(ornistest::TakeDebugWarnings().empty());
}

TEST_F(LocalService, GeometryDefinitionsAreCopiedAndEditableNumbersDrive)
{
    const auto type = Type(L"T", L"W=1;");
    // The helper changes nothing but the members of the definition of W and keeps the type the
    // same, so each difference in the result comes from the JSON passed in.
    const auto definitionOf = [&](const std::wstring& members)
    {
        const auto specification = Convert(type, {}, L"{\"W\":{" + members + L"}}");
        return specification->parameters.at(L"W")->definition;
    };
    const auto full =
        definitionOf(LR"("formula":"a+b","groupName":"几何","id":"g1","parameterDisplayType":"Length",
        "parameterType":"String","unit":"mm","unitCode":"MM","valueType":"Number","isEssential":true,"isInstance":true,
        "isShared":true,"isFromFile":true,"values":{"S":"小","L":"大"},"code":"ignored")");
    EXPECT_EQ(full->name, L"W");
    // The name is taken from the JSON key W. A code member is present in the text but is not
    // copied, so the code stays empty.
    EXPECT_EQ(full->code, L"");
    EXPECT_EQ(full->formula, L"a+b");
    EXPECT_EQ(full->groupName, L"几何");
    EXPECT_EQ(full->id, L"g1");
    EXPECT_EQ(full->parameterDisplayType, L"Length");
    EXPECT_EQ(full->unit, L"mm");
    EXPECT_EQ(full->unitCode, L"MM");
    EXPECT_TRUE(full->isEssential && full->isInstance && full->isShared && full->isFromFile &&
                full->isGeometry);
    EXPECT_EQ(full->values, (std::map<std::wstring, std::wstring>{{L"L", L"大"}, {L"S", L"小"}}));

    // A Double, Integer or Bool parameter drives the geometry unless it is marked as output,
    // standard or built in. The spelling counts: Int is not in that set. An explicit
    // isDriveParameter makes even a String parameter drive, as the last row shows.
    struct Case
    {
        std::wstring members;
        bool drives;
    } cases[] = {
        {LR"("parameterType":"Double")", true},
        {LR"("parameterType":"Integer")", true},
        {LR"("parameterType":"Bool")", true},
        {LR"("parameterType":"Int")", false},
        {LR"("parameterType":"String")", false},
        {LR"("parameterType":"Double","isOutputParameter":true)", false},
        {LR"("parameterType":"Double","isStandard":true)", false},
        {LR"("parameterType":"Double","isBuildIn":true)", false},
        {LR"("parameterType":"String","isDriveParameter":true)", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(N(c.members));
        EXPECT_EQ(definitionOf(c.members)->isDriveParameter, c.drives);
    }
}

TEST_F(LocalService, AGeometryParameterWithoutDefinitionIsLeftOutWithItsName)
{
    // Both parameters have a value, but only Known has a definition, and an empty one is enough.
    // Missing is dropped and named in the warning, while the rest of the specification is still
    // delivered.
    const auto type = Type(L"T", L"Known=1;Missing=2;");
    const auto specification = Convert(type, {}, LR"({"Known":{}})");
    ASSERT_TRUE(specification);
    EXPECT_EQ(specification->parameters.count(L"Known"), 1u);
    EXPECT_EQ(specification->parameters.count(L"Missing"), 0u);
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{L"Missing 的几何定义未找到"});
}

TEST_F(LocalService, ATypeParameterWinsOverAGeometryParameterOfTheSameName)
{
    const auto property = Property(L"p");
    // The geometry text says 600 and the type parameter says 700, both under the name Width. The
    // result has a single entry with 700.000 and the type parameter's definition. The clash is
    // found by name, as the code is spelled width in lower case.
    auto type = Type(L"T", L"Width=600;");
    type.SetParameter(L"p", Param(L"p", L"width", L"Width", ParameterValueStorageFactory::CreateDouble(700)));
    const auto specification =
        Convert(type, {{L"p", property.get()}}, LR"({"Width":{"valueType":"Number"}})");
    ASSERT_TRUE(specification);
    ASSERT_EQ(specification->parameters.size(), 1u);
    const auto& width = *specification->parameters.at(L"Width");
    EXPECT_FALSE(width.definition->isGeometry);
    EXPECT_EQ(width.definition->code, L"width");
    EXPECT_EQ(width.value, L"700.000");
}

TEST_F(LocalService, AnIntegerOfAValueListGivesEnumAndTheItemName)
{
    // The first map leads from item name to number, the second from number to shown text. Hidden
    // has number 3 but no text, so a stored 3 is given as the plain number 3, just like 9, which
    // matches no item. A stored 2 has both and becomes Large.
    const auto property =
        Property(L"p", 16, {{L"Small", 1}, {L"Large", 2}, {L"Hidden", 3}}, {{1, L"小"}, {2, L"大"}});
    const ornis::OrnisCategoryPropertyMap properties = {{L"p", property.get()}};
    struct Case
    {
        int stored;
        std::wstring text;
    } cases[] = {{2, L"Large"}, {1, L"Small"}, {3, L"3"}, {9, L"9"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        auto type = Type(L"T");
        type.SetParameter(L"p",
                          Param(L"p", L"size", L"Size", ParameterValueStorageFactory::CreateInt(c.stored)));
        const auto specification = Convert(type, properties);
        const auto& size = *specification->parameters.at(L"Size");
        EXPECT_EQ(size.value, c.text);
        // An integer normally gives the value type Number. The value list of its property turns it
        // into Enum, also when the stored number has no usable item.
        EXPECT_EQ(size.definition->valueType, L"Enum");
        EXPECT_EQ(size.definition->parameterDisplayType, L"ValueList");
        // Items without a text are not offered.
        EXPECT_EQ(size.definition->values,
                  (std::map<std::wstring, std::wstring>{{L"Large", L"大"}, {L"Small", L"小"}}));
    }
}

TEST_F(LocalService, TypeParameterDefinitionsComeFromTheParameterAndItsProperty)
{
    const auto property = Property(L"p");
    auto type = Type(L"T");
    type.SetParameter(L"p", Param(L"p", L"flow", L"流量", ParameterValueStorageFactory::CreateDouble(1)));
    auto withoutCode = Param(L"p", L"", L"NoCode", ParameterValueStorageFactory::CreateDouble(1));
    // This parameter is stored under the key q but refers to property p. It is still converted,
    // because the property is looked up by the id inside the parameter and not by the key in the
    // type. With an empty code it is not counted as standard.
    type.SetParameter(L"q", std::move(withoutCode));
    const auto specification = Convert(type, {{L"p", property.get()}});
    const auto& definition = *specification->parameters.at(L"流量")->definition;
    EXPECT_EQ(definition.code, L"flow");
    EXPECT_EQ(definition.id, L"p");
    EXPECT_EQ(definition.groupName, L"group-p");
    EXPECT_EQ(definition.unit, L"unit-flow");
    EXPECT_EQ(definition.unitCode, L"UC-flow");
    EXPECT_TRUE(definition.isEssential);
    EXPECT_TRUE(definition.isOutputParameter); // the property is no input
    EXPECT_TRUE(definition.isStandard);
    EXPECT_FALSE(definition.isDriveParameter || definition.isGeometry || definition.isInstance ||
                 definition.isBuildIn || definition.isShared || definition.isFromFile);
    EXPECT_FALSE(specification->parameters.at(L"NoCode")->definition->isStandard);
}

TEST_F(LocalService, TypeParametersThatCannotBeShownAreLeftOut)
{
    const auto property = Property(L"p");
    ornis::OrnisCategoryPropertyData instanceData;
    instanceData.id = L"inst";
    instanceData.isInstance = true;
    const ornis::OrnisCategoryProperty instance(instanceData);
    const ornis::OrnisCategoryPropertyMap properties = {
        {L"p", property.get()}, {L"inst", &instance}, {L"null", nullptr}};
    // Each parameter but the first has one reason to be dropped: marked invalid, an unknown
    // property id, an instance property, a null property, and no value. The keys a to f only keep
    // them apart.
    auto type = Type(L"T");
    type.SetParameter(L"a", Param(L"p", L"a", L"Shown", ParameterValueStorageFactory::CreateInt(1)));
    type.SetParameter(L"b", Param(L"p", L"b", L"Invalid", ParameterValueStorageFactory::CreateInt(1), false));
    type.SetParameter(L"c",
                      Param(L"unknown", L"c", L"NoProperty", ParameterValueStorageFactory::CreateInt(1)));
    type.SetParameter(L"d", Param(L"inst", L"d", L"Instance", ParameterValueStorageFactory::CreateInt(1)));
    type.SetParameter(L"e",
                      Param(L"null", L"e", L"NullProperty", ParameterValueStorageFactory::CreateInt(1)));
    type.SetParameter(L"f", Param(L"p", L"f", L"NoValue", Storage()));
    const auto specification = Convert(type, properties);
    ASSERT_TRUE(specification);
    std::vector<std::wstring> names;
    for (const auto& entry : specification->parameters)
        names.push_back(entry.first);
    EXPECT_EQ(names, std::vector<std::wstring>{L"Shown"});
    // Only two of the five dropped parameters warn: the one whose property is present but null,
    // and the one without a value. The others are left out silently, as ordinary cases.
    EXPECT_EQ(ornistest::TakeDebugWarnings(), (Warnings{L"pProperty为空", L"pValue为空"}));

    // With an empty property map no parameter can be resolved, yet the result is an empty
    // specification and not null. The warning list taken below covers this call too, so it also
    // proves that unknown property ids raise no warning.
    EXPECT_TRUE(Convert(type, {})->parameters.empty());
    EXPECT_FALSE(ornisdax::GetSpecificationFromOrnisCompontType(nullptr, properties, {}));
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{L"retSpec或specItem为空"});
}

// A family type as any writer of the project settings may hand it out, null parameters included.
class RawType final : public ornis::IOrnisProjectSettingComponentType
{
public:
    std::wstring GetName() const override { return L"Raw"; }
    std::wstring GetTypeId() const override { return L"raw-id"; }
    std::wstring GetFamilyParamTextPart1() const override { return part1; }
    std::wstring GetFamilyParamTextPart2() const override { return part2; }
    ornis::OrnisTypeParameterMap GetParameters() const override { return parameters; }

    std::wstring part1;
    std::wstring part2;
    // Holds plain pointers, so the parameters it refers to must live as long as the type is in
    // use. The test fills it directly, which is how a null entry gets in.
    ornis::OrnisTypeParameterMap parameters;
};

TEST_F(LocalService, NullTypeParametersAreSkippedAndTheTextPartsJoinWithoutSeparator)
{
    const auto property = Property(L"p");
    const auto shown = Param(L"p", L"c", L"Shown", ParameterValueStorageFactory::CreateInt(4));
    RawType type;
    // Joined as they are, the parts give Height=2;Width=3; and both values are found. A separator
    // between them would split the second item into Wi and dth=3, and Width would be lost.
    type.part1 = L"Height=2;Wi"; // the item Width=3 is cut between the parts
    type.part2 = L"dth=3;";
    // The null entry comes first in key order, so the test also shows that the conversion carries
    // on after it and still reaches Shown.
    type.parameters = {{L"a", nullptr}, {L"b", &shown}};
    const auto specification = ornisdax::GetSpecificationFromOrnisCompontType(
        &type, {{L"p", property.get()}},
        ComponentCommonUtils::ParseComponentGeometryDefinition(
            LR"({"Height":{"valueType":"Int"},"Width":{"valueType":"Int"}})"));
    ASSERT_TRUE(specification);
    EXPECT_EQ(specification->name, L"Raw");
    EXPECT_EQ(specification->uuid, L"raw-id");
    std::map<std::wstring, std::wstring> values;
    for (const auto& entry : specification->parameters)
        values[entry.first] = entry.second->value;
    EXPECT_EQ(values,
              (std::map<std::wstring, std::wstring>{{L"Height", L"2"}, {L"Shown", L"4"}, {L"Width", L"3"}}));
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{L"paramValue为空"});
}

TEST_F(LocalService, WarningsNameTheServiceSourceAndTheOperation)
{
    // Display type 18 is not in the table, so converting with this property raises exactly one
    // warning. The last row needs that to see which function a warning from the value mapping
    // names.
    const auto property = Property(L"p", 18);
    auto type = Type(L"T");
    type.SetParameter(L"p", Param(L"p", L"c", L"Name", ParameterValueStorageFactory::CreateString(L"v")));
    std::wstring target;
    struct Case
    {
        const char* function;
        std::function<void()> run;
    } cases[] = {
        {"ornisdax::ProjectLocalComponentService::GetComponents",
         [] { Service()->GetComponents(L"", ornisdax::Major::All, L"", L"B01", 1, 10, 0); }},
        {"ornisdax::ProjectLocalComponentService::GetLegends", [] { Service()->GetLegends(nullptr); }},
        {"ornisdax::ProjectLocalComponentService::AddChosenLegendToLocal",
         [&] { Service()->AddChosenLegendToLocal(L"p", L"B01", nullptr, L"", target); }},
        {"ornisdax::GetSpecificationFromOrnisCompontType",
         [] { ornisdax::GetSpecificationFromOrnisCompontType(nullptr, {}, {}); }},
        // A warning of the conversion's value mapping names the conversion as well.
        {"ornisdax::GetSpecificationFromOrnisCompontType",
         [&] {
             Convert(type, {{L"p", property.get()}});
         }},
    };
    auto* mgr = brel::DebugMessageMgr::GetDebugMessageMgr();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.function);
        // Clearing before each run makes the message at index 0 belong to the current row. The
        // messages are read from the manager itself because the tests need file, function and
        // line, and not just the text.
        mgr->Clear();
        c.run();
        const auto messages = mgr->GetMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].file, "ComponentSvcs/ProjectLocalComponentService");
        EXPECT_EQ(messages[0].function, c.function);
        EXPECT_GT(messages[0].line, 0);
    }
    mgr->Clear();
}

// ---- legends ----

TEST_F(LocalService, LegendsComeFromTheFilledSlotsInPlanElevationProfileOrder)
{
    // The elevation slot stays empty and leaves no gap in the result: the profile legend moves up
    // to index 1. The ids are texts in the slots and become 64-bit numbers, and the name is the
    // file name without its extension.
    ornisdax::IDetailedProjectComponent detailed;
    detailed.planLegend = {L"7", L"Pump\\水泵平面图例.png"};
    detailed.profileLegend = {L"1234567890123456789", L"Pump\\profile.png"};
    const auto legends = Service()->GetLegends(&detailed);
    ASSERT_EQ(legends.size(), 2u);
    EXPECT_EQ(legends[0]->id, 7);
    EXPECT_EQ(legends[0]->name, L"水泵平面图例");
    EXPECT_EQ(legends[1]->id, 1234567890123456789LL);
    EXPECT_EQ(legends[1]->name, L"profile");

    EXPECT_TRUE(Service()->GetLegends(nullptr).empty());
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{L"pDetailedComp 为空"});
}

TEST_F(LocalService, LegendNamesIdsAndImagesFollowTheRelativePath)
{
    struct Case
    {
        // Blanks, tabs and line ends around an id are ignored, but the rest has to be a whole
        // number: 12abc, 1 2 and x give 0. The largest 64-bit value is still read, and one more
        // than that gives 0 instead of wrapping around.
        std::wstring id;
        // Only a closing .png is cut from the name, so a.b.png gives a.b, and the dot in the
        // folder v1.2 is left alone. A path without the extension gets it added for the image.
        std::wstring path;
        int64_t expectedId;
        std::wstring name;
        std::wstring image; // below the 2D folder
    } cases[] = {
        {L"7", L"Pump\\plan.png", 7, L"plan", L"\\Pump\\plan.png"},
        {L" 42 ", L"plan.png", 42, L"plan", L"\\plan.png"},
        {L"x", L"Pump\\v1.2\\plan", 0, L"plan", L"\\Pump\\v1.2\\plan.png"},
        {L"-3", L"Pump\\a.b.png", -3, L"a.b", L"\\Pump\\a.b.png"},
        {L"12abc", L"noext", 0, L"noext", L"\\noext.png"},
        {L"\t-8\r\n", L"a\\b.png", -8, L"b", L"\\a\\b.png"},
        {L"9223372036854775807", L"max.png", INT64_MAX, L"max", L"\\max.png"},
        {L"9223372036854775808", L"over.png", 0, L"over", L"\\over.png"},
        {L"1 2", L"gap.png", 0, L"gap", L"\\gap.png"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(N(c.path));
        ornisdax::IDetailedProjectComponent detailed;
        detailed.elevationLegend = {c.id, c.path};
        const auto legends = Service()->GetLegends(&detailed);
        ASSERT_EQ(legends.size(), 1u);
        EXPECT_EQ(legends[0]->id, c.expectedId);
        EXPECT_EQ(legends[0]->name, c.name);
        EXPECT_EQ(legends[0]->thumbnail, Folder2D() + c.image);
        EXPECT_EQ(legends[0]->placeholderType, ornisdax::PlaceholderOther);
    }
}

TEST_F(LocalService, LegendPathsThatLeaveThe2DFolderAreRefused)
{
    // The paths cover climbing out with either kind of slash, climbing out after a valid first
    // folder, absolute paths, a drive letter, and an empty part between two backslashes. In the
    // third path the first step up only returns to the 2D folder, and the second one leaves it.
    for (const wchar_t* path : {L"..\\..\\..\\etc\\x.png", L"../x.png", L"Pump\\..\\..\\x.png",
                                L"\\etc\\x.png", L"/etc/x.png", L"C:\\x.png", L"Pump\\\\x.png"})
    {
        SCOPED_TRACE(N(path));
        ornisdax::IDetailedProjectComponent detailed;
        detailed.planLegend = {L"7", path};
        detailed.profileLegend = {L"9", L"Pump\\profile.png"};
        const auto legends = Service()->GetLegends(&detailed);
        // The bad slot is left out with a warning; the others are still read.
        ASSERT_EQ(legends.size(), 1u);
        EXPECT_EQ(legends[0]->id, 9);
        EXPECT_EQ(legends[0]->thumbnail, Folder2D() + L"\\Pump\\profile.png");
        EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{std::wstring(L"图例路径不合法: ") + path});
    }
}

TEST_F(LocalService, AFailedRecordCreationWarnsAndGivesTheEmptyResult)
{
    auto component = Component(L"1001", L"Pump", L"B01", 2);
    component.SetLegend(1, L"7", L"Pump\\plan.png");
    component.AddComponentType(Type(L"DN100"));
    Store(component);
    ornisdax::IDetailedProjectComponent detailed;
    detailed.planLegend = {L"7", L"a.png"};
    // Everything the runs need is built before a failure is armed, so that only allocations made
    // during the call under test can be hit.
    const ornis::OrnisProjectSettingComponentType type = Type(L"DN100");
    const struct
    {
        const char* name;
        std::size_t size;
        std::function<bool()> run; // true when the result is the empty one
        // A single failed legend is reported twice, though only the plan slot is filled. The exact
        // list here will notice if one of the two warnings goes away.
        Warnings warnings;
    } cases[] = {
        {"listed component",
         SharedRecordSize<ornisdax::IProjectComponent>(),
         []
         {
             const auto page = Service()->GetComponents(L"p", ornisdax::Major::All, L"", L"B01", 1, 10, 0);
             return page.data.empty() && page.count == 0;
         },
         {L"spProjectComponent为空"}},
        {"detailed component",
         SharedRecordSize<ornisdax::IDetailedProjectComponent>(),
         [] { return !Service()->GetDetailedComponent(L"p", L"1001", 2); },
         {L"retDetailedComp 为空"}},
        {"specification",
         SharedRecordSize<ornisdax::ISpecification>(),
         [&] { return !Convert(type, {}); },
         {L"retSpec或specItem为空"}},
        {"legend",
         SharedRecordSize<ornisdax::ILegend>(),
         [&] { return Service()->GetLegends(&detailed).empty(); },
         {L"pLegend 为空", L"pLegend 为空"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A size of 0 would mean that nothing was recorded, and arming with 0 would switch the
        // failure off.
        ASSERT_GT(c.size, 0u);
        bool empty = false;
        t_failNextOfSize = c.size;
        // The service has to catch the bad_alloc itself and turn it into its empty result. An
        // exception that reached the caller would fail the test here.
        EXPECT_NO_THROW(empty = c.run());
        // The allocator resets the size when it throws, so a zero here means the failure was used.
        // It is then cleared in any case, because a size still armed would strike some later
        // allocation, such as one made by the test framework.
        const bool failed = t_failNextOfSize == 0;
        t_failNextOfSize = 0;
        EXPECT_TRUE(failed) << "the record's allocation was not made";
        EXPECT_TRUE(empty);
        EXPECT_EQ(ornistest::TakeDebugWarnings(), c.warnings);
    }
}

// Bytes that start as a PNG image does.
QByteArray Png(const char* rest)
{
    // The length is given so that exactly the eight signature bytes are taken before the rest is
    // added. What follows is plain text and no real image, which is enough because the tests
    // expect the service to accept it by its beginning.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + rest;
}

class ChosenLegend : public LocalService
{
protected:
    void SetUp() override
    {
        // The base class has to run first, as it resets the store and drops old warnings. The
        // source image is then written into a temporary folder of its own, apart from the legend
        // folder it will be copied to.
        LocalService::SetUp();
        m_source = ornistest::MakeTempFolder(QStringLiteral("chosen")) + QStringLiteral("/source.png");
        ASSERT_TRUE(WriteFile(m_source, Png("png bytes")));
    }

    ornisdax::ILegend Legend(int64_t id, const std::wstring& name) const
    {
        ornisdax::ILegend legend;
        legend.id = id;
        legend.name = name;
        // The plan type is used for all legends made here. It is stored as the number 1, which the
        // registration test reads back from the row.
        legend.placeholderType = ornisdax::PlaceholderPlan;
        return legend;
    }

    // Leaving the source out means the image made in SetUp. The service gets a pointer to the
    // caller's legend, often a temporary that lives just until the end of the full expression,
    // which covers the call.
    bool Add(const ornisdax::ILegend& legend, std::wstring& target, const QString& source = QString())
    {
        return Service()->AddChosenLegendToLocal(
            L"p", L"B01", &legend, (source.isEmpty() ? m_source : source).toStdWString(), target);
    }

    QString m_source;
};

TEST_F(ChosenLegend, IsCopiedIntoTheCategoryLegendFolderAndRegistered)
{
    // Starts with some other text so that the test can tell whether the call really replaces it.
    std::wstring target = L"old";
    ASSERT_TRUE(Add(Legend(7, L"水泵平面图例"), target));
    EXPECT_EQ(target, Folder2D() + L"\\Pump\\水泵平面图例.png");
    // The same file as the target, written with forward slashes so that Qt can open it on any
    // platform. The service itself returns its paths with backslashes.
    const QString image = QString::fromStdWString(Folder2D()) + QStringLiteral("/Pump/水泵平面图例.png");
    EXPECT_EQ(ReadFile(image), Png("png bytes"));
    OrnisComponentPlaceHolderInfo stored;
    ASSERT_TRUE(ComponentHttpUtils::GetLocalPlaceHolder(DbPath(), L"7", stored));
    // The row keeps the image path without the .png extension, while the returned target includes
    // it. Code that goes from a row to its file has to add the extension again.
    EXPECT_EQ(stored.imagePath, Folder2D() + L"\\Pump\\水泵平面图例");
    EXPECT_EQ(stored.name, L"水泵平面图例");
    EXPECT_EQ(stored.categoryCode, L"B01");
    EXPECT_EQ(stored.placeholderType, 1);
    EXPECT_TRUE(ornistest::TakeDebugWarnings().empty());

    // Registered again with a new image: the image is replaced, under the same name.
    const QString newer =
        ornistest::MakeTempFolder(QStringLiteral("chosen-newer")) + QStringLiteral("/n.png");
    ASSERT_TRUE(WriteFile(newer, Png("newer bytes")));
    std::wstring again;
    // The id is already registered under this name, so the existing file belongs to this very
    // legend. It is replaced in place and the target stays the same, where a different id would
    // get a numbered name.
    EXPECT_TRUE(Add(Legend(7, L"水泵平面图例"), again, newer));
    EXPECT_EQ(again, target);
    EXPECT_EQ(ReadFile(image), Png("newer bytes"));

    // A source that cannot be read keeps the registered image and row.
    EXPECT_FALSE(Add(Legend(7, L"水泵平面图例"), again, QStringLiteral("/no/such/source.png")));
    EXPECT_EQ(ReadFile(image), Png("newer bytes"));
    ASSERT_TRUE(ComponentHttpUtils::GetLocalPlaceHolder(DbPath(), L"7", stored));
    EXPECT_EQ(stored.imagePath, Folder2D() + L"\\Pump\\水泵平面图例");
    const auto warnings = ornistest::TakeDebugWarnings();
    // A failed copy gives two warnings in a fixed order: first the general one, then one with the
    // details, in which the source path can be found.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], L"png文件拷贝失败");
    EXPECT_NE(warnings[1].find(L"/no/such/source.png"), std::wstring::npos) << N(warnings[1]);
}

TEST_F(ChosenLegend, WithoutAProjectNothingIsRegistered)
{
    const auto legend = Legend(21, L"待定图例");
    const QString image = QString::fromStdWString(Folder2D()) + QStringLiteral("/Pump/待定图例.png");
    std::wstring target;
    // Legend, category and source are all valid, so the empty project id is the only reason to
    // refuse. The check must come before any work, as neither an image nor a row may be left
    // behind.
    EXPECT_FALSE(Service()->AddChosenLegendToLocal(L"", L"B01", &legend, m_source.toStdWString(), target));
    EXPECT_EQ(target, L"");
    EXPECT_FALSE(QFileInfo::exists(image));
    OrnisComponentPlaceHolderInfo stored;
    EXPECT_FALSE(ComponentHttpUtils::GetLocalPlaceHolder(DbPath(), L"21", stored));
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{L"非法参数"});
}

TEST_F(ChosenLegend, AnotherLegendsImageIsNeverOverwritten)
{
    std::wstring first;
    ASSERT_TRUE(Add(Legend(7, L"图例"), first));
    const QString firstImage = QString::fromStdWString(first).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString other =
        ornistest::MakeTempFolder(QStringLiteral("chosen-other")) + QStringLiteral("/o.png");
    ASSERT_TRUE(WriteFile(other, Png("other legend")));

    // A second legend of the same name takes the next free name; the first keeps its image.
    std::wstring second;
    ASSERT_TRUE(Add(Legend(8, L"图例"), second, other));
    // The free name is made by adding _1 before the extension. The row of the second legend has to
    // carry the same suffix, or it would lead to the image of the first.
    EXPECT_EQ(second, Folder2D() + L"\\Pump\\图例_1.png");
    EXPECT_EQ(ReadFile(firstImage), Png("png bytes"));
    EXPECT_EQ(ReadFile(QString::fromStdWString(second).replace(QLatin1Char('\\'), QLatin1Char('/'))),
              Png("other legend"));
    OrnisComponentPlaceHolderInfo stored;
    ASSERT_TRUE(ComponentHttpUtils::GetLocalPlaceHolder(DbPath(), L"8", stored));
    EXPECT_EQ(stored.imagePath, Folder2D() + L"\\Pump\\图例_1");

    // A file no row explains is not overwritten either.
    ASSERT_TRUE(
        WriteFile(QString::fromStdWString(Folder2D()) + QStringLiteral("/Pump/孤立.png"), "someone's"));
    std::wstring third;
    // No legend is registered under this name, but a file is already there. Checking the database
    // alone would miss it, so the file system has to be asked as well before a name is taken.
    ASSERT_TRUE(Add(Legend(9, L"孤立"), third));
    EXPECT_EQ(third, Folder2D() + L"\\Pump\\孤立_1.png");
    EXPECT_EQ(ReadFile(QString::fromStdWString(Folder2D()) + QStringLiteral("/Pump/孤立.png")),
              QByteArray("someone's"));
    EXPECT_TRUE(ornistest::TakeDebugWarnings().empty());
}

TEST_F(ChosenLegend, ASourceThatIsNotAPngIsRefused)
{
    const QString folder = ornistest::MakeTempFolder(QStringLiteral("chosen-bad"));
    const struct
    {
        const char* name;
        // Lengths are given for the byte samples so that exactly those bytes are written. The last
        // one starts correctly but stops after four of the eight signature bytes, so comparing
        // only the bytes that are present would wrongly accept it.
        QByteArray bytes;
    } cases[] = {{"text", "just text"},
                 {"jpeg", QByteArray("\xff\xd8\xff\xe0", 4)},
                 {"empty", ""},
                 {"short signature", QByteArray("\x89PNG", 4)}};
    int64_t id = 40;
    for (const auto& c : cases)
    {
        const QString source = folder + QStringLiteral("/") + QString::fromLatin1(c.name);
        ASSERT_TRUE(WriteFile(source, c.bytes));
        std::wstring target;
        // Every case gets an id of its own, starting at 41, so a row left by one case cannot be
        // taken for that of another. The name is the same each time, and its image must not exist
        // after any of them.
        EXPECT_FALSE(Add(Legend(++id, L"坏图例"), target, source)) << c.name;
        OrnisComponentPlaceHolderInfo stored;
        EXPECT_FALSE(ComponentHttpUtils::GetLocalPlaceHolder(DbPath(), std::to_wstring(id), stored))
            << c.name;
        EXPECT_FALSE(
            QFileInfo::exists(QString::fromStdWString(Folder2D()) + QStringLiteral("/Pump/坏图例.png")));
        ornistest::TakeDebugWarnings();
    }
}

TEST_F(ChosenLegend, AFailedImageLeavesTheExistingRowAlone)
{
    std::wstring target;
    ASSERT_TRUE(Add(Legend(77, L"先登记的图例"), target));
    // A name too long for the file system: the image cannot be written, so the row must not change.
    const std::wstring longName(300, L'x');
    // The same id is used again with a name of 300 characters. If the row were written before the
    // image, it would now hold the new name and point to a file that does not exist.
    EXPECT_FALSE(Add(Legend(77, longName), target));
    OrnisComponentPlaceHolderInfo stored;
    ASSERT_TRUE(ComponentHttpUtils::GetLocalPlaceHolder(DbPath(), L"77", stored));
    EXPECT_EQ(stored.imagePath, Folder2D() + L"\\Pump\\先登记的图例");
    EXPECT_EQ(stored.name, L"先登记的图例");
    ornistest::TakeDebugWarnings();
}

TEST_F(ChosenLegend, MissingLegendOrCategoryFails)
{
    std::wstring target = L"unchanged";
    EXPECT_FALSE(Service()->AddChosenLegendToLocal(L"p", L"B01", nullptr, m_source.toStdWString(), target));
    // Without a legend the call returns before it touches the target. With an unknown category,
    // further down, the target has already been emptied when the call fails, so callers cannot
    // count on the old text being kept.
    EXPECT_EQ(target, L"unchanged");
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{L"pLegend为空"});

    const auto legend = Legend(8, L"name");
    EXPECT_FALSE(
        Service()->AddChosenLegendToLocal(L"p", L"NO-SUCH", &legend, m_source.toStdWString(), target));
    EXPECT_EQ(target, L"");
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{L"opCategory为空"});
}

TEST_F(ChosenLegend, ANameThatWouldLeaveTheLegendFolderIsRefused)
{
    const QString home = ornistest::ProcessHome();
    // The names hold separators of both kinds, steps up, an empty name, trailing dots and a drive
    // prefix. Some, like sub/evil, would stay below the legend folder but are refused too: a
    // legend name has to be a single plain file name.
    const std::wstring names[] = {L"..\\..\\..\\evil", L"../../evil", L"sub\\evil", L"sub/evil", L"..", L"",
                                  L"evil..",           L"C:evil"};
    int64_t id = 100;
    for (const auto& name : names)
    {
        SCOPED_TRACE(N(name));
        std::wstring target = L"unchanged";
        EXPECT_FALSE(Add(Legend(++id, name), target));
        EXPECT_EQ(target, L"");
        const auto warnings = ornistest::TakeDebugWarnings();
        ASSERT_EQ(warnings.size(), 1u);
        // Searching backwards from position 0 can only match at the very start, so this asks
        // whether the warning begins with the text. What follows it is left open.
        EXPECT_EQ(warnings[0].rfind(L"图例名称不合法", 0), 0u);
        OrnisComponentPlaceHolderInfo stored;
        EXPECT_FALSE(ComponentHttpUtils::GetLocalPlaceHolder(DbPath(), std::to_wstring(id), stored));
    }
    // No image was written anywhere below the product root.
    QDirIterator it(home, {QStringLiteral("*evil*")}, QDir::Files, QDirIterator::Subdirectories);
    // The streamed part is evaluated only when the expectation fails, so next() is called just
    // when there is a file to name.
    EXPECT_FALSE(it.hasNext()) << it.next().toStdString();
    // The search above covers the home folder and what lies below it. A name that climbed one
    // level higher would put its image beside that folder, so this place is checked separately.
    EXPECT_FALSE(QFileInfo::exists(QDir(home).filePath(QStringLiteral("../evil.png"))));
}
} // namespace
