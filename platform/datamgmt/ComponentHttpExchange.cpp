// The synchronous exchange of ComponentCommonUtils with the cloud over cpprestsdk.

#include "platform/datamgmt/ComponentCommonUtils.h"

#include "platform/modelling/StringUtil.h"
#include "platform/servicekit/DaxLogger.h"
#include "platform/servicekit/ProxySettings.h"
#include "platform/servicekit/RequestFailureNote.h"
#include "platform/servicekit/RequestLimits.h"

#include <QScopeGuard>
#include <QString>
#include <QtGlobal>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <cpprest/containerstream.h>
#include <cpprest/http_client.h>
#include <cpprest/producerconsumerstream.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
void LogFailure(const std::wstring& method, const std::string& path, const std::string& reason)
{
    // The path and the method only: the headers carry the token.
    ornisdax::IDaxLogger::Get()->Error(
        ornisdax::DaxLogObject{"synchronous request failed: ", method, " ", path, ": ", reason});
}

struct Waiter
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

// The proxy of the client's origin, or none: never cpprestsdk's own default. Returns what tells that proxy
// apart (empty for none).
std::string ApplyProxy(const web::uri& base, web::http::client::http_client_config& config)
{
    const ornisdax::ProxyChoice choice =
        ornisdax::ProxySettings::ForUrl(utility::conversions::to_utf8string(base.to_string()));
    if (!choice.viaProxy)
    {
        config.set_proxy(web::web_proxy(web::web_proxy::disabled));
        return std::string();
    }
    web::web_proxy proxy(web::uri(utility::conversions::to_string_t(choice.Url())));
    if (!choice.user.empty())
        proxy.set_credentials(web::credentials(utility::conversions::to_string_t(choice.user),
                                               utility::conversions::to_string_t(choice.password)));
    config.set_proxy(proxy);
    return choice.Url() + "\n" + choice.user + "\n" + choice.password;
}

bool EnvelopeSaysSuccess(const std::string& body)
{
    Json::Value data;
    return ComponentCommonUtils::ReadSuccessEnvelope(body, data);
}

// A connection that sat unused this long is not taken again: a server may close an idle connection at any
// moment after a few seconds, and a request written into a closed one fails.
constexpr auto kMaxIdle = std::chrono::seconds(2);
// Clients kept at once (one per cloud base and bound in practice).
constexpr std::size_t kMaxClients = 8;

// One client per base and configuration for the process, so that its kept-alive connections serve the
// following requests: a push of many edits resolves the name and connects once instead of once an edit.
// Copies of an http_client share its connections.
class KeptClients
{
public:
    // `proxyKey` tells the configuration's proxy apart, credentials included.
    web::http::client::http_client Take(const web::http::client::http_client& caller,
                                        const web::http::client::http_client_config& config,
                                        const std::string& proxyKey, std::string& key)
    {
        key = caller.base_uri().to_string() + "\n" +
              std::to_string(config.timeout<std::chrono::milliseconds>().count()) + "\n" + proxyKey + "\n" +
              std::to_string(config.validate_certificates()) + "\n" + std::to_string(config.chunksize());
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_clients.find(key);
        if (found != m_clients.end() && now - found->second.lastUse > kMaxIdle)
        {
            m_clients.erase(found);
            found = m_clients.end();
        }
        if (found == m_clients.end())
        {
            if (m_clients.size() >= kMaxClients)
                m_clients.clear();
            Kept kept{std::make_shared<web::http::client::http_client>(caller.base_uri(), config), now};
            found = m_clients.emplace(key, std::move(kept)).first;
        }
        found->second.lastUse = now;
        return *found->second.spClient;
    }

    // The request on the client of `key` is over: its connection is idle from now on. After a failed one
    // the client goes (its connections close with its last copy): a server that refused, cut or botched an
    // answer may have closed the connection without saying so, and the next request starts afresh.
    void Release(const std::string& key, bool succeeded)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_clients.find(key);
        if (found == m_clients.end())
            return;
        if (succeeded)
            found->second.lastUse = std::chrono::steady_clock::now();
        else
            m_clients.erase(found);
    }

    static KeptClients& Get()
    {
        // Never destroyed: the clients' threads may still run while the process ends.
        static KeptClients* s_pInstance = new KeptClients;
        return *s_pInstance;
    }

private:
    struct Kept
    {
        std::shared_ptr<web::http::client::http_client> spClient;
        std::chrono::steady_clock::time_point lastUse;
    };
    std::mutex m_mutex;
    std::map<std::string, Kept> m_clients;
};

// A request's head and body go out in two writes; on a kept connection Nagle's algorithm holds the body back
// until the server acknowledges the head, which it delays. The socket types are the ones cpprestsdk
// documents for its Boost.Asio client.
void SendAtOnce(bool https, web::http::client::native_handle handle)
{
    boost::system::error_code ignored;
    if (https)
        static_cast<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>*>(handle)
            ->lowest_layer()
            .set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    else
        static_cast<boost::asio::ip::tcp::socket*>(handle)->set_option(boost::asio::ip::tcp::no_delay(true),
                                                                       ignored);
}

// cpprestsdk writes a request again on a new connection when a kept one turns out closed before the status
// line, if it can rewind the body. A body is sent as a stream that cannot be rewound, so that such a request
// fails instead: an edit or a registration the cloud may already have run is never sent twice. (Requests
// without a body, reads and deletions, may be written again: repeating them changes nothing.)
concurrency::streams::istream OneShotBody(const std::string& body)
{
    concurrency::streams::producer_consumer_buffer<uint8_t> buffer;
    buffer.putn_nocopy(reinterpret_cast<const uint8_t*>(body.data()), body.size()).wait();
    buffer.close(std::ios_base::out).wait();
    return buffer.create_istream();
}
} // namespace

bool ComponentCommonUtils::ReadSuccessEnvelope(const std::string& body, Json::Value& data)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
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
    try
    {
        // The caller's client carries the default configuration; the exchange adds its own time-out so that
        // a cloud that never answers cannot block the caller for good.
        web::http::client::http_client_config config = client.client_config();
        config.set_timeout(std::chrono::milliseconds(HttpTimeoutMilliseconds()));
        const std::string proxyKey = ApplyProxy(client.base_uri(), config);
        const bool https = client.base_uri().scheme() == U("https");
        config.set_nativehandle_options([https](web::http::client::native_handle handle)
                                        { SendAtOnce(https, handle); });
        std::string kept;
        web::http::client::http_client bounded = KeptClients::Get().Take(client, config, proxyKey, kept);
        bool succeeded = false;
        const auto release = qScopeGuard([&]() { KeptClients::Get().Release(kept, succeeded); });

        // Like QUrl's tolerant mode: characters that may not appear in a URI are percent-encoded.
        if (!web::uri::validate(target))
            target = web::uri::encode_uri(target, web::uri::components::full_uri);
        web::http::http_request request(brel::StringUtil::ToString(method));
        request.set_request_uri(web::uri(target));
        if (!token.empty())
            request.headers().add("Authorization", brel::StringUtil::ToString(token));
        if (!userId.empty())
            request.headers().add("userId", brel::StringUtil::ToString(userId));
        if (!body.empty())
            request.set_body(OneShotBody(body), static_cast<utility::size64_t>(body.size()),
                             "application/json");

        // The client's own time-out bounds inactivity; the whole exchange is bounded as well, and so is the
        // size of the answer, which is JSON and read into memory.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(ornisdax::RequestLimits::JsonTotalTimeoutMs());
        const auto maxBytes = static_cast<std::size_t>(ornisdax::RequestLimits::MaxJsonResponseBytes());
        pplx::cancellation_token_source cancel;
        pplx::task<web::http::http_response> pending = bounded.request(request, cancel.get_token());
        auto waiter = std::make_shared<Waiter>();
        pending.then(
            [waiter](pplx::task<web::http::http_response>)
            {
                std::lock_guard<std::mutex> lock(waiter->mutex);
                waiter->done = true;
                waiter->changed.notify_all();
            });
        {
            std::unique_lock<std::mutex> lock(waiter->mutex);
            if (!waiter->changed.wait_until(lock, deadline, [&] { return waiter->done; }))
                cancel.cancel();
        }
        web::http::http_response answer = pending.get();
        if (answer.headers().content_length() > maxBytes)
        {
            cancel.cancel();
            LogFailure(method, target, "the answer is larger than " + std::to_string(maxBytes) + " bytes");
            return false;
        }
        concurrency::streams::istream stream = answer.body();
        // The body stream carries bytes (uint8_t): the buffer must be a byte buffer of the same type.
        concurrency::streams::container_buffer<std::vector<uint8_t>> received;
        std::size_t size = 0;
        for (;;)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                cancel.cancel();
                LogFailure(method, target, "no complete answer within the total time-out");
                return false;
            }
            const std::size_t read = stream.read(received, 64 * 1024).get();
            if (read == 0)
                break;
            size += read;
            if (size > maxBytes)
            {
                cancel.cancel();
                LogFailure(method, target,
                           "the answer is larger than " + std::to_string(maxBytes) + " bytes");
                return false;
            }
        }
        // The buffer grows by whole chunks; only what was read counts.
        const std::vector<uint8_t>& bytes = received.collection();
        response.assign(bytes.begin(),
                        bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size())));
        const auto status = answer.status_code();
        if (status < 200 || status >= 300)
        {
            LogFailure(method, target, "HTTP status " + std::to_string(status));
            ornisdax::RequestFailureNote::Note(brel::StringUtil::ToWString(client.base_uri().to_string()),
                                               status, L"HTTP status " + std::to_wstring(status));
            return false;
        }
        if (!EnvelopeSaysSuccess(response))
        {
            LogFailure(method, target, "the answer's envelope does not report success");
            return false;
        }
        succeeded = true;
        return true;
    }
    catch (const std::exception& e)
    {
        LogFailure(method, target, e.what());
        ornisdax::RequestFailureNote::Note(brel::StringUtil::ToWString(client.base_uri().to_string()), 0,
                                           brel::StringUtil::ToWString(e.what()));
    }
    catch (...)
    {
        LogFailure(method, target, "unknown error");
    }
    return false;
}
