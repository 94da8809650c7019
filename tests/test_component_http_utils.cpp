// The synchronous exchange of the data-management library against a small loopback HTTP server.

// cpprestsdk's U() macro would clash with GoogleTest's templates.
#define _TURN_OFF_PLATFORM_STRING

#include "platform/datamgmt/ComponentCommonUtils.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <cpprest/http_client.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace
{
// The tests pass the same text to the library as the wide literal L"raw-token-9c41f". Change both
// together: if they differ, the Authorization comparison fails, and the search of the log for this
// token passes without proving anything.
constexpr const char* kToken = "raw-token-9c41f";

// Copies of a request's parts, so a test can still read them after the server has finished with
// the request.
struct Received
{
    std::string method;
    std::string path;
    std::string query;
    std::string body;
    // A plain map, so a name is looked up with its exact case, unlike in httplib's own header
    // container, and a header sent twice keeps only one value.
    std::map<std::string, std::string> headers;
    bool Has(const std::string& name) const { return headers.count(name) != 0; }
};

// Records the last request on the server's thread while the test reads it from its own, hence
// m_mutex around the record. The state of held requests has its own mutex, so a waiting handler
// does not block readers of the record.
class LoopbackServer : public ornistest::LoopbackHttpServer
{
public:
    LoopbackServer()
    {
        // The exchange keeps its connection for the next request; closing it after each answer lets Stop()
        // end at once instead of waiting out the keep-alive time.
        Routes().set_keep_alive_max_count(1);
        // Recorded once the route made its answer and before the answer is written: a logger runs after it is
        // out, when the client may have read it and asked for the record already.
        Routes().set_post_routing_handler(
            [this](const httplib::Request& request, httplib::Response&)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The whole record is replaced, with an empty header map, so no header of an
                // earlier request can show up in a later one.
                m_last = Received{request.method, request.path, QueryOf(request), request.body, {}};
                for (const auto& header : request.headers)
                    m_last.headers[header.first] = header.second;
                ++m_count;
            });
    }

    // Stopping here and not only in the base class matters: the handlers use this object's mutexes
    // and record, which are destroyed before the base destructor runs.
    ~LoopbackServer() { Stop(); }

    // GoogleTest's fatal assertions need a function returning void, so this wraps the base's
    // Start, whose result is a truth value.
    void Start() { ASSERT_TRUE(LoopbackHttpServer::Start()); }

    void Stop()
    {
        // Must come before the base's Stop, since a handler still waiting in Hang could hold up
        // the shutdown until its 60 seconds are over.
        ReleaseHangs();
        LoopbackHttpServer::Stop();
    }

    // A handler that holds its request until ReleaseHangs (or a generous bound).
    void Hang(httplib::Response& response)
    {
        std::unique_lock<std::mutex> lock(m_hangMutex);
        // The predicate makes a release that came before the wait count as well. m_released is not
        // set back, so after one release each later call answers at once.
        m_hangCondition.wait_for(lock, std::chrono::seconds(60), [this] { return m_released; });
        response.set_content(R"({"code":"success"})", "application/json");
    }

    void ReleaseHangs()
    {
        {
            std::lock_guard<std::mutex> lock(m_hangMutex);
            m_released = true;
        }
        // Notified after the lock is given up, so a woken handler does not have to wait for the
        // mutex again.
        m_hangCondition.notify_all();
    }

    web::http::client::http_client Client() const
    {
        return web::http::client::http_client(web::uri(Origin()));
    }

    Received Last() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }

    int Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    // Rebuilt from httplib's parsed parameters, so names and values are already decoded and come
    // in the container's order by name, not as sent: "b=2&a=1" is recorded as "a=1&b=2".
    static std::string QueryOf(const httplib::Request& request)
    {
        std::string query;
        for (const auto& param : request.params)
            query += (query.empty() ? "" : "&") + param.first + "=" + param.second;
        return query;
    }

    mutable std::mutex m_mutex;
    Received m_last;
    int m_count = 0;
    std::mutex m_hangMutex;
    std::condition_variable m_hangCondition;
    bool m_released = false;
};

// The defaults describe a signed-in GET without a body; a test passes an empty token and user to
// act as nobody signed in. The client object is made anew on each call.
bool Exchange(const LoopbackServer& server, const std::wstring& path, std::string& response,
              const std::wstring& method = L"GET", const std::string& body = std::string(),
              const std::wstring& token = L"raw-token-9c41f", const std::wstring& userId = L"user-1")
{
    // The library takes the user before the token, this helper the token before the user. Both are
    // wide strings, so a mix-up would still compile.
    return ComponentCommonUtils::GetComponentDetailFromHttp(server.Client(), path, L"", userId, token,
                                                            response, method, body);
}

class HttpExchange : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so routes, record and release flag start
    // fresh. If the start fails fatally here, the test body is not run.
    void SetUp() override { m_server.Start(); }
    LoopbackServer m_server;
};

TEST_F(HttpExchange, SendsMethodPathTokenUserAndJsonBodyAndReturnsTheAnswer)
{
    const std::string answer = R"({"code":"success","message":"ok","data":{"version":7,"name":"Pump"}})";
    // Routes are added with the server already listening, which works out because no request is
    // sent before the registration is done.
    m_server.Routes().Put("/structural/project/p1/suite/c1/upgrade",
                          [&](const httplib::Request&, httplib::Response& r)
                          { r.set_content(answer, "application/json"); });
    // Line breaks, indentation and non-ASCII text are there so that the byte-for-byte comparison
    // below would notice a body that was reformatted or re-encoded on the way.
    const std::string body = "{\n    \"force\": false,\n    \"name\": \"水泵\"\n}\n";
    // Filled beforehand to show that the answer replaces the old content instead of being appended
    // to it.
    std::string response = "stale";
    ASSERT_TRUE(
        Exchange(m_server, L"/structural/project/p1/suite/c1/upgrade?version=3", response, L"PUT", body));
    EXPECT_EQ(response, answer);
    const Received received = m_server.Last();
    EXPECT_EQ(received.method, "PUT");
    EXPECT_EQ(received.path, "/structural/project/p1/suite/c1/upgrade");
    EXPECT_EQ(received.query, "version=3");
    EXPECT_EQ(received.headers.at("Authorization"), kToken); // raw, no scheme word
    EXPECT_EQ(received.headers.at("userId"), "user-1");
    // Searching backwards from position 0 can only match at the start, so a value with a charset
    // after the media type passes too.
    EXPECT_EQ(received.headers.at("Content-Type").rfind("application/json", 0), 0u);
    EXPECT_EQ(received.body, body);
}

TEST_F(HttpExchange, OnlyA2xxAnswerWithASuccessEnvelopeCounts)
{
    // Both the status and the envelope have to agree: 500 with "success" fails, as does 200 with
    // "error". The code is compared without regard to case or surrounding white space, so "
    // Success\t" counts, but as a whole word, so "successful" does not. A number as code, a
    // missing code, an array and an empty body all fail.
    struct Case
    {
        int status;
        std::string body;
        bool success;
    } cases[] = {
        {200, R"({"code":"success","data":{}})", true},
        {200, R"({"code":"  Success\t","data":null})", true},
        {201, R"({"code":"SUCCESS"})", true},
        {200, R"({"code":"error","message":"refused"})", false},
        {200, R"({"code":"successful"})", false},
        {200, R"({"code":1})", false},
        {200, R"({"message":"no code"})", false},
        {200, R"(["success"])", false},
        {200, "not json", false},
        {200, "", false},
        {500, R"({"code":"success"})", false},
        {401, R"({"code":"unauthorized"})", false},
        {302, R"({"code":"success"})", false},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        // Each case gets its own path, /answer/0 to /answer/12, because a second handler on the
        // same path would be shadowed by the first.
        const std::string path = "/answer/" + std::to_string(index++);
        // The case is captured by value, since the handler stays registered in a server that
        // outlives the array of cases.
        m_server.Routes().Post(path,
                               [c](const httplib::Request&, httplib::Response& r)
                               {
                                   r.status = c.status;
                                   r.set_content(c.body, "application/json");
                               });
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        std::string response;
        EXPECT_EQ(Exchange(m_server, QString::fromStdString(path).toStdWString(), response, L"POST", "{}"),
                  c.success);
        EXPECT_EQ(response, c.body); // the answer's body whenever one arrived
    }
}

TEST_F(HttpExchange, NobodySignedInSendsNeitherTokenNorUserAndNoBodyNoContentType)
{
    m_server.Routes().Delete("/structural/project/p1/suite/c1",
                             [](const httplib::Request&, httplib::Response& r)
                             { r.set_content(R"({"code":"success"})", "application/json"); });
    std::string response;
    ASSERT_TRUE(Exchange(m_server, L"/structural/project/p1/suite/c1?version=1", response,
                         QString::fromStdString(web::http::methods::DEL).toStdWString(), "", L"", L""));
    const Received received = m_server.Last();
    EXPECT_EQ(received.method, "DELETE");
    EXPECT_EQ(received.query, "version=1");
    // Presence is checked rather than the value, so a header sent with an empty value would fail
    // as well.
    EXPECT_FALSE(received.Has("Authorization"));
    EXPECT_FALSE(received.Has("userId"));
    EXPECT_FALSE(received.Has("Content-Type"));
    EXPECT_TRUE(received.body.empty());
}

TEST_F(HttpExchange, CharactersNotAllowedInAUriArePercentEncoded)
{
    // The route is a regular expression matched against the decoded path, so the space and the
    // Chinese characters arrive as the caller wrote them, while the question mark still separates
    // the query.
    m_server.Routes().Get(R"(/structural/project/(.+)/suite)",
                          [](const httplib::Request&, httplib::Response& r)
                          { r.set_content(R"({"code":"success"})", "application/json"); });
    std::string response;
    ASSERT_TRUE(Exchange(m_server, L"/structural/project/项目 1/suite?version=2", response));
    EXPECT_EQ(m_server.Last().path, "/structural/project/项目 1/suite");
    EXPECT_EQ(m_server.Last().query, "version=2");
}

TEST_F(HttpExchange, ACloudThatNeverAnswersFailsWithinTheTimeOut)
{
    m_server.Routes().Post("/structural/project/suites/search",
                           [this](const httplib::Request&, httplib::Response& r) { m_server.Hang(r); });
    // A null array means the variable was unset, which is different from set but empty; the
    // restore at the end relies on that.
    const QByteArray previous = qgetenv("ORNIS_HTTP_TIMEOUT_MS");
    qputenv("ORNIS_HTTP_TIMEOUT_MS", "400");
    // Makes sure the override is in effect before the request depends on it; with the default of
    // 30000 ms the exchange would take as long as the wait below allows.
    ASSERT_EQ(ComponentCommonUtils::HttpTimeoutMilliseconds(), 400);
    // The async policy forces a separate thread; a deferred task would not run until get(), and
    // wait_for could not bound it. If the wait fails, the future's destructor still blocks until
    // the exchange returns.
    auto pending = std::async(std::launch::async,
                              [this]
                              {
                                  std::string response = "stale";
                                  const bool ok = Exchange(m_server, L"/structural/project/suites/search",
                                                           response, L"POST", R"({"page":1})");
                                  return std::make_pair(ok, response);
                              });
    // Far above the time-out: only a client that waits for good misses it.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto result = pending.get();
    EXPECT_FALSE(result.first);
    EXPECT_TRUE(result.second.empty());
    m_server.ReleaseHangs();
    if (previous.isNull())
        qunsetenv("ORNIS_HTTP_TIMEOUT_MS");
    else
        qputenv("ORNIS_HTTP_TIMEOUT_MS", previous);
}

TEST(HttpExchangeTimeOut, ComesFromTheEnvironmentWithinBounds)
{
    // A null value stands for an unset variable. Zero, negative and non-numeric values fall back
    // to 30000, 250 is taken as it is, and 99999999 is cut to the upper bound of 600000, ten
    // minutes.
    struct Case
    {
        const char* value;
        int expected;
    } cases[] = {{nullptr, 30000}, {"250", 250},   {"0", 30000},
                 {"-5", 30000},    {"abc", 30000}, {"99999999", 600000}};
    const QByteArray previous = qgetenv("ORNIS_HTTP_TIMEOUT_MS");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            qputenv("ORNIS_HTTP_TIMEOUT_MS", c.value);
        else
            qunsetenv("ORNIS_HTTP_TIMEOUT_MS");
        EXPECT_EQ(ComponentCommonUtils::HttpTimeoutMilliseconds(), c.expected);
    }
    if (previous.isNull())
        qunsetenv("ORNIS_HTTP_TIMEOUT_MS");
    else
        qputenv("ORNIS_HTTP_TIMEOUT_MS", previous);
}

TEST(HttpExchangeFailures, NoServerOrNoMethodFailsWithoutThrowingOrLoggingTheToken)
{
    LoopbackServer closed;
    closed.Start();
    // Made while the server runs, so that it points to a port that really was in use and is then
    // closed.
    web::http::client::http_client client = closed.Client();
    closed.Stop(); // the port is closed now
    std::string response = "stale";
    EXPECT_FALSE(ComponentCommonUtils::GetComponentDetailFromHttp(client, L"/structural/x", L"", L"user-1",
                                                                  L"raw-token-9c41f", response, L"GET", ""));
    EXPECT_TRUE(response.empty());
    // An empty method must also end in false; an exception leaving the call would fail the test.
    EXPECT_FALSE(ComponentCommonUtils::GetComponentDetailFromHttp(client, L"/structural/x", L"", L"user-1",
                                                                  L"raw-token-9c41f", response, L"", ""));
    const QByteArray log = ornistest::ReadLog();
    // Shows that the failure did reach the log, without which the missing token below would prove
    // nothing.
    EXPECT_TRUE(log.contains("synchronous request failed"));
    EXPECT_FALSE(log.contains(kToken));
}
} // namespace

namespace
{
// A server that keeps its connections open and tells the client port each request came from.
class KeepingServer : public ornistest::LoopbackHttpServer
{
public:
    KeepingServer()
    {
        // Well above the eight requests of the test, so the server does not end a connection
        // because of its request count.
        Routes().set_keep_alive_max_count(100);
        // Stop() waits for kept connections at most this long.
        Routes().set_keep_alive_timeout(1);
        // Makes a handler for a given code. The inner lambda copies the code because the parameter
        // is gone by the time a request arrives.
        const auto answer = [this](const std::string& code)
        {
            return [this, code](const httplib::Request& request, httplib::Response& response)
            {
                NotePort(request.remote_port);
                response.set_content(R"({"code":")" + code + R"("})", "application/json");
            };
        };
        Routes().Get("/ok", answer("success"));
        Routes().Get("/refused", answer("error"));
        Start();
    }
    bool Exchange(const std::wstring& path)
    {
        std::string response;
        return ComponentCommonUtils::GetComponentDetailFromHttp(
            web::http::client::http_client(web::uri(Origin())), path, L"", L"user-1", L"raw-token-9c41f",
            response, L"GET", "");
    }
};
} // namespace

// Each request finds the connection the one before left open, whatever client object the caller made; after
// a refused answer the next request connects afresh.
TEST(HttpExchangeConnections, SuccessiveRequestsShareOneConnectionUntilAFailure)
{
    KeepingServer server;
    // The constructor does not look at the result of Start(), so a failed start shows up here.
    ASSERT_TRUE(server.Running());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(server.Exchange(L"/ok")) << i;
    // The refusal is an HTTP 200 whose envelope says "error", so it is the envelope, not the
    // status, that makes the client give up the connection.
    EXPECT_FALSE(server.Exchange(L"/refused"));
    ASSERT_TRUE(server.Exchange(L"/ok"));
    ASSERT_TRUE(server.Exchange(L"/ok"));
    const std::vector<int> ports = server.Ports();
    ASSERT_EQ(ports.size(), 8u);
    // Runs up to index 5, the refused request, which still travelled over the first connection: 0
    // to 4 are the loop's, 5 the refusal, 6 and 7 the two after it.
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(ports[i], ports[0]) << "request " << i;
    EXPECT_NE(ports[6], ports[0]) << "a new connection after the refusal";
    EXPECT_EQ(ports[7], ports[6]);
}

// The envelope's "data" as jsoncpp reads it, whichever parser read the answer: simdjson's fast reading must
// give the same values and types, and what simdjson refuses or might read otherwise is read by jsoncpp.
TEST(SuccessEnvelope, DataIsReadAsJsoncppReadsIt)
{
    const std::string deep = std::string(100, '[') + "1" + std::string(100, ']');
    struct Case
    {
        const char* name;
        std::string body;
        bool success;
        Json::Value expected;
    };
    // jsoncpp's equality compares the value type too, so each number is built with the signedness
    // its parser gives: a 0 made as UInt64 would not equal the parsed one.
    Json::Value ints(Json::arrayValue);
    ints.append(Json::Value(Json::Int64(0)));
    // Written as a subtraction because 9223372036854775808 without its sign does not fit a signed
    // 64-bit literal.
    ints.append(Json::Value(Json::Int64(-9223372036854775807LL - 1)));
    ints.append(Json::Value(Json::UInt64(18446744073709551615ULL)));
    ints.append(Json::Value(Json::Int64(0))); // an integral "-0" is the integer 0
    ints.append(Json::Value(2.5));
    Json::Value text(Json::objectValue);
    // The length is given because construction from a plain C string would stop at the embedded
    // null character.
    text["k"] = Json::Value(std::string("a\0b", 3));
    text["名"] = "值";
    Json::Value repeated(Json::objectValue);
    repeated["a"] = 2;
    Json::Value nested = 1;
    // Wraps the value 1 in one more array per turn, giving the same 100 levels as the text in
    // deep.
    for (int i = 0; i < 100; ++i)
    {
        Json::Value outer(Json::arrayValue);
        outer.append(nested);
        nested = outer;
    }
    const Case cases[] = {
        {"numbers", R"({"code":"success","data":[0,-9223372036854775808,18446744073709551615,-0,2.5]})", true,
         ints},
        {"texts", R"({"code":"success","data":{"k":"a\u0000b","名":"值"}})", true, text},
        {"a repeated name keeps its last value", R"({"code":"success","data":{"a":1,"a":2}})", true,
         repeated},
        {"comments", "{\"code\":\"success\", /* note */ \"data\":{\"a\":2}}", true, repeated},
        {"text after the object", R"({"code":"success","data":{"a":2}} tail)", true, repeated},
        {"deep nesting", R"({"code":"success","data":)" + deep + "}", true, nested},
        {"a refusal", R"({"code":"error","data":{"a":2}})", false, Json::Value()},
        {"an array", R"([{"code":"success"}])", false, Json::Value()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Json::Value data;
        ASSERT_EQ(ComponentCommonUtils::ReadSuccessEnvelope(c.body, data), c.success);
        // After a refusal only the return value is checked; the null expected values in those rows
        // are placeholders and are not compared.
        if (c.success)
        {
            EXPECT_EQ(data, c.expected) << data.toStyledString();
        }
    }
}
