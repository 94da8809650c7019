// The emulator against hostile requests over a real socket: deeply nested JSON and bodies the token check
// must come before.
#include "cloud/CloudEmulator.h"
#include "support/TestSupport.h"

#include <httplib.h>
#include <json/json.h>

#include <gtest/gtest.h>

#include <memory>

using namespace ornisdax::cloudemu;

namespace
{
// The tests send this as the whole Authorization value, with no scheme word such as Bearer before
// it.
const char* const kToken = "emulator-hardening-token-9b2";

class EmulatorHardening : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Options options;
        options.stateDir = ornistest::MakeTempFolder(QStringLiteral("emulator-hardening")).toStdString();
        options.tokens = {kToken};
        m_emu = std::make_unique<CloudEmulator>(options);
        std::string error;
        ASSERT_TRUE(m_emu->Start(&error)) << error;
        ASSERT_TRUE(m_emu->SeedFromDirectory(std::string(ORNIS_TEST_DATA_DIR) + "/sample-project", &error))
            << error;
    }

    // A null `token` sends no Authorization header at all, which is a different case from sending
    // a wrong one.
    httplib::Result Post(const std::string& target, const std::string& body, const std::string& type,
                         const char* token)
    {
        httplib::Client client("127.0.0.1", m_emu->Port());
        client.set_read_timeout(std::chrono::seconds(10));
        httplib::Headers headers;
        if (token)
            headers.emplace("Authorization", token);
        return client.Post(target.c_str(), headers, body, type.c_str());
    }

    std::unique_ptr<CloudEmulator> m_emu;
};

// A body that does not parse to an object gives an empty string. The isObject() test must come
// first, because jsoncpp throws when an array is indexed by a name.
std::string CodeOf(const std::string& body)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    reader->parse(body.data(), body.data() + body.size(), &root, &errors);
    return root.isObject() ? root["code"].asString() : std::string();
}
} // namespace

TEST_F(EmulatorHardening, JsonNestedBeyondTheLimitIsABadRequest)
{
    // 1001 is one past 1000, the default nesting limit of a jsoncpp reader, and 5000 is far past
    // it.
    for (const std::size_t depth : {1001u, 5000u})
    {
        // The brackets balance, so depth 3 would give [[[]]]: the text is well-formed JSON however
        // deep it goes.
        const std::string body = std::string(depth, '[') + std::string(depth, ']');
        const auto result = Post("/structural/project/suites/search", body, "application/json", kToken);
        // An httplib result is false when no answer came back, so a server that died on the body
        // fails here, before `result` is dereferenced.
        ASSERT_TRUE(result) << depth;
        EXPECT_EQ(result->status, 400) << depth << ": " << result->body;
        EXPECT_EQ(CodeOf(result->body), "bad_request") << result->body;
    }
    // The same on another route, with the nesting inside an object member, so the outermost value
    // is an object.
    const auto nested =
        Post("/structural/v2/project/demo-project/suite/batch/upload",
             "{\"a\":" + std::string(1500, '[') + std::string(1500, ']') + "}", "application/json", kToken);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->status, 400) << nested->body;
}

TEST_F(EmulatorHardening, TheTokenIsCheckedBeforeAFormBodyIsRead)
{
    // 20002 bytes, more than the 8192 that cpp-httplib by default accepts as a form body before it
    // answers 413. A 401 therefore shows that the token was looked at first.
    const std::string form = "a=" + std::string(20000, 'x');
    // The cast gives both list elements the type const char*; a bare nullptr would leave the list
    // without a common type.
    for (const char* token : {static_cast<const char*>(nullptr), "wrong-token"})
    {
        const auto result =
            Post("/structural/project/suites/search", form, "application/x-www-form-urlencoded", token);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 401) << result->body;
        EXPECT_EQ(CodeOf(result->body), "unauthorized");
    }
    const auto journal = m_emu->Journal();
    // Refused requests are journalled too, one entry for each pass of the loop.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].status, 401);
    EXPECT_TRUE(journal[0].body.empty()); // never read
}
