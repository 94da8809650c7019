#pragma once

#include "platform/servicekit/ProxySettings.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib
{
class Client;
struct Request;
} // namespace httplib

// The cpp-httplib clients of the blocking exchange and of the pull: how one is made, the kept-alive ones
// that wait for the next request, and the bounded exchange of a JSON request on them.
namespace ornisdax
{
class RequestDeadlines;

using HttpClock = std::chrono::steady_clock;

// The settings a client is made with.
struct HttpClientSettings
{
    std::string origin; // "scheme://host:port"
    int timeoutMs = 0;  // without data from the peer: connecting, reading, writing
    bool verifyCertificate = true;
    bool encodeUrl = true; // false: the path goes out as the caller made it
    ProxyChoice proxy;

    // The settings for `origin` with the proxy the environment names for it now.
    static HttpClientSettings For(const std::string& origin, int timeoutMs);
    // Tells clients of other settings apart, proxy credentials included.
    std::string Key() const;
};

std::unique_ptr<httplib::Client> NewHttpClient(const HttpClientSettings& settings);

// Idle clients whose kept-alive connections serve the following requests. A client serves one request at a
// time: it is taken out while it does and given back once its answer is complete.
class HttpClientPool
{
public:
    struct Limits
    {
        HttpClock::duration maxIdle = HttpClock::duration::max();         // an older client is dropped
        std::size_t maxClients = std::numeric_limits<std::size_t>::max(); // over all keys; the oldest goes
        std::function<HttpClock::time_point()> now = [] { return HttpClock::now(); };
    };

    HttpClientPool() : HttpClientPool(Limits()) {}
    explicit HttpClientPool(Limits limits);
    ~HttpClientPool();
    HttpClientPool(const HttpClientPool&) = delete;
    HttpClientPool& operator=(const HttpClientPool&) = delete;

    // The client of `key` given back last, or none.
    std::unique_ptr<httplib::Client> Take(const std::string& key);
    void Give(const std::string& key, std::unique_ptr<httplib::Client> client);

private:
    struct Idle
    {
        std::string key;
        std::unique_ptr<httplib::Client> spClient;
        HttpClock::time_point lastUse;
    };
    const Limits m_limits;
    std::mutex m_mutex;
    std::vector<Idle> m_idle; // oldest first
};

// A failure on a connection that had served before, well within the time-out: the peer closed the kept
// connection while it was idle, and a request that is safe to repeat may be written again, once, on a new
// one. A request that ran into its time-out is not repeated, so every request keeps its bound.
bool ClosedWhileIdle(bool reused, HttpClock::time_point start, int timeoutMs);

struct JsonExchangeBounds
{
    int inactivityTimeoutMs = 0; // the clients' own
    int totalTimeoutMs = 0;      // the whole exchange
    std::size_t maxBodyBytes = 0;
};

struct JsonExchange
{
    bool answered = false; // a complete answer arrived
    int status = 0;        // its status
    std::string error;     // why none arrived, when not late or too large
    bool late = false;     // stopped at the total time-out
    bool tooLarge = false; // stopped once the body grew past its bound
    std::string body;      // empty unless answered
    // The client the answer came on; giving it back to the pool is the caller's choice.
    std::unique_ptr<httplib::Client> spClient;
};

// Sends `request` on an idle client of `key` or a new one from `newClient`, its answer's body taken in
// piece by piece within `bounds`. When `repeatable` (the request changes nothing when sent twice), a failure
// that ClosedWhileIdle explains is repeated once on a new client. Throws only what cpp-httplib throws.
JsonExchange ExchangeJson(HttpClientPool& pool, const std::string& key,
                          const std::function<std::unique_ptr<httplib::Client>()>& newClient,
                          RequestDeadlines& deadlines, httplib::Request request,
                          const JsonExchangeBounds& bounds, bool repeatable);
} // namespace ornisdax
