// The kept cpp-httplib clients shared by the blocking exchange and the pull: the pool's bounds, the rule that
// repeats a request, and the bounded exchange against a server on loopback.
#include "platform/servicekit/HttpClients.h"
#include "platform/servicekit/RequestDeadlines.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using ornisdax::HttpClientPool;
using ornisdax::HttpClock;

// Builds a distinct client without any traffic, since httplib connects at the first request and
// not in the constructor. The pool tests send none; they tell the clients apart by address.
std::unique_ptr<httplib::Client> Client()
{
    return std::make_unique<httplib::Client>("http://127.0.0.1:9"); // never connects
}

// A pool whose clock the test moves.
struct ClockedPool
{
    // Without a count given, eight clients are allowed, more than the tests of idle time put in,
    // so there the age alone decides.
    explicit ClockedPool(HttpClock::duration maxIdle, std::size_t maxClients = 8)
    {
        HttpClientPool::Limits limits;
        limits.maxIdle = maxIdle;
        limits.maxClients = maxClients;
        // The lambda holds this object's address, so a ClockedPool has to stay where it was built;
        // the tests keep it as a local variable.
        limits.now = [this] { return m_now; };
        spPool = std::make_unique<HttpClientPool>(std::move(limits));
    }
    // Stands still until a test moves it, so no test waits for real time. Declared before the
    // pool, it is destroyed after it and outlives the lambda that reads it.
    HttpClock::time_point m_now = HttpClock::time_point() + std::chrono::hours(1);
    std::unique_ptr<HttpClientPool> spPool;
};

// Clients come back in last-in, first-out order within their key: "a" yields a2 and then a1,
// although b1 was given between them.
TEST(HttpClientPool, TakesTheClientOfItsKeyGivenBackLast)
{
    HttpClientPool pool;
    auto a1 = Client();
    auto a2 = Client();
    auto b1 = Client();
    // Give takes ownership, so the addresses are noted first; they are compared and not
    // dereferenced.
    httplib::Client* const pA1 = a1.get();
    httplib::Client* const pA2 = a2.get();
    httplib::Client* const pB1 = b1.get();
    pool.Give("a", std::move(a1));
    pool.Give("b", std::move(b1));
    pool.Give("a", std::move(a2));
    // A key that was never used yields null, the same answer as a key whose clients are all taken.
    EXPECT_EQ(pool.Take("c"), nullptr);
    EXPECT_EQ(pool.Take("a").get(), pA2);
    EXPECT_EQ(pool.Take("a").get(), pA1);
    EXPECT_EQ(pool.Take("a"), nullptr);
    EXPECT_EQ(pool.Take("b").get(), pB1);
    EXPECT_EQ(pool.Take("b"), nullptr);
}

// Forty is well past the eight of ClockedPool, so a count limit hidden in the default settings
// would show.
TEST(HttpClientPool, WithoutLimitsEveryClientIsKept)
{
    HttpClientPool pool;
    std::vector<httplib::Client*> given;
    for (int i = 0; i < 40; ++i)
    {
        auto client = Client();
        given.push_back(client.get());
        pool.Give("origin", std::move(client));
    }
    // Counts down because the client given last comes out first.
    for (int i = 39; i >= 0; --i)
        EXPECT_EQ(pool.Take("origin").get(), given[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(pool.Take("origin"), nullptr);
}

// The bound itself still counts as fresh: with two seconds, 2000 ms keeps the client and 2001 ms
// drops it.
TEST(HttpClientPool, AClientIdleLongerThanTheBoundIsDroppedWhateverItsKey)
{
    const struct
    {
        const char* what;
        std::chrono::milliseconds idle;
        bool kept;
    } cases[] = {
        {"just given", std::chrono::milliseconds(0), true},
        {"idle as long as the bound", std::chrono::milliseconds(2000), true},
        {"idle a millisecond longer", std::chrono::milliseconds(2001), false},
        {"idle a minute", std::chrono::milliseconds(60000), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new pool for each case, so neither clients nor clock carry over.
        ClockedPool clocked(std::chrono::seconds(2));
        auto a = Client();
        auto b = Client();
        httplib::Client* const pA = a.get();
        httplib::Client* const pB = b.get();
        clocked.spPool->Give("a", std::move(a));
        clocked.spPool->Give("b", std::move(b));
        clocked.m_now += c.idle;
        // Taking one key drops the other key's old client too.
        EXPECT_EQ(clocked.spPool->Take("a").get(), c.kept ? pA : nullptr);
        // Puts the clock back to the moment of giving, when "b" has no idle time at all. If it is
        // gone now, the Take of "a" dropped it, not this one.
        clocked.m_now = HttpClock::time_point() + std::chrono::hours(1);
        EXPECT_EQ(clocked.spPool->Take("b").get(), c.kept ? pB : nullptr);
    }
}

// At the Take the early client has been idle for 3000 ms and the late one for 1500 ms, against a
// bound of 2000 ms. Giving the second client must not renew the first.
TEST(HttpClientPool, OnlyTheClientsGivenWithinTheBoundSurviveAndAgeFromTheirOwnGive)
{
    ClockedPool clocked(std::chrono::seconds(2));
    auto early = Client();
    auto late = Client();
    httplib::Client* const pLate = late.get();
    clocked.spPool->Give("a", std::move(early));
    clocked.m_now += std::chrono::milliseconds(1500);
    clocked.spPool->Give("a", std::move(late));
    clocked.m_now += std::chrono::milliseconds(1500);
    EXPECT_EQ(clocked.spPool->Take("a").get(), pLate);
    EXPECT_EQ(clocked.spPool->Take("a"), nullptr);
}

// The clock never moves here, so all four clients have the same age and the order of giving
// decides which one is the oldest.
TEST(HttpClientPool, PastTheCountTheOldestClientOfAnyKeyGoes)
{
    ClockedPool clocked(std::chrono::seconds(2), 3);
    std::vector<httplib::Client*> given;
    const char* const keys[] = {"a", "b", "a", "b"};
    for (const char* key : keys)
    {
        auto client = Client();
        given.push_back(client.get());
        clocked.spPool->Give(key, std::move(client));
    }
    // The first "a" went when the fourth came.
    EXPECT_EQ(clocked.spPool->Take("a").get(), given[2]);
    EXPECT_EQ(clocked.spPool->Take("a"), nullptr);
    EXPECT_EQ(clocked.spPool->Take("b").get(), given[3]);
    EXPECT_EQ(clocked.spPool->Take("b").get(), given[1]);
    EXPECT_EQ(clocked.spPool->Take("b"), nullptr);
}

// A request is worth repeating when a kept connection fails at once, as the server probably closed
// it while it lay idle. With a time-out of 60000 ms, a failure after 30 seconds is already too
// late for that.
TEST(ClosedWhileIdle, OnlyAnEarlyFailureOnAReusedConnection)
{
    // Taken once for all cases; the time that passes until each call only adds to the elapsed
    // time, so the late cases stay late.
    const auto now = HttpClock::now();
    const struct
    {
        const char* what;
        bool reused;
        HttpClock::time_point start;
        bool expected;
    } cases[] = {
        {"a new connection", false, now, false},
        {"a reused connection, at once", true, now, true},
        {"a reused connection, after half the time-out", true, now - std::chrono::seconds(30), false},
        {"a reused connection, after the time-out", true, now - std::chrono::seconds(61), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ornisdax::ClosedWhileIdle(c.reused, c.start, 60000), c.expected) << c.what;
}

// A server on loopback that answers "/json" with a body of the size asked for and notes the port each
// request came from.
class JsonServer : public ornistest::LoopbackHttpServer
{
public:
    // The route is set before Start, so the server knows it when the first request arrives.
    JsonServer()
    {
        Routes().Get("/json",
                     [this](const httplib::Request& request, httplib::Response& response)
                     {
                         // The client's port identifies its connection: two requests from the same
                         // port came over the same one.
                         NotePort(request.remote_port);
                         // Both parameters must be in the query, since std::stoul and std::stoi
                         // throw on text without a number.
                         const std::size_t size = std::stoul(request.get_param_value("size"));
                         response.status = std::stoi(request.get_param_value("status"));
                         response.set_content(std::string(size, 'x'), "application/json");
                     });
        Start();
    }
};

class HttpExchange : public ::testing::Test
{
protected:
    // Sends one GET whose query tells the server what to answer, under a body bound of the test's
    // choosing. The client comes from the pool under "loopback" or is newly made, and it returns
    // inside the result; the pool gets it back only if the test gives it.
    ornisdax::JsonExchange Exchange(std::size_t size, int status, std::size_t maxBytes)
    {
        httplib::Request request;
        request.method = "GET";
        request.path = "/json?size=" + std::to_string(size) + "&status=" + std::to_string(status);
        ornisdax::JsonExchangeBounds bounds;
        bounds.inactivityTimeoutMs = 10000;
        bounds.totalTimeoutMs = 20000;
        bounds.maxBodyBytes = maxBytes;
        const ornisdax::HttpClientSettings settings =
            ornisdax::HttpClientSettings::For(m_server.Origin(), bounds.inactivityTimeoutMs);
        // The lambda borrows `settings`, a local of this method, so it may run during this call
        // and not later.
        return ornisdax::ExchangeJson(
            m_pool, "loopback", [&settings] { return ornisdax::NewHttpClient(settings); }, m_deadlines,
            std::move(request), bounds, true);
    }

    // Declared first and so destroyed last: the pool closes its kept clients while the server
    // still exists.
    JsonServer m_server;
    HttpClientPool m_pool;
    ornisdax::RequestDeadlines m_deadlines;
};

// The bound is inclusive and a bound of 0 means an empty body, not no limit: 0 bytes pass under it
// and 1 byte does not. A 404 with a body within its bound is an answer like any other.
TEST_F(HttpExchange, ABodyUpToItsBoundIsTakenInAndOneByteMoreIsNot)
{
    ASSERT_TRUE(m_server.Running());
    const struct
    {
        std::size_t size;
        int status;
        std::size_t maxBytes;
        bool answered;
        bool tooLarge;
    } cases[] = {
        {0, 200, 0, true, false},       {1000, 200, 1000, true, false}, {1001, 200, 1000, false, true},
        {1000, 404, 1000, true, false}, {1, 200, 0, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, status " + std::to_string(c.status) + ", bound " +
                     std::to_string(c.maxBytes));
        const ornisdax::JsonExchange answer = Exchange(c.size, c.status, c.maxBytes);
        EXPECT_EQ(answer.answered, c.answered);
        EXPECT_EQ(answer.tooLarge, c.tooLarge);
        EXPECT_FALSE(answer.late);
        // A body over its bound leaves the status at 0 although the server sent 200, so callers
        // must look at `answered` first.
        EXPECT_EQ(answer.status, c.answered ? c.status : 0);
        EXPECT_EQ(answer.body, c.answered ? std::string(c.size, 'x') : std::string());
        // An oversized body is told by its flag alone; the error text stays empty.
        EXPECT_EQ(answer.error, "");
        EXPECT_NE(answer.spClient, nullptr);
    }
}

TEST_F(HttpExchange, AClientGivenBackServesTheNextExchangeOnItsConnection)
{
    ASSERT_TRUE(m_server.Running());
    // Kept to the end of the test, `first` holds its client and its connection open, so the second
    // exchange cannot get the same port by chance.
    ornisdax::JsonExchange first = Exchange(10, 200, 100);
    ASSERT_TRUE(first.answered);
    // Not given back: the next exchange connects anew.
    ornisdax::JsonExchange second = Exchange(10, 200, 100);
    ASSERT_TRUE(second.answered);
    // Moves the client out of the result into the pool, under the key that Exchange asks for.
    m_pool.Give("loopback", std::move(second.spClient));
    ornisdax::JsonExchange third = Exchange(10, 200, 100);
    ASSERT_TRUE(third.answered);
    const std::vector<int> ports = m_server.Ports();
    ASSERT_EQ(ports.size(), 3u);
    // Ports 0 and 1 differ because the first client was never given back; 1 and 2 agree because
    // the second one was.
    EXPECT_NE(ports[0], ports[1]);
    EXPECT_EQ(ports[1], ports[2]);
    EXPECT_EQ(m_pool.Take("loopback"), nullptr) << "the third client stays with the caller";
}

// A refused connection sets none of the flags and leaves the status at 0, so the error text is
// what tells it from the other failures.
TEST_F(HttpExchange, NoAnswerFromAClosedPortSaysWhy)
{
    httplib::Request request;
    request.method = "GET";
    request.path = "/json";
    ornisdax::JsonExchangeBounds bounds;
    bounds.inactivityTimeoutMs = 10000;
    bounds.totalTimeoutMs = 20000;
    bounds.maxBodyBytes = 100;
    // Port 9 (discard) listens nowhere on loopback here: the connection is refused.
    const ornisdax::HttpClientSettings settings =
        ornisdax::HttpClientSettings::For("http://127.0.0.1:9", bounds.inactivityTimeoutMs);
    // Uses a key of its own and a pool that starts empty, so the client is new and the failure is
    // not one of a reused connection.
    const ornisdax::JsonExchange answer = ornisdax::ExchangeJson(
        m_pool, "closed", [&settings] { return ornisdax::NewHttpClient(settings); }, m_deadlines,
        std::move(request), bounds, true);
    EXPECT_FALSE(answer.answered);
    EXPECT_FALSE(answer.late);
    EXPECT_FALSE(answer.tooLarge);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.error, "Connection");
}
} // namespace
