// The emulator's JSON text: compact, members sorted by name, non-ASCII characters unescaped, and the record
// routes' answers exactly these bytes.
#include "cloud/CloudEmulator.h"
#include "cloud/EmulatorJson.h"
#include "support/TestSupport.h"

#include <httplib.h>
#include <json/json.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace ornisdax::cloudemu;

namespace
{

// Starts from an object value, not a null one, so an empty list gives {} and not null. A name
// given twice keeps its last value.
Json::Value Object(std::initializer_list<std::pair<std::string, Json::Value>> members)
{
    Json::Value out(Json::objectValue);
    for (const auto& member : members)
        out[member.first] = member.second;
    return out;
}

// Keeps the order of the items. Starting from an array value makes Array({}) come out as [] and
// not as null.
Json::Value Array(std::initializer_list<Json::Value> items)
{
    Json::Value out(Json::arrayValue);
    for (const auto& item : items)
        out.append(item);
    return out;
}

} // namespace

// Calls WriteJson directly, without a server, so a failure here points at the writer and not at a
// route.
TEST(EmulatorJsonTest, WrittenCompactWithMembersSortedAndTextUnescaped)
{
    struct Case
    {
        const char* name;
        Json::Value value;
        std::string expected;
    };
    // Doubles are written with up to 17 significant digits, so 0.1 shows its stored value, and 1.0
    // keeps its fraction to stay a double. A slash and 0x7f are not escaped; the 0x7f stands in an
    // ordinary literal, as a raw one would keep the backslash. The NUL case passes its length, 3,
    // or the text would end after "a". Names sort by their bytes: B (0x42) comes before a (0x61),
    // a" (0x22 second) before ab (0x62 second), and 流 last, as its UTF-8 starts with 0xE6.
    const std::vector<Case> cases = {
        {"null", Json::Value(), "null"},
        {"booleans", Array({true, false}), "[true,false]"},
        {"64-bit extremes",
         Array({Json::Int64(std::numeric_limits<std::int64_t>::min()),
                Json::UInt64(std::numeric_limits<std::uint64_t>::max())}),
         "[-9223372036854775808,18446744073709551615]"},
        {"doubles", Array({0.5, 1.0, 0.1, 1e300}), "[0.5,1.0,0.10000000000000001,1.0000000000000001e+300]"},
        {"escapes", Json::Value("\"\\/\b\f\n\r\t\x01\x1f\x7f"),
         R"("\"\\/\b\f\n\r\t\u0001\u001f)"
         "\x7f\""},
        {"embedded NUL", Json::Value(std::string("a\0b", 3)), R"("a\u0000b")"},
        {"non-ASCII unescaped", Json::Value("m³/h 流量"), "\"m³/h 流量\""},
        {"empty containers", Array({Json::Value(Json::arrayValue), Json::Value(Json::objectValue)}),
         "[[],{}]"},
        {"members sorted by bytes",
         Object({{"b", 1}, {"a", Json::Value()}, {"ab", "x"}, {"B", 2}, {"流", 3}, {"a\"", 4}}),
         R"({"B":2,"a":null,"a\"":4,"ab":"x","b":1,"流":3})"},
        {"nested", Object({{"list", Array({Object({{"k", Array({})}}), "v"})}}),
         R"({"list":[{"k":[]},"v"]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WriteJson(c.value), c.expected) << c.name;
}

TEST(EmulatorJsonTest, EnvelopeHoldsCodeDataAndMessageInNameOrder)
{
    // A null data value is still written as a member, so an error answer has the same three
    // members as a successful one.
    EXPECT_EQ(Envelope("not_found", "unknown \"x\"", Json::Value()),
              R"({"code":"not_found","data":null,"message":"unknown \"x\""})");
    EXPECT_EQ(Envelope("success", "ok", Object({{"名", "值"}})),
              R"({"code":"success","data":{"名":"值"},"message":"ok"})");
    // The third argument is JSON text that is already written. It goes in as it is, so [1,2]
    // arrives as an array and not as a quoted string.
    EXPECT_EQ(EnvelopeWithText("success", "ok", "[1,2]"),
              R"({"code":"success","data":[1,2],"message":"ok"})");
}

namespace
{
const char* const kToken = "json-token-5e2a";
// The project id "bytes" and the component id "c1" must match the ids in kSeed below.
const std::string kComponentRoute = "/structural/project/bytes/suite/c1";
const std::string kRecordsRoute = "/structural/project/bytes/suites/records";

// A name with every kind of escape, a value with a line break, one value with a stored definition and one
// without (its definition is made from the value), a 64-bit legend id.
const char* const kSeed = R"({
  "project": {"id": "bytes"},
  "legends": [{"id": 4611686018427387905, "name": "剖面", "placeholderType": 2, "thumbnail": "legends/x.png"}],
  "components": [{"id": "c1", "name": "Pump \"A\"\\b\t\u0001 泵", "categoryCode": "B01", "versions": [{
    "version": 1,
    "familyTypes": [{"name": "DN1", "uuid": "u-1", "parameterValues": [
      {"name": "流量", "parameterCode": "flow", "unit": "m³/h", "unitCode": "M3_PER_H", "value": "5\n5"},
      {"name": "own", "parameterCode": "x", "unit": "mm", "unitCode": "MM", "value": "1", "isValueSpecified": false}]}],
    "parameterDefinitions": [{"code": "flow", "name": "流量", "unit": "m³/h", "isEssential": true,
                              "values": {"b": "2", "a": "1"}}],
    "placeholderIds": [4611686018427387905]}]}]
})";

// The definition stored in kSeed, completed: members the seed leaves out come as empty strings or
// false. The unitCode stays empty although the parameter value carries M3_PER_H, so nothing is
// borrowed from the value when a definition is stored. The seed lists b before a in `values`; the
// answer sorts them.
const std::string kFlowDefinition =
    R"({"code":"flow","formula":"","groupName":"","id":"","isBuildIn":false,"isDriveParameter":false,)"
    R"("isEssential":true,"isFromFile":false,"isGeometry":false,"isInstance":false,"isOutputParameter":false,)"
    R"("isShared":false,"isStandard":false,"name":"流量","parameterDisplayType":"","parameterType":"",)"
    R"("unit":"m³/h","unitCode":"","valueType":"","values":{"a":"1","b":"2"}})";
// No definition with code x is stored, so code, name, unit and unitCode come from the parameter
// value itself and the rest is empty or false.
const std::string kOwnDefinition =
    R"({"code":"x","formula":"","groupName":"","id":"","isBuildIn":false,"isDriveParameter":false,)"
    R"("isEssential":false,"isFromFile":false,"isGeometry":false,"isInstance":false,"isOutputParameter":false,)"
    R"("isShared":false,"isStandard":false,"name":"own","parameterDisplayType":"","parameterType":"",)"
    R"("unit":"mm","unitCode":"MM","valueType":"","values":{}})";
// The seed does not say isValueSpecified for flow, which reads as true; for own it says false.
// This string is joined from the two above when the program starts, and globals of one source file
// are initialised from top to bottom, so the parts must stay above it.
const std::string kSpecification = R"({"name":"DN1","parameters":[{"definition":)" + kFlowDefinition +
                                   R"(,"isValueSpecified":true,"value":"5\n5"},{"definition":)" +
                                   kOwnDefinition +
                                   R"(,"isValueSpecified":false,"value":"1"}],"uuid":"u-1"})";
// The legend id is a string here but a number in kLegends. The seed's legend has placeholderType 2
// and fills profileLegend, while the other two legends stay empty.
const std::string kDetail =
    R"({"categoryCode":"B01","elevationLegend":{"id":"","path":""},"extraText":"","familyTypeNames":["DN1"],)"
    R"("files":{"256":[]},"id":"c1","name":"Pump \"A\"\\b\t\u0001 泵","planLegend":{"id":"","path":""},)"
    R"("profileLegend":{"id":"4611686018427387905","path":"legends/x.png"},"publicComponentId":"0",)"
    R"("status":"RELEASED","thumbnailPath":"","version":1})";
// The id is 2^62 + 1, which a double cannot hold: passing through one would turn the last digit 5
// into 4.
const std::string kLegends =
    R"([{"id":4611686018427387905,"name":"剖面","placeholderType":2,"thumbnail":"legends/x.png"}])";
// Joins the detail, the family types and the legends of the other routes, so the records route
// must give the same bytes for each part as the route that serves it alone.
const std::string kRecord = R"({"detail":)" + kDetail + R"(,"familyTypes":[)" + kSpecification +
                            R"(],"id":"c1","placeholders":)" + kLegends + R"(,"version":1})";

std::string Success(const std::string& data)
{
    return R"({"code":"success","data":)" + data + R"(,"message":"ok"})";
}

// Each test gets its own emulator, freshly seeded, so a version added by one test is not there in
// another.
class EmulatorRecordBytesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Options options;
        options.stateDir = ornistest::MakeTempFolder(QStringLiteral("emulator-json")).toStdString();
        options.tokens = {kToken};
        m_emu = std::make_unique<CloudEmulator>(options);
        std::string error;
        ASSERT_TRUE(m_emu->Start(&error)) << error;
        ASSERT_TRUE(m_emu->SeedProjectJson(kSeed, ".", &error)) << error;
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_emu->Port());
        // As a default header the token goes with each request of this client, the Put in the edit
        // test included.
        m_client->set_default_headers({{"Authorization", kToken}});
    }

    void TearDown() override { m_emu->Stop(); }

    // Both a failed connection and a status other than 200 give "no answer", which equals none of
    // the expected JSON texts, so the comparison fails and prints it.
    std::string Get(const std::string& target)
    {
        const auto result = m_client->Get(target);
        return result && result->status == 200 ? result->body : "no answer";
    }

    // A refusal that reaches the caller as JSON must have come with status 200: the error is then
    // in the envelope's `code` and not in the HTTP status.
    std::string Post(const std::string& target, const std::string& body)
    {
        const auto result = m_client->Post(target, body, "application/json");
        return result && result->status == 200 ? result->body : "no answer";
    }

    // Uses EXPECT and not ASSERT, because gtest's fatal checks can stand only in functions that
    // return void.
    Json::Value Parsed(const std::string& text)
    {
        Json::Value out;
        std::string error;
        EXPECT_TRUE(ParseJson(text, &out, &error)) << error;
        return out;
    }

    std::unique_ptr<CloudEmulator> m_emu;
    std::unique_ptr<httplib::Client> m_client;
};

} // namespace

TEST_F(EmulatorRecordBytesTest, RecordRoutesAnswerExactlyTheseBytes)
{
    struct Case
    {
        const char* name;
        std::string answer;
        std::string expected;
    };
    // The requests are sent while this list is built, from top to bottom, and compared afterwards.
    // Asking for c1 twice must give its record twice, with no merging of equal items. Version 2 is
    // refused because the seed has version 1 alone, and the refusal replaces the whole answer.
    const std::vector<Case> cases = {
        {"route 1", Get(kComponentRoute + "/family_types?version=1"), Success("[" + kSpecification + "]")},
        {"route 2", Get(kComponentRoute + "/1/family/info?name=DN1"), Success(kSpecification)},
        {"route 3", Get(kComponentRoute + "/1/info"), Success(kDetail)},
        {"route 4", Get(kComponentRoute + "/placeholder?version=1"), Success(kLegends)},
        {"route 22, a repeated item",
         Post(kRecordsRoute, R"({"suites": [{"id": "c1", "version": 1}, {"id": "c1", "version": 1}]})"),
         Success("[" + kRecord + "," + kRecord + "]")},
        {"route 22, empty", Post(kRecordsRoute, R"({"suites": []})"), Success("[]")},
        {"route 22, refused", Post(kRecordsRoute, R"({"suites": [{"id": "c1", "version": 2}]})"),
         R"({"code":"not_found","data":null,"message":"unknown component version"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.answer, c.expected) << c.name;
}

TEST_F(EmulatorRecordBytesTest, EachVersionKeepsItsOwnDefinitionsAcrossReadsAndEdits)
{
    // Read first, so that whatever the reads keep of version 1 exists before the edit.
    ASSERT_EQ(Post(kRecordsRoute, R"({"suites": [{"id": "c1", "version": 1}]})"),
              Success("[" + kRecord + "]"));
    // The edit starts from version 1 and gives flow a new definition that has a name but no unit.
    const std::string edit =
        R"({"version": 1, "parameterDefinitions": [{"code": "flow", "name": "新流量"}]})";
    const auto edited = m_client->Put(kComponentRoute + "/upgrade", edit, "application/json");
    ASSERT_TRUE(edited);
    // The upgrade leaves version 1 in place and makes version 2, whose number the later requests
    // use.
    ASSERT_EQ(Parsed(edited->body)["data"]["version"], Json::Value(2)) << edited->body;

    // The newer version is asked for first, and the answer keeps the order of the request: data[0]
    // is version 2 and data[1] is version 1. `newer` and `older` are references into this value.
    const Json::Value both = Parsed(
        Post(kRecordsRoute, R"({"suites": [{"id": "c1", "version": 2}, {"id": "c1", "version": 1}]})"));
    ASSERT_EQ(both["data"].size(), 2u) << both;
    const Json::Value& newer = both["data"][0]["familyTypes"][0]["parameters"];
    const Json::Value& older = both["data"][1]["familyTypes"][0]["parameters"];
    EXPECT_EQ(newer[0]["definition"]["name"], Json::Value("新流量"));
    // The old unit m³/h is gone, so the edit replaces a definition as a whole and does not merge
    // it with the earlier one.
    EXPECT_EQ(newer[0]["definition"]["unit"], Json::Value(""));
    EXPECT_EQ(older[0]["definition"]["name"], Json::Value("流量"));
    // Version 1 must still answer the very bytes it had before the edit.
    EXPECT_EQ(Get(kComponentRoute + "/family_types?version=1"), Success("[" + kSpecification + "]"));
    const Json::Value single = Parsed(Get(kComponentRoute + "/family_types?version=2"));
    // The route for one component and the records route must agree on version 2 as well.
    EXPECT_EQ(single["data"], both["data"][0]["familyTypes"]);
}
