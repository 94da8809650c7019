// The synchronous exchange of ComponentCommonUtils with the cloud, over cpp-httplib on the caller's thread.

#include "platform/datamgmt/ComponentCommonUtils.h"

#include "platform/modelling/StringUtil.h"
#include "platform/servicekit/DaxLogger.h"
#include "platform/servicekit/ProxySettings.h"
#include "platform/servicekit/RequestDeadlines.h"
#include "platform/servicekit/RequestFailureNote.h"
#include "platform/servicekit/RequestLimits.h"

#include <cpprest/http_client.h>
#include <httplib.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

void LogFailure(const std::wstring& method, const std::string& path, const std::string& reason)
{
    // The path and the method only: the headers carry the token.
    ornisdax::IDaxLogger::Get()->Error(
        ornisdax::DaxLogObject{"synchronous request failed: ", method, " ", path, ": ", reason});
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Where the caller's client points: "scheme://host:port" and the base path the request paths follow.
struct Base
{
    std::string origin;
    std::string path;  // without a trailing slash
    std::wstring text; // the base as given, for failure notes
};

bool ReadBase(const web::http::client::http_client& client, Base& base)
{
    const web::uri& uri = client.base_uri();
    base.text = brel::StringUtil::ToWString(utility::conversions::to_utf8string(uri.to_string()));
    const std::string scheme = Lower(utility::conversions::to_utf8string(uri.scheme()));
    std::string host = utility::conversions::to_utf8string(uri.host());
    if ((scheme != "http" && scheme != "https") || host.empty())
        return false;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    const int port = uri.port() > 0 ? uri.port() : (scheme == "https" ? 443 : 80);
    base.origin = scheme + "://" + host + ":" + std::to_string(port);
    base.path = utility::conversions::to_utf8string(uri.path());
    while (!base.path.empty() && base.path.back() == '/')
        base.path.pop_back();
    return true;
}

// A connection that sat unused this long is not taken again: a server may close an idle connection at any
// moment after a few seconds, and a request written into a closed one fails.
constexpr auto kMaxIdle = std::chrono::seconds(2);
// Idle clients kept at once, over all bases.
constexpr std::size_t kMaxIdleClients = 8;

// The clients of the process whose kept-alive connections serve the following requests: a push of many
// edits resolves the name and connects once instead of once an edit. A client serves one request at a time;
// it is taken out while it does and put back once its answer is complete.
class KeptClients
{
public:
    // An idle client of `key`, or none.
    std::unique_ptr<httplib::Client> Take(const std::string& key)
    {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_idle.begin(); it != m_idle.end();)
        {
            if (now - it->lastUse > kMaxIdle)
                it = m_idle.erase(it);
            else
                ++it;
        }
        for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it)
        {
            if (it->key == key)
            {
                std::unique_ptr<httplib::Client> client = std::move(it->spClient);
                m_idle.erase(std::next(it).base());
                return client;
            }
        }
        return nullptr;
    }

    // The request on `client` got its whole answer: its connection serves the next one.
    void Give(const std::string& key, std::unique_ptr<httplib::Client> client)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle.size() >= kMaxIdleClients)
            m_idle.erase(m_idle.begin());
        m_idle.push_back(Idle{key, std::move(client), Clock::now()});
    }

    static KeptClients& Get()
    {
        // Never destroyed: a request of another thread may still run while the process ends.
        static KeptClients* s_pInstance = new KeptClients;
        return *s_pInstance;
    }

private:
    struct Idle
    {
        std::string key;
        std::unique_ptr<httplib::Client> spClient;
        Clock::time_point lastUse;
    };
    std::mutex m_mutex;
    std::vector<Idle> m_idle;
};

// Never destroyed: its thread runs until the process ends, and a request of another thread may still run.
ornisdax::RequestDeadlines& Deadlines()
{
    static ornisdax::RequestDeadlines* s_pInstance = new ornisdax::RequestDeadlines;
    return *s_pInstance;
}

// The settings a client is made with, and the key that tells clients of other settings apart (proxy
// credentials included).
struct ClientSettings
{
    std::string origin;
    int timeoutMs = 0;
    bool verify = true;
    ornisdax::ProxyChoice proxy;

    std::string Key() const
    {
        return origin + "\n" + std::to_string(timeoutMs) + "\n" + std::to_string(verify) + "\n" +
               proxy.Url() + "\n" + proxy.user + "\n" + proxy.password;
    }
};

std::unique_ptr<httplib::Client> NewClient(const ClientSettings& settings)
{
    auto client = std::make_unique<httplib::Client>(settings.origin);
    const auto timeout = std::chrono::milliseconds(settings.timeoutMs);
    client->set_connection_timeout(timeout);
    client->set_read_timeout(timeout);
    client->set_write_timeout(timeout);
    client->set_keep_alive(true);
    // A request's body follows its head in a second write: without this, Nagle holds it back until the
    // cloud's delayed acknowledgement of the head, some 40 ms on a kept connection.
    client->set_tcp_nodelay(true);
    // The path is sent as the caller made it (encoded below where it must be).
    client->set_url_encode(false);
    // Bodies travel as they are: no compression is offered.
    client->set_decompress(false);
    client->enable_server_certificate_verification(settings.verify);
    if (settings.proxy.viaProxy)
    {
        client->set_proxy(settings.proxy.host, settings.proxy.port);
        if (!settings.proxy.user.empty())
            client->set_proxy_basic_auth(settings.proxy.user, settings.proxy.password);
    }
    return client;
}

// A failure on a connection that had served before, well within the time-out: the cloud closed the kept
// connection while it was idle. Only a request without a body (a read or a deletion, which changes nothing
// when repeated) is then written again, once; an edit or a registration the cloud may already have run is
// never sent twice, and a request that ran into its time-out is not repeated, so every request keeps its
// bound.
bool ClosedWhileIdle(bool reused, Clock::time_point start, int timeoutMs)
{
    return reused && Clock::now() - start < std::chrono::milliseconds(timeoutMs) / 2;
}

bool EnvelopeSaysSuccess(const std::string& body)
{
    Json::Value data;
    return ComponentCommonUtils::ReadSuccessEnvelope(body, data);
}
} // namespace

bool ComponentCommonUtils::ReadSuccessEnvelope(const std::string& body, Json::Value& data)
{
    // The settings are made once: a builder's defaults are a JSON object of their own, built anew each time.
    static const Json::CharReaderBuilder s_builder;
    std::unique_ptr<Json::CharReader> reader(s_builder.newCharReader());
    Json::Value root;
    std::string errors;
    try
    {
        // jsoncpp throws past its nesting limit; such a body is no envelope.
        if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors) || !root.isObject())
            return false;
    }
    catch (const std::exception&)
    {
        return false;
    }
    const Json::Value& code = root["code"];
    if (!code.isString())
        return false;
    std::string text =
        brel::StringUtil::ToString(brel::StringUtil::TrimSpace(brel::StringUtil::ToWString(code.asString())));
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text != "success")
        return false;
    data.swap(root["data"]); // a large answer is not copied
    return true;
}

int ComponentCommonUtils::HttpTimeoutMilliseconds()
{
    return ornisdax::RequestLimits::InactivityTimeoutMs();
}

bool ComponentCommonUtils::GetComponentDetailFromHttp(web::http::client::http_client client,
                                                      const std::wstring& path,
                                                      const std::wstring& /*unused*/,
                                                      const std::wstring& userId, const std::wstring& token,
                                                      std::string& response, const std::wstring& method,
                                                      const std::string& body)
{
    response.clear();
    std::string target = brel::StringUtil::ToString(path);
    if (method.empty())
    {
        LogFailure(method, target, "no method");
        return false;
    }
    Base base;
    try
    {
        if (!ReadBase(client, base))
        {
            LogFailure(method, target, "the cloud's base is no http or https address");
            ornisdax::RequestFailureNote::Note(base.text, 0, L"the cloud's base is no http or https address");
            return false;
        }
        // Like QUrl's tolerant mode: characters that may not appear in a URI are percent-encoded.
        if (!web::uri::validate(target))
            target = web::uri::encode_uri(target, web::uri::components::full_uri);
    }
    catch (const std::exception& e)
    {
        LogFailure(method, target, e.what());
        ornisdax::RequestFailureNote::Note(base.text, 0, brel::StringUtil::ToWString(e.what()));
        return false;
    }
    try
    {
        ClientSettings settings;
        settings.origin = base.origin;
        settings.timeoutMs = HttpTimeoutMilliseconds();
        settings.verify = client.client_config().validate_certificates();
        settings.proxy = ornisdax::ProxySettings::ForUrl(base.origin);
        const std::string key = settings.Key();

        httplib::Request request;
        request.method = brel::StringUtil::ToString(method);
        request.path = base.path + (target.empty() || target[0] != '/' ? "/" : "") + target;
        if (!token.empty())
            request.headers.emplace("Authorization", brel::StringUtil::ToString(token));
        if (!userId.empty())
            request.headers.emplace("userId", brel::StringUtil::ToString(userId));
        if (!body.empty())
        {
            request.body = body;
            request.headers.emplace("Content-Type", "application/json");
        }
        // The inactivity bound is the client's; the whole exchange is bounded as well, and so is the size of
        // the answer, which is JSON and read into memory.
        const auto start = Clock::now();
        const auto deadline =
            start + std::chrono::milliseconds(ornisdax::RequestLimits::JsonTotalTimeoutMs());
        const auto maxBytes = static_cast<std::size_t>(ornisdax::RequestLimits::MaxJsonResponseBytes());
        bool tooLarge = false;
        request.content_receiver = [&](const char* data, size_t count, uint64_t, uint64_t)
        {
            if (response.size() + count > maxBytes)
            {
                tooLarge = true;
                return false;
            }
            response.append(data, count);
            return true;
        };
        auto send = [&](httplib::Client& http)
        {
            response.clear();
            const uint64_t watch = Deadlines().Watch(&http, deadline);
            httplib::Result result = http.send(request);
            const bool late = Deadlines().Forget(watch);
            return std::make_pair(std::move(result), late);
        };

        std::unique_ptr<httplib::Client> http = KeptClients::Get().Take(key);
        const bool reused = http != nullptr;
        if (!http)
            http = NewClient(settings);
        auto [answer, late] = send(*http);
        if (!answer && !late && !tooLarge && body.empty() &&
            ClosedWhileIdle(reused, start, settings.timeoutMs))
        {
            http = NewClient(settings);
            std::tie(answer, late) = send(*http);
        }
        if (late || tooLarge)
        {
            response.clear();
            const std::string reason =
                late ? "no complete answer within the total time-out of " +
                           std::to_string(ornisdax::RequestLimits::JsonTotalTimeoutMs()) + " ms"
                     : "the answer is larger than " + std::to_string(maxBytes) + " bytes";
            LogFailure(method, target, reason);
            if (late)
                ornisdax::RequestFailureNote::Note(base.text, 0, brel::StringUtil::ToWString(reason));
            return false;
        }
        if (!answer)
        {
            response.clear();
            const std::string reason = httplib::to_string(answer.error());
            LogFailure(method, target, reason);
            ornisdax::RequestFailureNote::Note(base.text, 0, brel::StringUtil::ToWString(reason));
            return false;
        }
        const int status = answer->status;
        if (status < 200 || status >= 300)
        {
            LogFailure(method, target, "HTTP status " + std::to_string(status));
            ornisdax::RequestFailureNote::Note(base.text, status, L"HTTP status " + std::to_wstring(status));
            return false;
        }
        if (!EnvelopeSaysSuccess(response))
        {
            LogFailure(method, target, "the answer's envelope does not report success");
            return false;
        }
        // Only after a success: a server that refused or botched an answer may have closed the connection
        // without saying so, and the next request starts afresh.
        KeptClients::Get().Give(key, std::move(http));
        return true;
    }
    catch (const std::exception& e)
    {
        response.clear();
        LogFailure(method, target, e.what());
        ornisdax::RequestFailureNote::Note(base.text, 0, brel::StringUtil::ToWString(e.what()));
    }
    catch (...)
    {
        response.clear();
        LogFailure(method, target, "unknown error");
    }
    return false;
}
