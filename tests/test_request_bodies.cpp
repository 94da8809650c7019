// Request URLs and bodies, without any network.
#include "ComponentSvcs/framework/EditRequestBodies.h"
#include "ComponentSvcs/framework/JsonBodyWriter.h"
#include "ComponentSvcs/framework/RequestUrl.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace ornisdax;

namespace
{
// A parse error fails the test with the offending text but does not stop it: the caller goes on
// with an empty object, which is also what a text holding an array gives.
QJsonObject Parse(const char* json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return document.object();
}

// Fills only the names and units. The three type fields stay unset, which the null values expected
// in ModifyComponentBodyFieldByField rest on.
std::shared_ptr<IParameterDefinition> Definition(const wchar_t* name, const wchar_t* code)
{
    auto d = std::make_shared<IParameterDefinition>();
    d->name = name;
    d->code = code;
    d->unit = L"mm";
    d->unitCode = L"MM";
    return d;
}

// A component with one typed definition, one untyped, a null family type, a parameter without definition.
IEditingProjectComponent SampleEdit()
{
    IEditingProjectComponent c;
    c.id = L"1001";
    c.name = L"水泵";
    c.categoryCode = L"PUMP";
    c.version = 3;
    auto width = Definition(L"Width", L"W");
    width->parameterType = L"Double";
    width->valueType = L"Number";
    width->parameterDisplayType = L"Length";
    width->values = {{L"a", L"A"}};
    auto untyped = Definition(L"Note", L"N");
    untyped->unit.clear();
    // Width goes in before Note, yet the expected body lists Note first, and the null entry leaves
    // no element there.
    c.parameterDefinitions = {{L"Width", width}, {L"Note", untyped}, {L"Null", nullptr}};
    auto type = std::make_shared<ISpecification>();
    type->name = L"DN100";
    auto p1 = std::make_shared<IParameter>();
    p1->SetValue(L"600");
    p1->definition = width;
    auto p2 = std::make_shared<IParameter>();
    p2->SetValue(L"free");
    // Width takes its name, code and units in the body from the shared definition; Loose has none
    // and is written as a bare value; Gone is left out.
    type->parameters = {{L"Width", p1}, {L"Loose", p2}, {L"Gone", nullptr}};
    c.familyTypes = {{L"a", type}, {L"b", nullptr}};
    auto legend = std::make_shared<ILegend>();
    // Past 2^53, so a double cannot hold it: it would round to 1234567890123456768.
    legend->id = 1234567890123456789LL;
    auto legend2 = std::make_shared<ILegend>();
    legend2->id = 42;
    // The null elevation adds no id, so the body's placeholderIds come out as the plan's and then
    // the profile's: 1234567890123456789, 42.
    c.placeholders = {
        {PlaceholderPlan, legend}, {PlaceholderElevation, nullptr}, {PlaceholderProfile, legend2}};
    return c;
}
} // namespace

// One pass matters because an encoded argument brings percent signs of its own: replacing marker
// after marker could take the %20 of an encoded space for a marker.
TEST(UrlTemplate, FillsAllMarkersInOnePassAndEncodesArguments)
{
    struct Case
    {
        QString pattern;
        std::vector<UrlArg> args;
        QString expected;
    };
    // Raw keeps the slashes of a base address, while Encoded turns a slash into %2F and 泵 into its
    // UTF-8 bytes, %E6%B3%B5. An argument of %3 becomes %253 and is not filled with the 7 meant
    // for the third marker. An empty argument leaves its place empty, giving b/p//.
    const std::vector<Case> cases = {
        {"%1/p/%2/s/%3",
         {UrlArg::Raw("http://h:1"), UrlArg::Encoded(QStringLiteral("9007199254740993")), UrlArg::Number(-1)},
         "http://h:1/p/9007199254740993/s/-1"},
        {"%1/p/%2/s/%3",
         {UrlArg::Raw("b"), UrlArg::Encoded(QStringLiteral("%3")), UrlArg::Number(7)},
         "b/p/%253/s/7"},
        {"%1/x?name=%2",
         {UrlArg::Raw("b"), UrlArg::Encoded(QStringLiteral("a b&c=d/#?"))},
         "b/x?name=a%20b%26c%3Dd%2F%23%3F"},
        {"%1/x?name=%2", {UrlArg::Raw("b"), UrlArg::Encoded(QStringLiteral("泵"))}, "b/x?name=%E6%B3%B5"},
        {"%1/p//%2", {UrlArg::Raw("b"), UrlArg::Encoded(QString())}, "b/p//"},
    };
    for (const auto& c : cases)
    {
        QString got;
        // A braced list has a fixed length, so each number of arguments needs its own call. A case
        // must have two or three; fewer would read past its vector.
        switch (c.args.size())
        {
        case 2:
            got = FillUrlTemplate(c.pattern, {c.args[0], c.args[1]});
            break;
        default:
            got = FillUrlTemplate(c.pattern, {c.args[0], c.args[1], c.args[2]});
        }
        EXPECT_EQ(got.toStdString(), c.expected.toStdString());
    }
}

TEST(JsonBodyWriter, MatchesQtLayoutAndKeepsSixtyFourBitIntegers)
{
    const QJsonObject body =
        Parse(R"({"b":[1,{"k":true,"e":{},"a":[]}],"a":"x\"\n中\u0001","n":null,"d":1.5,"v":3})");
    EXPECT_EQ(WriteJsonBody(body), QJsonDocument(body).toJson());

    QJsonObject withIds{{"placeholderIds", JsonInt64Array({1234567890123456789LL, -5, 0})}};
    const QByteArray written = WriteJsonBody(withIds);
    EXPECT_TRUE(written.contains("1234567890123456789")) << written.constData();
    EXPECT_TRUE(written.contains("-5"));
    // Qt's own writer is what this replaces: it changes the id.
    EXPECT_FALSE(QJsonDocument(withIds).toJson().contains("1234567890123456789"));
}

// A body written member by member is the body Qt writes of the same object (empty and nested containers,
// every kind of value, values handed over as Qt's), and its integers stay exact.
TEST(JsonBodyWriter, MemberByMemberGivesTheSameBody)
{
    // Qt keeps an object's keys sorted, so the calls below give them in that same order to match
    // byte for byte.
    const QJsonObject expected = Parse(R"({"a":[],"b":{},"c":[{"k":"v","n":-7},[true,false],{"e":[]}],)"
                                       R"("d":"x\"\n中","f":{"g":{"h":[1.5,null]}}})");
    JsonBodyText body;
    body.BeginObject();
    body.Key("a");
    body.BeginArray();
    body.EndArray();
    body.Key("b");
    body.BeginObject();
    body.EndObject();
    body.Key("c");
    body.BeginArray();
    body.BeginObject();
    body.Key("k");
    body.Text(QStringLiteral("v"));
    body.Key("n");
    body.Integer(-7);
    body.EndObject();
    body.BeginArray();
    body.Bool(true);
    body.Bool(false);
    body.EndArray();
    body.Value(Parse(R"({"e":[]})"));
    body.EndArray();
    body.Key("d");
    body.Text(QString::fromUtf8("x\"\n中"));
    body.Key("f");
    body.Value(Parse(R"({"g":{"h":[1.5,null]}})"));
    body.EndObject();
    EXPECT_EQ(body.Finish(), QJsonDocument(expected).toJson());

    JsonBodyText id;
    id.BeginObject();
    id.Key("id");
    // 2^53 + 1 is the first whole number a double cannot hold; it would come out as
    // 9007199254740992.
    id.Integer(9007199254740993LL);
    id.EndObject();
    EXPECT_EQ(id.Finish(), QByteArray("{\n    \"id\": 9007199254740993\n}\n"));
}

TEST(JsonBodyWriter, EscapesTextsAsQtDoes)
{
    const struct
    {
        const char* name;
        QString text;
        QByteArray written;
    } cases[] = {
        {"lone high surrogate", QString(QChar(0xd800)), R"("\ud800")"},
        {"lone low surrogate", QString(QChar(0xdc01)), R"("\udc01")"},
        {"high surrogate before a letter", QString(QChar(0xd83d)) + QLatin1Char('a'), R"("\ud83da")"},
        {"reversed pair", QString(QChar(0xde00)) + QChar(0xd83d), R"("\ude00\ud83d")"},
        {"pair", QString::fromUtf8("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\""},
        {"two-byte and three-byte", QString::fromUtf8("\xc3\xa9\xe4\xb8\xad"), "\"\xc3\xa9\xe4\xb8\xad\""},
        {"controls", QString::fromLatin1("\x01\x1f\x7f\t"), "\"\\u0001\\u001f\x7f\\t\""},
    };
    for (const auto& c : cases)
    {
        const QJsonObject body{{QStringLiteral("k"), c.text}};
        const QByteArray expected = "{\n    \"k\": " + c.written + "\n}\n";
        EXPECT_EQ(WriteJsonBody(body), expected) << c.name;
        EXPECT_EQ(WriteJsonBody(body), QJsonDocument(body).toJson()) << c.name;
    }
}

TEST(EditBodies, AddAndReplace)
{
    // No ids still give an empty suites array, an empty project id stays as an empty text, and ids
    // are written as texts, not numbers.
    EXPECT_EQ(BuildAddFromPublicBody(L"p1", {}), Parse(R"({"projectId":"p1","suites":[]})"));
    EXPECT_EQ(BuildAddFromPublicBody(L"p1", {L"7", L"8"}), Parse(R"({"projectId":"p1","suites":["7","8"]})"));
    EXPECT_EQ(BuildReplaceWithPublicBody(L"", L"9"), Parse(R"({"projectId":"","suite":"9"})"));
}

TEST(EditBodies, ModifyComponentBodyFieldByField)
{
    // Object keys compare in any order but array elements by position, so the order of
    // definitions, parameters and ids is checked too. An unset type is null, whereas an empty
    // formula, group or id is an empty text. The component's own id, 1001, is not in the body.
    const QJsonObject expected = Parse(R"({
        "force": false, "categoryCode": "PUMP", "name": "水泵", "fileSuffix": ".kub", "version": 3,
        "softwareVersion": "1.2.3",
        "familyTypes": [{"name": "DN100", "parameterValues": [
            {"value": "free"},
            {"value": "600", "name": "Width", "parameterCode": "W", "unit": "mm", "unitCode": "MM"}]}],
        "parameterDefinitions": [
            {"code": "N", "formula": "", "groupName": "", "id": "", "isDriveParameter": false, "isEssential": false,
             "isGeometry": false, "isInstance": false, "isOutputParameter": false, "isStandard": false, "name": "Note",
             "parameterDisplayType": null, "parameterType": null, "unit": "", "unitCode": "MM", "valueType": null,
             "values": {}},
            {"code": "W", "formula": "", "groupName": "", "id": "", "isDriveParameter": false, "isEssential": false,
             "isGeometry": false, "isInstance": false, "isOutputParameter": false, "isStandard": false, "name": "Width",
             "parameterDisplayType": "Length", "parameterType": "Double", "unit": "mm", "unitCode": "MM",
             "valueType": "Number", "values": {"a": "A"}}],
        "placeholderIds": [1234567890123456789, 42]})");
    const IEditingProjectComponent component = SampleEdit();
    const QJsonObject body = BuildModifyComponentBody(component, false, L"1.2.3");
    EXPECT_EQ(body, expected) << WriteJsonBody(body).constData();
    // What goes on the wire parses back to the same document, the 64-bit id included.
    const QJsonObject reparsed = QJsonDocument::fromJson(WriteJsonBody(body)).object();
    EXPECT_EQ(reparsed.value("placeholderIds").toArray().at(0).toVariant().toLongLong(),
              1234567890123456789LL);

    QJsonObject forced = BuildModifyComponentBody(component, true, L"1.2.3");
    EXPECT_EQ(forced.value("force"), QJsonValue(true));
    // With the flag set back the two bodies are equal, so force changes no other member.
    forced.insert("force", false);
    EXPECT_EQ(forced, body);

    IEditingProjectComponent empty;
    const QJsonObject emptyBody = BuildModifyComponentBody(empty, false, L"0.0");
    EXPECT_EQ(emptyBody.value("familyTypes").toArray().size(), 0);
    // A missing key would give an undefined value, which differs from an empty array, so the key
    // has to be there even without placeholders.
    EXPECT_EQ(emptyBody.value("placeholderIds"), QJsonValue(QJsonArray()));
}
