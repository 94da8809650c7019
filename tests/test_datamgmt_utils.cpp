// Pure helpers of the base-algorithm, category and data-management libraries.
#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/category/OrnisCategoryData.h"
#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/category/ParameterVocabulary.h"
#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/servicekit/PropertyService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <map>
#include <string>
#include <vector>

namespace
{
using ornis::BaseCommonUtils;

// Turns wide text into UTF-8 by way of QString, because SCOPED_TRACE and the failure messages
// write to narrow streams that have no output operator for std::wstring.
std::string N(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

// Pins the rule that n separators give n + 1 pieces: ";;" gives three empty ones, and empty text
// gives one empty piece instead of none. Pieces keep their spaces, so trimming is left to the
// caller.
TEST(BaseCommonUtils, SplitKeepsEveryPieceInOrder)
{
    struct Case
    {
        std::wstring text;
        wchar_t separator;
        std::vector<std::wstring> pieces;
    } cases[] = {
        {L"a=1;b=2", L';', {L"a=1", L"b=2"}},
        {L"a=1;", L';', {L"a=1", L""}},
        {L";;", L';', {L"", L"", L""}},
        {L"", L';', {L""}},
        {L"c=", L'=', {L"c", L""}},
        {L"=5", L'=', {L"", L"5"}},
        {L"a=1b=2", L'=', {L"a", L"1b", L"2"}},
        {L" x ; y ", L';', {L" x ", L" y "}},
        {L"2.1.3.45", L'.', {L"2", L"1", L"3", L"45"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(N(c.text));
        // The vector starts with an old entry so that a split which appends without clearing its
        // output fails every case.
        std::vector<std::wstring> pieces = {L"left over"};
        BaseCommonUtils::split(c.text, c.separator, pieces);
        EXPECT_EQ(pieces, c.pieces);
    }
}

// An item counts only if it has one '=', a key before it and a finite number after it; a bad item
// is dropped without spoiling its neighbours. So "a=1b=2" splits into a, 1b and 2 and gives
// nothing, while "=5;c=;d=x;e=1e3" keeps only e = 1000.
TEST(BaseCommonUtils, FamilyParamMapReadsNumbersAndSkipsMalformedItems)
{
    // Spaces around the number are ignored but the key is taken as written, hence "Len " with its
    // trailing blank. For a repeated key the first value wins: "a=1;a=2" gives 1.
    struct Case
    {
        std::wstring text;
        std::map<std::wstring, double> values;
    } cases[] = {
        {L"Width=600;Height=300", {{L"Width", 600}, {L"Height", 300}}},
        {L"a=1;b=2;", {{L"a", 1}, {L"b", 2}}},
        {L"a=1b=2", {}},
        {L"=5;c=;d=x;e=1e3", {{L"e", 1000}}},
        {L"Len = 2.5 ;x=-0.0000005", {{L"Len ", 2.5}, {L"x", -0.0000005}}},
        {L"a=1;a=2", {{L"a", 1}}},
        {L"n=nan;i=inf", {}},
        {L"", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(N(c.text));
        // The maps are compared with exact double equality, so parsing has to give the very value
        // the compiler gives for the same literal, small ones such as -0.0000005 included.
        EXPECT_EQ(BaseCommonUtils::GetFamilyParamMap(c.text), c.values);
    }
}

TEST(BaseCommonUtils, CloudIdsAndPrintableTexts)
{
    // A valid id is a positive decimal that fits a signed 64-bit integer, in ASCII digits without
    // sign, blank or leading zero. 9223372036854775807 is the largest; 18446744073709551617 is
    // 2^64 + 1, which would pass as 1 if the arithmetic wrapped. The full-width digits guard
    // against a check that accepts every Unicode digit.
    const std::pair<std::wstring, bool> ids[] = {
        {L"1", true},
        {L"1001", true},
        {L"9223372036854775807", true},
        {L"9223372036854775808", false},
        {L"18446744073709551617", false},
        {L"0", false},
        {L"007", false},
        {L"-5", false},
        {L" 12", false},
        {L"12a", false},
        {L"", false},
        {L"../../x", false},
        {L"１２", false},
    };
    for (const auto& [id, valid] : ids)
        EXPECT_EQ(BaseCommonUtils::IsCloudId(id), valid) << N(id);
    // The length 6 is given because the text holds a NUL, at which the plain literal constructor
    // would stop after "a". Each control character, 0x7f among them, comes out as a backslash, u
    // and four hex digits.
    EXPECT_EQ(BaseCommonUtils::PrintableText(std::wstring(L"a\0b\nc\x7f", 6)), L"a\\u0000b\\u000ac\\u007f");
    // Text over 200 characters is cut to its first 200 and marked with three dots, so the result
    // can be 203 long.
    EXPECT_EQ(BaseCommonUtils::PrintableText(std::wstring(201, L'x')), std::wstring(200, L'x') + L"...");
    EXPECT_EQ(BaseCommonUtils::PrintableText(L"水泵"), L"水泵");
}

TEST(BaseCommonUtils, PathComponentsThatCouldLeaveAFolderAreNotPlain)
{
    // Separators of both platforms, a drive colon, control characters and ".." anywhere in the
    // name are refused, whichever system runs the test. The near misses matter as much: CONSOLE,
    // COM0, COM10 and a bare LPT are ordinary names, while "con .kub" is refused because the blank
    // before the dot doesn't hide the device name.
    struct Case
    {
        std::wstring name;
        bool plain;
    } cases[] = {
        {L"水泵平面图例", true},
        {L"Plan A.v2", true},
        {L"", false},
        {L".", true},
        {L"..", false},
        {L"a..b", false},
        {L"a/b", false},
        {L"a\\b", false},
        {L"/abs", false},
        {L"C:x", false},
        {L"tab\there", false},
        {L"new\nline", false},
        {std::wstring(L"Pu\0mp", 5), false},
        // Names Windows keeps for devices, whatever follows a dot and in any letter case.
        {L"CON.kub", false},
        {L"aux.txt.kub", false},
        {L"nul", false},
        {L"Prn", false},
        {L"COM1.png", false},
        {L"lpt9", false},
        {L"con .kub", false},
        {L"CONSOLE.kub", true},
        {L"COM0.kub", true},
        {L"COM10", true},
        {L"xCON.kub", true},
        {L"LPT", true},
        // At most 255 bytes in UTF-8: 85 CJK characters are 255, 86 are 258.
        {std::wstring(255, L'a'), true},
        {std::wstring(256, L'a'), false},
        {std::wstring(85, L'泵'), true},
        {std::wstring(86, L'泵'), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(N(c.name));
        EXPECT_EQ(BaseCommonUtils::IsPlainPathComponent(c.name), c.plain);
    }
    // Either slash separates components, and each component must be plain. An empty component
    // fails too, which rules out a leading separator, a doubled one and the empty path.
    struct PathCase
    {
        std::wstring path;
        bool plain;
    } paths[] = {{L"Pump\\plan.png", true},
                 {L"Pump/plan.png", true},
                 {L"Pump\\..\\x.png", false},
                 {L"\\root.png", false},
                 {L"Pump\\\\x.png", false},
                 {L"x.png", true},
                 {L"", false}};
    for (const auto& c : paths)
    {
        SCOPED_TRACE(N(c.path));
        EXPECT_EQ(BaseCommonUtils::IsPlainRelativePath(c.path), c.plain);
    }
}

TEST(ParameterVocabulary, CodesGiveTheirNamesAndUnknownCodesNone)
{
    // The position in this list is the code. The empty string at 18 marks a code without a name,
    // so it has to be answered as unknown though it lies inside the range.
    const std::vector<std::wstring> display = {
        L"Invalid", L"FollowUnitType", L"NoDisplay", L"Custom",   L"Length",    L"Area",
        L"Volume",  L"Angle",          L"Slope",     L"Number",   L"Text",      L"Geometry",
        L"Density", L"YesOrNo",        L"Float",     L"Material", L"ValueList", L"StandardCodeReference",
        L"",        L"Count"};
    // Runs one step past both ends, -1 and 20, to catch an index that is used before it is
    // checked.
    for (int code = -1; code <= 20; ++code)
    {
        SCOPED_TRACE(code);
        std::wstring name = L"unchanged";
        // The range tests come first so that display[code] isn't evaluated for -1 or 20.
        const bool known = code >= 0 && code < 20 && !display[code].empty();
        EXPECT_EQ(ornis::ParameterDisplayTypeName(code, name), known);
        // An unknown code must leave the caller's string as it was, which is why name starts with
        // a marker text.
        EXPECT_EQ(name, known ? display[code] : L"unchanged");
    }
    const std::vector<std::wstring> storage = {
        L"Invalid",  L"None",        L"Custom",    L"Bool",           L"Int",   L"Double",
        L"String",   L"Coordinates", L"ElementId", L"BuildingStorey", L"Color", L"StandardCodeReference",
        L"Geometry", L"Guid",        L"Count"};
    for (int code = -1; code <= 15; ++code)
    {
        SCOPED_TRACE(code);
        std::wstring name = L"unchanged";
        const bool known = code >= 0 && code < 15;
        EXPECT_EQ(ornis::ParameterStorageTypeName(code, name), known);
        EXPECT_EQ(name, known ? storage[code] : L"unchanged");
    }
}

// Both readers get the same text: the array reader keeps order and duplicates, the map reader
// holds one entry for each name. Text that isn't JSON gives an empty result, not an error.
TEST(GeometryDefinition, TheThreeFormsGiveDefinitionsByName)
{
    struct Case
    {
        const char* what;
        std::wstring text;
        // In the form keyed by name, the key supplies a missing "name", and members that aren't
        // objects, like "x":1, are skipped. Height comes before Width because QJsonObject walks
        // its keys in sorted order; the array forms keep the order of the text and drop entries
        // without a name.
        std::vector<std::wstring> order; // GetGeometryParamDefinition
    } cases[] = {
        {"keyed by name",
         LR"({"Width":{"parameterType":"Double"},"Height":{"name":"Height","unit":"mm"},"x":1})",
         {L"Height", L"Width"}},
        {"array",
         LR"([{"name":"Width"},{"name":"Depth"},{"unit":"no name"},{"name":"Width","unit":"second"}])",
         {L"Width", L"Depth", L"Width"}},
        {"parameters member", LR"({"parameters":[{"name":"B"},{"name":"A"}]})", {L"B", L"A"}},
        {"parameterDefinitions member", LR"({"parameterDefinitions":[{"name":"Z"}]})", {L"Z"}},
        {"not JSON", L"Width=3", {}},
        {"empty", L"", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const QJsonArray array = ComponentCommonUtils::GetGeometryParamDefinition(c.text);
        std::vector<std::wstring> order;
        for (const auto& value : array)
            order.push_back(value.toObject().value(QStringLiteral("name")).toString().toStdWString());
        EXPECT_EQ(order, c.order);
        const auto byName = ComponentCommonUtils::ParseComponentGeometryDefinition(c.text);
        for (const auto& name : c.order)
            EXPECT_EQ(byName.count(name), 1u);
    }
    // When a name is repeated the map keeps the first definition, so the unit is "first" and not
    // "second".
    const auto byName = ComponentCommonUtils::ParseComponentGeometryDefinition(
        LR"([{"name":"Width","unit":"first"},{"name":"Width","unit":"second"}])");
    EXPECT_EQ(byName.at(L"Width").value(QStringLiteral("unit")).toString(), QStringLiteral("first"));
    const auto keyed = ComponentCommonUtils::ParseComponentGeometryDefinition(LR"({"Width":{"unit":"mm"}})");
    EXPECT_EQ(keyed.at(L"Width").value(QStringLiteral("unit")).toString(), QStringLiteral("mm"));
}

TEST(ComponentCommonUtils, ValuesAreEditableUnlessReadOnlyOrOutput)
{
    // Runs with both values of the geometry flag because it must not change the answer; only the
    // read-only and output flags do.
    for (const bool geometry : {false, true})
    {
        EXPECT_TRUE(ComponentCommonUtils::IsValueEditable(geometry, false, false));
        EXPECT_FALSE(ComponentCommonUtils::IsValueEditable(geometry, true, false));
        EXPECT_FALSE(ComponentCommonUtils::IsValueEditable(geometry, false, true));
    }
}

TEST(ComponentCommonUtils, CategoryPropertiesBecomeParameterDefinitions)
{
    const QJsonArray definitions = ComponentCommonUtils::GetCategoryProperty(L"B01");
    // Indexed by code so the checks don't depend on the order of the array. Note that operator[]
    // adds an empty object for an absent code, and the key loop further down would then report its
    // missing keys.
    std::map<QString, QJsonObject> byCode;
    for (const auto& value : definitions)
        byCode[value.toObject().value(QStringLiteral("code")).toString()] = value.toObject();
    ASSERT_EQ(byCode.count(QStringLiteral("dn")), 1u);
    const QJsonObject dn = byCode[QStringLiteral("dn")];
    EXPECT_EQ(dn.value(QStringLiteral("id")).toString(), QStringLiteral("param-dn"));
    // The catalogue's numeric display and storage codes arrive here as vocabulary names, as in
    // display code 16 for ValueList and storage code 4 for Int. The value list becomes an object
    // from name to value, with the value as text: DN100 gives "100".
    EXPECT_EQ(dn.value(QStringLiteral("parameterDisplayType")).toString(), QStringLiteral("ValueList"));
    EXPECT_EQ(dn.value(QStringLiteral("parameterType")).toString(), QStringLiteral("Int"));
    EXPECT_EQ(dn.value(QStringLiteral("valueType")).toString(), QStringLiteral("Enum"));
    EXPECT_EQ(dn.value(QStringLiteral("values")).toObject().value(QStringLiteral("DN100")).toString(),
              QStringLiteral("100"));
    EXPECT_TRUE(dn.value(QStringLiteral("isStandard")).toBool());
    const QJsonObject speed = byCode[QStringLiteral("speed")];
    EXPECT_TRUE(speed.value(QStringLiteral("isOutputParameter")).toBool());
    EXPECT_EQ(speed.value(QStringLiteral("valueType")).toString(), QStringLiteral("Number"));
    EXPECT_TRUE(byCode[QStringLiteral("installHeight")].value(QStringLiteral("isInstance")).toBool());
    EXPECT_EQ(byCode[QStringLiteral("material")].value(QStringLiteral("parameterDisplayType")).toString(),
              QStringLiteral("Material"));
    // These keys must be present in every definition, even where the value is empty or false.
    for (const auto& entry : byCode)
    {
        for (const char* key :
             {"formula", "groupName", "name", "unit", "unitCode", "isGeometry", "isBuildIn"})
            EXPECT_TRUE(entry.second.contains(QLatin1String(key))) << key;
    }
    EXPECT_TRUE(ComponentCommonUtils::GetCategoryProperty(L"NO-SUCH").isEmpty());
}

TEST(CategoryCatalogue, InvalidCategoriesAreLeftOutAndTheRestIsKept)
{
    // In the raw literal each doubled backslash is a JSON escape for one, so the first folder
    // reads \Ok\Sub. A category is refused for a repeated or empty code, a table name that isn't a
    // plain component, or a legend folder that climbs upwards or lacks its leading separator.
    // Having no legend folder at all is allowed, as NOFOLDER shows.
    const QByteArray json = R"({"categories":[
        {"code":"OK","tableName":"Ok","legendFolder":"\\Ok\\Sub","properties":[
            {"id":"p1","code":"c1","displayType":16,"storageType":4,
             "valueList":[{"name":"Small","value":1,"text":"小"},{"name":"Large","value":2}]},
            {"code":"onlyCode"},{"name":"no id"},{"id":"p1","code":"repeated"}]},
        {"code":"OK","tableName":"Again"},
        {"code":"","tableName":"NoCode"},
        {"code":"UP","tableName":"..\\x"},
        {"code":"SEP","tableName":"a/b"},
        {"code":"LEG","tableName":"Leg","legendFolder":"\\..\\..\\etc"},
        {"code":"REL","tableName":"Rel","legendFolder":"NoLeadingSeparator"},
        {"code":"NOFOLDER","tableName":"NoFolder"}]})";
    std::vector<ornis::OrnisCategoryInfoData> categories;
    std::wstring error;
    std::vector<std::wstring> warnings;
    ASSERT_TRUE(ornis::ParseCategoryCatalogue(json, categories, error, &warnings));
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[0].code, L"OK");
    EXPECT_EQ(categories[1].code, L"NOFOLDER");
    EXPECT_EQ(warnings.size(), 7u);

    const ornis::OrnisCategoryInfo info(categories[0]);
    const auto& properties = info.GetProperties();
    // Of four properties two remain: one without an id is filed under its code, one with neither
    // is dropped, and the second "p1" loses to the first.
    ASSERT_EQ(properties.size(), 2u);
    const auto* p1 = properties.at(L"p1");
    EXPECT_EQ(p1->GetCode(), L"c1");
    EXPECT_EQ(p1->GetDisplayType(), 16);
    EXPECT_EQ(p1->GetValueListItems(), (std::map<std::wstring, int>{{L"Large", 2}, {L"Small", 1}}));
    // The texts run from value to label. "Large" has no text of its own, so its name stands in.
    EXPECT_EQ(p1->GetValueListTexts(), (std::map<int, std::wstring>{{1, L"小"}, {2, L"Large"}}));
    EXPECT_EQ(properties.at(L"onlyCode")->GetCode(), L"onlyCode");
    auto copy = info.Clone();
    EXPECT_EQ(copy->GetProperties().size(), 2u);
    // A clone must own its properties. With shared pointers, destroying one of the two would leave
    // the other dangling.
    EXPECT_NE(copy->GetProperties().at(L"p1"), p1);

    // Three failures of the whole document: no JSON, a root that isn't an object, and "categories"
    // that isn't an array. Unlike a single bad category, these make the parse return false with an
    // error text.
    for (const QByteArray& bad :
         {QByteArray("not json"), QByteArray("[]"), QByteArray(R"({"categories":{}})")})
    {
        EXPECT_FALSE(ornis::ParseCategoryCatalogue(bad, categories, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(CategoryCatalogue, TheShippedCatalogueAnswersByCodeAndTableName)
{
    ornis::IOrnisCategoryInfoUtils* pUtils = ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils();
    ASSERT_NE(pUtils, nullptr);
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
    ASSERT_TRUE(pUtils->GetCategoryInfo(L"B01", category));
    EXPECT_EQ(category->GetTableName(), L"Pump");
    EXPECT_EQ(category->GetLegendFolder(), L"\\Pump");
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> byTable;
    ASSERT_TRUE(pUtils->GetCategoryInfoByTableName(L"Valve", byTable));
    EXPECT_EQ(byTable->GetCode(), L"C02");
    // Reuses the pointer that still holds B01, to show that a failed lookup empties it and can't
    // leave the earlier category behind.
    EXPECT_FALSE(pUtils->GetCategoryInfo(L"NO-SUCH", category));
    EXPECT_FALSE(category);

    // Compares addresses: the property service hands out the very object the catalogue holds, not
    // a copy.
    EXPECT_EQ(ornisdax::PropertyService::Get()->GetEndOrnisCategoryByCode(L"C02"),
              pUtils->FindCategory(L"C02"));
    EXPECT_EQ(ornisdax::PropertyService::Get()->GetEndOrnisCategoryByCode(L"NO-SUCH"), nullptr);
}

TEST(CategoryCatalogue, AFailedReloadKeepsTheCurrentCatalogueAndPointersStayValid)
{
    auto& handler = ornis::OrnisCategoryInfoUtilsHandler::Get();
    const ornis::IOrnisCategoryInfo* before = handler.GetUtils()->FindCategory(L"B01");
    ASSERT_NE(before, nullptr);
    std::wstring error;
    EXPECT_FALSE(handler.LoadCatalogue(L"/no/such/catalogue.json", &error));
    EXPECT_FALSE(error.empty());
    // The same address, not just an equal category, proves that the failed load left the catalogue
    // untouched.
    EXPECT_EQ(handler.GetUtils()->FindCategory(L"B01"), before);

    const QString other =
        ornistest::MakeTempFolder(QStringLiteral("catalogue")) + QStringLiteral("/categories.json");
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"categories":[{"code":"ONLY","tableName":"Only"}]})");
    // Closing flushes the buffered text to disk; the handler opens the file by path and could
    // otherwise read it incomplete.
    file.close();
    ASSERT_TRUE(handler.LoadCatalogue(other.toStdWString(), &error));
    EXPECT_EQ(handler.GetUtils()->FindCategory(L"B01"), nullptr);
    EXPECT_EQ(before->GetTableName(), L"Pump"); // an earlier description stays readable
    // The handler is one object for the whole process, so the shipped catalogue is put back for
    // whatever runs after this.
    ASSERT_TRUE(
        handler.LoadCatalogue(ornis::OrnisCategoryInfoUtilsHandler::DefaultCatalogueFilePath(), &error));
    EXPECT_NE(handler.GetUtils()->FindCategory(L"B01"), nullptr);
}
} // namespace

TEST(CategoryCatalogue, ThreadsAskingForItFirstAllGetIt)
{
    // Each test runs in a process of its own, so here the catalogue is asked for the first time, by all at
    // once: a thread that came second once found it marked as read but not there yet.
    constexpr int kThreads = 8;
    // A starting gate: each thread adds itself and spins until all eight have arrived, so their
    // first calls to the handler overlap as closely as possible. Without it the first thread could
    // finish loading before the last one starts.
    std::atomic<int> ready{0};
    // Threads only count their failures here, and the main thread checks the total after joining
    // them. The joins also keep the counters, captured by reference, alive for as long as they are
    // used.
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&]()
            {
                ++ready;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                const auto* utils = ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils();
                if (!utils || !utils->FindCategory(L"B01"))
                    ++missing;
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(missing.load(), 0);
}
