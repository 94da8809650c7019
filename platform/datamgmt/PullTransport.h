#pragma once

#include "platform/servicekit/HttpClients.h"
#include "platform/servicekit/ReprDigest.h"
#include "platform/servicekit/RequestDeadlines.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Json
{
class Value;
}

namespace httplib
{
class Client;
}

// The pull's requests to the cloud: JSON reads on the structure base and verified, streamed file downloads.
// Safe to use from several threads at once; every request is bounded by the product's request time-out, and
// every JSON request by the total time and the size of the catalogue requests as well.
// Each request is a blocking exchange on a kept-alive connection that one thread holds for its time, taken
// from a pool per origin: a pull makes thousands of small requests, and handing each over between threads
// cost more than the exchange itself.
namespace ornis::pull
{
struct CloudAccess
{
    std::wstring structureBase;
    std::wstring staticBase;
    std::wstring token;
    std::wstring userId;
    int timeoutMs = 30000;               // without data from the cloud, every request
    int totalTimeoutMs = 120000;         // in all, every JSON request
    int64_t maxResponseBytes = 64 << 20; // the largest JSON answer taken in

    // The product's endpoints, the signed-in user and the request bounds (ORNIS_HTTP_*).
    static CloudAccess FromProduct();
};

class CloudTransport
{
public:
    explicit CloudTransport(CloudAccess access);
    ~CloudTransport();
    CloudTransport(const CloudTransport&) = delete;
    CloudTransport& operator=(const CloudTransport&) = delete;

    // GET of `path` (relative to the structure base, query included); true with the "data" of a success
    // envelope of an HTTP 2xx answer. `error` tells why not.
    bool GetData(const std::wstring& path, Json::Value& data, std::wstring& error);
    // POST of a JSON `body` to a route that only reads, so it is repeated like a GET; `httpStatus` receives
    // the answer's status (0 when none arrived).
    bool PostData(const std::wstring& path, const std::string& body, Json::Value& data, std::wstring& error,
                  int& httpStatus);
    // The same, with the answer's body as it arrived, its envelope not read yet.
    bool PostAnswer(const std::wstring& path, const std::string& body, std::string& answer,
                    std::wstring& error, int& httpStatus);
    // Why an answer of `path` was not taken when its envelope says no success.
    static std::wstring EnvelopeRefusal(const std::wstring& path);

    // Streams `url` (absolute, http or https) into `targetPath` (created or replaced) and keeps it only when
    // its size equals the announced Content-Length and, when the answer carries a SHA-256 Repr-Digest, its
    // digest matches. The token goes only to the cloud's own origins (structure and static base). `received`
    // grows as bytes arrive; `sha256` receives the digest of what was kept (lower-case hex). On failure the
    // target file is removed. `pModifiedMs`, when given, receives the kept file's modification time.
    bool Download(const std::wstring& url, const std::wstring& targetPath, std::atomic<int64_t>& received,
                  int64_t& size, std::string& sha256, std::wstring& error, int64_t* pModifiedMs = nullptr);

private:
    std::unique_ptr<httplib::Client> NewClient(const std::string& origin) const;
    bool Exchange(const std::wstring& path, const std::string* pBody, Json::Value& data, std::wstring& error,
                  int& httpStatus);
    bool ExchangeBody(const std::wstring& path, const std::string* pBody, std::string& answer,
                      std::wstring& error, int& httpStatus);

    std::unique_ptr<ornisdax::RequestDeadlines>
        m_pDeadlines; // stops JSON requests that run past their total time
    CloudAccess m_access;
    std::string m_structureOrigin;
    std::string m_staticOrigin;
    std::string m_structurePath;     // the structure base's path, without a trailing slash
    ornisdax::HttpClientPool m_idle; // per origin
};

using ornisdax::ParseReprDigestSha256;
} // namespace ornis::pull
