// The synchronous exchange of ComponentCommonUtils with the cloud over cpprestsdk.

#include "platform/datamgmt/ComponentCommonUtils.h"

#include "platform/modelling/StringUtil.h"
#include "platform/servicekit/DaxLogger.h"
#include "platform/servicekit/RequestFailureNote.h"
#include "platform/servicekit/RequestLimits.h"

#include <QString>
#include <QtGlobal>

#include <cpprest/containerstream.h>
#include <cpprest/http_client.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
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

bool EnvelopeSaysSuccess(const std::string& body)
{
    Json::Value data;
    return ComponentCommonUtils::ReadSuccessEnvelope(body, data);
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
        web::http::client::http_client bounded(client.base_uri(), config);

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
        {
            // Through a byte vector: cpprestsdk's text overload reads a char buffer as an unsigned char one.
            std::vector<unsigned char> bytes(body.begin(), body.end());
            const auto size = static_cast<utility::size64_t>(bytes.size());
            request.set_body(concurrency::streams::bytestream::open_istream(std::move(bytes)), size,
                             "application/json");
        }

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
