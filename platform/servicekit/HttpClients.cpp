/*
 * Makes cpp-httplib clients from settings, keeps idle ones by key and runs bounded JSON exchanges
 * on them. ExchangeJson takes a client from the pool or makes one, watches it against the total
 * deadline, collects the body and hands client and outcome to the caller. It never gives the
 * client back itself: a caller that wants the connection kept calls Give with the same key. The
 * pool's mutex guards its list, while a client taken out belongs to the taker.
 */
#include "platform/servicekit/HttpClients.h"

#include "platform/servicekit/RequestDeadlines.h"

#include <httplib.h>

#include <iterator>
#include <utility>

namespace ornisdax
{
HttpClientSettings HttpClientSettings::For(const std::string& origin, int timeoutMs)
{
    HttpClientSettings settings;
    settings.origin = origin;
    settings.timeoutMs = timeoutMs;
    settings.proxy = ProxySettings::ForUrl(origin);
    return settings;
}

std::string HttpClientSettings::Key() const
{
    // The line breaks keep neighbouring fields apart: without them user "ab" with password "c" and
    // user "a" with password "bc" would share a key. Url() leaves the credentials out, so they are
    // added here.
    return origin + "\n" + std::to_string(timeoutMs) + "\n" + std::to_string(verifyCertificate) + "\n" +
           std::to_string(encodeUrl) + "\n" + proxy.Url() + "\n" + proxy.user + "\n" + proxy.password;
}

std::unique_ptr<httplib::Client> NewHttpClient(const HttpClientSettings& settings)
{
    auto client = std::make_unique<httplib::Client>(settings.origin);
    const auto timeout = std::chrono::milliseconds(settings.timeoutMs);
    client->set_connection_timeout(timeout);
    client->set_read_timeout(timeout);
    client->set_write_timeout(timeout);
    client->set_keep_alive(true);
    // A request's body follows its head in a second write: without this, Nagle holds it back until the
    // peer's delayed acknowledgement of the head, some 40 ms on a kept connection.
    client->set_tcp_nodelay(true);
    client->set_url_encode(settings.encodeUrl);
    // Bodies travel as they are: no compression is offered.
    client->set_decompress(false);
    client->enable_server_certificate_verification(settings.verifyCertificate);
    if (settings.proxy.viaProxy)
    {
        client->set_proxy(settings.proxy.host, settings.proxy.port);
        if (!settings.proxy.user.empty())
            client->set_proxy_basic_auth(settings.proxy.user, settings.proxy.password);
    }
    return client;
}

HttpClientPool::HttpClientPool(Limits limits) : m_limits(std::move(limits)) {}

HttpClientPool::~HttpClientPool() = default;

std::unique_ptr<httplib::Client> HttpClientPool::Take(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_limits.maxIdle != HttpClock::duration::max())
    {
        const auto now = m_limits.now();
        for (auto it = m_idle.begin(); it != m_idle.end();)
        {
            if (now - it->lastUse > m_limits.maxIdle)
                it = m_idle.erase(it);
            else
                ++it;
        }
    }
    // Searched from the back, so the connection returned last, the least likely to have been
    // closed by its peer, is reused first.
    for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it)
    {
        if (it->key == key)
        {
            std::unique_ptr<httplib::Client> client = std::move(it->spClient);
            // A reverse iterator's base lies one past its element, so one more step is needed: at
            // index 2 of 3, it.base() is end() and std::next(it).base() is index 2.
            m_idle.erase(std::next(it).base());
            return client;
        }
    }
    return nullptr;
}

void HttpClientPool::Give(const std::string& key, std::unique_ptr<httplib::Client> client)
{
    if (!client)
        return;
    const auto now =
        m_limits.maxIdle != HttpClock::duration::max() ? m_limits.now() : HttpClock::time_point();
    std::lock_guard<std::mutex> lock(m_mutex);
    // A bound of 0 has to leave here, or the erase below would run on an empty vector.
    if (m_limits.maxClients == 0)
        return;
    if (m_idle.size() >= m_limits.maxClients)
        m_idle.erase(m_idle.begin());
    m_idle.push_back(Idle{key, std::move(client), now});
}

bool ClosedWhileIdle(bool reused, HttpClock::time_point start, int timeoutMs)
{
    // With a time-out of 30000 ms, only a failure in the first 15000 ms counts.
    return reused && HttpClock::now() - start < std::chrono::milliseconds(timeoutMs) / 2;
}

namespace
{
// Forgets the watch however the send ends: the deadline thread must never stop a client that is gone.
class Watching
{
public:
    Watching(RequestDeadlines& deadlines, httplib::Client* pClient, HttpClock::time_point deadline)
        : m_deadlines(deadlines), m_key(deadlines.Watch(pClient, deadline))
    {
    }
    ~Watching()
    {
        if (m_watching)
            m_deadlines.Forget(m_key);
    }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

    // True when the request was stopped at its deadline.
    bool Forget()
    {
        // Cleared first so that the destructor does not forget the same key again.
        m_watching = false;
        return m_deadlines.Forget(m_key);
    }

private:
    RequestDeadlines& m_deadlines;
    const uint64_t m_key;
    bool m_watching = true;
};
} // namespace

JsonExchange ExchangeJson(HttpClientPool& pool, const std::string& key,
                          const std::function<std::unique_ptr<httplib::Client>()>& newClient,
                          RequestDeadlines& deadlines, httplib::Request request,
                          const JsonExchangeBounds& bounds, bool repeatable)
{
    JsonExchange exchange;
    const auto start = HttpClock::now();
    // The inactivity bound is the client's; the whole exchange is bounded as well, and so is the size of the
    // answer, which is read into memory.
    const auto deadline = start + std::chrono::milliseconds(bounds.totalTimeoutMs);
    std::string& body = exchange.body;
    bool& tooLarge = exchange.tooLarge;
    request.content_receiver = [&body, &tooLarge, &bounds](const char* data, size_t count, uint64_t, uint64_t)
    {
        // With a bound of 100 and 90 bytes held, a piece of 10 is taken and one of 11 is refused;
        // returning false makes cpp-httplib abort the request.
        if (body.size() + count > bounds.maxBodyBytes)
        {
            tooLarge = true;
            return false;
        }
        body.append(data, count);
        return true;
    };
    auto send = [&](httplib::Client& client)
    {
        // A repeat starts from an empty body, yet keeps the first attempt's deadline.
        body.clear();
        Watching watching(deadlines, &client, deadline);
        httplib::Result result = client.send(request);
        const bool late = watching.Forget();
        return std::make_pair(std::move(result), late);
    };

    exchange.spClient = pool.Take(key);
    const bool reused = exchange.spClient != nullptr;
    if (!exchange.spClient)
        exchange.spClient = newClient();
    auto [answer, late] = send(*exchange.spClient);
    // A stop at the deadline or the size bound also surfaces as a failed send, so both are ruled
    // out before repeating.
    if (!answer && !late && !tooLarge && repeatable &&
        ClosedWhileIdle(reused, start, bounds.inactivityTimeoutMs))
    {
        exchange.spClient = newClient();
        std::tie(answer, late) = send(*exchange.spClient);
    }
    exchange.late = late;
    // Lateness outranks a result: an exchange stopped at its deadline counts as unanswered even if
    // one arrived.
    if (late || tooLarge)
        body.clear();
    else if (!answer)
    {
        body.clear();
        exchange.error = httplib::to_string(answer.error());
    }
    else
    {
        exchange.answered = true;
        exchange.status = answer->status;
    }
    return exchange;
}
} // namespace ornisdax
