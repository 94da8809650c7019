// The synchronous exchange of ComponentCommonUtils with the cloud, over cpp-httplib on the caller's thread.

#include "platform/datamgmt/ComponentCommonUtils.h"

#include "platform/modelling/StringUtil.h"
#include "platform/servicekit/DaxLogger.h"
#include "platform/servicekit/HttpClients.h"
#include "platform/servicekit/RequestDeadlines.h"
#include "platform/servicekit/RequestFailureNote.h"
#include "platform/servicekit/RequestLimits.h"

#include <cpprest/http_client.h>
#include <httplib.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <utility>

namespace
{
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

// The clients of the process whose kept-alive connections serve the following requests: a push of many
// edits resolves the name and connects once instead of once an edit. Never destroyed: a request of another
// thread may still run while the process ends.
ornisdax::HttpClientPool& KeptClients()
{
    static ornisdax::HttpClientPool* s_pInstance = []
    {
        ornisdax::HttpClientPool::Limits limits;
        // A connection that sat unused this long is not taken again: a server may close an idle connection
        // at any moment after a few seconds, and a request written into a closed one fails.
        limits.maxIdle = std::chrono::seconds(2);
        limits.maxClients = 8; // over all bases
        return new ornisdax::HttpClientPool(std::move(limits));
    }();
    return *s_pInstance;
}

// Never destroyed: its thread runs until the process ends, and a request of another thread may still run.
ornisdax::RequestDeadlines& Deadlines()
{
    static ornisdax::RequestDeadlines* s_pInstance = new ornisdax::RequestDeadlines;
    return *s_pInstance;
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
    if (!code.isString() || !IsSuccessCode(code.asString()))
        return false;
    data.swap(root["data"]); // a large answer is not copied
    return true;
}

bool ComponentCommonUtils::IsSuccessCode(const std::string& code)
{
    std::string text =
        brel::StringUtil::ToString(brel::StringUtil::TrimSpace(brel::StringUtil::ToWString(code)));
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text == "success";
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
        ornisdax::HttpClientSettings settings =
            ornisdax::HttpClientSettings::For(base.origin, HttpTimeoutMilliseconds());
        settings.verifyCertificate = client.client_config().validate_certificates();
        // The path is sent as the caller made it (encoded above where it must be).
        settings.encodeUrl = false;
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
        ornisdax::JsonExchangeBounds bounds;
        bounds.inactivityTimeoutMs = settings.timeoutMs;
        bounds.totalTimeoutMs = ornisdax::RequestLimits::JsonTotalTimeoutMs();
        const auto maxBytes = static_cast<std::size_t>(ornisdax::RequestLimits::MaxJsonResponseBytes());
        bounds.maxBodyBytes = maxBytes;
        // Only a request without a body (a read or a deletion, which changes nothing when repeated) is
        // written again; an edit or a registration the cloud may already have run is never sent twice.
        ornisdax::JsonExchange answer = ornisdax::ExchangeJson(
            KeptClients(), key, [&settings] { return ornisdax::NewHttpClient(settings); }, Deadlines(),
            std::move(request), bounds, body.empty());
        response = std::move(answer.body);
        if (answer.late || answer.tooLarge)
        {
            const std::string reason =
                answer.late ? "no complete answer within the total time-out of " +
                                  std::to_string(bounds.totalTimeoutMs) + " ms"
                            : "the answer is larger than " + std::to_string(maxBytes) + " bytes";
            LogFailure(method, target, reason);
            if (answer.late)
                ornisdax::RequestFailureNote::Note(base.text, 0, brel::StringUtil::ToWString(reason));
            return false;
        }
        if (!answer.answered)
        {
            const std::string& reason = answer.error;
            LogFailure(method, target, reason);
            ornisdax::RequestFailureNote::Note(base.text, 0, brel::StringUtil::ToWString(reason));
            return false;
        }
        const int status = answer.status;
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
        KeptClients().Give(key, std::move(answer.spClient));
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
