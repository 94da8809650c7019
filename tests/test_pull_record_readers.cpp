// The batched records read straight from the answer's bytes and read through jsoncpp give the same
// records: the same texts, refusals, legends and family type rows.
#include "platform/datamgmt/CloudComponentRecord.h"
#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/OrnisProjectSettingComponent.h"
#include "platform/datamgmt/PullRecordBytes.h"
#include "platform/datamgmt/PullRecords.h"
#include "platform/datamgmt/PullTransport.h"

#include "support/ComponentRowDumps.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace
{
using ornis::pull::ComponentRecords;
using ornistest::Rows;
using ornistest::ValveCategory;
// Turns a text into printable form for the rows. The cases below show how: an e with an acute
// accent appears as <233>, a NUL as <0> and a tab as <9>. A difference between the readers in such
// characters therefore shows up in the failure message.
const auto U = ornistest::RowText;

// Everything the pull takes of an item, its family types as the rows they become.
std::string Describe(const ComponentRecords& item)
{
    // A refused item is described by its refusal alone. Whatever a reader had already filled in
    // before refusing is not compared, so the two readers may differ there without failing a test.
    if (!item.refusal.empty())
        return "refused: " + U(item.refusal);
    std::string text = "name " + U(item.name) + "\ncategory " + U(item.categoryCode) + "\npublic " +
                       U(item.publicComponentId) + "\nextra " + U(item.extraText) + "\nthumbnail " +
                       U(item.thumbnailPath) + "\npackage " + U(item.packageUrl) + "\n";
    for (const auto& legend : item.legends)
        text += "legend " + U(legend.id) + " slot " + std::to_string(legend.slot) + " " +
                U(legend.thumbnail) + " " + U(legend.name) + "\n";
    // A fault in the legends does not end the description. Legends read before the fault are
    // already in the text, and the family types still follow, as the case with the legends
    // [{...},2] expects: one legend row, the fault, then the geometry row.
    if (!item.legendsFault.empty())
        text += "legends fault " + U(item.legendsFault) + "\n";
    // A fault in the family types ends the text here, so no geometry or type rows are written.
    // Expected texts for such cases must leave out the final "geometry" row.
    if (!item.typesFault.empty())
        return text + "types fault " + U(item.typesFault) + "\n";
    // The family types are compared after conversion into a component, not as raw JSON. A value "
    // 2.5 " of a Double parameter has to come out as double:2.500000 and "PN16" as int:16, so the
    // rows check what the rest of the program would receive.
    const ornis::OrnisCategoryInfo category(ValveCategory());
    ornis::OrnisProjectSettingComponent component;
    CloudComponentRecord::FillComponentTypes(item.types, category, component);
    return text + Rows(component);
}

// The result of one reading in a form that can be compared. The items are filled only when the
// batch was taken; after a failure the list is empty and the error is what remains to compare.
struct Outcome
{
    bool ok = false;
    std::wstring error;
    std::vector<std::string> items;
};

// Makes one blank item for each requested pair, in the same order, with id and version set
// beforehand. The readers check the answer against these two, so an answer for c2 where c1 was
// asked ends in a refusal of c1.
std::vector<ComponentRecords> Asked(const std::vector<std::pair<std::wstring, int>>& asked)
{
    std::vector<ComponentRecords> items(asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i)
    {
        items[i].id = asked[i].first;
        items[i].version = asked[i].second;
    }
    return items;
}

// Both readings end here, so their outcomes are built by the same rules. Items of a batch that
// failed are dropped, because a reader may have filled some of them before it gave up.
Outcome Finish(bool ok, const std::wstring& error, const std::vector<ComponentRecords>& items)
{
    Outcome outcome;
    outcome.ok = ok;
    outcome.error = error;
    if (ok)
        for (const auto& item : items)
            outcome.items.push_back(Describe(item));
    return outcome;
}

// Both readings must use the same path: it goes into TakeBatchAnswer in one and into
// EnvelopeRefusal in the other, and the tests compare the resulting error texts.
const std::wstring kPath = L"/project/p/suites/records";

// The pull's reading: from the bytes, jsoncpp for what that reader leaves aside.
Outcome ThroughBytes(const std::string& body, const std::vector<std::pair<std::wstring, int>>& asked)
{
    // A transport to nowhere: a detail without its files asks for the package address and fails at once.
    ornis::pull::CloudTransport transport(ornis::pull::CloudAccess{});
    ornis::pull::PullRecords reader(transport, L"p", 1);
    std::vector<ComponentRecords> items = Asked(asked);
    std::wstring error;
    const bool ok = reader.TakeBatchAnswer(body, kPath, items, 0, items.size(), error);
    return Finish(ok, error, items);
}

// The jsoncpp reading alone.
Outcome ThroughJsoncpp(const std::string& body, const std::vector<std::pair<std::wstring, int>>& asked)
{
    // The same kind of transport as in the other reading, so that a detail without files ends in
    // the same failure in both. Transport and reader are made anew for each call, so nothing
    // carries over from one body to the next.
    ornis::pull::CloudTransport transport(ornis::pull::CloudAccess{});
    ornis::pull::PullRecords reader(transport, L"p", 1);
    std::vector<ComponentRecords> items = Asked(asked);
    std::wstring error;
    Json::Value answer;
    bool ok = false;
    // TakeBatch expects an answer that is already parsed, so the envelope is checked here first.
    // The refusal text has to be made by hand on this path, and ok stays false.
    if (!ComponentCommonUtils::ReadSuccessEnvelope(body, answer))
        error = ornis::pull::CloudTransport::EnvelopeRefusal(kPath);
    else
        ok = reader.TakeBatch(answer, items, 0, items.size(), error);
    return Finish(ok, error, items);
}

// Whether the bytes' reader takes the answer itself.
bool ReadFromBytes(const std::string& body, const std::vector<std::pair<std::wstring, int>>& asked)
{
    // The items and checks are scratch space and are thrown away. What counts is the returned
    // flag, which tells the tests whether ThroughBytes compared the bytes' reader or fell back to
    // jsoncpp. There is one check per item.
    std::vector<ComponentRecords> items = Asked(asked);
    std::vector<ornis::pull::RecordChecks> checks(items.size());
    return ornis::pull::ReadRecordBatchBytes(body, items, 0, checks);
}

// Pastes the data in as raw text, without parsing or checking it. The cases rely on this to write
// things a JSON library would not produce, such as a trailing comma.
std::string Envelope(const std::string& data)
{
    return R"({"code":"success","message":"","data":)" + data + "}";
}

// A record of component `id` version 1 with the given detail members, family types and legends.
std::string Record(const std::string& id, const std::string& detailMembers, const std::string& types = "[]",
                   const std::string& legends = "[]")
{
    // The detail members are raw text without a leading comma; the comma is added here when there
    // are any. Record("c1", "") gives a detail with just its version and one package file, c1.kub.
    // Since the file is present, no package address has to be asked for, and the batch can succeed
    // without a server.
    return R"({"id":")" + id + R"(","version":1,"detail":{"version":1,"files":{"256":["http://f/)" + id +
           R"(.kub"]})" + (detailMembers.empty() ? "" : "," + detailMembers) + R"(},"familyTypes":)" + types +
           R"(,"placeholders":)" + legends + "}";
}

// One answer with its expected result written by hand. The result is stated once and holds for
// both readers; fromBytes tells which of them does the work in the pull's reading.
struct Case
{
    const char* what;
    std::string body;
    std::vector<std::pair<std::wstring, int>> asked;
    bool fromBytes;        // the bytes' reader takes it, else jsoncpp does
    bool ok;               // the batch is taken
    std::string firstItem; // what the first item becomes (when taken)
};

// The expected text of a record in category C02 with no legends and no family types. It must
// follow the row order of Describe. The last row is "geometry" with nothing after it, which is
// written even when there are no types. Name and extra are given as U prints them, for example
// <65533> for a replacement character.
std::string Plain(const std::string& id, const std::string& name, const std::string& extra = "")
{
    return "name " + name + "\ncategory C02\npublic \nextra " + extra + "\nthumbnail \npackage http://f/" +
           id + ".kub\n" + "geometry \n";
}

// Covers the ways a parameter can be sorted. "dn" is geometry and is keyed by its name DN; "pn"
// has no flag and "len" has the flag 0, so both become properties; a null or absent definition
// gives no row. In DN80 the flag of "dn" is false, yet DN=80 still counts as geometry because the
// first type declared it so. The number 12 as a name becomes the key "12".
const char* const kGeometryTypes = R"([
  {"name":"DN50","uuid":"t-1","parameters":[
    {"definition":{"code":"dn","name":"DN","isGeometry":true,"parameterType":"Double","unit":"mm",
                   "min":0.5,"max":1e3,"steps":[1,2.0,-3],"nested":{"b":null,"a":"\u00e9"}},"value":"50"},
    {"definition":{"code":"pn","name":"Pressure","unit":"MPa","unitCode":"MPA"},"value":"PN16"},
    {"definition":{"code":"len","name":"Length","parameterType":"Double","isGeometry":0},"value":" 2.5 "},
    {"definition":null,"value":"x"},
    {"value":"y"}
  ]},
  {"name":"DN80","uuid":7,"parameters":[
    {"definition":{"code":"dn","name":"DN","isGeometry":false},"value":"80"},
    {"definition":{"code":"h","name":12,"isGeometry":1},"value":"3"}
  ]}
])";

// A case that is not taken has an empty firstItem, because the test does not look at it then. When
// adding a case, set fromBytes by what the bytes' reader really does with the body, as the test
// checks that flag on its own.
std::vector<Case> Cases()
{
    const std::vector<std::pair<std::wstring, int>> one = {{L"c1", 1}};
    const std::string c1 = R"("categoryCode":"C02")";
    // Two levels of failure are kept apart. A malformed record refuses its own item while the
    // batch is still taken, so ok is true and the text starts with "refused:". A wrong batch size,
    // a bad envelope or a conversion jsoncpp refuses fails the whole batch. The lone low surrogate
    // gives three replacement characters because its three encoded bytes are each replaced.
    return {
        {"a plain record", Envelope("[" + Record("c1", c1 + R"(,"name":"Valve A","extraText":"x")") + "]"),
         one, true, true, Plain("c1", "Valve A", "x")},
        {"integers as texts",
         Envelope("[" + Record("c1", c1 + R"(,"name":5,"publicComponentId":-9223372036854775808)") + "]"),
         one, true, true,
         "name 5\ncategory C02\npublic -9223372036854775808\nextra \nthumbnail \npackage http://f/c1.kub\n"
         "geometry \n"},
        {"other types as empty texts",
         Envelope("[" + Record("c1", c1 + R"(,"name":true,"extraText":[1],"thumbnailPath":{"a":1})") + "]"),
         one, true, true, Plain("c1", "")},
        {"escapes, a character beyond the first plane and a NUL",
         Envelope("[" + Record("c1", c1 + R"(,"name":"a\"\\\/\u00e9\ud83d\ude00","extraText":"x\u0000y\t")") +
                  "]"),
         one, true, true,
         "name a\"\\/<233><128512>\ncategory C02\npublic \nextra x<0>y<9>\nthumbnail \n"
         "package http://f/c1.kub\ngeometry \n"},
        {"geometry parameters", Envelope("[" + Record("c1", c1 + R"(,"name":"V")", kGeometryTypes) + "]"),
         one, true, true,
         "name V\ncategory C02\npublic \nextra \nthumbnail \npackage http://f/c1.kub\n"
         "geometry {\"12\":{\"code\":\"h\",\"isGeometry\":1,\"name\":12},\"DN\":{\"code\":\"dn\","
         "\"isGeometry\":true,\"max\":1000.0,\"min\":0.5,\"name\":\"DN\",\"nested\":{\"a\":\"\\u00e9\","
         "\"b\":null},\"parameterType\":\"Double\",\"steps\":[1,2.0,-3],\"unit\":\"mm\"}}\n"
         "type DN50 t-1 [DN=50;][]\n"
         "  len: property , code len, name Length, unit /, double:2.500000\n"
         "  prop-pn: property prop-pn, code pn, name Pressure, unit MPa/MPA, int:16\n"
         "type DN80 7 [DN=80;12=3;][]\n"},
        {"legends in every slot form",
         Envelope("[" +
                  Record("c1", c1 + R"(,"name":"V")", "[]",
                         R"([{"id":"l0","placeholderType":0,"thumbnail":"a.png","name":"A"},
                             {"id":"l1","placeholderType":" elevation ","thumbnail":"b.png","name":"B"},
                             {"id":"l2","placeholderType":"PROFILE"},{"id":"l3","placeholderType":3},
                             {"id":4,"placeholderType":-1},{"id":"l5","placeholderType":"plan"},
                             {"id":"l6","placeholderType":true},{"id":"l7"},{"placeholderType":2}])") +
                  "]"),
         one, true, true,
         "name V\ncategory C02\npublic \nextra \nthumbnail \npackage http://f/c1.kub\n"
         "legend l0 slot 1 a.png A\nlegend l1 slot 2 b.png B\nlegend l2 slot 3  \nlegend l3 slot 0  \n"
         "legend 4 slot 0  \nlegend l5 slot 1  \nlegend l6 slot 0  \nlegend l7 slot 0  \nlegend  slot 3  \n"
         "geometry \n"},
        {"a version of another number", Envelope(R"([{"id":"c1","version":2,"detail":{}}])"), one, true, true,
         "refused: the cloud's records of component c1 are malformed"},
        {"another id", Envelope(R"([{"id":"c2","version":1}])"), one, true, true,
         "refused: the cloud's records of component c1 are malformed"},
        {"a record that is no object", Envelope("[7]"), one, true, true,
         "refused: the cloud's records of component c1 are malformed"},
        {"a detail of another version", Envelope(R"([{"id":"c1","version":1,"detail":{"version":"1"}}])"),
         one, true, true, "refused: the cloud did not answer version 1 of component c1"},
        {"a detail that is no object",
         Envelope(R"([{"id":"c1","version":1,"detail":[],"familyTypes":[],"placeholders":[]}])"), one, true,
         true, "refused: the cloud's records of component c1 are malformed"},
        {"family types that are no list", Envelope("[" + Record("c1", c1, "{}") + "]"), one, true, true,
         "refused: the cloud's records of component c1 are malformed"},
        {"a name with a control character", Envelope("[" + Record("c1", c1 + R"(,"name":"a\u0001")") + "]"),
         one, true, true, "refused: component c1 has a name with a control character: \"a\\u0001\""},
        {"no files: the address is asked for on its own",
         Envelope(R"([{"id":"c1","version":1,"detail":{"version":1},"familyTypes":[],"placeholders":[]}])"),
         one, true, false, ""},
        {"a batch of another size", Envelope("[]"), one, false, false, ""},
        {"an envelope without success", R"({"code":"failure","data":[]})", one, false, false, ""},
        {"an envelope with blanks and capitals",
         R"({"code":" Success ","data":[)" + Record("c1", c1 + R"(,"name":"V")") + "]}", one, true, true,
         Plain("c1", "V")},
        // Where jsoncpp's own rules decide, it reads the answer.
        {"a version written 1.0",
         Envelope(R"([{"id":"c1","version":1.0,"detail":{"version":1.0,)"
                  R"("files":{"256":["u"]}},"familyTypes":[],"placeholders":[]}])"),
         one, false, true, "name \ncategory \npublic \nextra \nthumbnail \npackage u\ngeometry \n"},
        {"a version of -0.0",
         Envelope(R"([{"id":"c1","version":-0.0}])"),
         {{L"c1", 0}},
         false,
         true,
         "refused: the cloud's records of component c1 are malformed"},
        {"a version of 1e300", Envelope(R"([{"id":"c1","version":1e300}])"), one, false, true,
         "refused: the cloud's records of component c1 are malformed"},
        {"a version of 2^63: jsoncpp refuses the conversion",
         Envelope(R"([{"id":"c1","version":9223372036854775808}])"), one, false, false, ""},
        {"a name written as 1.0", Envelope("[" + Record("c1", c1 + R"(,"name":1.0)") + "]"), one, false, true,
         Plain("c1", "1")},
        {"a repeated member: jsoncpp keeps the last",
         Envelope("[" + Record("c1", c1 + R"(,"name":"first","name":"last")") + "]"), one, false, true,
         Plain("c1", "last")},
        {"a lone high surrogate: jsoncpp refuses the answer",
         Envelope("[" + Record("c1", c1 + R"(,"extraText":"\ud800")") + "]"), one, false, false, ""},
        {"a lone low surrogate", Envelope("[" + Record("c1", c1 + R"(,"extraText":"\udc00")") + "]"), one,
         false, true, Plain("c1", "", "<65533><65533><65533>")},
        {"a comment and a trailing comma",
         Envelope("[" + Record("c1", c1 + R"(,"name":"V" /* note */)") + ",]"), one, false, true,
         Plain("c1", "V")},
        {"a family type that is no object", Envelope("[" + Record("c1", c1, "[1]") + "]"), one, false, true,
         Plain("c1", "").substr(0, Plain("c1", "").size() - std::string("geometry \n").size()) +
             "types fault in Json::Value::find(begin, end): requires objectValue or nullValue\n"},
        {"a geometry flag that is a text",
         Envelope("[" +
                  Record("c1", c1,
                         R"([{"parameters":[{"definition":{"code":"a","name":"A","isGeometry":"yes"}}]}])") +
                  "]"),
         one, false, true,
         Plain("c1", "").substr(0, Plain("c1", "").size() - std::string("geometry \n").size()) +
             "types fault Value is not convertible to bool.\n"},
        {"a legend that is no object",
         Envelope("[" + Record("c1", c1, "[]", R"([{"id":"l","placeholderType":1},2])") + "]"), one, false,
         true,
         "name \ncategory C02\npublic \nextra \nthumbnail \npackage http://f/c1.kub\nlegend l slot 2  \n"
         "legends fault in Json::Value::find(begin, end): requires objectValue or nullValue\ngeometry \n"},
        {"an integer written -0, which both read as 0",
         Envelope(
             "[" +
             Record("c1", c1,
                    R"([{"parameters":[{"definition":{"code":"a","name":"A","isGeometry":true,"d":-0}}]}])") +
             "]"),
         one, true, true,
         "name \ncategory C02\npublic \nextra \nthumbnail \npackage http://f/c1.kub\n"
         "geometry {\"A\":{\"code\":\"a\",\"d\":0,\"isGeometry\":true,\"name\":\"A\"}}\ntype   [][]\n"},
    };
}
} // namespace

// Checks three things for each case: which reader takes the body, that both readings agree, and
// that they match the text written by hand. Agreement alone would miss a mistake the two readings
// share.
TEST(PullRecordReaders, BothReadersGiveTheRecordsWrittenHere)
{
    for (const Case& c : Cases())
    {
        // Adds the case's description to any failure below, since all cases run through the same
        // lines.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadFromBytes(c.body, c.asked), c.fromBytes);
        const Outcome bytes = ThroughBytes(c.body, c.asked);
        const Outcome json = ThroughJsoncpp(c.body, c.asked);
        EXPECT_EQ(bytes.ok, c.ok);
        // The error texts are compared with each other, not with a written one, so a changed
        // wording passes as long as both readings change together.
        EXPECT_EQ(U(bytes.error), U(json.error));
        EXPECT_EQ(bytes.items, json.items);
        // This has to stop the test rather than just record a failure: if the batch was not taken,
        // the items are empty and reading items[0] below would be out of range. Cases later in the
        // list are then not run.
        ASSERT_EQ(json.ok, c.ok);
        if (c.ok)
        {
            ASSERT_FALSE(json.items.empty());
            // Looking at the jsoncpp items is enough here, because the items of both readings were
            // compared above.
            EXPECT_EQ(json.items[0], c.firstItem);
        }
    }
}

namespace
{
// Random records: members in random order, now and then repeated or missing, values of every kind.
class RecordMaker
{
public:
    // All random choices come from this one seed, so a seed repeats the same sequence of batches.
    // Standard library distributions and shuffles may differ between implementations, so a seed is
    // good for repeating a run with the same library.
    explicit RecordMaker(uint32_t seed) : m_random(seed) {}

    // Record i is built for id "c" plus i, so the batch lines up with a request for c0, c1, c2 in
    // that order.
    std::string Batch(std::size_t count)
    {
        std::string data = "[";
        for (std::size_t i = 0; i < count; ++i)
            data += (i ? "," : "") + RecordOf(i);
        return Envelope(data + "]");
    }

private:
    // Gives a number from 0 to n - 1; n must be at least 1. Used as a condition it is true in n -
    // 1 of n draws, so Pick(8) ? usual : odd gives the odd value about once in eight.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    // Mostly values the bytes' reader takes itself, now and then any.
    std::string Scalar()
    {
        // Last, those where jsoncpp's own conversions decide.
        static const char* const kScalars[] = {R"("text")",
                                               R"("")",
                                               R"("\u00e9t\u00e9")",
                                               R"("\ud83d\ude00")",
                                               R"("a\u0000b")",
                                               R"(" 2.5 ")",
                                               R"("PLAN")",
                                               R"(" profile")",
                                               R"("Double")",
                                               R"("Bool")",
                                               R"("PN16")",
                                               R"("true")",
                                               "0",
                                               "1",
                                               "2",
                                               "-1",
                                               "7",
                                               "9223372036854775807",
                                               "-9223372036854775808",
                                               "-0",
                                               "true",
                                               "false",
                                               "null",
                                               "[]",
                                               "{}",
                                               R"([1,"a"])",
                                               R"({"k":1})",
                                               "9223372036854775808",
                                               "18446744073709551615",
                                               "1.0",
                                               "-0.0",
                                               "2.5",
                                               "1e300",
                                               "1e18"};
        // The list has 34 entries and the last 7 are the numbers left to jsoncpp. In 149 of 150
        // draws the choice is among the first 27, otherwise among all 34. If such numbers were
        // common, nearly every batch would go to jsoncpp. A new entry of that kind belongs at the
        // end, and the 7 must grow with it.
        constexpr int kAll = static_cast<int>(sizeof(kScalars) / sizeof(kScalars[0]));
        return kScalars[Pick(Pick(150) ? kAll - 7 : kAll)];
    }

    // An object of the given members in random order; one may be left out, repeated or given any value.
    std::string Object(std::vector<std::pair<std::string, std::string>> members)
    {
        // The members are taken by value because the shuffle reorders them. The order varies so
        // that neither reader can depend on id or version coming first.
        std::shuffle(members.begin(), members.end(), m_random);
        std::string text = "{";
        bool firstMember = true;
        for (const auto& [key, value] : members)
        {
            // Out of 60 draws, 0 leaves the member out, 1 gives it a random value, 2 writes it
            // twice, and the other 57 write it as given.
            const int fate = Pick(60);
            if (fate == 0)
                continue;
            // The value is raw JSON text, so callers pass texts with their quotes included.
            const std::string member = "\"" + key + "\":" + (fate == 1 ? Scalar() : value);
            text += (firstMember ? "" : ",") + member;
            // Cleared once a member has really been written. If the first one is left out, the
            // next still starts without a comma and the object stays well formed.
            firstMember = false;
            // The repeat comes right after the first and carries its own random value, so keeping
            // the first instead of the last would show up as a difference.
            if (fate == 2)
                text += ",\"" + key + "\":" + Scalar();
        }
        return text + "}";
    }

    std::string Definition()
    {
        // Few codes, so that parameters of one record often share one. The empty text and the
        // integer 5 test codes that are not ordinary texts.
        static const char* const kCodes[] = {R"("dn")", R"("pn")", R"("len")", R"("")", "5", R"("open")"};
        // Names are mostly N0 to N4, so different parameters often collide on a name, which is the
        // key geometry is stored under. The flag is usually a real boolean; otherwise it may be a
        // text, which jsoncpp refuses to convert.
        return Object({{"code", kCodes[Pick(6)]},
                       {"name", Pick(4) ? R"("N)" + std::to_string(Pick(5)) + "\"" : Scalar()},
                       {"isGeometry", Pick(8) ? (Pick(2) ? "true" : "false") : Scalar()},
                       {"parameterType", Pick(2) ? R"("Double")" : Scalar()},
                       {"unit", Scalar()},
                       {"unitCode", Scalar()},
                       {"extra", Pick(2) ? R"({"z":1.5,"a":[true,null,"x"]})" : Scalar()}});
    }

    // Makes 0 to most entries, each from the given member function, with about one in thirty
    // replaced by a random scalar. That puts numbers or texts where an object is expected, which
    // leads to the fault texts.
    std::string List(int most, std::string (RecordMaker::*item)())
    {
        std::string text = "[";
        const int count = Pick(most + 1);
        for (int i = 0; i < count; ++i)
            text += (i ? "," : "") + (Pick(30) ? (this->*item)() : Scalar());
        return text + "]";
    }

    std::string Parameter()
    {
        return Object({{"definition", Pick(10) ? Definition() : "null"}, {"value", Scalar()}});
    }
    std::string Type()
    {
        return Object(
            {{"name", Scalar()}, {"uuid", Scalar()}, {"parameters", List(4, &RecordMaker::Parameter)}});
    }
    // Ids are mostly l0 to l3, so a list of up to four legends can hold the same id twice. The
    // slot is a free scalar and covers names, numbers and values of the wrong type.
    std::string Legend()
    {
        return Object({{"id", Pick(3) ? R"("l)" + std::to_string(Pick(4)) + "\"" : Scalar()},
                       {"placeholderType", Scalar()},
                       {"thumbnail", Scalar()},
                       {"name", Scalar()}});
    }

    std::string RecordOf(std::size_t index)
    {
        const std::string id = "\"c" + std::to_string(index) + "\"";
        // Usually one entry under 256, but a random one, which need not be a text. A batch can
        // therefore fail in both readings; the test then compares their errors.
        const std::string files = Pick(8) ? R"({"256":[)" + Scalar() + "]}" : Scalar();
        const std::string detail = Object({{"version", Pick(8) ? "1" : Scalar()},
                                           {"name", Pick(2) ? R"("Valve")" : Scalar()},
                                           {"files", files},
                                           {"categoryCode", R"("C02")"},
                                           {"publicComponentId", Scalar()},
                                           {"extraText", Scalar()},
                                           {"thumbnailPath", Scalar()}});
        // Version 1 and the indexed id are what the test asks for. Other values appear about once
        // in ten, which is enough to reach the refusals while most records are read to the end.
        return Object({{"id", Pick(10) ? id : Scalar()},
                       {"version", Pick(10) ? "1" : Scalar()},
                       {"detail", detail},
                       {"familyTypes", List(3, &RecordMaker::Type)},
                       {"placeholders", List(4, &RecordMaker::Legend)}});
    }

    // Shared by all the makers above, so adding or removing a single draw changes everything
    // generated after it for a given seed.
    std::mt19937 m_random;
};
} // namespace

TEST(PullRecordReaders, RandomRecordsReadAlikeThroughBothReaders)
{
    const char* given = std::getenv("ORNIS_TEST_SEED");
    // Without the variable each run gets a new seed. With it the run is repeatable; a value that
    // does not start with a number is read as 0.
    const uint32_t seed =
        given ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device()();
    // Printed before any record is made, so the seed is known even if the run crashes midway.
    std::cout << "seed " << seed << " (ORNIS_TEST_SEED)" << std::endl;
    RecordMaker maker(seed);
    std::vector<std::pair<std::wstring, int>> asked;
    // Asks for c0, c1 and c2 at version 1, matching what RecordOf usually writes.
    for (int i = 0; i < 3; ++i)
        asked.push_back({L"c" + std::to_wstring(i), 1});
    int fromBytes = 0;
    for (int round = 0; round < 3000; ++round)
    {
        const std::string body = maker.Batch(asked.size());
        // The whole body goes into the failure message, so a differing answer can be copied into
        // Cases without running the rounds again.
        SCOPED_TRACE("round " + std::to_string(round) + ": " + body);
        // Counts the rounds in which the bytes' reader took the body. In the others both readings
        // are jsoncpp, and their agreement says little about the bytes' reader.
        fromBytes += ReadFromBytes(body, asked) ? 1 : 0;
        const Outcome bytes = ThroughBytes(body, asked);
        const Outcome json = ThroughJsoncpp(body, asked);
        // The first difference ends the test, as the remaining rounds would add little beyond more
        // long bodies in the output.
        ASSERT_EQ(bytes.ok, json.ok);
        ASSERT_EQ(U(bytes.error), U(json.error));
        ASSERT_EQ(bytes.items, json.items);
    }
    // Both readers were compared, not only jsoncpp with itself.
    EXPECT_GT(fromBytes, 300);
}
