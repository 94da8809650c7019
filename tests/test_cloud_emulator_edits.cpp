// The emulator's changing routes: edits as new versions, deletions, the public library, package upload and
// batch registration, search, and the change lists that the synchronisation reads.
#include "cloud/CloudEmulator.h"
#include "support/TestSupport.h"

#include <httplib.h>
#include <json/json.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>

using namespace ornisdax::cloudemu;

namespace
{
// Sent as the bare Authorization header value, with no scheme in front. SetUp puts the same text
// into the emulator's token list, so the constant has to serve both sides.
const char* const kToken = "emulator-token-77aa";
const std::string kSampleDir = std::string(ORNIS_TEST_DATA_DIR) + "/sample-project";
const std::string kProjectRoute = "/structural/project/demo-project";
// Built from kProjectRoute during static initialisation, which runs top to bottom within one
// source file, so it must stay below that constant.
const std::string kPumpRoute = kProjectRoute + "/suite/1001";

// An edit as the client writes it: indented, type texts null when empty, legend ids as integers.
const char* const kPumpEdit = R"({
    "categoryCode": "B01",
    "familyTypes": [
        {
            "name": "DN100",
            "parameterValues": [
                {"name": "流量", "parameterCode": "flow", "unit": "m³/h", "unitCode": "M3_PER_H", "value": "65"},
                {"value": "bare value"}
            ]
        }
    ],
    "fileSuffix": ".kub",
    "force": false,
    "name": "Pump edited",
    "parameterDefinitions": [
        {"code": "flow", "formula": "", "groupName": "性能参数", "id": "param-flow", "isBuildIn": false,
         "isDriveParameter": false, "isEssential": true, "isFromFile": true, "isGeometry": false,
         "isInstance": false, "isOutputParameter": false, "isShared": false, "isStandard": true, "name": "流量",
         "parameterDisplayType": null, "parameterType": null, "unit": "m³/h", "unitCode": "M3_PER_H",
         "valueType": null, "values": {}}
    ],
    "placeholderIds": [8, 1234567890123456789],
    "softwareVersion": "2.1",
    "version": 2
})";

// One HTTP answer, kept both as raw bytes and as parsed JSON. Code() and Data() read through the
// const operator[], which yields null for a missing member, so a request without an answer gives
// an empty code and fails a comparison with "success" instead of crashing.
struct Reply
{
    bool answered = false;
    int status = 0;
    std::string body;
    Json::Value json;

    std::string Code() const { return json["code"].asString(); }
    // The reference points into this Reply. Callers either name the Reply first or copy the value,
    // because a reference taken from a temporary Send(...) would dangle after the statement.
    const Json::Value& Data() const { return json["data"]; }
};

// Every test gets its own emulator, seeded with the sample project. The tests count on its four
// components: 1001 at version 2, and 1002, 2001 and 2002 at version 1. Public components 9001 and
// 9002 can be added from the library.
class EmulatorEdits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A folder of its own per test keeps versions and sequence numbers from leaking between
        // tests, which exact expectations such as a sequence of 4 after seeding need.
        m_options.stateDir = ornistest::MakeTempFolder(QStringLiteral("emulator-edits")).toStdString();
        m_options.tokens = {kToken};
        m_emu = std::make_unique<CloudEmulator>(m_options);
        std::string error;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an
        // emulator that did not start or has no data.
        ASSERT_TRUE(m_emu->Start(&error)) << error;
        ASSERT_TRUE(m_emu->SeedFromDirectory(kSampleDir, &error)) << error;
    }

    // Builds a new client for each call and changes no member of the fixture, so the concurrency
    // tests can call it from several threads at once. The port is read anew each time, which also
    // lets it reach the emulator that replaces m_emu at the end of the last test.
    Reply Send(const std::string& method, const std::string& target, const std::string& body = std::string(),
               const std::string& contentType = "application/json")
    {
        httplib::Client client("127.0.0.1", m_emu->Port());
        client.set_read_timeout(std::chrono::seconds(10));
        const httplib::Headers headers = {{"Authorization", kToken}};
        // Starts as a failed result, so a method name that none of the branches knows ends as an
        // unanswered Reply.
        httplib::Result result(nullptr, httplib::Error::Unknown);
        if (method == "GET")
            result = client.Get(target.c_str(), headers);
        else if (method == "DELETE")
            result = client.Delete(target.c_str(), headers);
        else if (method == "POST")
            result = client.Post(target.c_str(), headers, body, contentType.c_str());
        else if (method == "PUT")
            result = client.Put(target.c_str(), headers, body, contentType.c_str());
        Reply reply;
        if (!result)
            return reply;
        reply.answered = true;
        reply.status = result->status;
        reply.body = result->body;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        // The outcome of the parse is not checked because a downloaded package is not JSON; tests
        // that fetch one compare body instead. The length is passed explicitly, so zero bytes in
        // the content do not shorten it.
        reader->parse(reply.body.data(), reply.body.data() + reply.body.size(), &reply.json, &errors);
        return reply;
    }

    // Returns the folded change list after a sequence number: the maps added, modified and deleted
    // from component id to version, plus the current seq. The bound is exclusive, so asking with
    // the current sequence gives empty maps. The check is an EXPECT because gtest's ASSERT macros
    // need a function that returns void.
    Json::Value Changes(std::int64_t since)
    {
        const Reply reply = Send("GET", kProjectRoute + "/changes?since=" + std::to_string(since));
        EXPECT_EQ(reply.Code(), "success") << reply.body;
        return reply.Data();
    }

    // Tests take this before they act, so that a later Changes(seq) holds their own changes and
    // not those of seeding.
    std::int64_t Seq() { return Changes(0)["seq"].asInt64(); }

    Json::Value Search(const std::string& body)
    {
        const Reply reply = Send("POST", "/structural/project/suites/search", body);
        EXPECT_EQ(reply.Code(), "success") << reply.body;
        return reply.Data();
    }

    // Stores raw bytes and returns the file id that the batch registration refers to. The name
    // goes into the query without escaping, so pass only names that are valid in a URL as they
    // stand.
    std::string Upload(const std::string& fileName, const std::string& bytes)
    {
        const Reply reply = Send("POST", kProjectRoute + "/suite/file/upload?fileName=" + fileName, bytes,
                                 "application/octet-stream");
        EXPECT_EQ(reply.Code(), "success") << reply.body;
        EXPECT_EQ(reply.Data()["size"].asInt64(), static_cast<Json::Int64>(bytes.size()));
        return reply.Data()["fileId"].asString();
    }

    // Kept as a member so that a test can build a second emulator on the same state folder.
    Options m_options;
    std::unique_ptr<CloudEmulator> m_emu;
};

// Builds the expected id to version map of a change list. It starts as an object, so an empty list
// compares equal to {} and not to null, and the order of the entries does not matter because JSON
// objects compare by key.
Json::Value Map(std::initializer_list<std::pair<const char*, int>> entries)
{
    Json::Value out(Json::objectValue);
    for (const auto& entry : entries)
        out[entry.first] = entry.second;
    return out;
}
} // namespace

TEST_F(EmulatorEdits, AnEditBecomesTheNextVersion)
{
    // The edit names version 2, which is the current one, so it is accepted without force and
    // becomes version 3.
    const std::int64_t seq = Seq();
    const Reply edited = Send("PUT", kPumpRoute + "/upgrade", kPumpEdit);
    ASSERT_EQ(edited.Code(), "success") << edited.body;
    // Json::Value equality includes the type: the id has to be text and the version an integer.
    // Comparing through asString() would let a number pass as an id.
    EXPECT_EQ(edited.Data()["id"], Json::Value("1001"));
    EXPECT_EQ(edited.Data()["version"], Json::Value(3));
    EXPECT_EQ(edited.Data()["name"].asString(), "Pump edited");
    EXPECT_EQ(edited.Data()["status"].asString(), "RELEASED");

    // The new version serves what the edit said; the old one is kept.
    const Reply specs = Send("GET", kPumpRoute + "/family_types?version=3");
    // The edit carries one family type where version 2 has two, so a size of 1 shows that the list
    // is replaced as a whole and not merged.
    ASSERT_EQ(specs.Data().size(), 1u);
    const Json::Value& parameters = specs.Data()[0]["parameters"];
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0]["value"].asString(), "65");
    EXPECT_EQ(parameters[0]["definition"]["parameterType"].asString(), "");
    // In the edit the group name stands only in parameterDefinitions. It reaches the served
    // parameter because the value's parameterCode and the definition's code are both "flow".
    EXPECT_EQ(parameters[0]["definition"]["groupName"].asString(), "性能参数");
    // This value was sent without name or code and so matches no definition, yet it must not be
    // dropped.
    EXPECT_EQ(parameters[1]["value"].asString(), "bare value");
    EXPECT_EQ(specs.Data()[0]["uuid"].asString(), "7b0c52d4-1c9e-4f4e-9a51-6d1f0e2a1001")
        << "a family type sent without uuid keeps the one it had";
    EXPECT_EQ(Send("GET", kPumpRoute + "/family_types?version=2").Data().size(), 2u);

    const Reply legends = Send("GET", kPumpRoute + "/placeholder?version=3");
    ASSERT_EQ(legends.Data().size(), 2u);
    // The id lies beyond 2^53, where a double cannot hold every integer: passed through one it
    // would come back as 1234567890123456768. The stored text is checked as well, so neither
    // storing nor serving may round it.
    EXPECT_EQ(legends.Data()[1]["id"].asInt64(), 1234567890123456789LL);
    const std::string stored = m_emu->StoredVersionJson("demo-project", "1001");
    EXPECT_NE(stored.find("\"placeholderIds\":[8,1234567890123456789]"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"softwareVersion\":\"2.1\""), std::string::npos);

    const Json::Value changes = Changes(seq);
    EXPECT_EQ(changes["modified"], Map({{"1001", 3}}));
    // One accepted edit moves the sequence by exactly one; the concurrency tests rely on this to
    // tie versions to sequence numbers.
    EXPECT_EQ(changes["seq"].asInt64(), seq + 1);
    EXPECT_EQ(Send("GET", kProjectRoute + "/subject/suite/1001/exist").Data()["version"], Json::Value(3));
}

TEST_F(EmulatorEdits, EditsThatWouldLoseDataAreRefused)
{
    // A well-formed request that the emulator turns down is answered with HTTP 200 and a code such
    // as conflict or not_found. A malformed request gets status 400 with bad_request. Hence both
    // are checked for each case.
    struct Case
    {
        const char* name;
        std::string component;
        std::string body;
        int status;
        std::string code;
    };
    const std::string v1 = R"({"force": false, "version": 1, "name": "stale"})";
    // Apart from the stale edit, the cases for 1001 that name a version use the current one, 2, so
    // the malformed part is the only reason left for a refusal. The rounded legend id is refused
    // because it is written as a floating-point number, even though it stands for a whole one.
    const std::vector<Case> cases = {
        {"edit of an outdated version", "1001", v1, 200, "conflict"},
        {"legend id already rounded by a double", "1001",
         R"({"version": 2, "placeholderIds": [1.2345678901234568e+18]})", 400, "bad_request"},
        {"legend id as text", "1001", R"({"version": 2, "placeholderIds": ["7"]})", 400, "bad_request"},
        {"force as text", "1001", R"({"version": 2, "force": "true"})", 400, "bad_request"},
        {"version missing", "1001", R"({"name": "x"})", 400, "bad_request"},
        {"family type without name", "1001", R"({"version": 2, "familyTypes": [{"uuid": "u"}]})", 400,
         "bad_request"},
        {"parameter value as number", "1001",
         R"({"version": 2, "familyTypes": [{"name": "A", "parameterValues": [{"value": 5}]}]})", 400,
         "bad_request"},
        {"not json", "1001", "{\"version\": 2,", 400, "bad_request"},
        {"unknown component", "4242", R"({"version": 1})", 200, "not_found"},
    };
    for (const auto& c : cases)
    {
        const Reply reply = Send("PUT", kProjectRoute + "/suite/" + c.component + "/upgrade", c.body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.Code(), c.code) << c.name << ": " << reply.body;
    }
    EXPECT_EQ(Send("GET", kProjectRoute + "/subject/suite/1001/exist").Data()["version"], Json::Value(2))
        << "nothing was stored";

    // With force the outdated version 1 is accepted, but the result is still numbered from the
    // current version: 2 + 1 = 3, not 1 + 1.
    const Reply forced =
        Send("PUT", kPumpRoute + "/upgrade", R"({"force": true, "version": 1, "name": "forced"})");
    ASSERT_EQ(forced.Code(), "success") << forced.body;
    EXPECT_EQ(forced.Data()["version"], Json::Value(3));
}

TEST_F(EmulatorEdits, ComponentsInProcessingRefuseEditsAndShowTheirStatus)
{
    // The refused edit names the right version, and the same body succeeds once the status is set
    // back, so the status alone causes the refusal.
    m_emu->SetComponentStatus("demo-project", "2001", "PROCESSING");
    const Reply refused = Send("PUT", kProjectRoute + "/suite/2001/upgrade", R"({"version": 1})");
    EXPECT_EQ(refused.Code(), "not_released");
    // The body the client's unreleased check sends.
    const Json::Value page = Search(R"({"projectId": "demo-project", "keyword": "", "categoryCodes": [],
        "page": 1, "pageSize": 100000, "sort": 1})");
    std::map<std::string, std::string> statuses;
    for (const auto& item : page["list"])
        statuses[item["id"].asString()] = item["status"].asString();
    // at() throws when the id is absent, so this also checks that a component in processing stays
    // in the search results.
    EXPECT_EQ(statuses.at("2001"), "PROCESSING");
    EXPECT_EQ(statuses.at("1001"), "RELEASED");
    m_emu->SetComponentStatus("demo-project", "2001", "RELEASED");
    EXPECT_EQ(Send("PUT", kProjectRoute + "/suite/2001/upgrade", R"({"version": 1})").Code(), "success");
}

TEST_F(EmulatorEdits, DeletingTheCurrentVersionDeletesTheComponent)
{
    const std::int64_t seq = Seq();
    // An older version goes alone.
    ASSERT_EQ(Send("DELETE", kPumpRoute + "?version=1").Data(), Json::Value(true));
    EXPECT_EQ(Send("GET", kPumpRoute + "/family_types?version=1").Code(), "not_found");
    EXPECT_EQ(Send("GET", kPumpRoute + "/family_types?version=2").Code(), "success");
    // The component lives on with version 2, so the removal of version 1 must not reach clients as
    // a deletion.
    EXPECT_EQ(Changes(seq)["deleted"].size(), 0u);

    const Reply deleted = Send("DELETE", kPumpRoute + "?version=2");
    ASSERT_EQ(deleted.Code(), "success");
    EXPECT_EQ(deleted.Data(), Json::Value(true));
    const Json::Value exists = Send("GET", kProjectRoute + "/subject/suite/1001/exist").Data();
    EXPECT_EQ(exists["exist"], Json::Value(false));
    EXPECT_EQ(Send("GET", kPumpRoute + "/2/info").Code(), "not_found");
    // The number in the deleted map is the version the component had when it went.
    EXPECT_EQ(Changes(seq)["deleted"], Map({{"1001", 2}}));

    struct Case
    {
        std::string target;
        int status;
        std::string code;
    };
    // A repeated deletion is answered with not_found, not with success. A version that does not
    // exist is an ordinary refusal with status 200, while one that is missing or not a number
    // makes the request itself malformed.
    for (const Case& c : std::vector<Case>{{kPumpRoute + "?version=2", 200, "not_found"},
                                           {kProjectRoute + "/suite/2001?version=5", 200, "not_found"},
                                           {kProjectRoute + "/suite/2001?version=x", 400, "bad_request"},
                                           {kProjectRoute + "/suite/2001", 400, "bad_request"}})
    {
        const Reply reply = Send("DELETE", c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.Code(), c.code) << c.target;
        // Success carries true as its data and a refusal carries null, so a caller that looks only
        // at the data cannot mistake one for the other.
        EXPECT_TRUE(reply.Data().isNull()) << c.target;
    }
}

TEST_F(EmulatorEdits, PublicLibraryComponentsAreAddedAndReplaced)
{
    const std::int64_t seq = Seq();
    const Reply added = Send("POST", "/structural/project/suites",
                             R"({"projectId": "demo-project", "suites": ["9001", "9002"]})");
    ASSERT_EQ(added.Code(), "success") << added.body;
    ASSERT_EQ(added.Data().size(), 2u);
    std::set<std::string> ids;
    for (const auto& component : added.Data())
    {
        const std::string id = component["id"].asString();
        // Generated ids are decimal texts beyond 2^53.
        EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
        // stoll throws on an empty text or a value beyond 64 bits, so this also bounds the id from
        // above. Ids of this size break any client that reads them as a double.
        EXPECT_GT(std::stoll(id), 9007199254740992LL) << id;
        EXPECT_EQ(component["version"], Json::Value(1));
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(added.Data()[0]["publicComponentId"], Json::Value("9001"));
    // The answers follow the order of the request: the second entry belongs to 9002, and its id is
    // used below to read the copied family types.
    EXPECT_EQ(added.Data()[1]["name"].asString(), "蝶阀");
    EXPECT_EQ(Changes(seq)["added"].size(), 2u);
    const std::string newId = added.Data()[1]["id"].asString();
    EXPECT_EQ(Send("GET", kProjectRoute + "/suite/" + newId + "/family_types?version=1")
                  .Data()[0]["name"]
                  .asString(),
              "DN80");

    // All or nothing.
    const Reply partly = Send("POST", "/structural/project/suites",
                              R"({"projectId": "demo-project", "suites": ["9001", "9999"]})");
    EXPECT_EQ(partly.Code(), "not_found");
    // Four seeded components plus the two added above make 6. Had the failed request stored 9001
    // before it reached the unknown 9999, the total would be 7.
    EXPECT_EQ(Search(R"({"projectId": "demo-project"})")["total"], Json::Value(6));
    const Reply none =
        Send("POST", "/structural/project/suites", R"({"projectId": "demo-project", "suites": []})");
    EXPECT_EQ(none.Code(), "success");
    EXPECT_EQ(none.Data(), Json::Value(Json::arrayValue));
    // Component ids must be sent as text; the same id as a number makes the request malformed.
    EXPECT_EQ(Send("POST", "/structural/project/suites", R"({"projectId": "demo-project", "suites": [9001]})")
                  .status,
              400);

    // 1002 came from public component 9001: replacing it stores the library's content as a new version.
    const Reply replaced =
        Send("PUT", "/structural/project/suites", R"({"projectId": "demo-project", "suite": "1002"})");
    ASSERT_EQ(replaced.Code(), "success") << replaced.body;
    EXPECT_EQ(replaced.Data()["id"], Json::Value("1002"));
    // 1002 was seeded at version 1 and keeps its own id, so the library's content arrives as
    // version 2 of the same component.
    EXPECT_EQ(replaced.Data()["version"], Json::Value(2));
    EXPECT_EQ(replaced.Data()["publicComponentId"], Json::Value("9001"));
    EXPECT_EQ(Send("GET", kProjectRoute + "/suite/1002/family_types?version=2").Data().size(), 2u);
    EXPECT_EQ(
        Send("PUT", "/structural/project/suites", R"({"projectId": "demo-project", "suite": "1001"})").Code(),
        "not_found")
        << "1001 was never taken from the public library";
}

TEST_F(EmulatorEdits, UploadedPackagesAreRegisteredInABatch)
{
    const char raw[] = "PK\x03\x04 package bytes \0 with a zero";
    // The length is taken from the array because the std::string constructor for C strings would
    // stop at the embedded zero. The subtraction drops only the terminator: 4 + 15 + 1 + 12 = 32
    // bytes, the size stated in the batch below.
    const std::string bytes(raw, sizeof raw - 1);
    const std::string fileId = Upload("Wall_01.kub", bytes);
    ASSERT_FALSE(fileId.empty());
    // The file can be fetched by its id before any component refers to it.
    EXPECT_EQ(Send("GET", "/structural/file/" + fileId).body, bytes);

    const std::int64_t seq = Seq();
    // The upload answer with the three keys the client adds.
    const std::string batch = R"({"suites": [
        {"fileId": ")" + fileId +
                              R"(", "fileName": "Wall_01.kub", "size": 32, "assignId": "local-1",
         "placeholderIds": [1234567890123456789],
         "familyTypes": [{"name": "W200", "uuid": "", "parameterValues": [
             {"value": "200", "name": "厚度", "parameterCode": "t", "unit": "mm", "unitCode": "MM"}]}]},
        {"fileId": "0000000000000000", "assignId": "local-2"}]})";
    const Reply registered = Send("POST", "/structural/v2/project/demo-project/suite/batch/upload", batch);
    ASSERT_EQ(registered.Code(), "success") << registered.body;
    // Unlike adding from the public library, a batch may succeed in part: the code is success and
    // each item is answered in its place. A caller has to look for an empty id to find the items
    // that failed, and can match them by assignId.
    ASSERT_EQ(registered.Data().size(), 2u);
    const Json::Value& first = registered.Data()[0];
    const std::string newId = first["id"].asString();
    ASSERT_FALSE(newId.empty());
    EXPECT_EQ(first["assignId"].asString(), "local-1");
    EXPECT_EQ(first["name"].asString(), "Wall_01.kub");
    EXPECT_EQ(registered.Data()[1]["id"].asString(), "") << "an unknown file registers nothing";
    EXPECT_EQ(registered.Data()[1]["assignId"].asString(), "local-2");

    const Reply detail = Send("GET", kProjectRoute + "/suite/" + newId + "/1/info");
    ASSERT_EQ(detail.Code(), "success");
    // The batch answer repeats the file name as sent, while the component's name loses the .kub
    // suffix.
    EXPECT_EQ(detail.Data()["name"].asString(), "Wall_01");
    // Legend ids go in as integers and come out of the info route as text, with all digits kept.
    EXPECT_EQ(detail.Data()["profileLegend"]["id"], Json::Value("1234567890123456789"));
    const std::string url = Send("GET", kProjectRoute + "/suite/" + newId + "/1").Data().asString();
    // The route answers with an absolute download URL. Send takes only the part after host and
    // port, so the base URL is cut off the front.
    EXPECT_EQ(Send("GET", url.substr(m_emu->BaseUrl().size())).body, bytes);
    const Json::Value specs =
        Send("GET", kProjectRoute + "/suite/" + newId + "/family_types?version=1").Data();
    EXPECT_FALSE(specs[0]["uuid"].asString().empty()) << "an empty uuid gets a generated one";
    // The batch item has no parameterDefinitions, so the definition served here is made from the
    // fields sent with the value itself.
    EXPECT_EQ(specs[0]["parameters"][0]["definition"]["name"].asString(), "厚度");
    EXPECT_EQ(Changes(seq)["added"], Map({{newId.c_str(), 1}}));

    // Sending the same batch again (an answer lost on the way) does not create a second component.
    const Reply again = Send("POST", "/structural/v2/project/demo-project/suite/batch/upload", batch);
    EXPECT_EQ(again.Data()[0]["id"].asString(), newId);
    // Four seeded components plus one registration.
    EXPECT_EQ(Search(R"({"projectId": "demo-project"})")["total"], Json::Value(5));

    struct Case
    {
        const char* name;
        std::string target;
        std::string body;
        int status;
        std::string code;
    };
    // 1e18 is a whole number that a double holds exactly, and it is still refused: what counts is
    // that the id was written as a floating-point number, not whether digits were lost.
    const std::vector<Case> cases = {
        {"suites missing", "/structural/v2/project/demo-project/suite/batch/upload", "{}", 400,
         "bad_request"},
        {"float legend id", "/structural/v2/project/demo-project/suite/batch/upload",
         R"({"suites": [{"fileId": "x", "placeholderIds": [1e18]}]})", 400, "bad_request"},
        {"unknown project", "/structural/v2/project/nope/suite/batch/upload", R"({"suites": []})", 200,
         "not_found"},
        {"upload without name", kProjectRoute + "/suite/file/upload", "bytes", 400, "bad_request"},
        {"upload to unknown project", "/structural/project/nope/suite/file/upload?fileName=a.kub", "bytes",
         200, "not_found"},
    };
    for (const auto& c : cases)
    {
        const Reply reply = Send("POST", c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.Code(), c.code) << c.name << ": " << reply.body;
    }
}

TEST_F(EmulatorEdits, SearchFiltersSortsAndPages)
{
    struct Case
    {
        const char* name;
        std::string body;
        std::vector<std::string> ids;
        // Counts all matches before paging. Page 2 with size 3 lists only the fourth component
        // while the total stays 4, and a page past the end is an empty list, not an error.
        int total;
    };
    const std::vector<Case> cases = {
        {"everything by id", R"({"projectId": "demo-project"})", {"1001", "1002", "2001", "2002"}, 4},
        {"one category", R"({"projectId": "demo-project", "categoryCodes": ["C02"]})", {"2001", "2002"}, 2},
        {"keyword in Chinese", R"({"projectId": "demo-project", "keyword": "泵"})", {"1002"}, 1},
        {"keyword ignores ASCII case", R"({"projectId": "demo-project", "keyword": "PUMP"})", {"1001"}, 1},
        {"second page", R"({"projectId": "demo-project", "page": 2, "pageSize": 3})", {"2002"}, 4},
        {"past the end", R"({"projectId": "demo-project", "page": 5, "pageSize": 3})", {}, 4},
        {"by name in code point order",
         R"({"projectId": "demo-project", "sort": 1})",
         {"1001", "1002", "2002", "2001"},
         4},
    };
    for (const auto& c : cases)
    {
        const Json::Value page = Search(c.body);
        std::vector<std::string> ids;
        for (const auto& item : page["list"])
        {
            ids.push_back(item["id"].asString());
            // A missing member reads as null here and fails isString(), so presence and type are
            // checked together.
            for (const char* key : {"name", "status", "categoryCode"})
                EXPECT_TRUE(item[key].isString()) << c.name << " " << key;
            EXPECT_TRUE(item["version"].isInt()) << c.name;
        }
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(page["total"], Json::Value(c.total)) << c.name;
    }
    // In turn: no project id, a page below 1, a page size one above the limit, categories as plain
    // text instead of an array, and a body that is not an object.
    for (const char* bad : {R"({"keyword": "x"})", R"({"projectId": "demo-project", "page": 0})",
                            R"({"projectId": "demo-project", "pageSize": 100001})",
                            R"({"projectId": "demo-project", "categoryCodes": "C02"})", "[]"})
        EXPECT_EQ(Send("POST", "/structural/project/suites/search", bad).status, 400) << bad;
}

// Ids of every kind, names that tie, differ in ASCII case or only outside ASCII, a category code with JSON's
// special characters, an older version deleted, a deleted component, and one edited after the others.
TEST_F(EmulatorEdits, SearchOrdersIdsNamesAndChangesLikeTheCatalogue)
{
    const char* const seed = R"({"project": {"id": "order"}, "components": [
        {"id": "10", "name": "pump b", "categoryCode": "B01", "versions": [{}]},
        {"id": "9", "name": "Pump a", "categoryCode": "B01", "versions": [{}]},
        {"id": "100", "name": "Ventil", "categoryCode": "C02", "versions": [{}]},
        {"id": "abc", "name": "PUMP", "categoryCode": "B01", "versions": [{}]},
        {"id": "Abc", "name": "Äpumpe", "categoryCode": "X\"Y\\", "versions": [{}]},
        {"id": "9a", "name": "Ventil", "categoryCode": "C02", "versions": [{}]},
        {"id": "010", "name": "ventil", "categoryCode": "C02", "versions": [{}, {}]},
        {"id": "77", "name": "gone pump", "categoryCode": "B01", "versions": [{}]},
        {"id": "12", "name": "äpfel", "categoryCode": "D01", "versions": [{}]}]})";
    std::string error;
    // Seeds a second project beside the sample one. The order of the components in the seed
    // matters, because the sort by most recent change is expected to reflect it.
    ASSERT_TRUE(m_emu->SeedProjectJson(seed, kSampleDir, &error)) << error;
    const std::string route = "/structural/project/order/suite/";
    // The edit sends no name, and 9 keeps "Pump a": the name order below still places it between
    // "PUMP" and "Ventil".
    ASSERT_EQ(Send("PUT", route + "9/upgrade", R"({"version": 1})").Code(), "success");
    ASSERT_EQ(Send("DELETE", route + "010?version=1").Code(), "success"); // an older version only
    ASSERT_EQ(Send("DELETE", route + "77?version=1").Code(), "success");  // the component

    struct Case
    {
        const char* name;
        std::string query; // members added to the project id
        std::vector<std::string> ids;
        int total;
    };
    // By id, 010 follows 12 and precedes 100: all-digit ids order by their number of digits and
    // then as text, which equals order by value when there are no leading zeros. Ids with other
    // characters come after them as 9a, Abc, abc. By name, capitals precede small letters, so
    // "Ventil" comes before "pump b", and names starting with Ä or ä come last.
    const std::vector<Case> cases = {
        {"by id: decimal by value, then by text", "", {"9", "10", "12", "010", "100", "9a", "Abc", "abc"}, 8},
        {"by name, ties by id", R"(, "sort": 1)", {"abc", "9", "100", "9a", "10", "010", "Abc", "12"}, 8},
        {"most recently changed first",
         R"(, "sort": 2)",
         {"9", "12", "010", "9a", "Abc", "abc", "100", "10"},
         8},
        {"ASCII case ignored", R"(, "keyword": "PUMP")", {"9", "10", "Abc", "abc"}, 4},
        {"other letters exact", R"(, "keyword": "äp")", {"12"}, 1},
        {"ASCII lowered around them", R"(, "keyword": "ÄP")", {"Abc"}, 1},
        {"no wildcards", R"(, "keyword": "%")", {}, 0},
        {"no single-character wildcard", R"(, "keyword": "p_mp")", {}, 0},
        {"one category", R"(, "categoryCodes": ["C02"])", {"010", "100", "9a"}, 3},
        {"two categories", R"(, "categoryCodes": ["D01", "C02"])", {"12", "010", "100", "9a"}, 4},
        {"code with quote and backslash", R"(, "categoryCodes": ["X\"Y\\"])", {"Abc"}, 1},
        {"codes compare exactly", R"(, "categoryCodes": ["c02", "X\"Y"])", {}, 0},
        {"keyword and category",
         R"(, "keyword": "ventil", "categoryCodes": ["C02"], "sort": 1)",
         {"100", "9a", "010"},
         3},
        {"a middle page", R"(, "page": 2, "pageSize": 3)", {"010", "100", "9a"}, 8},
        {"the last page", R"(, "page": 3, "pageSize": 3)", {"Abc", "abc"}, 8},
        {"past the end", R"(, "page": 4, "pageSize": 3)", {}, 8},
    };
    for (const auto& c : cases)
    {
        // The query is spliced in behind the project id, so each non-empty one has to begin with a
        // comma.
        const Json::Value page = Search(R"({"projectId": "order")" + c.query + "}");
        std::vector<std::string> ids;
        for (const auto& item : page["list"])
            ids.push_back(item["id"].asString());
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(page["total"], Json::Value(c.total)) << c.name;
    }

    // Each item is the summary of the newest live version.
    const Json::Value page = Search(R"({"projectId": "order", "keyword": "ventil", "sort": 1})");
    ASSERT_EQ(page["list"].size(), 3u);
    // The whole object is compared, so a member added to or dropped from the summary fails here
    // too. The seed names no public source for this component, which shows as the text "0" and not
    // as an empty string.
    Json::Value expected(Json::objectValue);
    for (const auto& [key, value] :
         std::vector<std::pair<const char*, std::string>>{{"categoryCode", "C02"},
                                                          {"extraText", ""},
                                                          {"id", "010"},
                                                          {"name", "ventil"},
                                                          {"publicComponentId", "0"},
                                                          {"status", "RELEASED"},
                                                          {"thumbnailPath", ""}})
        expected[key] = value;
    expected["version"] = 2;
    EXPECT_EQ(page["list"][2], expected);
    EXPECT_EQ(Search(R"({"projectId": "order", "keyword": "p"})")["list"][0]["version"], Json::Value(2))
        << "9 was edited";
}

TEST_F(EmulatorEdits, ChangeListsFoldEverythingSinceASequence)
{
    const Json::Value initial = Changes(0);
    // Seeding records one change per component, not per version: 1001 has two versions but appears
    // once, with its newest, and the sequence ends at 4.
    EXPECT_EQ(initial["added"], Map({{"1001", 2}, {"1002", 1}, {"2001", 1}, {"2002", 1}}));
    EXPECT_EQ(initial["modified"].size(), 0u);
    const std::int64_t seq = initial["seq"].asInt64();
    EXPECT_EQ(seq, 4);
    EXPECT_EQ(Changes(seq)["added"].size(), 0u);

    ASSERT_EQ(Send("PUT", kPumpRoute + "/upgrade", kPumpEdit).Code(), "success");
    // The first edit has made version 3 current, so this one must name 3 or it would be refused as
    // a conflict.
    ASSERT_EQ(Send("PUT", kPumpRoute + "/upgrade", R"({"version": 3, "name": "twice"})").Code(), "success");
    ASSERT_EQ(Send("DELETE", kProjectRoute + "/suite/2002?version=1").Code(), "success");
    const Reply added = Send("POST", "/structural/project/suites",
                             R"({"projectId": "demo-project", "suites": ["9001", "9002"]})");
    const std::string kept = added.Data()[0]["id"].asString();
    const std::string gone = added.Data()[1]["id"].asString();
    ASSERT_EQ(Send("DELETE", kProjectRoute + "/suite/" + gone + "?version=1").Code(), "success");
    // An edit of 2001 that was then deleted shows as a deletion with the version it had.
    ASSERT_EQ(Send("PUT", kProjectRoute + "/suite/2001/upgrade", R"({"version": 1})").Code(), "success");
    // Version 1 of 2001 still exists at this point, yet deleting the current version 2 removes the
    // whole component instead of falling back to version 1.
    ASSERT_EQ(Send("DELETE", kProjectRoute + "/suite/2001?version=2").Code(), "success");

    const Json::Value changes = Changes(seq);
    // Two edits fold into one entry that holds the last version: 2 to 3 to 4.
    EXPECT_EQ(changes["modified"], Map({{"1001", 4}}));
    // Added and deleted in between: named as deleted, for the caller that added it itself.
    EXPECT_EQ(changes["deleted"], Map({{"2001", 2}, {"2002", 1}, {gone.c_str(), 1}}));
    EXPECT_EQ(changes["added"], Map({{kept.c_str(), 1}}));
    // Folding shortens the lists but not the sequence. The steps count singly: two edits of 1001,
    // the deletion of 2002, two additions, one of them deleted again, then the edit and the
    // deletion of 2001, which makes 8.
    EXPECT_EQ(changes["seq"].asInt64(), seq + 8);
    EXPECT_EQ(Changes(changes["seq"].asInt64())["deleted"].size(), 0u);
    // Seen from the beginning, 2002 was both added and deleted, so it must no longer appear as
    // added.
    EXPECT_EQ(Changes(0)["added"].isMember("2002"), false);

    for (const char* bad : {"-1", "x", "1.5"})
        EXPECT_EQ(Send("GET", kProjectRoute + "/changes?since=" + bad).status, 400) << bad;
    EXPECT_EQ(Send("GET", "/structural/project/nope/changes?since=0").Code(), "not_found");
}

// Edits sent at the same moment must be numbered one after another, without a version lost or
// given twice. They use force because no thread can know the current version while the others keep
// raising it.
TEST_F(EmulatorEdits, ConcurrentEditsEachGetTheirOwnVersionAndSequence)
{
    const std::int64_t seq = Seq();
    constexpr int kThreads = 6;
    constexpr int kEdits = 8;
    std::vector<std::future<std::vector<int>>> workers;
    for (int t = 0; t < kThreads; ++t)
    {
        workers.push_back(std::async(
            std::launch::async,
            [this]
            {
                std::vector<int> versions;
                for (int i = 0; i < kEdits; ++i)
                {
                    const Reply edit =
                        Send("PUT", kPumpRoute + "/upgrade", R"({"force": true, "version": 1})");
                    // A refused edit is recorded as -1, which either turns up as the smallest
                    // value or, if repeated, as a duplicate. Both fail the checks after the loop.
                    versions.push_back(edit.Code() == "success" ? edit.Data()["version"].asInt() : -1);
                    // Reads in between must see a complete version.
                    const Reply specs = Send("GET", kPumpRoute + "/2/info");
                    EXPECT_EQ(specs.Code(), "success");
                }
                return versions;
            }));
    }
    std::set<int> seen;
    for (auto& worker : workers)
        for (int version : worker.get())
            EXPECT_TRUE(seen.insert(version).second) << "version " << version << " given twice";
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEdits));
    // With 6 threads of 8 edits there are 48 distinct versions. A smallest value of 3 and a
    // largest of 50 then leave no room for a gap.
    EXPECT_EQ(*seen.begin(), 3);
    EXPECT_EQ(*seen.rbegin(), 2 + kThreads * kEdits);
    const Json::Value changes = Changes(seq);
    EXPECT_EQ(changes["seq"].asInt64(), seq + kThreads * kEdits);
    EXPECT_EQ(changes["modified"], Map({{"1001", 2 + kThreads * kEdits}}));
}

// Reads run side by side with each other and with the edits; each read must still see one committed state:
// a change list and its sequence agree, and a version it names is complete on any connection at once.
TEST_F(EmulatorEdits, ConcurrentReadersSeeConsistentStateWhileEditsLand)
{
    const std::int64_t seq = Seq();
    constexpr int kWriters = 3;
    constexpr int kEdits = 10;
    constexpr int kReaders = 12;
    constexpr int kReads = 25;
    // Three family types are sent so that a version read while only partly stored would show up as
    // a smaller count.
    const std::string edit = R"({"force": true, "version": 1, "name": "edit",
        "familyTypes": [{"name": "A"}, {"name": "B"}, {"name": "C"}]})";
    // The threads use seq and edit by reference. Futures from std::async wait in their
    // destructors, and these are declared after both variables, so the threads end before what
    // they use is gone.
    std::vector<std::future<int>> writers;
    for (int t = 0; t < kWriters; ++t)
        writers.push_back(std::async(std::launch::async,
                                     [&]
                                     {
                                         int accepted = 0;
                                         for (int i = 0; i < kEdits; ++i)
                                             accepted += Send("PUT", kPumpRoute + "/upgrade", edit).Code() ==
                                                         "success";
                                         return accepted;
                                     }));
    std::vector<std::future<void>> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.push_back(std::async(
            std::launch::async,
            [&]
            {
                // One kept-alive connection per reader, so reads of one client land on several server
                // threads.
                httplib::Client client("127.0.0.1", m_emu->Port());
                client.set_read_timeout(std::chrono::seconds(10));
                const httplib::Headers headers = {{"Authorization", kToken}};
                auto get = [&](const std::string& target)
                {
                    const auto result = client.Get(target.c_str(), headers);
                    Json::Value json;
                    if (result)
                    {
                        Json::CharReaderBuilder builder;
                        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
                        std::string errors;
                        reader->parse(result->body.data(), result->body.data() + result->body.size(), &json,
                                      &errors);
                    }
                    // Without an answer this is null, its code reads as an empty text, and the
                    // assertion on the code fails.
                    return json;
                };
                for (int i = 0; i < kReads; ++i)
                {
                    const Json::Value changes = get(kProjectRoute + "/changes?since=" + std::to_string(seq));
                    // ASSERT leaves only this lambda, so a failure ends the one reader while the
                    // others and the writers go on.
                    ASSERT_EQ(changes["code"].asString(), "success");
                    const std::int64_t now = changes["data"]["seq"].asInt64();
                    ASSERT_GE(now, seq);
                    if (now == seq)
                    {
                        // No edit has landed yet, so the list must be empty as well; an entry here
                        // would mean that the list is newer than its sequence.
                        EXPECT_EQ(changes["data"]["modified"].size(), 0u);
                        continue;
                    }
                    // Every edit adds one version and one change: the list and its sequence are one state.
                    const int version = changes["data"]["modified"]["1001"].asInt();
                    // Version 2 belongs to the starting sequence and each edit raises both by one.
                    // From a start of 4, a sequence of 9 has to come with version 7; a list and a
                    // sequence read from different states would not match.
                    ASSERT_EQ(version, 2 + now - seq) << changes.toStyledString();
                    const std::string at = std::to_string(version);
                    const Json::Value detail = get(kPumpRoute + "/" + at + "/info");
                    ASSERT_EQ(detail["code"].asString(), "success") << "version " << at;
                    EXPECT_EQ(detail["data"]["version"].asInt(), version);
                    EXPECT_EQ(detail["data"]["name"].asString(), "edit");
                    const Json::Value types = get(kPumpRoute + "/family_types?version=" + at);
                    ASSERT_EQ(types["code"].asString(), "success") << "version " << at;
                    // Later edits add versions and leave this one alone, so the count must be 3
                    // however many edits land between the two requests.
                    EXPECT_EQ(types["data"].size(), 3u) << "version " << at << " read in part";
                }
            }));
    int accepted = 0;
    for (auto& writer : writers)
        accepted += writer.get();
    for (auto& reader : readers)
        reader.get();
    // With force and valid bodies no writer may be refused, so all 30 edits count. The final
    // version is therefore 32.
    EXPECT_EQ(accepted, kWriters * kEdits);
    const Json::Value changes = Changes(seq);
    EXPECT_EQ(changes["seq"].asInt64(), seq + kWriters * kEdits);
    EXPECT_EQ(changes["modified"], Map({{"1001", 2 + kWriters * kEdits}}));

    // What the concurrent edits committed is what a restarted emulator on the same folder serves.
    m_emu->Stop();
    m_emu = std::make_unique<CloudEmulator>(m_options);
    std::string error;
    ASSERT_TRUE(m_emu->Start(&error)) << error;
    // Nothing is seeded again, so the data can only come from the state folder. Comparing the
    // whole answer covers the sequence number along with the lists.
    EXPECT_EQ(Changes(seq), changes);
    const Reply types =
        Send("GET", kPumpRoute + "/family_types?version=" + std::to_string(2 + kWriters * kEdits));
    EXPECT_EQ(types.Data().size(), 3u);
}
