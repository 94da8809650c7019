// Parameter values of a family type and the blocking requests of the synchronisation.
#include "support/CloudTestSupport.h"

#include "ComponentSvcs/ProjectCloudComponentService.h"
#include "ComponentSvcs/framework/JsonBodyWriter.h"
#include "platform/category/IOrnisCategoryInfo.h"
#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/IOrnisProjectSettingComponent.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <json/json.h>

#include <memory>
#include <sstream>

using namespace ornisdax;
using ornistest::Await;
using ornistest::Cloud;
using ornistest::Emu;
using ornistest::EmulatorEnvironment;

// Runs the blocking cloud requests and the conversion of a family type's parameters to JSON, and
// compares what comes back with fixed expectations. The fakes hold plain data that a test fills in
// and hands to the service from Cloud(), which reads them through the platform interfaces. For the
// requests, the emulator plays the cloud: a fault changes or withholds its answer, and its journal
// shows what really arrived. Results are judged by return value, out parameters, journal, log text
// and debug warnings. Faults, journal, component state and environment variables outlive a single
// call, so tests clear or restore them between steps, and reading the warnings also empties them.
ORNIS_USE_EMULATOR();

namespace
{
// Test doubles of the project-settings and category interfaces.
struct FakeParameter : ornis::IOrnisProjectSettingComponentTypeParameter
{
    std::wstring propertyId, code, name, unit, unitCode;
    bool valid = true;
    // Owned here and handed out as a raw pointer; it stays null when a test passes no storage,
    // which is a case the conversion must cope with.
    brel::OwnerPtr<brel::IParameterValueStorage> storage;
    std::wstring GetPropertyId() const override { return propertyId; }
    std::wstring GetCode() const override { return code; }
    std::wstring GetName() const override { return name; }
    std::wstring GetUnit() const override { return unit; }
    std::wstring GetUnitCode() const override { return unitCode; }
    bool IsValid() const override { return valid; }
    const brel::IParameterValueStorage* GetValueStorage() const override { return storage.get(); }
};

// Owns its parameters under the key by which they are matched to the category's properties. The
// match cannot rest on GetPropertyId(), because Add leaves propertyId empty.
struct FakeType : ornis::IOrnisProjectSettingComponentType
{
    std::wstring name = L"DN100", typeId = L"uuid-1", part1, part2;
    std::map<std::wstring, std::unique_ptr<FakeParameter>> parameters;
    std::wstring GetName() const override { return name; }
    std::wstring GetTypeId() const override { return typeId; }
    std::wstring GetFamilyParamTextPart1() const override { return part1; }
    std::wstring GetFamilyParamTextPart2() const override { return part2; }
    // Builds a fresh map of raw pointers on each call. The pointers are good only while this
    // object lives and the entry under that key is not replaced.
    ornis::OrnisTypeParameterMap GetParameters() const override
    {
        ornis::OrnisTypeParameterMap map;
        for (const auto& [key, p] : parameters)
            map[key] = p.get();
        return map;
    }
    // Takes over the storage, which may be empty, and derives name and units so that a test needs
    // to give only key and code. The returned reference allows later changes such as valid =
    // false; a second Add with the same key destroys the object it refers to.
    FakeParameter& Add(const std::wstring& key, const std::wstring& code,
                       brel::OwnerPtr<brel::IParameterValueStorage> storage)
    {
        auto p = std::make_unique<FakeParameter>();
        p->code = code;
        p->name = L"name-" + code;
        p->unit = L"mm";
        p->unitCode = L"MM";
        p->storage = std::move(storage);
        // Taken before the move below, since p is null afterwards.
        auto& ref = *p;
        parameters[key] = std::move(p);
        return ref;
    }
};

struct FakeProperty : ornis::IOrnisCategoryProperty
{
    int16_t displayType = 0;
    // Maps the shown text to its number. GetValueListTexts() returns nothing, so the text for a
    // stored number has to be found by searching this map by value: with {Small: 1, Large: 2}, a
    // stored 2 gives "Large".
    std::map<std::wstring, int> items;
    std::wstring GetId() const override { return L""; }
    std::wstring GetCode() const override { return L""; }
    std::wstring GetName() const override { return L""; }
    std::wstring GetGroupName() const override { return L""; }
    int16_t GetDisplayType() const override { return displayType; }
    int GetStorageType() const override { return 4; }
    std::wstring GetUnit() const override { return L""; }
    std::wstring GetUnitCode() const override { return L""; }
    bool IsInputParameter() const override { return true; }
    bool IsInstanceParameter() const override { return false; }
    bool IsEssential() const override { return false; }
    std::map<std::wstring, int> GetValueListItems() const override { return items; }
    std::map<int, std::wstring> GetValueListTexts() const override { return {}; }
};

// Keeps two maps with the same keys: one owns the properties, the other holds the raw pointers
// that the interface returns by reference.
struct FakeCategory : ornis::IOrnisCategoryInfo
{
    std::wstring code = L"B01";
    std::map<std::wstring, std::unique_ptr<FakeProperty>> owned;
    // Tests may also write here directly, for example a null entry without any owner, to imitate a
    // category whose property object is absent.
    ornis::OrnisCategoryPropertyMap properties;
    std::wstring GetCode() const override { return code; }
    std::wstring GetName() const override { return L""; }
    std::wstring GetTableName() const override { return L""; }
    std::wstring GetLegendFolder() const override { return L""; }
    const ornis::OrnisCategoryPropertyMap& GetProperties() const override { return properties; }
    // Yields an empty pointer, so code that works on a clone of the category cannot be tested with
    // this fake.
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> Clone() const override { return {}; }
    FakeProperty& Add(const std::wstring& key)
    {
        auto p = std::make_unique<FakeProperty>();
        auto& ref = *p;
        // The raw pointer must be stored before the next line moves p away; in the other order the
        // interface map would hold null.
        properties[key] = p.get();
        owned[key] = std::move(p);
        return ref;
    }
};

// The default id and name agree with a component that the emulator already holds, so a plain
// FakeComponent can be modified without further setup. It has no family types until a test adds
// them.
struct FakeComponent : ornis::IOrnisProjectSettingComponent
{
    std::wstring id = L"1001", name = L"Pump", category = L"B01", legend1, legend2, legend3, geometry;
    // The version sent with a modification. The tests expect it back whenever an answer gives no
    // acceptable newer one, which is why 2 appears in so many expectations.
    int version = 2;
    // May hold null entries; GetComponentTypes() passes them on as null so that the request
    // builder has to skip them.
    std::vector<std::unique_ptr<FakeType>> types;
    std::wstring GetId() const override { return id; }
    std::wstring GetName() const override { return name; }
    std::wstring GetCategoryCode() const override { return category; }
    int GetVersion() const override { return version; }
    int64_t GetPublicComponentId() const override { return 0; }
    std::wstring GetExtraText() const override { return L""; }
    std::wstring GetFolderName() const override { return L""; }
    std::wstring GetFileName() const override { return L""; }
    std::wstring GetThumbnailFileName() const override { return L""; }
    std::wstring GetLegendId1() const override { return legend1; }
    std::wstring GetLegendPath1() const override { return L""; }
    std::wstring GetLegendId2() const override { return legend2; }
    std::wstring GetLegendPath2() const override { return L""; }
    std::wstring GetLegendId3() const override { return legend3; }
    std::wstring GetLegendPath3() const override { return L""; }
    std::wstring GetGeometryDefinition() const override { return geometry; }
    std::vector<const ornis::IOrnisProjectSettingComponentType*> GetComponentTypes() const override
    {
        std::vector<const ornis::IOrnisProjectSettingComponentType*> list;
        for (const auto& t : types)
            list.push_back(t.get());
        return list;
    }
    int32_t GetDirtyFlag() const override { return 0; }
    int64_t GetStoreTag() const override { return 0; }
};

using Factory = brel::ParameterValueStorageFactory;

// Takes references, so it cannot express a null type or category; the test for null arguments
// calls the service directly.
QJsonArray Values(const FakeType& type, const FakeCategory& category)
{
    return Cloud()->GetParamValuesOfOneType(&type, &category);
}

// An item without a name adds an empty string instead of being dropped, so a malformed item still
// shows up in the comparison.
QStringList Names(const QJsonArray& values)
{
    QStringList names;
    for (const auto& v : values)
        names << v.toObject().value("name").toString();
    return names;
}

using BlockingRequests = ornistest::CloudTest;
} // namespace

TEST(ParameterValues, FamilyParameterTextItems)
{
    struct Case
    {
        const wchar_t* part1;
        const wchar_t* part2;
        QStringList names;
        QStringList values;
    };
    // The expectations follow from joining both parts as they stand and then splitting at
    // semicolons. "a=1;" and "b=2" give two items, while "a=1" and "b=2" become "a=1b=2", which
    // has two equals signs and is dropped. In the third row "=5" has no name and "d=1=2" has one
    // equals sign too many, so both go; "c=" stays with an empty value, and the blanks around "e"
    // and "f" are kept.
    const Case cases[] = {
        {L"a=1;", L"b=2", {"a", "b"}, {"1", "2"}},
        {L"a=1", L"b=2", {}, {}},
        {L"=5;c=;d=1=2; e = f ", L"", {"c", " e "}, {"", " f "}},
        {L"", L"", {}, {}},
    };
    FakeCategory category;
    for (const auto& c : cases)
    {
        FakeType type;
        type.part1 = c.part1;
        type.part2 = c.part2;
        const QJsonArray values = Values(type, category);
        EXPECT_EQ(Names(values), c.names) << QString::fromWCharArray(c.part1).toStdString();
        QStringList got;
        for (const auto& v : values)
        {
            got << v.toObject().value("value").toString();
            // This passes for an absent key as well as for an empty code; the key count on the
            // next line is what fixes the shape of the item.
            EXPECT_EQ(v.toObject().value("parameterCode").toString(), QString());
            EXPECT_EQ(v.toObject().keys().size(), 5);
        }
        EXPECT_EQ(got, c.values);
    }
}

// Covers each kind of storage once. Only the two "p-" keys are known to the category, so the other
// rows also show that a parameter without a matching category entry is still written.
TEST(ParameterValues, TypeParameterValueTexts)
{
    FakeCategory category;
    auto& list = category.Add(L"p-list");
    list.displayType = 16;
    list.items = {{L"Small", 1}, {L"Large", 2}};
    // Shown as a list but without entries, so the stored 3 finds no text and the value comes out
    // empty rather than as "3".
    category.Add(L"p-list-miss").displayType = 16;
    FakeType type;
    type.Add(L"a-bool", L"b", Factory::CreateBool(true));
    type.Add(L"b-int", L"i", Factory::CreateInt(-42));
    type.Add(L"c-double2", L"d2", Factory::CreateDouble(2.0));
    type.Add(L"d-double", L"d", Factory::CreateDouble(0.12345));
    type.Add(L"e-string", L"s", Factory::CreateString(L"铸铁"));
    type.Add(L"p-list", L"l", Factory::CreateInt(2));
    type.Add(L"p-list-miss", L"m", Factory::CreateInt(3));
    type.Add(L"q-mismatch", L"x", Factory::CreateDouble(1.0, 4));
    type.Add(L"r-other", L"o", Factory::CreateEmpty(9));
    // This parameter and the next one, which has no storage, must be missing from the result
    // altogether. That differs from a value that cannot be turned into text, which stays in with
    // an empty string.
    type.Add(L"s-invalid", L"v", Factory::CreateInt(1)).valid = false;
    type.Add(L"t-nostorage", L"n", {});
    const QJsonArray values = Values(type, category);
    // Collected by code so that the comparison does not depend on the order of the array, while an
    // unexpected or missing item still makes the maps differ.
    std::map<QString, QString> byCode;
    for (const auto& v : values)
        byCode[v.toObject().value("parameterCode").toString()] = v.toObject().value("value").toString();
    // Doubles are written with three decimals: 2.0 becomes "2.000" and 0.12345 becomes "0.123".
    // The codes "v" and "n" are absent on purpose, and "m", "x" and "o" are present with empty
    // text.
    const std::map<QString, QString> expected = {{"b", "true"},  {"i", "-42"},  {"d2", "2.000"},
                                                 {"d", "0.123"}, {"s", "铸铁"}, {"l", "Large"},
                                                 {"m", ""},      {"x", ""},     {"o", ""}};
    EXPECT_EQ(byCode, expected);
    // Each parameter made by Add carries the unit "mm", so it does not matter which one comes
    // first.
    EXPECT_EQ(values.at(0).toObject().value("unit").toString(), "mm");
}

TEST(ParameterValues, NullArgumentsAndMissingPropertyObject)
{
    FakeCategory category;
    FakeType type;
    // Either null argument gives an empty array and one warning of the same text, hence the two
    // equal entries expected below.
    EXPECT_TRUE(Cloud()->GetParamValuesOfOneType(nullptr, &category).isEmpty());
    EXPECT_TRUE(Cloud()->GetParamValuesOfOneType(&type, nullptr).isEmpty());
    EXPECT_EQ(ornistest::TakeDebugWarnings(),
              (std::vector<std::wstring>{L"typeItem或pCategory为空", L"typeItem或pCategory为空"}));

    // A key that is present with a null property is treated differently from a key the category
    // lacks: "k" is skipped with a warning, "z" is written. As "k" sorts before "z", this also
    // shows that the loop goes on after the skipped entry.
    category.properties[L"k"] = nullptr;
    type.Add(L"k", L"k", Factory::CreateInt(1));
    type.Add(L"z", L"z", Factory::CreateInt(2));
    const QJsonArray values = Values(type, category);
    EXPECT_EQ(Names(values), QStringList{"name-z"});
    EXPECT_EQ(ornistest::TakeDebugWarnings(), std::vector<std::wstring>{L"pProperty为空"});
}

TEST_F(BlockingRequests, DeleteAndBatchRegistrationCheckArgumentsBeforeSending)
{
    // Version 0, an empty project and an empty component id are each refused on their own, with
    // the other arguments left usable so that only one cause is possible.
    EXPECT_FALSE(Cloud()->SendDeleteComponent(L"demo-project", L"2002", 0));
    EXPECT_FALSE(Cloud()->SendDeleteComponent(L"", L"2002", 1));
    EXPECT_FALSE(Cloud()->SendDeleteComponent(L"demo-project", L"", 1));
    QJsonObject body{{QStringLiteral("suites"), QJsonArray()}};
    // Filled beforehand to show that the call empties the response even when it refuses to send.
    std::string response = "left over";
    EXPECT_FALSE(Cloud()->ComponentBatchUploadByHttp(L"", body, response));
    EXPECT_EQ(response, "");
    // Three refused deletions and one refused upload give four equal warnings; the vector
    // constructor repeats the text four times.
    EXPECT_EQ(ornistest::TakeDebugWarnings(), (std::vector<std::wstring>(4, L"非法参数")));
    EXPECT_TRUE(Emu().Journal().empty());

    EXPECT_TRUE(Cloud()->SendDeleteComponent(L"demo-project", L"2002", 1));
    const auto entry = Emu().Journal().back();
    EXPECT_EQ(entry.method, "DELETE");
    EXPECT_EQ(entry.rawTarget, "/structural/project/demo-project/suite/2002?version=1");
    EXPECT_EQ(entry.Header("Authorization"), EmulatorEnvironment::kToken);
    const QByteArray log = ornistest::ReadLog();
    // The token travels in the request header but must stay out of the log, although the address
    // of the same request is logged.
    EXPECT_FALSE(log.contains(EmulatorEnvironment::kToken));
    EXPECT_TRUE(log.contains(
        "request for deleting component. request url:/structural/project/demo-project/suite/2002?version=1"));
}

TEST_F(BlockingRequests, ModifyWithoutFamilyTypesSendsNothingButSetsVersion)
{
    FakeComponent component;
    FakeCategory category;
    // A value that neither the component nor the cloud would supply, so an untouched variable can
    // be told from one that was set.
    int version = -5;
    EXPECT_FALSE(Cloud()->SendModifyComponent(L"demo-project", nullptr, &category, version, false));
    EXPECT_EQ(version, -5);
    EXPECT_EQ(ornistest::TakeDebugWarnings(), std::vector<std::wstring>{L"非法参数"});
    // With a component at hand, version is set to the component's own 2 before the missing family
    // types end the call. With a null component above there is nothing to read it from, and -5
    // remains.
    EXPECT_FALSE(Cloud()->SendModifyComponent(L"demo-project", &component, &category, version, false));
    EXPECT_EQ(version, 2);
    EXPECT_TRUE(Emu().Journal().empty());
}

TEST_F(BlockingRequests, ModifySendsTheBodyAndTakesTheCloudVersion)
{
    // The parameter definitions in the request are looked up in the shipped catalogue and not in
    // FakeCategory, so the test takes two real codes from there instead of inventing some.
    const QJsonArray properties = ComponentCommonUtils::GetCategoryProperty(L"B01");
    ASSERT_GE(properties.size(), 2) << "the shipped catalogue describes category B01";
    const std::wstring firstCode = properties.at(0).toObject().value("code").toString().toStdWString();
    const std::wstring secondCode = properties.at(1).toObject().value("code").toString().toStdWString();

    FakeComponent component;
    // The three legend ids try the conversion to numbers: " 42 " is trimmed to 42, the empty one
    // is left out, and "x" is no number and becomes 0. The body therefore carries [42, 0].
    component.legend1 = L" 42 ";
    component.legend2 = L"";
    component.legend3 = L"x";
    component.geometry =
        LR"([{"name":"Length","parameterType":"Double","valueType":"Number"},{"name":"Width","valueType":"Int"}])";
    auto first = std::make_unique<FakeType>();
    // The trailing semicolon matters because the two parts are joined directly. It yields the
    // items Length and Width, which together with "k1" make the three parameter values checked
    // below.
    first->part1 = L"Length=600;";
    first->part2 = L"Width=300";
    first->Add(L"k1", firstCode, Factory::CreateDouble(1.5));
    auto second = std::make_unique<FakeType>();
    second->name = L"DN150";
    // A type without an id is still sent, but without the "uuid" key and with one warning.
    second->typeId.clear();
    second->Add(L"k2", secondCode, Factory::CreateInt(3));
    component.types.push_back(std::move(first));
    // Placed between two real types to show that a null entry is passed over without ending the
    // loop: two types arrive, and the only warning is the one about the empty id.
    component.types.push_back(nullptr);
    component.types.push_back(std::move(second));
    FakeCategory category;

    int version = 0;
    EXPECT_TRUE(Cloud()->SendModifyComponent(L"demo-project", &component, &category, version, true));
    EXPECT_GT(version, 2);
    EXPECT_EQ(ornistest::TakeDebugWarnings(), std::vector<std::wstring>{L"typeId为空"});

    const auto entry = Emu().Journal().back();
    EXPECT_EQ(entry.method, "PUT");
    EXPECT_EQ(entry.rawTarget, "/structural/project/demo-project/suite/1001/upgrade");
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(entry.body)).object();
    EXPECT_EQ(body.value("force"), QJsonValue(true));
    EXPECT_EQ(body.value("categoryCode"), QJsonValue("B01"));
    EXPECT_EQ(body.value("name"), QJsonValue("Pump"));
    EXPECT_EQ(body.value("fileSuffix"), QJsonValue(".kub"));
    EXPECT_EQ(body.value("version"), QJsonValue(2));
    EXPECT_EQ(body.value("softwareVersion"), QJsonValue(ORNIS_TEST_PRODUCT_VERSION));
    EXPECT_EQ(body.value("placeholderIds"), QJsonValue(QJsonArray{42, 0}));
    const QJsonArray types = body.value("familyTypes").toArray();
    ASSERT_EQ(types.size(), 2);
    EXPECT_EQ(types.at(0).toObject().value("uuid").toString(), "uuid-1");
    EXPECT_FALSE(types.at(1).toObject().contains("uuid"));
    EXPECT_EQ(types.at(0).toObject().value("parameterValues").toArray().size(), 3);
    // Category definitions of the first type's parameters only, then every geometry definition.
    const QJsonArray definitions = body.value("parameterDefinitions").toArray();
    // One catalogue definition for firstCode plus Length and Width. If the second type's
    // parameters counted too, secondCode would make it four.
    ASSERT_EQ(definitions.size(), 3);
    EXPECT_EQ(definitions.at(0).toObject().value("code").toString().toStdWString(), firstCode);
    EXPECT_EQ(definitions.at(1).toObject().value("name").toString(), "Length");
    EXPECT_EQ(definitions.at(2).toObject().value("name").toString(), "Width");
    // The path and the body are logged as sent.
    const QByteArray log = ornistest::ReadLog();
    EXPECT_TRUE(log.contains(
        "request for modifying component. request url:/structural/project/demo-project/suite/1001/upgrade"));
    EXPECT_TRUE(log.contains("request for modifying component. request body:" +
                             QByteArray::fromStdString(entry.body)));
}

TEST_F(BlockingRequests, ModifyAnswerWithoutNameKeepsTheVersion)
{
    FakeComponent component;
    // One family type is enough to get the request sent; without any, the call would fail before
    // reaching the prepared answer.
    component.types.push_back(std::make_unique<FakeType>());
    FakeCategory category;
    struct Case
    {
        const char* answer;
        int version;
        std::vector<std::wstring> warnings;
    };
    // In the first row the missing name makes the call fail, yet the 7 has already been taken
    // over. In the second there is no version to take, so 2 stays. Null and absent data give the
    // same warning, while an array gives none. In the last two rows 2147483648 and -2147483649 lie
    // just outside the range of a 32-bit int.
    const Case cases[] = {
        {R"({"code":"success","data":{"id":"1001","version":7}})", 7, {L"it is not a member"}},
        {R"({"code":"success","data":{"name":"Pump"}})", 2, {L"it is not a member"}},
        {R"({"code":"success","data":null})", 2, {L"rootVal[data] is null"}},
        {R"({"code":"success"})", 2, {L"rootVal[data] is null"}},
        {R"({"code":"success","data":[1]})", 2, {}},
        // A version that is no int is no answer: failure, the component's own version kept.
        {R"({"code":"success","data":{"version":"7","name":"Pump"}})", 2, {}},
        {R"({"code":"success","data":{"version":[7],"name":"Pump"}})", 2, {}},
        {R"({"code":"success","data":{"version":1e12,"name":"Pump"}})", 2, {}},
        {R"({"code":"success","data":{"version":null,"name":"Pump"}})", 2, {}},
        {R"({"code":"success","data":{"version":true,"name":"Pump"}})", 2, {}},
        {R"({"code":"success","data":{"version":false,"name":"Pump"}})", 2, {}},
        {R"({"code":"success","data":{"version":7.9,"name":"Pump"}})", 2, {}},
        {R"({"code":"success","data":{"version":2147483648,"name":"Pump"}})", 2, {}},
        {R"({"code":"success","data":{"version":-2147483649,"name":"Pump"}})", 2, {}},
    };
    for (const auto& c : cases)
    {
        // Removes the answer prepared for the previous row, so that each row meets only its own.
        Emu().ClearFaults();
        cloudemu::Fault fault;
        fault.pathRegex = "/upgrade$";
        fault.rawBody = c.answer;
        Emu().AddFault(fault);
        // Starts at 0 so that an expected 2 proves the call wrote the component's version and did
        // not just leave the variable alone.
        int version = 0;
        EXPECT_FALSE(Cloud()->SendModifyComponent(L"demo-project", &component, &category, version, false))
            << c.answer;
        EXPECT_EQ(version, c.version) << c.answer;
        EXPECT_EQ(ornistest::TakeDebugWarnings(), c.warnings) << c.answer;
    }
}

// An answer is an acceptance only when it is about the component sent and gives it a version above the sent
// one (2); anything else leaves the component's own version.
TEST_F(BlockingRequests, ModifyAnswerMustGiveTheSentComponentANewVersion)
{
    FakeComponent component;
    component.types.push_back(std::make_unique<FakeType>());
    FakeCategory category;
    struct Case
    {
        const char* data;
        bool accepted;
        int version;
    };
    // The id may come as a string or as a number, but "01001" does not match, so ids are compared
    // as text and not by numeric value. The version may jump, as from 2 to 9, but an equal or
    // lower one is refused. 3.0 is refused because of its form although its value is whole, and
    // 4294967297 is 2^32 + 1, too large for an int.
    const Case cases[] = {
        {R"({"id":"1001","version":3,"name":"Pump"})", true, 3},
        {R"({"id":1001,"version":9,"name":"Pump"})", true, 9},
        {R"({"id":"9999","version":3,"name":"Pump"})", false, 2},
        {R"({"id":"01001","version":3,"name":"Pump"})", false, 2},
        {R"({"version":3,"name":"Pump"})", false, 2},
        {R"({"id":null,"version":3,"name":"Pump"})", false, 2},
        {R"({"id":"1001","version":2,"name":"Pump"})", false, 2},
        {R"({"id":"1001","version":1,"name":"Pump"})", false, 2},
        {R"({"id":"1001","version":0,"name":"Pump"})", false, 2},
        {R"({"id":"1001","version":3.0,"name":"Pump"})", false, 2},
        {R"({"id":"1001","version":4294967297,"name":"Pump"})", false, 2},
    };
    for (const auto& c : cases)
    {
        Emu().ClearFaults();
        cloudemu::Fault fault;
        fault.pathRegex = "/upgrade$";
        fault.rawBody = std::string(R"({"code":"success","message":"","data":)") + c.data + "}";
        Emu().AddFault(fault);
        int version = 0;
        EXPECT_EQ(Cloud()->SendModifyComponent(L"demo-project", &component, &category, version, false),
                  c.accepted)
            << c.data;
        EXPECT_EQ(version, c.version) << c.data;
        // The warnings are not compared here, only removed, so that they cannot turn up in a later
        // exact comparison.
        ornistest::TakeDebugWarnings();
    }
}

// Only an answer about the component asked, saying it is gone at the version deleted or later, tells of a
// deletion.
TEST_F(BlockingRequests, TheExistenceCheckTellsOfADeletionOnlyOfTheComponentAskedAtItsVersion)
{
    // The return value tells whether the answer could be used, the out parameter whether it
    // reports a deletion; a usable answer may well say that nothing was deleted.
    struct Case
    {
        const char* data; // empty: the emulator's own answer (the component is there)
        bool read;
        bool deleted;
    };
    // The question is asked for version 3. "Gone" at 3 or 4 counts as a deletion; at 2, or with no
    // version, the answer is usable but proves none. A foreign or absent id, an "exist" that is no
    // boolean, or a version that is present but not written as an integer makes the answer
    // unusable.
    const Case cases[] = {
        {"", true, false},
        {R"({"exist":false,"id":"1001","version":3})", true, true},
        {R"({"exist":false,"id":1001,"version":4})", true, true},
        {R"({"exist":true,"id":"1001","version":3})", true, false},
        {R"({"exist":false,"id":"1001","version":2})", true, false},
        {R"({"exist":false,"id":"1001"})", true, false},
        {R"({"exist":false,"id":"1002","version":3})", false, false},
        {R"({"exist":false,"version":3})", false, false},
        {R"({"exist":"false","id":"1001","version":3})", false, false},
        {R"({"exist":0,"id":"1001","version":3})", false, false},
        {R"({"exist":false,"id":"1001","version":3.0})", false, false},
        {R"({"exist":false,"id":"1001","version":"3"})", false, false},
        {"null", false, false},
    };
    for (const auto& c : cases)
    {
        Emu().ClearFaults();
        // Tests the first character: an empty string adds no fault, so the emulator answers by
        // itself.
        if (*c.data)
        {
            cloudemu::Fault fault;
            fault.pathRegex = "/suite/1001/exist$";
            fault.rawBody = std::string(R"({"code":"success","message":"","data":)") + c.data + "}";
            Emu().AddFault(fault);
        }
        // Starts with the opposite of the expected value, so a call that forgets to set it fails
        // the test in either direction.
        bool deleted = !c.deleted;
        EXPECT_EQ(Cloud()->CheckDeletedInCloud(L"demo-project", L"1001", 3, deleted), c.read) << c.data;
        EXPECT_EQ(deleted, c.deleted) << c.data;
        ornistest::TakeDebugWarnings();
    }
    Emu().ClearFaults();
    cloudemu::Fault refused;
    refused.pathRegex = "/suite/1001/exist$";
    refused.envelopeCode = "error";
    Emu().AddFault(refused);
    // Set to true so that the refused request must reset it: a failed check may not leave the
    // caller believing in a deletion.
    bool deleted = true;
    EXPECT_FALSE(Cloud()->CheckDeletedInCloud(L"demo-project", L"1001", 3, deleted));
    EXPECT_FALSE(deleted);
    Emu().ClearFaults();
    EXPECT_FALSE(Cloud()->CheckDeletedInCloud(L"", L"1001", 3, deleted));
    ornistest::TakeDebugWarnings();
}

TEST_F(BlockingRequests, FailedModifyIsWrittenToThePlatformLog)
{
    FakeComponent component;
    component.types.push_back(std::make_unique<FakeType>());
    FakeCategory category;
    cloudemu::Fault fault;
    fault.pathRegex = "/upgrade$";
    fault.envelopeCode = "conflict";
    Emu().AddFault(fault);
    int version = 0;
    // The log grows across requests, so only the part after this position belongs to the request
    // below and can be counted exactly.
    const int logStart = ornistest::ReadLog().size();
    EXPECT_FALSE(Cloud()->SendModifyComponent(L"demo-project", &component, &category, version, false));
    const QByteArray log = ornistest::ReadLog().mid(logStart);
    const QByteArray body = QByteArray::fromStdString(Emu().Journal().back().body);
    // An empty search text would match at every position and make the counts below meaningless.
    ASSERT_FALSE(body.isEmpty());
    // Besides the request's own entries, the platform log holds the path alone on its line, then the body.
    EXPECT_EQ(log.count("/structural/project/demo-project/suite/1001/upgrade\n"), 2) << log.constData();
    // This entry ends with the same path and newline, so it is one of the two matches counted
    // above; the other is the separate line written because of the failure. The body is counted in
    // the same way: two in total, one of them behind the "request body:" prefix.
    EXPECT_EQ(log.count("request for modifying component. request url:/structural/project/demo-project/suite/"
                        "1001/upgrade\n"),
              1);
    EXPECT_EQ(log.count(body), 2) << log.constData();
    EXPECT_EQ(log.count("request for modifying component. request body:" + body), 1);
}

TEST_F(BlockingRequests, UnreleasedComponents)
{
    cloudemu::Fault fault;
    fault.pathRegex = "/suites/search$";
    // The status is compared with exact case, so "released" still counts as unreleased. For the
    // repeated id 3 the first name wins. The item without a status and the null entry are both
    // left out, and together they cause just one warning.
    fault.rawBody = R"({"code":"success","data":{"list":[
        {"status":"released","id":"1","name":"lower"},{"status":"RELEASED","id":"2","name":"done"},
        {"status":"PROCESSING","id":"3","name":"first"},{"status":"PROCESSING","id":"3","name":"second"},
        {"id":"4","name":"no status"},null]}})";
    Emu().AddFault(fault);
    const auto unreleased = Cloud()->GetUnReleasedComponents(L"demo-project");
    EXPECT_EQ(unreleased, (std::map<std::wstring, std::wstring>{{L"1", L"lower"}, {L"3", L"first"}}));
    EXPECT_EQ(ornistest::TakeDebugWarnings(), std::vector<std::wstring>{L"it is not a member"});
    const auto entry = Emu().Journal().back();
    EXPECT_EQ(entry.method, "POST");
    // Compared as parsed objects, so the order of keys does not matter. The search asks for a
    // single page of 100000 entries and does not filter by status; the sorting out happens on this
    // side.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(entry.body)).object(),
              QJsonDocument::fromJson(R"({"projectId":"demo-project","keyword":"","categoryCodes":[],"page":1,
                                      "pageSize":100000,"sort":1})")
                  .object());
    const QByteArray log = ornistest::ReadLog();
    EXPECT_TRUE(log.contains(
        "request for calling back component upload. request url:/structural/project/suites/search"));
    EXPECT_TRUE(log.contains("request for project components. request body:" +
                             QByteArray::fromStdString(entry.body)));

    Emu().ClearFaults();
    // The path pattern of the earlier fault is kept and only its body changes. An answer without a
    // list gives an empty result and a warning, not an error the caller could tell apart.
    fault.rawBody = R"({"code":"success","data":{}})";
    Emu().AddFault(fault);
    EXPECT_TRUE(Cloud()->GetUnReleasedComponents(L"demo-project").empty());
    EXPECT_EQ(ornistest::TakeDebugWarnings(), std::vector<std::wstring>{L"it is not a member"});
}

TEST_F(BlockingRequests, UnreleasedComponentsFromTheCloudState)
{
    Emu().SetComponentStatus("demo-project", "1001", "PROCESSING");
    const auto unreleased = Cloud()->GetUnReleasedComponents(L"demo-project");
    // Put back before the assertions, because a failing ASSERT leaves the test at once and the
    // changed status would remain in the emulator.
    Emu().SetComponentStatus("demo-project", "1001", "RELEASED");
    // Must stop the test when the entry is absent, since at() below would throw.
    ASSERT_EQ(unreleased.count(L"1001"), 1u);
    EXPECT_EQ(unreleased.at(L"1001"), L"Pump");
}

TEST_F(BlockingRequests, BatchUploadKeepsSixtyFourBitIds)
{
    // The id is far above 2^53 (9007199254740992), up to which a double holds each whole number
    // exactly. Passing through a double would change its last digits, so it is built from a 64-bit
    // integer.
    QJsonObject suite{{"assignId", "local-1"},
                      {"placeholderIds", JsonInt64Array({1234567890123456789LL})},
                      {"fileId", "missing"}};
    QJsonObject body{{"suites", QJsonArray{suite}}};
    std::string response = "stale";
    // The exchange succeeds; the item's own answer tells that the cloud knows no such file.
    EXPECT_TRUE(Cloud()->ComponentBatchUploadByHttp(L"demo-project", body, response));
    const auto entry = Emu().Journal().back();
    EXPECT_EQ(entry.rawTarget, "/structural/v2/project/demo-project/suite/batch/upload");
    // Read with JsonCpp, whose asInt64() returns the full integer, so that the check itself does
    // not round the id.
    Json::Value sent;
    std::istringstream(entry.body) >> sent;
    EXPECT_EQ(sent["suites"][0]["placeholderIds"][0].asInt64(), 1234567890123456789LL);
    Json::Value answer;
    std::istringstream(response) >> answer;
    EXPECT_EQ(answer["code"].asString(), "success") << response;
    EXPECT_EQ(answer["data"][0]["assignId"].asString(), "local-1") << response;
    EXPECT_EQ(answer["data"][0]["message"].asString(), "unknown fileId") << response;
    const QByteArray log = ornistest::ReadLog();
    EXPECT_TRUE(log.contains("request for calling back component upload. request "
                             "url:/structural/v2/project/demo-project/suite/batch/upload"));
    EXPECT_TRUE(log.contains("request for modifying component. request body:" +
                             QByteArray::fromStdString(entry.body)));
}

TEST_F(BlockingRequests, UnusableEndpointBaseFailsWithoutThrowing)
{
    FakeComponent component;
    component.types.push_back(std::make_unique<FakeType>());
    FakeCategory category;
    // Three ways for the base to be unusable: nothing at all, text that is no address, and a
    // scheme that is not HTTP.
    for (const char* base : {"", "not a url", "ftp://127.0.0.1"})
    {
        // Swapping returns the former base, which has to be put back before the next round and the
        // following tests. EXPECT_NO_THROW catches exceptions, so the restoring line is reached
        // even if a request throws.
        const QString original = ProjectCloudComponentServiceTestAccess::SwapStructureEndPoint(base);
        int version = 0;
        QJsonObject body;
        std::string response = "stale";
        // Each result starts with the value of a success, and the map below with an entry, so the
        // failure values can only come from the calls.
        bool deleted = true, modified = true, uploaded = true;
        std::map<std::wstring, std::wstring> unreleased{{L"x", L"x"}};
        EXPECT_NO_THROW({
            deleted = Cloud()->SendDeleteComponent(L"demo-project", L"1001", 1);
            modified = Cloud()->SendModifyComponent(L"demo-project", &component, &category, version, false);
            uploaded = Cloud()->ComponentBatchUploadByHttp(L"demo-project", body, response);
            unreleased = Cloud()->GetUnReleasedComponents(L"demo-project");
        }) << base;
        ProjectCloudComponentServiceTestAccess::SwapStructureEndPoint(original);
        EXPECT_FALSE(deleted) << base;
        EXPECT_FALSE(modified) << base;
        // The component's version is taken over before the address is needed, so it is set even
        // though nothing could be sent.
        EXPECT_EQ(version, 2) << base;
        EXPECT_FALSE(uploaded) << base;
        EXPECT_TRUE(unreleased.empty()) << base;
    }
    EXPECT_TRUE(Emu().Journal().empty());
}

TEST_F(BlockingRequests, NobodySignedInSendsNoToken)
{
    // The token comes from the environment of the whole process, so it is saved here and restored
    // before the journal is examined.
    const QByteArray token = qgetenv("ORNIS_TOKEN");
    qputenv("ORNIS_TOKEN", "");
    EXPECT_FALSE(Cloud()->SendDeleteComponent(L"demo-project", L"1001", 1));
    EXPECT_TRUE(Cloud()->GetUnReleasedComponents(L"demo-project").empty());
    qputenv("ORNIS_TOKEN", token);
    for (const auto& entry : Emu().Journal())
    {
        EXPECT_EQ(entry.Header("Authorization"), "");
        // The emulator refuses requests without a token with 401 (Unauthorized). The callers see
        // it only as an ordinary failure: false from the deletion, an empty map from the search.
        EXPECT_EQ(entry.status, 401);
    }
}

TEST_F(BlockingRequests, SilentCloudFailsWithinTheTimeOut)
{
    // Applies to the whole process, so it is removed at the end. The checks in between are EXPECT,
    // which do not leave the test early, so that last line is reached after a failed check too.
    qputenv("ORNIS_HTTP_TIMEOUT_MS", "800");
    cloudemu::Fault hang;
    hang.hang = true;
    // The paths of the four calls below begin this way, including the batch upload with its "v2",
    // so each of them waits for an answer until the time limit ends it.
    hang.pathRegex = "^/structural/";
    Emu().AddFault(hang);
    FakeComponent component;
    component.types.push_back(std::make_unique<FakeType>());
    FakeCategory category;
    int version = 0;
    QJsonObject body;
    std::string response;
    EXPECT_FALSE(Cloud()->SendDeleteComponent(L"demo-project", L"1001", 1));
    EXPECT_FALSE(Cloud()->SendModifyComponent(L"demo-project", &component, &category, version, false));
    EXPECT_FALSE(Cloud()->ComponentBatchUploadByHttp(L"demo-project", body, response));
    EXPECT_TRUE(Cloud()->GetUnReleasedComponents(L"demo-project").empty());
    qunsetenv("ORNIS_HTTP_TIMEOUT_MS");
}

// The blocking requests keep their connection between requests. An edit that the cloud ran and then cut
// off without an answer, on such a connection, fails once and is not written again; the next request
// still gets its answer.
TEST_F(BlockingRequests, AnEditCutOffOnAKeptConnectionIsNotSentTwice)
{
    FakeComponent component;
    component.types.push_back(std::make_unique<FakeType>());
    FakeCategory category;
    int version = 0;
    // Opens the connection that the next request reuses. The fake's own version stays at 2 while
    // the cloud moves on, so the later edits carry an outdated version; the three of them are sent
    // with the force flag set.
    ASSERT_TRUE(Cloud()->SendModifyComponent(L"demo-project", &component, &category, version, true));
    // Kept aside because the failing call below overwrites version.
    const int first = version;
    cloudemu::Fault cut;
    cut.pathRegex = "/suite/1001/upgrade$";
    // The cloud carries out the edit and then closes the connection without answering. With times
    // set to 1 only this request is hit, and the following one is answered normally.
    cut.dropAfterRoute = true;
    cut.times = 1;
    Emu().AddFault(cut);
    // Leaves out the first edit, so the sizes below count only what is sent from here on.
    Emu().ClearJournal();
    EXPECT_FALSE(Cloud()->SendModifyComponent(L"demo-project", &component, &category, version, true));
    // A silent repeat after the lost connection would show here as a second entry.
    ASSERT_EQ(Emu().Journal().size(), 1u) << "sent once";

    // The cloud made one version of it: the next edit makes the one after.
    EXPECT_TRUE(Cloud()->SendModifyComponent(L"demo-project", &component, &category, version, true));
    // If the first edit gave version 3, the cut-off one made 4 and this one makes 5, which is
    // first + 2. Had the lost edit been sent twice, the result would be 6.
    EXPECT_EQ(version, first + 2);
    EXPECT_EQ(Emu().Journal().size(), 2u);
}
