// The cloud emulator as a server: authorisation, envelope, catalogue routes, journal, faults, persistence
// and hostile input, seen from a plain HTTP client on loopback.
#include "cloud/CloudEmulator.h"
#include "support/TestSupport.h"

#include <httplib.h>
#include <json/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

using namespace ornisdax::cloudemu;

namespace
{
// A plain pointer rather than a std::string, because Send takes a pointer whose null value means
// that no header is sent. The authorisation test spells near misses of this value by hand (last
// letter changed, one letter short, a scheme word in front), so a change here has to be carried
// over to those cases.
const char* const kToken = "emulator-token-3c1d";
// Serves twice: as the folder every fixture is seeded from, and as the source of the bytes that a
// downloaded package is compared with. ORNIS_TEST_DATA_DIR has to be defined as a string literal
// by the build.
const std::string kSampleDir = std::string(ORNIS_TEST_DATA_DIR) + "/sample-project";
// Component 1001 of the seeded project, the one most tests use. The seed gives it versions 1 and
// 2; tests append the version either as a path segment ("/2/info") or as a query ("?version=2"),
// since the routes differ in where they read it.
const std::string kPumpRoute = "/structural/project/demo-project/suite/1001";

// The outcome of one request, flattened so that a test can check a failed transfer and an HTTP
// error in the same way. When no response came, only error is filled: status stays 0 and json
// stays null.
struct Reply
{
    // True once any HTTP response was received, whatever its status. Check it where a dropped
    // connection is possible, because a status of 0 alone says little in a failure message.
    bool answered = false;
    httplib::Error error = httplib::Error::Success;
    int status = 0;
    std::string body;
    httplib::Headers headers;
    Json::Value json;
    // True only if the body parsed and its top value is an object. A body such as [1,2] parses and
    // is kept in json, yet leaves this false.
    bool isJson = false;

    // An absent code gives an empty string, as a null value converts to "". The body must not be
    // an array or a scalar: JsonCpp throws when such a value is looked up by a text key, so raw
    // bodies are compared through body instead.
    std::string Code() const { return json["code"].asString(); }
    // Returns a reference into json, so it lives as long as the Reply. Chaining on a temporary, as
    // in Send(...).Data()["exist"], works within one full expression; to keep the data longer,
    // store the Reply first. An absent member reads as null.
    const Json::Value& Data() const { return json["data"]; }
};

// Reports failure through pOk instead of failing the test, because Send feeds it every body,
// including PNG images, packages and deliberately malformed text. With pOk null the caller gets
// whatever was parsed and no sign of an error.
Json::Value ParseJson(const std::string& text, bool* pOk = nullptr)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    const bool ok = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    if (pOk)
        *pOk = ok;
    return root;
}

std::string ReadFileBytes(const std::string& path)
{
    // Binary mode keeps line-end bytes untranslated on platforms that would convert them. A file
    // that can't be opened yields an empty string, which is why the caller asserts that the result
    // isn't empty before comparing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Gives each test its own emulator on its own state folder, seeded with the sample project, and
// talks to it over real HTTP. Tests drive it from two sides: Send plays the client, while m_emu
// injects faults, reads the journal and controls start and stop. Because the folder is kept apart
// from the emulator object, a test can replace the emulator and find the earlier state again.
class EmulatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Chosen once per test and not in StartEmulator, so that a second StartEmulator call opens
        // the same folder.
        m_stateDir = ornistest::MakeTempFolder(QStringLiteral("emulator-state")).toStdString();
        StartEmulator();
        std::string error;
        ASSERT_TRUE(m_emu->SeedFromDirectory(kSampleDir, &error)) << error;
    }

    void TearDown() override
    {
        // The pointer is null if a test reset it and failed before making a new one. Tests that
        // already stopped the emulator pass through here too, so Stop has to accept a second call.
        if (m_emu)
            m_emu->Stop();
    }

    // Builds a new emulator on m_stateDir and replaces the current one. It doesn't seed, so only
    // what the folder already holds is served. The ASSERT macros return from the enclosing
    // function without a value, so this method has to stay void.
    void StartEmulator(std::vector<std::string> tokens = {kToken})
    {
        Options options;
        options.stateDir = m_stateDir;
        options.tokens = std::move(tokens);
        // The new object is constructed before the assignment destroys the old one. A test that
        // needs the old one gone before the folder is opened again has to reset m_emu itself.
        m_emu = std::make_unique<CloudEmulator>(options);
        std::string error;
        ASSERT_TRUE(m_emu->Start(&error)) << error;
        // Options sets no port, so the tests learn it from the running emulator; zero would mean
        // that it isn't listening.
        ASSERT_GT(m_emu->Port(), 0);
    }

    // Sends one request and turns any outcome into a Reply without failing the test. A null token
    // leaves the Authorization header out, while "" sends the header with an empty value; the two
    // are different cases for the server. The body is used for POST and PUT only.
    Reply Send(const std::string& method, const std::string& target, const std::string& body = std::string(),
               const char* token = kToken, int readTimeoutMs = 5000)
    {
        // A client per call and no keep-alive: each request has its own connection, so a fault
        // that breaks one can't disturb the next, and Send may run on several threads at once.
        httplib::Client client("127.0.0.1", m_emu->Port());
        client.set_read_timeout(std::chrono::milliseconds(readTimeoutMs));
        client.set_keep_alive(false);
        httplib::Headers headers;
        if (token)
            headers.emplace("Authorization", token);
        // Starts as a failure, so a method name that none of the branches knows ends as an
        // unanswered Reply instead of touching an empty result.
        httplib::Result result(nullptr, httplib::Error::Unknown);
        if (method == "GET")
            result = client.Get(target.c_str(), headers);
        else if (method == "DELETE")
            result = client.Delete(target.c_str(), headers);
        else if (method == "POST")
            result = client.Post(target.c_str(), headers, body, "application/json");
        else if (method == "PUT")
            result = client.Put(target.c_str(), headers, body, "application/json");
        Reply reply;
        reply.error = result.error();
        if (!result)
            return reply;
        reply.answered = true;
        reply.status = result->status;
        reply.body = result->body;
        reply.headers = result->headers;
        reply.json = ParseJson(reply.body, &reply.isJson);
        // Narrows the parser's verdict to objects, since IsEnvelope and Code look members up by
        // name.
        reply.isJson = reply.isJson && reply.json.isObject();
        return reply;
    }

    // Outlives the emulator object within a test; the restart test depends on that.
    std::string m_stateDir;
    std::unique_ptr<CloudEmulator> m_emu;
};

// Checks the outer shape only: text code, text message, and a data member that may be null, as it
// is in refusals. isJson comes first because the lookups by name after it need an object. The
// right code is left to the caller.
bool IsEnvelope(const Reply& reply)
{
    return reply.isJson && reply.json["code"].isString() && reply.json["message"].isString() &&
           reply.json.isMember("data");
}
} // namespace

// Shows that the token is compared whole and before routing: with a wrong token an unknown route
// answers 401, and the same route with the right token answers 404. A caller without a token
// therefore can't learn which routes exist.
TEST_F(EmulatorTest, EveryRouteNeedsOneOfTheTokensExactly)
{
    struct Case
    {
        const char* name;
        // Kept as a pointer so that the "no header" case can be null, distinct from the empty
        // token.
        const char* token;
        std::string target;
        int status;
    };
    const std::vector<Case> cases = {
        {"no header", nullptr, kPumpRoute + "/family_types?version=2", 401},
        {"wrong token", "emulator-token-3c1e", kPumpRoute + "/family_types?version=2", 401},
        {"scheme word added", "Bearer emulator-token-3c1d", kPumpRoute + "/family_types?version=2", 401},
        {"prefix of the token", "emulator-token-3c1", kPumpRoute + "/family_types?version=2", 401},
        {"empty token", "", kPumpRoute + "/family_types?version=2", 401},
        {"unknown route", "nope", "/no/such/route", 401},
        {"admin route", nullptr, "/__admin/journal", 401},
        {"static image", nullptr, "/static/legends/7.png", 401},
        {"right token", kToken, kPumpRoute + "/family_types?version=2", 200},
        {"right token, unknown route", kToken, "/no/such/route", 404},
    };
    for (const auto& c : cases)
    {
        const Reply reply = Send("GET", c.target, "", c.token);
        ASSERT_TRUE(reply.answered) << c.name;
        EXPECT_EQ(reply.status, c.status) << c.name;
        ASSERT_TRUE(IsEnvelope(reply)) << c.name << ": " << reply.body;
        if (c.status == 401)
        {
            EXPECT_EQ(reply.Code(), "unauthorized") << c.name;
        }
        // Runs for refusals and successes alike, so an error text that quotes the header it
        // received would fail here.
        EXPECT_EQ(reply.body.find(kToken), std::string::npos) << c.name << ": the answer echoes the token";
    }
}

// With no tokens configured, nobody gets in, as opposed to everybody. The empty token is tried as
// well because a comparison against a default, empty entry would let it match.
TEST_F(EmulatorTest, AnEmptyTokenListAcceptsNobody)
{
    m_emu->Stop();
    // No seeding follows: the request has to be refused before any data is looked up.
    StartEmulator({});
    for (const char* token : {kToken, ""})
    {
        const Reply reply = Send("GET", kPumpRoute + "/family_types?version=2", "", token);
        EXPECT_EQ(reply.status, 401);
    }
}

// Guards the types of the answer as well as its values. A lookup on a constant JsonCpp value
// returns null for an absent key and inserts nothing, so each isString or isBool check below also
// proves that the member is there.
TEST_F(EmulatorTest, SpecificationsComeInTheEnvelopeWithFullDefinitions)
{
    const Reply reply = Send("GET", kPumpRoute + "/family_types?version=2");
    ASSERT_EQ(reply.status, 200);
    ASSERT_TRUE(IsEnvelope(reply)) << reply.body;
    EXPECT_EQ(reply.Code(), "success");
    const Json::Value& specs = reply.Data();
    ASSERT_TRUE(specs.isArray());
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0]["name"].asString(), "DN100");
    EXPECT_EQ(specs[1]["name"].asString(), "DN150");
    EXPECT_FALSE(specs[0]["uuid"].asString().empty());
    // Without this flag the value checks inside the loop would pass silently if no parameter
    // carried the expected name.
    bool sawFlow = false;
    for (const auto& parameter : specs[1]["parameters"])
    {
        EXPECT_TRUE(parameter["value"].isString());
        EXPECT_TRUE(parameter["isValueSpecified"].isBool());
        const Json::Value& definition = parameter["definition"];
        for (const char* key : {"code", "formula", "groupName", "id", "name", "parameterDisplayType",
                                "parameterType", "unit", "unitCode", "valueType"})
            EXPECT_TRUE(definition[key].isString()) << key;
        for (const char* key : {"isDriveParameter", "isEssential", "isGeometry", "isInstance",
                                "isOutputParameter", "isStandard", "isBuildIn", "isShared", "isFromFile"})
            EXPECT_TRUE(definition[key].isBool()) << key;
        EXPECT_TRUE(definition["values"].isObject());
        // The name and the unit both hold characters outside ASCII, so a wrong encoding step on
        // the way from seed to store to JSON would break the match.
        if (definition["name"].asString() == "流量")
        {
            sawFlow = true;
            EXPECT_EQ(parameter["value"].asString(), "120");
            EXPECT_EQ(definition["unit"].asString(), "m³/h");
        }
    }
    EXPECT_TRUE(sawFlow) << "the Chinese parameter name did not survive";
}

// Pins down how the two error channels divide. A well-formed request for something that isn't
// there answers HTTP 200 with the code "not_found"; a request that can't be read, such as
// version=abc or no version, answers 400 with "bad_request". Thus version=-1 is a number that
// names no version, not a malformed one.
TEST_F(EmulatorTest, CatalogueRoutesAnswerOrRefuse)
{
    struct Case
    {
        const char* name;
        std::string target;
        int status;
        std::string code;
        // Null for every refusal here, so a client can't mistake leftover data for a result.
        Json::ValueType dataType;
    };
    const std::vector<Case> cases = {
        {"one specification", kPumpRoute + "/2/family/info?name=DN150", 200, "success", Json::objectValue},
        {"unknown specification", kPumpRoute + "/2/family/info?name=DN999", 200, "not_found",
         Json::nullValue},
        {"specification without name", kPumpRoute + "/2/family/info", 400, "bad_request", Json::nullValue},
        {"detailed component", kPumpRoute + "/2/info", 200, "success", Json::objectValue},
        {"legends", kPumpRoute + "/placeholder?version=2", 200, "success", Json::arrayValue},
        {"download url", kPumpRoute + "/2", 200, "success", Json::stringValue},
        {"existence", "/structural/project/demo-project/subject/suite/1001/exist", 200, "success",
         Json::objectValue},
        {"curve definitions", kPumpRoute + "/performance/curve/define?version=2", 200, "success",
         Json::arrayValue},
        {"unknown version", kPumpRoute + "/family_types?version=7", 200, "not_found", Json::nullValue},
        {"negative version", kPumpRoute + "/family_types?version=-1", 200, "not_found", Json::nullValue},
        {"version not a number", kPumpRoute + "/family_types?version=abc", 400, "bad_request",
         Json::nullValue},
        {"version missing", kPumpRoute + "/family_types", 400, "bad_request", Json::nullValue},
        {"unknown component", "/structural/project/demo-project/suite/4242/1/info", 200, "not_found",
         Json::nullValue},
        {"unknown project", "/structural/project/other/suite/1001/1/info", 200, "not_found", Json::nullValue},
        {"empty project id", "/structural/project//suite/1001/1/info", 200, "not_found", Json::nullValue},
    };
    for (const auto& c : cases)
    {
        const Reply reply = Send("GET", c.target);
        EXPECT_EQ(reply.status, c.status) << c.name;
        ASSERT_TRUE(IsEnvelope(reply)) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.Code(), c.code) << c.name;
        EXPECT_EQ(reply.Data().type(), c.dataType) << c.name << ": " << reply.body;
    }
}

// Checks the detailed record, in which ids travel as text, even though the legend list sends its
// ids as numbers.
TEST_F(EmulatorTest, DetailedComponentMirrorsTheRecord)
{
    const Reply reply = Send("GET", kPumpRoute + "/2/info");
    ASSERT_EQ(reply.Code(), "success");
    const Json::Value& data = reply.Data();
    // Comparing with a Json::Value checks the type too. asString would turn the number 1001 into
    // "1001" and hide a wrong type.
    EXPECT_EQ(data["id"], Json::Value("1001"));
    EXPECT_EQ(data["name"].asString(), "Pump");
    EXPECT_EQ(data["categoryCode"].asString(), "B01");
    EXPECT_EQ(data["version"], Json::Value(2));
    EXPECT_EQ(data["status"].asString(), "RELEASED");
    EXPECT_EQ(data["publicComponentId"], Json::Value("0"));
    ASSERT_EQ(data["familyTypeNames"].size(), 2u);
    ASSERT_EQ(data["files"]["256"].size(), 1u);
    // rfind with start position 0 can match only at the beginning, so the result 0 means "starts
    // with". The added slash stops a longer address that merely begins with the same characters
    // from passing.
    EXPECT_EQ(data["files"]["256"][0].asString().rfind(m_emu->BaseUrl() + "/", 0), 0u);
    EXPECT_EQ(data["planLegend"]["id"], Json::Value("7"));
    EXPECT_EQ(data["elevationLegend"]["id"], Json::Value("8"));
    EXPECT_EQ(data["profileLegend"]["id"], Json::Value("1234567890123456789"));
    EXPECT_EQ(data["profileLegend"]["path"].asString(), "legends/1234567890123456789.png");

    // Version 1 has a plan legend only: the other slots are empty, not missing.
    const Reply first = Send("GET", kPumpRoute + "/1/info");
    EXPECT_EQ(first.Data()["elevationLegend"]["id"], Json::Value(""));
    EXPECT_EQ(first.Data()["profileLegend"]["path"], Json::Value(""));
}

// Follows legend ids from the list to the images they name. The largest id lies far above 2^53,
// beyond which a double can't hold every integer, so a conversion to floating point anywhere on
// the way would change its last digits.
TEST_F(EmulatorTest, LegendIdsStayExactOnTheWireAndImagesAreServed)
{
    const Reply reply = Send("GET", kPumpRoute + "/placeholder?version=2");
    ASSERT_EQ(reply.Code(), "success");
    // The literal digits, not a rounded double such as 1234567890123456768 or 1.2345678901234568e+18.
    EXPECT_NE(reply.body.find("\"id\":1234567890123456789"), std::string::npos) << reply.body;
    const Json::Value& legends = reply.Data();
    ASSERT_EQ(legends.size(), 3u);
    // Pairs of id and placeholder type in the order the route must give them; the LL suffix keeps
    // the literal in 64 bits.
    const std::vector<std::pair<Json::Int64, int>> expected = {{7, 0}, {8, 1}, {1234567890123456789LL, 2}};
    for (Json::ArrayIndex i = 0; i < legends.size(); ++i)
    {
        ASSERT_TRUE(legends[i]["id"].isInt64());
        EXPECT_EQ(legends[i]["id"].asInt64(), expected[i].first);
        ASSERT_TRUE(legends[i]["placeholderType"].isInt());
        EXPECT_EQ(legends[i]["placeholderType"].asInt(), expected[i].second);
        const std::string thumbnail = legends[i]["thumbnail"].asString();
        ASSERT_FALSE(thumbnail.empty());
        // The thumbnail is a relative path. The slash is supplied when the static address is put
        // in front, so a leading one would produce a double slash.
        EXPECT_NE(thumbnail.front(), '/');
        const Reply image = Send("GET", "/static/" + thumbnail);
        ASSERT_EQ(image.status, 200) << thumbnail;
        // The eight bytes of the PNG signature. They include a byte above 127, a carriage return
        // and line feeds, so a text conversion while serving the file would show here.
        EXPECT_EQ(image.body.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << thumbnail;
    }
    EXPECT_EQ(m_emu->StaticBaseUrl(), m_emu->BaseUrl() + "/static");
    EXPECT_EQ(Send("GET", "/static/legends/999.png").status, 404);
}

// Walks the two steps of a download: the first answer holds an absolute address as its data, the
// second request fetches the bytes from it. The address gives no way around the token, so the same
// target without one answers 401.
TEST_F(EmulatorTest, DownloadUrlServesThePackageBytes)
{
    const Reply url = Send("GET", kPumpRoute + "/2");
    ASSERT_EQ(url.Code(), "success");
    const std::string absolute = url.Data().asString();
    ASSERT_EQ(absolute.rfind(m_emu->BaseUrl() + "/", 0), 0u) << absolute;
    // Send takes a path and connects to the host itself, so the base address is cut off. The slash
    // checked just before stays at the front of the target.
    const std::string target = absolute.substr(m_emu->BaseUrl().size());

    const Reply package = Send("GET", target);
    ASSERT_EQ(package.status, 200);
    const std::string expected = ReadFileBytes(kSampleDir + "/packages/pump-v2.kub");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(package.body, expected);
    const auto length = package.headers.find("Content-Length");
    ASSERT_NE(length, package.headers.end());
    // A client relies on the announced length to notice a download that ended early, so it has to
    // equal the file size exactly.
    EXPECT_EQ(length->second, std::to_string(expected.size()));

    EXPECT_EQ(Send("GET", target, "", nullptr).status, 401);
    // An unknown file is an HTTP failure, so that a client saving the body never saves an envelope.
    EXPECT_EQ(Send("GET", "/structural/file/0123456789abcdef").status, 404);
}

// Asking whether something exists is a success either way: an unknown component answers "success"
// with exist false, where the other catalogue routes answer "not_found". For component 1001, which
// has versions 1 and 2, the version reported is 2.
TEST_F(EmulatorTest, ExistenceReportsTheNewestVersion)
{
    const Reply known = Send("GET", "/structural/project/demo-project/subject/suite/1001/exist");
    EXPECT_EQ(known.Data()["exist"], Json::Value(true));
    EXPECT_EQ(known.Data()["id"], Json::Value("1001"));
    EXPECT_EQ(known.Data()["version"], Json::Value(2));
    const Reply unknown = Send("GET", "/structural/project/demo-project/subject/suite/4242/exist");
    EXPECT_EQ(unknown.Code(), "success");
    EXPECT_EQ(unknown.Data()["exist"], Json::Value(false));
}

// Covers both kinds of curve: one carries points, the other coefficients with curvePoints null.
// The two ways of finding nothing differ: a known curve with an unknown family type, DN999, gives
// an empty list, while the unknown curve id 502 gives "not_found".
TEST_F(EmulatorTest, CurvesComeFromTheSeed)
{
    const Reply definitions = Send("GET", kPumpRoute + "/performance/curve/define?version=2");
    ASSERT_EQ(definitions.Data().size(), 2u);
    EXPECT_EQ(definitions.Data()[0]["type"].asString(), "point");
    EXPECT_EQ(definitions.Data()[1]["type"].asString(), "formula");
    // 2^53 + 1: only an exact integer keeps the last digit.
    EXPECT_NE(definitions.body.find("9007199254740993"), std::string::npos);
    EXPECT_EQ(definitions.Data()[1]["coefficients"].size(), 3u);
    EXPECT_EQ(definitions.Data()[0]["xVariable"]["symbol"].asString(), "Q");

    const Reply curves =
        Send("GET", kPumpRoute + "/performance/curve/data?curveId=501&version=2&familyType=DN100");
    ASSERT_EQ(curves.Code(), "success");
    ASSERT_EQ(curves.Data().size(), 2u);
    EXPECT_EQ(curves.Data()[0]["curvePoints"].size(), 4u);
    const Reply formula = Send(
        "GET", kPumpRoute + "/performance/curve/data?curveId=9007199254740993&version=2&familyType=DN100");
    ASSERT_EQ(formula.Data().size(), 1u);
    EXPECT_TRUE(formula.Data()[0]["curvePoints"].isNull());
    EXPECT_EQ(formula.Data()[0]["coefficientValues"].size(), 3u);

    EXPECT_EQ(Send("GET", kPumpRoute + "/performance/curve/data?curveId=501&version=2&familyType=DN999")
                  .Data()
                  .size(),
              0u);
    EXPECT_EQ(
        Send("GET", kPumpRoute + "/performance/curve/data?curveId=502&version=2&familyType=DN100").Code(),
        "not_found");
}

// A successful answer here is a bare XML document with no envelope around it, so an unknown
// version is told by HTTP 404 instead of a 200 carrying "not_found".
TEST_F(EmulatorTest, ComponentXmlDescribesTheStoredVersion)
{
    const Reply xml = Send("GET", kPumpRoute + "/detail/xml?version=2");
    ASSERT_EQ(xml.status, 200);
    EXPECT_EQ(xml.body.rfind("<?xml", 0), 0u);
    EXPECT_NE(xml.body.find("<component id=\"1001\" name=\"Pump\""), std::string::npos);
    EXPECT_NE(xml.body.find("name=\"DN150\""), std::string::npos);
    EXPECT_NE(xml.body.find("<placeholder id=\"1234567890123456789\""), std::string::npos);
    EXPECT_EQ(Send("GET", kPumpRoute + "/detail/xml?version=9").status, 404);
}

// The journal has to hold the request as it was sent and also in decoded form. The client is built
// by hand because Send can't add a header of its own.
TEST_F(EmulatorTest, JournalRecordsWhatTheClientSent)
{
    m_emu->ClearJournal();
    httplib::Client client("127.0.0.1", m_emu->Port());
    httplib::Headers headers = {{"Authorization", kToken}, {"X-Trace-Id", "abc"}};
    // Mixes the hard cases of a query: an escaped space, an escaped "&" inside a value, and a
    // repeated key whose second value is UTF-8. The query has to be split before it is decoded;
    // otherwise the %26 in note would cut the value off after "a b".
    const std::string target =
        "/structural/project/demo-project/suite/1001/upgrade?note=a%20b%26c&x=1&x=%E6%B3%B5";
    const std::string body = "{\"not\": \"a valid edit\"}";
    auto result = client.Put(target.c_str(), headers, body, "application/json");
    ASSERT_TRUE(result);

    // Held as a copy, so entry stays valid while later requests arrive and the journal is cleared.
    const auto journal = m_emu->Journal();
    ASSERT_EQ(journal.size(), 1u);
    const JournalEntry& entry = journal[0];
    EXPECT_EQ(entry.method, "PUT");
    EXPECT_EQ(entry.path, "/structural/project/demo-project/suite/1001/upgrade");
    EXPECT_EQ(entry.rawTarget, target);
    ASSERT_EQ(entry.query.count("x"), 2u);
    auto range = entry.query.equal_range("x");
    EXPECT_EQ(range.first->second, "1");
    // Values of a repeated key keep the order in which they were sent, hence "1" first.
    EXPECT_EQ(std::next(range.first)->second, "泵");
    ASSERT_EQ(entry.query.count("note"), 1u);
    EXPECT_EQ(entry.query.find("note")->second, "a b&c");
    // Names are stored in lower case in the map, while Header finds them whatever the case and
    // returns "" for one that wasn't sent.
    EXPECT_EQ(entry.headers.at("x-trace-id"), "abc");
    EXPECT_EQ(entry.Header("X-TRACE-ID"), "abc");
    EXPECT_EQ(entry.Header("Authorization"), kToken);
    EXPECT_EQ(entry.Header("Content-Type"), "application/json");
    EXPECT_EQ(entry.Header("X-Missing"), "");
    // The HTTP library adds entries of its own about the connection to a request's headers. The
    // journal has to leave them out, as it records what the client sent.
    EXPECT_EQ(entry.headers.count("remote_addr"), 0u) << "headers the client never sent";
    EXPECT_EQ(entry.body, body);
    // Compared with what the client received, not with a fixed number: the point is that both
    // sides agree on the outcome of this invalid edit.
    EXPECT_EQ(entry.status, result->status);

    // The admin view masks the token and is not journaled itself.
    const Reply admin = Send("GET", "/__admin/journal");
    ASSERT_EQ(admin.Code(), "success");
    ASSERT_EQ(admin.Data().size(), 1u);
    EXPECT_EQ(admin.Data()[0]["rawTarget"].asString(), target);
    EXPECT_EQ(admin.Data()[0]["headers"]["authorization"].asString(), "***");
    EXPECT_EQ(admin.body.find(kToken), std::string::npos);
    // Still one entry after the admin request. If reading the journal added to it, a test that
    // polls it would change the count it is waiting for.
    EXPECT_EQ(m_emu->Journal().size(), 1u);
    EXPECT_EQ(Send("DELETE", "/__admin/journal").Code(), "success");
    EXPECT_TRUE(m_emu->Journal().empty());
}

// Tries each way of replacing an answer on one route. The request reaches the journal with the
// injected status, so a test can see that a fault was applied as well as what the client got.
TEST_F(EmulatorTest, InjectedAnswersReplaceTheRoute)
{
    struct Case
    {
        const char* name;
        Fault fault;
        int status;
        std::string body; // "" = only the code is checked
        std::string code;
    };
    // Builds a fault that matches the route and leaves everything else at its default except what
    // change sets, so that each case tries one property alone.
    auto make = [](auto change)
    {
        Fault fault;
        // The requests end in "?version=2" and this pattern with "$" still matches, so faults are
        // matched against the path without its query.
        fault.pathRegex = "/family_types$";
        change(fault);
        return fault;
    };
    const std::vector<Case> cases = {
        {"http status", make([](Fault& f) { f.httpStatus = 503; }), 503, "", "error"},
        {"envelope code", make([](Fault& f) { f.envelopeCode = "busy"; }), 200, "", "busy"},
        {"malformed body", make([](Fault& f) { f.body = Fault::Body::Malformed; }), 200, "{not json", ""},
        {"raw body", make([](Fault& f) { f.rawBody = "[1,2]"; }), 200, "[1,2]", ""},
    };
    for (const auto& c : cases)
    {
        // Drops the previous case's fault; left in place, it would match the same path and could
        // answer instead of the current one.
        m_emu->ClearFaults();
        m_emu->ClearJournal();
        m_emu->AddFault(c.fault);
        const Reply reply = Send("GET", kPumpRoute + "/family_types?version=2");
        ASSERT_TRUE(reply.answered) << c.name;
        EXPECT_EQ(reply.status, c.status) << c.name;
        if (!c.body.empty())
        {
            EXPECT_EQ(reply.body, c.body) << c.name;
        }
        // Code may only be called for the cases that answer an object. The raw body "[1,2]" is an
        // array, where a lookup by name throws.
        if (!c.code.empty())
        {
            EXPECT_EQ(reply.Code(), c.code) << c.name;
            EXPECT_EQ(reply.json["message"].asString(), "injected") << c.name;
        }
        ASSERT_EQ(m_emu->Journal().size(), 1u) << c.name;
        EXPECT_EQ(m_emu->Journal()[0].status, c.status) << c.name;
    }

    m_emu->ClearFaults();
    // Kept out of the table because "" there means that the body isn't checked.
    Fault empty = make([](Fault& f) { f.body = Fault::Body::Empty; });
    m_emu->AddFault(empty);
    const Reply reply = Send("GET", kPumpRoute + "/family_types?version=2");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.empty());
}

// Two faults are active at once and must not interfere: the second matches every path but only
// DELETE, so the GET requests see the first one alone. With times at 2, the matching requests
// answer 500, 500 and then 200.
TEST_F(EmulatorTest, FaultsMatchMethodPathAndCount)
{
    Fault fault;
    fault.method = "GET";
    fault.pathRegex = "/suite/1001/family_types$";
    fault.times = 2;
    fault.httpStatus = 500;
    m_emu->AddFault(fault);
    Fault otherMethod;
    otherMethod.method = "DELETE";
    otherMethod.pathRegex = ".*";
    otherMethod.httpStatus = 418;
    m_emu->AddFault(otherMethod);

    // Component 2001 doesn't match the pattern, so this request is answered normally and must not
    // use up one of the two counts.
    EXPECT_EQ(Send("GET", "/structural/project/demo-project/suite/2001/family_types?version=1").status, 200);
    EXPECT_EQ(Send("GET", kPumpRoute + "/family_types?version=1").status, 500);
    EXPECT_EQ(Send("GET", kPumpRoute + "/family_types?version=1").status, 500);
    EXPECT_EQ(Send("GET", kPumpRoute + "/family_types?version=1").status, 200) << "used up after two";
    EXPECT_EQ(Send("DELETE", kPumpRoute + "?version=1").status, 418);
    m_emu->ClearFaults();
    // Version 9 isn't in the seed, so this deletes nothing and still reaches the real route: 200
    // in place of 418 shows that the fault is gone.
    EXPECT_EQ(Send("DELETE", kPumpRoute + "?version=9").status, 200);

    Fault broken;
    // Not a valid regular expression. It has to be ignored when requests are matched, as an
    // exception there would turn ordinary requests into failures.
    broken.pathRegex = "([unclosed";
    broken.httpStatus = 500;
    m_emu->AddFault(broken);
    EXPECT_EQ(Send("GET", kPumpRoute + "/family_types?version=1").status, 200)
        << "a bad pattern matches nothing";
}

// Two ways for a transfer to break: a body that stops half way, and a connection closed with no
// answer at all. Each fault is limited to one use, so the last request proves that the server
// itself is unharmed.
TEST_F(EmulatorTest, TruncatedAndDroppedAnswersFailTheTransfer)
{
    Fault truncated;
    truncated.pathRegex = "/family_types$";
    truncated.times = 1;
    truncated.body = Fault::Body::Truncated;
    m_emu->AddFault(truncated);
    {
        // Read the raw answer: the announced length is the whole envelope, the bytes are half of it.
        httplib::Client client("127.0.0.1", m_emu->Port());
        std::string received;
        std::string announced;
        // Uses the overload with callbacks, since a failed Get returns no response to inspect. The
        // first callback runs when the headers are in, the second for each piece of the body;
        // returning false from either would cancel the transfer and spoil the measurement.
        auto result =
            client.Get((kPumpRoute + "/family_types?version=2").c_str(), {{"Authorization", kToken}},
                       [&](const httplib::Response& response)
                       {
                           announced = response.get_header_value("Content-Length");
                           return true;
                       },
                       [&](const char* data, size_t length)
                       {
                           received.append(data, length);
                           return true;
                       });
        // False because fewer bytes arrived than the header announced, although status and headers
        // were in order.
        EXPECT_FALSE(result);
        ASSERT_FALSE(announced.empty());
        // Integer division: an announced length of 1001 bytes means that 500 arrive.
        EXPECT_EQ(received.size(), std::stoul(announced) / 2);
        EXPECT_EQ(received.rfind("{\"code\":\"success\"", 0), 0u) << received;
    }

    Fault drop;
    drop.pathRegex = "/family_types$";
    drop.times = 1;
    drop.drop = true;
    m_emu->AddFault(drop);
    m_emu->ClearJournal();
    const Reply dropped = Send("GET", kPumpRoute + "/family_types?version=2");
    EXPECT_FALSE(dropped.answered);
    ASSERT_EQ(m_emu->Journal().size(), 1u);
    // A dropped request is still journaled, with 0 in place of a status because none was sent.
    EXPECT_EQ(m_emu->Journal()[0].status, 0);

    EXPECT_EQ(Send("GET", kPumpRoute + "/family_types?version=2").status, 200) << "faults used up";
}

// Shows a request held open by the server and then let go. The request runs on a second thread, as
// Send blocks until the answer comes, and this thread has to check the waiting state and release
// it.
TEST_F(EmulatorTest, HangHoldsTheAnswerUntilReleased)
{
    Fault hang;
    hang.pathRegex = "/exist$";
    hang.times = 1;
    hang.hang = true;
    m_emu->AddFault(hang);
    // launch::async forces a real thread; a deferred call would not start before get() and the
    // wait below would time out. The client's 20 seconds exceed the 10 seconds of that wait, so
    // the client doesn't give up first.
    auto pending =
        std::async(std::launch::async,
                   [this] {
                       return Send("GET", "/structural/project/demo-project/subject/suite/1001/exist", "",
                                   kToken, 20000);
                   });
    ASSERT_TRUE(m_emu->WaitForHangingRequests(1, 10000));
    EXPECT_EQ(m_emu->HangingRequestCount(), 1u);
    // The entry is made when the request arrives and gets its status when it is answered, which is
    // why the same entry reads 0 here and 200 after the release.
    ASSERT_EQ(m_emu->Journal().size(), 1u);
    EXPECT_EQ(m_emu->Journal()[0].status, 0) << "not answered yet";
    m_emu->ReleaseHangs();
    const Reply reply = pending.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Data()["exist"], Json::Value(true));
    EXPECT_EQ(m_emu->HangingRequestCount(), 0u);
    EXPECT_EQ(m_emu->Journal()[0].status, 200);
}

// Stop has to wake requests that are waiting, whether on a hang without end or on a delay of a
// minute, and end them unanswered. Otherwise tearing down a test with a pending fault would block.
TEST_F(EmulatorTest, StopCutsHangsAndDelaysShort)
{
    Fault hang;
    hang.pathRegex = "/exist$";
    hang.hang = true;
    m_emu->AddFault(hang);
    Fault delay;
    delay.pathRegex = "/family_types$";
    delay.delayMs = 60000;
    m_emu->AddFault(delay);
    auto hanging =
        std::async(std::launch::async,
                   [this] {
                       return Send("GET", "/structural/project/demo-project/subject/suite/1001/exist", "",
                                   kToken, 60000);
                   });
    auto delayed =
        std::async(std::launch::async,
                   [this] { return Send("GET", kPumpRoute + "/family_types?version=1", "", kToken, 60000); });
    // The two waits count different things: a delayed request isn't a hanging one, so the first
    // expects one and the second expects both. Calling Stop before both have arrived would test
    // less than intended.
    ASSERT_TRUE(m_emu->WaitForHangingRequests(1, 10000));
    ASSERT_TRUE(m_emu->WaitForRequests(2, 10000));
    m_emu->Stop();
    EXPECT_FALSE(m_emu->IsRunning());
    // get() also joins the client threads, which use the fixture and so have to finish before it
    // goes away.
    EXPECT_FALSE(hanging.get().answered);
    EXPECT_FALSE(delayed.get().answered);
}

// The same object can be stopped twice and started again. Seeded data is still there after the
// last start, as the request at the end succeeds without seeding again.
TEST_F(EmulatorTest, StopRightAfterStartReturnsAndAStoppedEmulatorAnswersNothing)
{
    // Read before Stop, because Port returns 0 once the emulator is stopped, and the old number is
    // needed for the connection attempt further down.
    const int oldPort = m_emu->Port();
    m_emu->Stop();
    m_emu->Stop();
    EXPECT_EQ(m_emu->Port(), 0);
    for (int i = 0; i < 5; ++i)
    {
        // The listener thread may not have entered its accept loop yet.
        ASSERT_TRUE(m_emu->Start());
        m_emu->Stop();
    }
    httplib::Client client("127.0.0.1", oldPort);
    // Bounds the attempt on platforms where a closed port is not refused at once.
    client.set_connection_timeout(std::chrono::seconds(2));
    EXPECT_FALSE(client.Get("/structural/project/demo-project/subject/suite/1001/exist"));
    ASSERT_TRUE(m_emu->Start());
    EXPECT_EQ(Send("GET", "/structural/project/demo-project/subject/suite/1001/exist").Code(), "success");
}

// The client gives up after 300 ms of a delay of 60000 ms, so the server still has a waiting
// request whose peer is gone. Another route has to answer meanwhile, so a delay may not hold a
// lock or a thread that other requests need.
TEST_F(EmulatorTest, ClientTimeOutDuringADelayLeavesTheServerWorking)
{
    Fault delay;
    delay.pathRegex = "/family_types$";
    delay.times = 1;
    delay.delayMs = 60000;
    m_emu->AddFault(delay);
    const Reply timedOut = Send("GET", kPumpRoute + "/family_types?version=1", "", kToken, 300);
    EXPECT_FALSE(timedOut.answered);
    // A read error, not a connection error: the request was accepted and only the answer failed to
    // come in time.
    EXPECT_EQ(timedOut.error, httplib::Error::Read);
    EXPECT_EQ(Send("GET", kPumpRoute + "/2/info").Code(), "success");
}

// Writes state of three kinds, an edited component, a stored file and the change list, then
// replaces the emulator and expects all of it back from the folder.
TEST_F(EmulatorTest, StateSurvivesARestartOnTheSameFolder)
{
    // The edit is based on version 2, the newest, and creates version 3, which the later requests
    // ask for. Its one legend id is the 64-bit one, so the restart also proves that the store
    // keeps it exact.
    const std::string edit = R"({"force": false, "version": 2, "name": "Pump renamed",
        "familyTypes": [{"name": "DN200", "parameterValues": [{"value": "250", "name": "流量"}]}],
        "placeholderIds": [1234567890123456789]})";
    const Reply edited = Send("PUT", kPumpRoute + "/upgrade", edit);
    ASSERT_EQ(edited.Code(), "success") << edited.body;
    // The length is given because the text holds a zero byte: 5 + 1 + 4 = 10. Built from the
    // pointer alone, the string would end after "bytes" and no longer test binary content.
    ASSERT_TRUE(m_emu->PutFile("kept-file", std::string("bytes\0kept", 10)));
    const Reply before = Send("GET", "/structural/project/demo-project/changes?since=0");

    m_emu->Stop();
    // Destroys the old emulator before the new one opens the folder, so nothing can be carried
    // over in memory.
    m_emu.reset();
    StartEmulator();
    std::string error;
    // Seeding a folder whose project is already stored counts as success and changes nothing,
    // unlike SeedProjectJson, which refuses a project that is there already.
    ASSERT_TRUE(m_emu->SeedFromDirectory(kSampleDir, &error)) << error;

    const Reply detail = Send("GET", kPumpRoute + "/3/info");
    ASSERT_EQ(detail.Code(), "success") << detail.body;
    EXPECT_EQ(detail.Data()["name"].asString(), "Pump renamed");
    EXPECT_EQ(detail.Data()["profileLegend"]["id"], Json::Value("1234567890123456789"));
    EXPECT_EQ(Send("GET", "/structural/project/demo-project/subject/suite/1001/exist").Data()["version"],
              Json::Value(3))
        << "seeding again must not reset the project";
    EXPECT_EQ(Send("GET", "/structural/file/kept-file").body, std::string("bytes\0kept", 10));
    const Reply after = Send("GET", "/structural/project/demo-project/changes?since=0");
    // Equal lists mean that neither the restart nor the second seeding added a change, so a client
    // that polls for changes sees nothing new.
    EXPECT_EQ(after.Data(), before.Data());
}

// Quotes, comment marks and statement ends in ids, names and keywords have to be compared as plain
// text. The final count shows that no statement hidden in them ran: all four components of the
// project are still listed.
TEST_F(EmulatorTest, SqlLookingInputIsOnlyData)
{
    const std::vector<std::string> targets = {
        "/structural/project/demo-project'%20OR%20'1'='1/suite/1001/1/info",
        "/structural/project/demo-project/suite/1001%3B%20DROP%20TABLE%20components%3B--/1/info",
        "/structural/project/demo-project/suite/1001/1/family/info?name=x'%20OR%201=1%20--",
        "/structural/project/demo-project/subject/suite/'%20OR%20''='/exist",
    };
    for (const auto& target : targets)
    {
        const Reply reply = Send("GET", target);
        ASSERT_TRUE(IsEnvelope(reply)) << target;
        // Either refused, or (the existence check) answered that nothing of that id exists.
        const bool existenceAnswer = reply.Data().isObject() && reply.Data().isMember("exist");
        EXPECT_TRUE(reply.Code() != "success" || (existenceAnswer && !reply.Data()["exist"].asBool()))
            << target << ": " << reply.body;
    }
    // The keyword also begins with "%", a wildcard in SQL patterns. Taken as one it could match
    // every name; taken literally it matches none, hence the total of 0.
    const Reply search =
        Send("POST", "/structural/project/suites/search",
             R"({"projectId": "demo-project", "keyword": "%' OR 1=1 --", "page": 1, "pageSize": 10})");
    ASSERT_EQ(search.Code(), "success");
    EXPECT_EQ(search.Data()["total"], Json::Value(0));
    const Reply other = Send("POST", "/structural/project/suites/search",
                             R"({"projectId": "x' OR '1'='1", "page": 1, "pageSize": 10})");
    EXPECT_EQ(other.Code(), "not_found");
    // Everything is still there.
    const Reply all = Send("POST", "/structural/project/suites/search", R"({"projectId": "demo-project"})");
    EXPECT_EQ(all.Data()["total"], Json::Value(4));
}

// Covers the four ways a name could reach the file system: the label of an upload, an id passed to
// PutFile, an encoded path in a request, and a package named in a seed.
TEST_F(EmulatorTest, NamesFromOutsideNeverBecomePaths)
{
    // Upload: the name is kept as a label only.
    httplib::Client client("127.0.0.1", m_emu->Port());
    // The name decodes to ../../escape.kub. Only its last part survives as the label, and the file
    // is stored under an id made by the server.
    auto uploaded =
        client.Post("/structural/project/demo-project/suite/file/upload?fileName=..%2F..%2Fescape.kub",
                    {{"Authorization", kToken}}, "PK-bytes", "application/octet-stream");
    ASSERT_TRUE(uploaded);
    // Copied by value, because the parsed document is a temporary that ends with this statement.
    const Json::Value answer = ParseJson(uploaded->body)["data"];
    EXPECT_EQ(answer["fileName"].asString(), "escape.kub");
    const std::string fileId = answer["fileId"].asString();
    // Finding no character outside the hexadecimal digits means that the id can't contain a
    // separator or a dot.
    EXPECT_EQ(fileId.find_first_not_of("0123456789abcdef"), std::string::npos) << fileId;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_stateDir).parent_path() / "escape.kub"));

    // File ids handed to the store directly are checked.
    for (const char* bad : {"../x", "a/b", "", "..", "x y", "a\\b"})
        EXPECT_FALSE(m_emu->PutFile(bad, "bytes")) << bad;
    // %2F hides the slash from a split into path segments and turns into a slash once decoded, so
    // the check has to be made on the decoded name.
    EXPECT_EQ(Send("GET", "/structural/file/..%2Fcloud.sqlite").status, 404);
    EXPECT_EQ(Send("GET", "/static/..%2F..%2Fcloud.sqlite").status, 404);

    // Seeds name their files relative to their folder and never outside it.
    for (const char* package : {"../secret.kub", "/etc/hostname", "packages/../../x.kub", "C:\\x.kub"})
    {
        // The hash gives each seed a project id of its own, so that no case can be refused merely
        // because its project exists. The quoting call escapes the backslash in the last entry;
        // unescaped, the seed would be invalid JSON and be refused for that reason.
        const std::string seed = std::string(R"({"project": {"id": "p-)") +
                                 std::to_string(std::hash<std::string>{}(package)) +
                                 R"("}, "components": [{"id": "1", "name": "x", "versions": [{"package": )" +
                                 Json::valueToQuotedString(package) + "}]}]}";
        std::string error;
        EXPECT_FALSE(m_emu->SeedProjectJson(seed, kSampleDir, &error)) << package;
        // Ties the refusal to its reason. These files most likely don't exist either, and a plain
        // "not found" would pass the check above.
        EXPECT_NE(error.find("leaves the seed folder"), std::string::npos) << error;
    }
}

// A refused seed has to say why and leave nothing behind. Each case is broken in one place and
// uses its own project id, so the failures stay independent.
TEST_F(EmulatorTest, SeedingRefusesBrokenSeedsWithoutPartialState)
{
    struct Case
    {
        const char* name;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"not json", "{"},
        {"no project id", R"({"project": {}})"},
        {"component without versions", R"({"project": {"id": "b1"}, "components": [{"id": "1"}]})"},
        {"versions not ascending",
         R"({"project": {"id": "b2"}, "components": [{"id": "1", "versions": [{"version": 2}, {"version": 1}]}]})"},
        {"missing package file",
         R"({"project": {"id": "b3"}, "components": [{"id": "1", "versions": [{"package": "packages/none.kub"}]}]})"},
        {"legend id as a float",
         R"({"project": {"id": "b4"}, "legends": [{"id": 1.5, "placeholderType": 0}]})"},
        {"duplicate component",
         R"({"project": {"id": "b5"}, "components": [{"id": "1", "versions": [{}]}, {"id": "1", "versions": [{}]}]})"},
    };
    for (const auto& c : cases)
    {
        // Fresh for each case, so that a text left by the previous one can't satisfy the check
        // that follows.
        std::string error;
        EXPECT_FALSE(m_emu->SeedProjectJson(c.json, kSampleDir, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // The telling case for partial state: the first component of b5 is valid and the fault appears
    // only at the second, so a seed stored piece by piece would leave the project behind.
    const Reply none = Send("POST", "/structural/project/suites/search", R"({"projectId": "b5"})");
    EXPECT_EQ(none.Code(), "not_found");

    std::string error;
    EXPECT_FALSE(m_emu->SeedProjectJson(R"({"project": {"id": "demo-project"}})", kSampleDir, &error))
        << "a project that is there already";
    // The smallest accepted seed: an empty version object is enough, and the given status is kept.
    EXPECT_TRUE(m_emu->SeedProjectJson(
        R"({"project": {"id": "second"}, "components": [{"id": "77", "name": "x", "status": "PROCESSING", "versions": [{}]}]})",
        kSampleDir, &error))
        << error;
    const Reply second = Send("POST", "/structural/project/suites/search", R"({"projectId": "second"})");
    ASSERT_EQ(second.Data()["list"].size(), 1u);
    EXPECT_EQ(second.Data()["list"][0]["status"].asString(), "PROCESSING");
}

TEST_F(EmulatorTest, VersionsBeyondTheIntRangeNameNoVersion)
{
    // A decimal version too large for an int is a version the component does not hold, not a bad request;
    // the component itself stays untouched.
    struct Case
    {
        const char* name;
        std::string method;
        std::string target;
        int status;
        std::string code;
    };
    // The first number is 2^32 + 1. Cut down to 32 bits it would become 1, a version that exists,
    // and the answer would wrongly be a success. The last case shows that the form is checked
    // before the size: with a letter at the end, even a number too large is a bad request.
    const std::vector<Case> cases = {
        {"query version", "GET", kPumpRoute + "/family_types?version=4294967297", 200, "not_found"},
        {"path version", "GET", kPumpRoute + "/99999999999/info", 200, "not_found"},
        {"download url", "GET", kPumpRoute + "/99999999999", 200, "not_found"},
        {"beyond 64 bits", "GET", kPumpRoute + "/placeholder?version=123456789012345678901234", 200,
         "not_found"},
        {"negative beyond the range", "GET", kPumpRoute + "/family_types?version=-99999999999", 200,
         "not_found"},
        {"xml file", "GET", kPumpRoute + "/detail/xml?version=99999999999", 404, "not_found"},
        {"deletion", "DELETE", kPumpRoute + "?version=99999999999", 200, "not_found"},
        {"a lone minus", "GET", kPumpRoute + "/family_types?version=-", 400, "bad_request"},
        {"digits and letters", "DELETE", kPumpRoute + "?version=99999999999x", 400, "bad_request"},
    };
    for (const auto& c : cases)
    {
        const Reply reply = Send(c.method, c.target);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        ASSERT_TRUE(IsEnvelope(reply)) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.Code(), c.code) << c.name << ": " << reply.body;
    }
    // Confirms that the DELETE cases removed nothing: the newest version is still 2.
    const Reply exists = Send("GET", "/structural/project/demo-project/subject/suite/1001/exist");
    EXPECT_TRUE(exists.Data()["exist"].asBool());
    EXPECT_EQ(exists.Data()["version"].asInt(), 2);
}

// JsonCpp throws when a number is looked up by name or when an integer doesn't fit the type asked
// for. Seeding has to check types and ranges first, so that a wrong shape ends as false with a
// message.
TEST_F(EmulatorTest, SeedsOfTheWrongShapeAreRefusedWithoutThrowing)
{
    struct Case
    {
        const char* name;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"array at the top", "[1, 2]"},
        {"text at the top", R"("demo")"},
        {"coefficient that is a number",
         R"({"project": {"id": "w1"}, "components": [{"id": "1", "versions": [{"curves": [{"id": 5, "coefficients": [7]}]}]}]})"},
        {"coefficients that are text",
         R"({"project": {"id": "w2"}, "components": [{"id": "1", "versions": [{"curves": [{"id": 5, "coefficients": "a"}]}]}]})"},
        {"version beyond 64 bits",
         R"({"project": {"id": "w3"}, "components": [{"id": "1", "versions": [{"version": 18446744073709551615}]}]})"},
        {"placeholder type beyond 64 bits",
         R"({"project": {"id": "w4"}, "legends": [{"id": 3, "placeholderType": 18446744073709551615}]})"},
    };
    for (const auto& c : cases)
    {
        std::string error;
        // Starts as the wrong result, so that a call which throws before assigning can't pass the
        // check for false. The accepted seed at the end starts from false for the same reason.
        bool seeded = true;
        EXPECT_NO_THROW(seeded = m_emu->SeedProjectJson(c.json, kSampleDir, &error)) << c.name;
        EXPECT_FALSE(seeded) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // None of the refused projects may have been stored, although some faults lie deep inside a
    // component.
    for (const char* project : {"w1", "w2", "w3", "w4"})
    {
        const Reply none = Send("POST", "/structural/project/suites/search",
                                std::string(R"({"projectId": ")") + project + "\"}");
        EXPECT_EQ(none.Code(), "not_found") << project;
    }

    // An unsigned 64-bit number where a text is expected is kept as its digits.
    std::string error;
    bool seeded = false;
    EXPECT_NO_THROW(
        seeded = m_emu->SeedProjectJson(
            R"({"project": {"id": "w5"}, "components": [{"id": "1", "name": 18446744073709551615, "versions": [{}]}]})",
            kSampleDir, &error));
    ASSERT_TRUE(seeded) << error;
    const Reply listed = Send("POST", "/structural/project/suites/search", R"({"projectId": "w5"})");
    ASSERT_EQ(listed.Data()["list"].size(), 1u) << listed.body;
    EXPECT_EQ(listed.Data()["list"][0]["name"].asString(), "18446744073709551615");
}

namespace
{
const std::string kRecordsRoute = "/structural/project/demo-project/suites/records";

// Builds a well-formed request body. Versions are plain ints here, so cases that need a text, a
// fraction or a larger number write their JSON by hand.
std::string RecordsBody(const std::vector<std::pair<std::string, int>>& suites)
{
    // Created as an array so that no suites give [] and not null, which the route would have to
    // treat differently.
    Json::Value list(Json::arrayValue);
    for (const auto& [id, version] : suites)
    {
        Json::Value item(Json::objectValue);
        item["id"] = id;
        item["version"] = version;
        list.append(item);
    }
    Json::Value body(Json::objectValue);
    body["suites"] = list;
    Json::StreamWriterBuilder writer;
    // No indentation makes the writer put everything on one line, which keeps a body of 200 items
    // short.
    writer["indentation"] = "";
    return Json::writeString(writer, body);
}
} // namespace

// Holds the batch route to the single routes: for each item it fetches the detail, the family
// types and the legends separately and expects equal JSON. A member added to a single route but
// not to the batch would fail here.
TEST_F(EmulatorTest, BatchedRecordsEqualWhatTheSingleRoutesAnswer)
{
    // Out of id order, one component at two versions: the answer must follow the request, item by item.
    const std::vector<std::pair<std::string, int>> wanted = {
        {"2001", 1}, {"1001", 2}, {"1002", 1}, {"1001", 1}, {"2002", 1}};
    const Reply batch = Send("POST", kRecordsRoute, RecordsBody(wanted));
    ASSERT_EQ(batch.status, 200) << batch.body;
    ASSERT_EQ(batch.Code(), "success") << batch.body;
    const Json::Value& items = batch.Data();
    ASSERT_TRUE(items.isArray());
    ASSERT_EQ(items.size(), wanted.size());
    for (Json::ArrayIndex i = 0; i < items.size(); ++i)
    {
        const std::string& id = wanted[i].first;
        const std::string version = std::to_string(wanted[i].second);
        const std::string route = "/structural/project/demo-project/suite/" + id;
        const Reply detail = Send("GET", route + "/" + version + "/info");
        const Reply types = Send("GET", route + "/family_types?version=" + version);
        const Reply legends = Send("GET", route + "/placeholder?version=" + version);
        ASSERT_EQ(detail.Code(), "success") << id;
        ASSERT_EQ(types.Code(), "success") << id;
        ASSERT_EQ(legends.Code(), "success") << id;

        const Json::Value& item = items[i];
        // JsonCpp returns member names in sorted order, so the expected list has to stay sorted.
        // Comparing the whole list also catches a member too many.
        EXPECT_EQ(item.getMemberNames(),
                  (std::vector<std::string>{"detail", "familyTypes", "id", "placeholders", "version"}))
            << id;
        EXPECT_EQ(item["id"], Json::Value(id));
        EXPECT_EQ(item["version"], Json::Value(wanted[i].second)) << id;
        EXPECT_EQ(item["detail"], detail.Data()) << id << " v" << version;
        EXPECT_EQ(item["familyTypes"], types.Data()) << id << " v" << version;
        EXPECT_EQ(item["placeholders"], legends.Data()) << id << " v" << version;
    }

    // The comparison above is only as strong as the records are full: the pump's newest version holds two
    // family types and three legends, the 64-bit one exact.
    const Json::Value& pump = items[1];
    EXPECT_EQ(pump["detail"]["version"], Json::Value(2));
    EXPECT_EQ(pump["detail"]["profileLegend"]["id"], Json::Value("1234567890123456789"));
    ASSERT_EQ(pump["familyTypes"].size(), 2u);
    EXPECT_EQ(pump["familyTypes"][1]["name"], Json::Value("DN150"));
    ASSERT_EQ(pump["placeholders"].size(), 3u);
    EXPECT_EQ(pump["placeholders"][2]["id"], Json::Value(Json::Int64(1234567890123456789)));
    EXPECT_EQ(items[3]["placeholders"].size(), 1u);
    EXPECT_EQ(items[3]["familyTypes"].size(), 1u);
}

// One bad item refuses the whole batch, with null data and no partial list. Unreadable items give
// 400, while readable ones that name nothing give 200 with "not_found", the same division as on
// the single routes.
TEST_F(EmulatorTest, BatchedRecordsRefuseTheWholeRequest)
{
    // 2002 has one version: deleting it deletes the component. Deleting the pump's older version leaves
    // the pump with version 2 only.
    ASSERT_EQ(Send("DELETE", "/structural/project/demo-project/suite/2002?version=1").Code(), "success");
    ASSERT_EQ(Send("DELETE", kPumpRoute + "?version=1").Code(), "success");

    // The same item repeated: duplicates are allowed and each gets its own answer, so 200 copies
    // return 200 records and 201 pass the limit.
    std::vector<std::pair<std::string, int>> limit(200, {"1001", 2});
    std::vector<std::pair<std::string, int>> beyond(201, {"1001", 2});
    struct Case
    {
        const char* name;
        std::string target;
        std::string body;
        int status;
        std::string code;
        int items; // size of the answered list; -1 for a refusal, whose data is null
    };
    // Some cases are close calls. 2.0 is refused although whole, which JsonCpp's isInt alone would
    // accept. 4294967298 is 2^32 + 2 and would turn into the existing version 2 if cut to 32 bits.
    // An unknown project is refused even with no items, so the project has to be checked before
    // the list.
    const std::vector<Case> cases = {
        {"body not JSON", kRecordsRoute, "{not json", 400, "bad_request", -1},
        {"body an array", kRecordsRoute, R"([{"id": "1001", "version": 2}])", 400, "bad_request", -1},
        {"suites missing", kRecordsRoute, "{}", 400, "bad_request", -1},
        {"suites an object", kRecordsRoute, R"({"suites": {"id": "1001", "version": 2}})", 400, "bad_request",
         -1},
        {"item not an object", kRecordsRoute, R"({"suites": ["1001"]})", 400, "bad_request", -1},
        {"id missing", kRecordsRoute, R"({"suites": [{"version": 2}]})", 400, "bad_request", -1},
        {"id a number", kRecordsRoute, R"({"suites": [{"id": 1001, "version": 2}]})", 400, "bad_request", -1},
        {"version missing", kRecordsRoute, R"({"suites": [{"id": "1001"}]})", 400, "bad_request", -1},
        {"version a text", kRecordsRoute, R"({"suites": [{"id": "1001", "version": "2"}]})", 400,
         "bad_request", -1},
        {"version in floating notation", kRecordsRoute, R"({"suites": [{"id": "1001", "version": 2.0}]})",
         400, "bad_request", -1},
        {"bad item after a good one", kRecordsRoute,
         R"({"suites": [{"id": "1001", "version": 2}, {"id": "2001", "version": null}]})", 400, "bad_request",
         -1},
        {"more than 200 items", kRecordsRoute, RecordsBody(beyond), 400, "bad_request", -1},
        {"200 items", kRecordsRoute, RecordsBody(limit), 200, "success", 200},
        {"unknown version", kRecordsRoute, RecordsBody({{"2001", 1}, {"1001", 3}}), 200, "not_found", -1},
        {"deleted older version", kRecordsRoute, RecordsBody({{"1001", 1}}), 200, "not_found", -1},
        {"version 0", kRecordsRoute, RecordsBody({{"1001", 0}}), 200, "not_found", -1},
        {"negative version", kRecordsRoute, RecordsBody({{"1001", -1}}), 200, "not_found", -1},
        {"version beyond the int range", kRecordsRoute,
         R"({"suites": [{"id": "1001", "version": 4294967298}]})", 200, "not_found", -1},
        {"unknown component", kRecordsRoute, RecordsBody({{"1001", 2}, {"4242", 1}}), 200, "not_found", -1},
        {"deleted component", kRecordsRoute, RecordsBody({{"1001", 2}, {"2002", 1}}), 200, "not_found", -1},
        {"public component", kRecordsRoute, RecordsBody({{"9001", 1}}), 200, "not_found", -1},
        {"unknown project", "/structural/project/other/suites/records", RecordsBody({{"1001", 2}}), 200,
         "not_found", -1},
        {"unknown project, no items", "/structural/project/other/suites/records", RecordsBody({}), 200,
         "not_found", -1},
        {"empty project id", "/structural/project//suites/records", RecordsBody({{"9001", 1}}), 200,
         "not_found", -1},
    };
    for (const auto& c : cases)
    {
        const Reply reply = Send("POST", c.target, c.body);
        // Cut to 200 characters because the body may hold 200 full records.
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body.substr(0, 200);
        ASSERT_TRUE(IsEnvelope(reply)) << c.name << ": " << reply.body.substr(0, 200);
        EXPECT_EQ(reply.Code(), c.code) << c.name << ": " << reply.body.substr(0, 200);
        if (c.items < 0)
        {
            EXPECT_TRUE(reply.Data().isNull()) << c.name;
        }
        else
        {
            ASSERT_TRUE(reply.Data().isArray()) << c.name;
            EXPECT_EQ(reply.Data().size(), static_cast<Json::ArrayIndex>(c.items)) << c.name;
        }
    }
}

// An empty list is a valid request with an empty answer, as long as the project exists. The rest
// checks that this route passes through the same token check, journal and faults as the others.
TEST_F(EmulatorTest, AnEmptyBatchAnswersAnEmptyListThroughTokenJournalAndFaults)
{
    EXPECT_EQ(Send("POST", kRecordsRoute, R"({"suites": []})", nullptr).status, 401);

    // Leaves only the next request to be counted, whether or not the refused one was recorded.
    m_emu->ClearJournal();
    const Reply empty = Send("POST", kRecordsRoute, R"({"suites": []})");
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.Code(), "success");
    // Equal only to an empty array; null or an absent data member would differ in type.
    EXPECT_EQ(empty.Data(), Json::Value(Json::arrayValue)) << empty.body;
    const auto journal = m_emu->Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].method, "POST");
    EXPECT_EQ(journal[0].path, kRecordsRoute);
    EXPECT_EQ(journal[0].body, R"({"suites": []})");

    Fault fault;
    fault.method = "POST";
    fault.pathRegex = "/suites/records$";
    // One use only, so that the same request sent twice shows both sides: first the injected code,
    // then the real answer.
    fault.times = 1;
    fault.envelopeCode = "error";
    m_emu->AddFault(fault);
    EXPECT_EQ(Send("POST", kRecordsRoute, RecordsBody({{"1001", 2}})).Code(), "error");
    EXPECT_EQ(Send("POST", kRecordsRoute, RecordsBody({{"1001", 2}})).Code(), "success");
}
