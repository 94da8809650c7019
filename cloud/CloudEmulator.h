#pragma once

// The component cloud emulator: a real HTTP/1.1 server on loopback that speaks the cloud's REST API
// (docs/cloud-api.md), keeps its state in SQLite plus a file store, and offers test hooks (journal of
// received requests, fault injection, seeding). It shares no code with the client library on purpose.

#include "OrnisCloudEmulatorExport.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ornisdax::cloudemu
{

struct ORNIS_CLOUD_EMULATOR_EXPORT JournalEntry
{
    std::string method;                            // "GET", "PUT", ...
    std::string path;                              // decoded path as received, without query
    std::string rawTarget;                         // the request target exactly as on the wire
    std::multimap<std::string, std::string> query; // decoded query parameters
    std::map<std::string, std::string> headers;    // header names lower-cased
    std::string body;         // at most the journal's bound per entry (8 MiB); the rest is not kept
    std::size_t bodySize = 0; // size of the body as received
    int status = 0;           // HTTP status the emulator answered with (0 if dropped or not answered yet)
    std::string Header(const std::string& name) const; // case-insensitive lookup, "" if absent
};

struct ORNIS_CLOUD_EMULATOR_EXPORT Fault
{
    std::string method;    // "" = any method
    std::string pathRegex; // std::regex matched (regex_search) against the decoded path
    int times = -1;        // how many matching requests it applies to; -1 = until cleared
    int delayMs = 0;       // wait before answering (bounded; Stop() cuts it short)
    int httpStatus = 0;    // answer with this HTTP status (body: an envelope with code "error") if non-zero
    std::string
        envelopeCode; // if non-empty: answer HTTP 200 with {"code": <this>, "message": "injected", ...}
    enum class Body
    {
        Normal,
        Malformed,
        Empty,
        Truncated, // half the body, then the connection closes
        Stalled    // half the body, then nothing until Stop() or ReleaseHangs(), then the connection closes
    } body = Body::Normal;
    std::string rawBody;         // if non-empty: answer HTTP 200 with exactly these bytes
    bool hang = false;           // never answer (until Stop() or ReleaseHangs())
    bool drop = false;           // close the connection without any HTTP answer
    bool dropAfterRoute = false; // run the route (its effects happen), then close without any HTTP answer
    int skip = 0;           // matching requests let through untouched before the rule applies (fail the n-th)
    std::string reprDigest; // if non-empty: sent as the Repr-Digest field instead of the true one
};

struct ORNIS_CLOUD_EMULATOR_EXPORT Options
{
    std::string stateDir;            // required: SQLite file + file store; created if missing; state is kept
    std::vector<std::string> tokens; // accepted values of the "Authorization" header; empty = accept nothing
    std::string host = "127.0.0.1";
    int port = 0; // 0 = ephemeral
    // From a request's first byte until its head (request line and headers) is complete; a client that
    // takes longer is disconnected.
    int headerDeadlineMs = 10000;
    // Both set: HTTPS with this certificate (PEM, the chain after it) and its private key (PEM, unencrypted);
    // both empty: plain HTTP.
    std::string tlsCertFile;
    std::string tlsKeyFile;
};

class ORNIS_CLOUD_EMULATOR_EXPORT CloudEmulator
{
public:
    explicit CloudEmulator(Options options);
    ~CloudEmulator();
    CloudEmulator(const CloudEmulator&) = delete;
    CloudEmulator& operator=(const CloudEmulator&) = delete;

    bool Start(std::string* error = nullptr); // returns when the port is listening
    void Stop();
    bool IsRunning() const;
    int Port() const;
    std::string BaseUrl() const;       // "http[s]://127.0.0.1:<port>" = the structure endpoint base
    std::string StaticBaseUrl() const; // BaseUrl() + "/static" = the static-resource endpoint base

    // Seeding, in the seed layout of docs/cloud-api.md. Works before Start() as well.
    bool SeedProjectJson(const std::string& json, const std::string& filesDir, std::string* error = nullptr);
    bool SeedFromDirectory(const std::string& dir, std::string* error = nullptr);
    bool PutFile(const std::string& fileId, const std::string& bytes);

    // Test hooks.
    // Runs one raw HTTP request (request line, headers, body) through the request parsing and the routes
    // without a socket and returns the raw answer; "" when the state cannot be opened.
    std::string ServeRawRequest(const std::string& request);
    std::vector<JournalEntry> Journal() const;
    void ClearJournal();
    // Waits until the journal holds at least `count` entries; false on time-out.
    bool WaitForRequests(std::size_t count, int timeoutMs) const;
    void AddFault(const Fault& fault);
    void ClearFaults();
    void ReleaseHangs();
    std::size_t HangingRequestCount() const;
    // Waits until at least `count` requests are held by a hang fault; false on time-out.
    bool WaitForHangingRequests(std::size_t count, int timeoutMs) const;
    void SetComponentStatus(const std::string& projectId, const std::string& componentId,
                            const std::string& status);
    // The stored record of one component version as JSON (docs/cloud-api.md, "Stored version record");
    // version 0 = newest. Empty when unknown.
    std::string StoredVersionJson(const std::string& projectId, const std::string& componentId,
                                  int version = 0) const;

private:
    class Impl;
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace ornisdax::cloudemu
