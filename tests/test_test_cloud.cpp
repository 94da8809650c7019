// TestCloud, the emulated cloud an application's tests start in-process: seeding, the one token it accepts,
// its port, its state folder, and its failures, seen from a plain HTTP client on loopback.
#include "cloud/TestCloud.h"
#include "support/TestSupport.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using ornisdax::cloudemu::TestCloud;
using ornisdax::cloudemu::TestCloudOptions;

namespace
{
namespace fs = std::filesystem;

// Each test starts TestCloud objects in-process and judges them from outside, through plain HTTP
// requests, and from what they leave in a temporary directory. The fixture points TMPDIR at a
// folder of the test's own and unsets ORNIS_DATA_DIR, so a count of state folders concerns that
// test's clouds alone. The scenarios cover a default start, two clouds at once, stop and restart,
// caller-supplied options, failed starts and the lookup of the sample project. Environment
// variables belong to the whole process, so every change to them is undone when its scope or test
// ends.
const std::string kSampleDir = std::string(ORNIS_TEST_DATA_DIR) + "/sample-project";
// The path names demo-project, so it suits only clouds seeded from the unchanged sample; the test
// with its own seed spells out another path.
const std::string kPumpTypes = "/structural/project/demo-project/suite/1001/family_types?version=2";

// Sets an environment variable for one scope and puts back what was there.
class ScopedEnv
{
public:
    // The name is kept as a pointer, not copied, so it must outlive the object; the callers pass
    // literals. A nullopt value unsets the variable, which differs from setting it to an empty
    // string.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        // The old value is copied before the change, because setenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    // Empty means the variable did not exist, so the destructor removes it instead of leaving an
    // empty one behind.
    std::optional<std::string> m_old;
};

// The status of a GET of `target` with `token` (none when empty); 0 when nothing answered.
int Status(const TestCloud& cloud, const std::string& target, const std::string& token,
           std::string* body = nullptr)
{
    const std::string base = cloud.BaseUrl();
    const std::string prefix = "http://127.0.0.1:";
    if (base.rfind(prefix, 0) != 0)
        return 0;
    httplib::Client client("127.0.0.1", std::stoi(base.substr(prefix.size())));
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    httplib::Headers headers;
    if (!token.empty())
        headers.emplace("Authorization", token);
    const auto result = client.Get(target.c_str(), headers);
    // A transport failure yields no response object; 0 cannot be mistaken for an HTTP status, and
    // `body` stays as it was.
    if (!result)
        return 0;
    if (body)
        *body = result->body;
    return result->status;
}

// The entries of `folder` whose name starts with `prefix`.
std::vector<std::string> EntriesStartingWith(const fs::path& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

class TestCloudTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_tmp = ornistest::MakeTempFolder(QStringLiteral("test-cloud-tmp")).toStdString();
        // The guards are optionals because the value for TMPDIR exists only once the folder has
        // been made, after the fixture is constructed.
        m_tmpEnv.emplace("TMPDIR", m_tmp);
        m_dataEnv.emplace("ORNIS_DATA_DIR", std::nullopt);
    }
    void TearDown() override
    {
        m_dataEnv.reset();
        m_tmpEnv.reset();
    }

    std::string m_tmp;
    std::optional<ScopedEnv> m_tmpEnv;
    std::optional<ScopedEnv> m_dataEnv;
};

TEST_F(TestCloudTest, ServesTheSampleProjectOnAFreeLoopbackPortToItsOwnTokenAlone)
{
    TestCloud cloud;
    std::string error;
    ASSERT_TRUE(cloud.Start(&error)) << error;
    EXPECT_TRUE(cloud.IsRunning());
    EXPECT_TRUE(std::regex_match(cloud.BaseUrl(), std::regex("^http://127\\.0\\.0\\.1:[1-9][0-9]*$")))
        << cloud.BaseUrl();
    EXPECT_EQ(cloud.StaticBaseUrl(), cloud.BaseUrl() + "/static");
    EXPECT_EQ(cloud.ProjectId(), "demo-project");
    EXPECT_TRUE(std::regex_match(cloud.Token(), std::regex("^[0-9a-f]{32}$"))) << cloud.Token();

    std::string body;
    EXPECT_EQ(Status(cloud, kPumpTypes, cloud.Token(), &body), 200);
    EXPECT_NE(body.find("DN150"), std::string::npos) << body;
    // An empty token makes Status send no Authorization header at all; the next check sends a
    // wrong one that merely begins with the right token.
    EXPECT_EQ(Status(cloud, kPumpTypes, ""), 401);
    EXPECT_EQ(Status(cloud, kPumpTypes, cloud.Token() + "x"), 401);
    ASSERT_NE(cloud.Emulator(), nullptr);
    // The three entries are the three requests above: refused ones are journalled too, and
    // starting the cloud adds none.
    EXPECT_EQ(cloud.Emulator()->Journal().size(), 3u);
}

TEST_F(TestCloudTest, TwoCloudsRunSideBySideEachWithItsOwnPortAndToken)
{
    TestCloud first;
    TestCloud second;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    EXPECT_NE(first.BaseUrl(), second.BaseUrl());
    EXPECT_NE(first.Token(), second.Token());
    // The first cloud's token is well formed and valid there, yet the second refuses it.
    EXPECT_EQ(Status(second, kPumpTypes, first.Token()), 401);
    EXPECT_EQ(Status(second, kPumpTypes, second.Token()), 200);
}

TEST_F(TestCloudTest, StopRemovesTheTemporaryStateAndAStartAfterwardsServesAgainWithTheSameToken)
{
    TestCloud cloud;
    ASSERT_TRUE(cloud.Start());
    EXPECT_EQ(EntriesStartingWith(m_tmp, "ornis-test-cloud-").size(), 1u);
    // Copied, so that it can be compared after the stop and the second start.
    const std::string token = cloud.Token();
    cloud.Stop();
    EXPECT_FALSE(cloud.IsRunning());
    EXPECT_EQ(cloud.BaseUrl(), "");
    EXPECT_EQ(cloud.Emulator(), nullptr);
    EXPECT_TRUE(EntriesStartingWith(m_tmp, "ornis-test-cloud-").empty());

    ASSERT_TRUE(cloud.Start());
    EXPECT_EQ(cloud.Token(), token);
    EXPECT_EQ(Status(cloud, kPumpTypes, token), 200);
    EXPECT_TRUE(cloud.Start()); // running already
    // Still one folder: the Start on the running cloud returned true without making a second
    // state.
    EXPECT_EQ(EntriesStartingWith(m_tmp, "ornis-test-cloud-").size(), 1u);
}

TEST_F(TestCloudTest, AGivenSeedTokenAndStateFolderAreUsedAndTheStateFolderIsKept)
{
    // A seed of its own: the sample project under another id.
    const fs::path seed =
        fs::path(ornistest::MakeTempFolder(QStringLiteral("own-seed")).toStdString()) / "seed";
    // The recursive copy creates `seed` itself, and editing the copy leaves the shared sample
    // untouched.
    fs::copy(kSampleDir, seed, fs::copy_options::recursive);
    std::string json = ReadText(seed / "project.json");
    json = std::regex_replace(json, std::regex("demo-project"), "own-project");
    WriteText(seed / "project.json", json);
    const std::string state = ornistest::MakeTempFolder(QStringLiteral("own-state")).toStdString();

    TestCloudOptions options;
    options.seedDir = seed.string();
    options.stateDir = state;
    options.token = "token-of-the-test";
    {
        // The block ends this cloud's life before another one opens the same state folder.
        TestCloud cloud(options);
        std::string error;
        ASSERT_TRUE(cloud.Start(&error)) << error;
        EXPECT_EQ(cloud.ProjectId(), "own-project");
        EXPECT_EQ(cloud.Token(), "token-of-the-test");
        EXPECT_EQ(Status(cloud, "/structural/project/own-project/suite/1001/family_types?version=2",
                         "token-of-the-test"),
                  200);
        // Leaves a change in the state that the second cloud is searched for below.
        cloud.Emulator()->SetComponentStatus("own-project", "1001", "PROCESSING");
    }
    EXPECT_FALSE(fs::is_empty(state));
    EXPECT_TRUE(EntriesStartingWith(m_tmp, "ornis-test-cloud-").empty());
    // The kept state comes back with the project as it was left, not seeded again.
    TestCloud again(options);
    ASSERT_TRUE(again.Start());
    EXPECT_NE(again.Emulator()->StoredVersionJson("own-project", "1001").find("PROCESSING"),
              std::string::npos);
}

TEST_F(TestCloudTest, AFailedStartSaysWhyAndLeavesNothingBehind)
{
    // The JSON breaks off after the colon: the file can be read but not parsed.
    const fs::path broken = fs::path(ornistest::MakeTempFolder(QStringLiteral("broken-seed")).toStdString());
    WriteText(broken / "project.json", "{\"project\": ");
    const std::string empty = ornistest::MakeTempFolder(QStringLiteral("empty-data")).toStdString();
    struct Case
    {
        const char* name;
        std::string seedDir;
        std::optional<std::string> dataDir;
        std::string reason;
    };
    // An empty reason is found in any string, so the unreadable seed is only required to give some
    // message. The empty seed folder in the last case leaves the search to ORNIS_DATA_DIR, which
    // names a folder without a sample.
    const std::vector<Case> cases = {
        {"missing seed folder", m_tmp + "/nowhere", std::nullopt,
         "cannot read " + m_tmp + "/nowhere/project.json"},
        {"unreadable seed", broken.string(), std::nullopt, ""},
        {"no sample project in ORNIS_DATA_DIR", "", empty, "no sample project found"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so a case's data folder does not reach the next case.
        ScopedEnv data("ORNIS_DATA_DIR", c.dataDir);
        TestCloudOptions options;
        options.seedDir = c.seedDir;
        TestCloud cloud(options);
        std::string error;
        EXPECT_FALSE(cloud.Start(&error));
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(cloud.IsRunning());
        EXPECT_EQ(cloud.BaseUrl(), "");
        EXPECT_EQ(cloud.Emulator(), nullptr);
        EXPECT_TRUE(EntriesStartingWith(m_tmp, "ornis-test-cloud-").empty());
    }
}

TEST_F(TestCloudTest, TheSampleProjectIsTheDataFoldersOrElseTheSourceTrees)
{
    // Built here and not installed: the source tree's.
    EXPECT_EQ(fs::path(TestCloud::SampleProjectFolder()), fs::path(kSampleDir));
    const std::string data = ornistest::MakeTempFolder(QStringLiteral("data-dir")).toStdString();
    ScopedEnv withData("ORNIS_DATA_DIR", data);
    // Once ORNIS_DATA_DIR is set, a folder without a sample gives an empty result; there is no
    // falling back to the source tree.
    EXPECT_EQ(TestCloud::SampleProjectFolder(), "");
    fs::create_directories(fs::path(data) / "sample-project");
    // An empty JSON object is enough here, since the lookup does not require a usable seed.
    WriteText(fs::path(data) / "sample-project" / "project.json", "{}");
    EXPECT_EQ(TestCloud::SampleProjectFolder(), (fs::path(data) / "sample-project").string());
}
} // namespace
