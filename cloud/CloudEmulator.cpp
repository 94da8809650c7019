/*
 * Emulates the component cloud over HTTP, answering from a local store, keeping a journal of
 * requests and injecting faults on demand. The public class mostly forwards to Impl, which owns
 * the store, journal, fault table, router and servers. A request passes Refuse for its token, then
 * Handle, which journals it, applies a fault if one matches and otherwise asks the router. Delayed
 * and hanging requests wait on one shared gate, which Stop and ReleaseHangs open. The store opens
 * at first use, so seeding works before Start.
 */
#include "cloud/CloudEmulator.h"

#include "cloud/EmulatorJournal.h"
#include "cloud/EmulatorRouter.h"
#include "cloud/EmulatorSeed.h"
#include "cloud/EmulatorServer.h"
#include "cloud/EmulatorStore.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace ornisdax::cloudemu
{

namespace
{

// Upper limit of an injected delay, applied in WaitDelay.
constexpr int kMaxDelayMs = 30000;
// A delayed or hanging request blocks the thread that serves it, so this also limits how many can
// be held while others are still answered.
constexpr std::size_t kWorkerThreads = 24;
// Connections waiting for their accept; the system bounds it further (net.core.somaxconn).
constexpr int kAcceptQueue = 1024;
constexpr std::size_t kMaxPayload = 512u * 1024u * 1024u;
const char* const kJsonType = "application/json; charset=utf-8";

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsTransportHeader(const std::string& lowerName)
{
    // Added by the HTTP layer itself, never sent by the client.
    return lowerName == "remote_addr" || lowerName == "remote_port" || lowerName == "local_addr" ||
           lowerName == "local_port";
}

// Copies a request into the form the journal keeps: header names in lower case, repeated headers
// joined, and the body cut to the journal's limit.
JournalEntry EntryOf(const httplib::Request& request)
{
    JournalEntry entry;
    entry.method = request.method;
    entry.path = request.path;
    entry.rawTarget = request.target;
    entry.query.insert(request.params.begin(), request.params.end());
    for (const auto& header : request.headers)
    {
        const std::string name = Lower(header.first);
        if (IsTransportHeader(name))
        {
            continue;
        }
        // Names that differ only in case meet here: "Accept: a" and "accept: b" become one entry,
        // accept with the value "a, b".
        auto found = entry.headers.find(name);
        if (found == entry.headers.end())
        {
            entry.headers.emplace(name, header.second);
        }
        else
        {
            found->second += ", " + header.second;
        }
    }
    // The full length is kept beside the shortened body, so a reader of the journal can tell that
    // something was cut.
    entry.bodySize = request.body.size();
    entry.body.assign(request.body, 0, std::min(request.body.size(), RequestJournal::kMaxBodyBytes));
    return entry;
}

// Reads until the announced size is reached, because one pread may return fewer bytes than asked
// for. If the file ends early or a read fails, the result holds just the bytes read so far.
std::string ReadWhole(const StreamedFile& file)
{
    std::string bytes(static_cast<std::size_t>(file.size), '\0');
    std::size_t done = 0;
    while (done < bytes.size())
    {
        // Reading at an explicit offset leaves the descriptor's own position alone, so other
        // readers of the same descriptor are not disturbed.
        const ssize_t n = ::pread(file.fd, &bytes[done], bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0)
        {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Cuts off the zero bytes that were never overwritten when the loop ended early.
    bytes.resize(done);
    return bytes;
}

} // namespace

// The workings stay out of the exported interface, although nested in an exported class.
class ORNIS_CLOUD_EMULATOR_NO_EXPORT CloudEmulator::Impl
{
public:
    // The tokens are taken from m_options and not from the parameter, which has already been moved
    // from at that point.
    explicit Impl(Options options)
        : m_options(std::move(options)), m_router(m_store, m_journal, m_options.tokens)
    {
        AddCatalogueRoutes(m_router);
        AddEditRoutes(m_router);
        AddSyncRoutes(m_router);
        AddAdminRoutes(m_router);
    }

    bool EnsureStore(std::string* error);
    void ConfigureServer(EmulatorServer& server);
    bool Start(std::string* error);
    void Stop();
    void Handle(const httplib::Request& request, httplib::Response& response);
    httplib::Server::HandlerResponse Refuse(const httplib::Request& request, httplib::Response& response);
    Answer Route(const httplib::Request& request);
    bool WaitDelay(int delayMs);
    bool WaitHang();
    std::string BaseUrl() const;

    Options m_options;
    EmulatorStore m_store;
    RequestJournal m_journal;
    FaultTable m_faults;
    // Must stay declared after m_options, m_store and m_journal: members are built in declaration
    // order, and the router's constructor receives all three.
    EmulatorRouter m_router;

    // Guards the opening of the store and the flag below, not the later calls into the store.
    std::mutex m_storeMutex;
    bool m_storeOpen = false;

    // Guards both server pointers and the listener thread. Stop holds it while it waits for the
    // listener, so a request handler must never take it.
    std::mutex m_lifecycleMutex;
    std::unique_ptr<EmulatorServer> m_pServer;
    std::unique_ptr<EmulatorServer> m_pRawServer; // ServeRawRequest's, never listening
    std::thread m_listener;
    // Zero means not running. It is atomic because request threads and the public getters read it
    // without the lifecycle mutex.
    std::atomic<int> m_port{0};

    // Guards the three fields after the condition variable. Each change to them that could end a
    // wait is followed by a notification of m_gate.
    mutable std::mutex m_gateMutex;
    mutable std::condition_variable m_gate;
    bool m_stopping = false;
    // Counts releases and never goes back. A hanging request remembers the value it started with
    // and leaves once the value differs.
    std::uint64_t m_releases = 0;
    std::size_t m_hanging = 0;
};

// Opens the store on the first call and returns at once on later ones. After a failure the flag
// stays false, so the next call tries again. The error pointer may be null.
bool CloudEmulator::Impl::EnsureStore(std::string* error)
{
    std::lock_guard<std::mutex> lock(m_storeMutex);
    if (m_storeOpen)
    {
        return true;
    }
    std::string reason;
    m_storeOpen = m_store.Open(m_options.stateDir, &reason);
    if (!m_storeOpen && error)
    {
        *error = reason;
    }
    return m_storeOpen;
}

// Applied to the listening server and to the one behind ServeRawRequest, so both treat a request
// alike.
void CloudEmulator::Impl::ConfigureServer(EmulatorServer& server)
{
    // httplib sets SO_REUSEPORT, with which a second emulator binds the port of a running one and both
    // "listen". SO_REUSEADDR alone still takes over a port whose last connections linger in TIME_WAIT.
    server.set_socket_options(
        [](socket_t sock)
        {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
    server.set_payload_max_length(kMaxPayload);
    // A connection carries at most 100 requests and is closed after 5 idle seconds; the read and
    // write limits below are in seconds too.
    server.set_keep_alive_max_count(100);
    server.set_keep_alive_timeout(5);
    server.set_read_timeout(10);
    server.set_write_timeout(10);
    // The token is checked once the head is in, before any body is read: an unauthorised client cannot
    // make the emulator read, keep or journal a body (nor answer 413 for a form body over httplib's limit).
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response)
                                   { return Refuse(request, response); });
    // The handlers hold a plain this, so the Impl must outlive its servers. It does, because it
    // owns them.
    const auto handler = [this](const httplib::Request& request, httplib::Response& response)
    { Handle(request, response); };
    // Every path reaches the emulator's own router; "[\s\S]*" also matches decoded line breaks.
    const char* const everything = "[\\s\\S]*";
    // httplib also passes HEAD requests to the Get handlers, so they need no line of their own.
    server.Get(everything, handler);
    server.Post(everything, handler);
    server.Put(everything, handler);
    server.Delete(everything, handler);
    server.Patch(everything, handler);
    server.Options(everything, handler);
}

// Builds the server in a local pointer and hands it to m_pServer only once every step has
// succeeded. A failure therefore leaves the emulator stopped, and Start can be called again.
// Starting a running emulator changes nothing and returns true.
bool CloudEmulator::Impl::Start(std::string* error)
{
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    if (m_pServer)
    {
        return true;
    }
    std::string reason;
    if (!EnsureStore(&reason))
    {
        if (error)
        {
            *error = "cannot open the emulator state: " + reason;
        }
        return false;
    }
    {
        std::lock_guard<std::mutex> gate(m_gateMutex);
        // An earlier Stop leaves this true, and with it every delay or hang after a restart would
        // end at once and drop its connection.
        m_stopping = false;
    }
    EmulatorServer::Limits limits;
    limits.workers = kWorkerThreads;
    // Zero and negative settings become 1 millisecond.
    limits.headerDeadline = std::chrono::milliseconds(std::max(1, m_options.headerDeadlineMs));
    auto pServer = std::make_unique<EmulatorServer>(limits);
    // The two tests differ only when exactly one of the files is given. Both empty means plain
    // HTTP.
    if (m_options.tlsCertFile.empty() != m_options.tlsKeyFile.empty())
    {
        if (error)
        {
            *error = "HTTPS needs both a certificate and a private key file";
        }
        return false;
    }
    if (!m_options.tlsCertFile.empty() &&
        !pServer->UseTls(m_options.tlsCertFile, m_options.tlsKeyFile, error))
    {
        return false;
    }
    ConfigureServer(*pServer);
    int port = m_options.port;
    bool bound = false;
    // Cleared so that a leftover value is not reported as the reason for a failed bind. If it is
    // still 0 afterwards, the message leaves the reason out.
    errno = 0;
    if (port == 0)
    {
        // Port 0 lets the system choose. The call returns the chosen port, or a negative number on
        // failure.
        port = pServer->bind_to_any_port(m_options.host);
        bound = port > 0;
    }
    else
    {
        bound = pServer->bind_to_port(m_options.host, port);
    }
    if (!bound)
    {
        if (error)
        {
            // Saved before the message is put together, since building strings may change errno.
            // The message names the configured port, because the local one may hold the failed
            // result by now.
            const int reason = errno;
            *error = "cannot listen on " + m_options.host + ":" + std::to_string(m_options.port) +
                     (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string());
        }
        return false;
    }
    if (!pServer->WidenAcceptQueue(kAcceptQueue))
    {
        if (error)
        {
            *error = std::string("cannot size the accept queue: ") + std::strerror(errno);
        }
        return false;
    }
    // Set before the listener starts, so that the first request already sees the right base URL.
    m_port = port;
    // The thread gets the bare pointer and so needs no lock to read m_pServer. It stays valid
    // because Stop joins the thread before it deletes the server.
    EmulatorServer* pRaw = pServer.get();
    m_pServer = std::move(pServer);
    m_listener = std::thread([pRaw] { pRaw->listen_after_bind(); });
    return true;
}

// The order matters: wake the held requests, shut the server down, join the listener, and only
// then delete the server that its thread uses. A second call finds no server and returns.
void CloudEmulator::Impl::Stop()
{
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    if (!m_pServer)
    {
        return;
    }
    {
        std::lock_guard<std::mutex> gate(m_gateMutex);
        // Changed under the gate's mutex, so a request that is about to wait cannot miss the
        // notification that follows.
        m_stopping = true;
    }
    // Has to come before the shutdown: a hanging request has no time limit and would otherwise
    // keep its thread blocked.
    m_gate.notify_all();
    m_pServer->Shutdown();
    if (m_listener.joinable())
    {
        m_listener.join();
    }
    m_pServer.reset();
    m_port = 0;
}

// Returns true when the delay has run its full length and false when Stop cut it short. The wait
// itself yields the state of m_stopping, hence the negation.
bool CloudEmulator::Impl::WaitDelay(int delayMs)
{
    std::unique_lock<std::mutex> lock(m_gateMutex);
    // A delay of 45000 is shortened to 30000 milliseconds.
    const int bounded = std::min(delayMs, kMaxDelayMs);
    return !m_gate.wait_for(lock, std::chrono::milliseconds(bounded), [this] { return m_stopping; });
}

// Holds the calling request until ReleaseHangs or Stop. True means released, so the request may go
// on; false means that the emulator is stopping.
bool CloudEmulator::Impl::WaitHang()
{
    std::unique_lock<std::mutex> lock(m_gateMutex);
    // Read under the lock on arrival, so a release made earlier does not free this request; it
    // takes a later one.
    const std::uint64_t generation = m_releases;
    ++m_hanging;
    // Wakes WaitForHangingRequests, which waits on the same condition variable for this count to
    // rise.
    m_gate.notify_all();
    // The predicate is needed because the notifications about the count also wake this wait.
    m_gate.wait(lock, [&] { return m_stopping || m_releases != generation; });
    --m_hanging;
    m_gate.notify_all();
    return !m_stopping;
}

std::string CloudEmulator::Impl::BaseUrl() const
{
    const std::string host =
        m_options.host.find(':') != std::string::npos ? "[" + m_options.host + "]" : m_options.host;
    const char* const scheme = m_options.tlsCertFile.empty() ? "http://" : "https://";
    return scheme + host + ":" + std::to_string(m_port.load());
}

// An exception derived from std::exception becomes a 500 answer in the usual JSON form, so the
// client gets a readable reply. The base URL is worked out for each request, as the port can
// change between starts.
Answer CloudEmulator::Impl::Route(const httplib::Request& request)
{
    try
    {
        return m_router.Dispatch(request, BaseUrl());
    }
    catch (const std::exception& e)
    {
        return Answer::Json(500, "error", std::string("internal error: ") + e.what(), Json::Value());
    }
}

// Unhandled lets httplib go on to read the body and call Handle; Handled ends the request here
// with the 401 answer.
httplib::Server::HandlerResponse CloudEmulator::Impl::Refuse(const httplib::Request& request,
                                                             httplib::Response& response)
{
    if (m_router.IsAuthorised(request))
    {
        return httplib::Server::HandlerResponse::Unhandled;
    }
    const bool admin = request.path.rfind("/__admin/", 0) == 0;
    if (!admin)
    {
        // The status is recorded straight away, because Handle never sees this request. The body
        // was not read yet, so the entry has none.
        m_journal.SetStatus(m_journal.Add(EntryOf(request)), 401);
    }
    const Answer answer = Answer::Json(401, "unauthorized", "missing or unknown token", Json::Value());
    response.status = answer.status;
    response.set_content(answer.body, answer.contentType);
    // A body that was announced stays unread on the connection: it cannot carry another request.
    if (std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10) > 0 ||
        request.has_header("Transfer-Encoding"))
    {
        // The header tells the client, the call below makes this side close the connection as
        // well.
        response.set_header("Connection", "close");
        CloseCurrentConnectionAfterAnswer();
    }
    return httplib::Server::HandlerResponse::Handled;
}

// The stages run in a fixed order: journal, delay, hang, drop, answer, late drop, send. One fault
// may use several of them, for example wait first and then answer with an injected status. Every
// early return leaves out SetStatus, as no answer was sent.
void CloudEmulator::Impl::Handle(const httplib::Request& request, httplib::Response& response)
{
    // The admin routes are neither journaled nor subject to faults, so that inspecting never disturbs.
    const bool admin = request.path.rfind("/__admin/", 0) == 0;
    // Zero marks a request that is not journaled, and the end of the method tests for it.
    const std::uint64_t id = admin ? 0 : m_journal.Add(EntryOf(request));
    Fault fault;
    // The admin test comes first, so an admin request never takes a fault meant for another one.
    const bool faulty = !admin && m_faults.Take(request.method, request.path, &fault);
    if (faulty && fault.delayMs > 0 && !WaitDelay(fault.delayMs))
    {
        DropCurrentConnection();
        return;
    }
    // After a release the rest of the fault still applies; if nothing else is set, the request is
    // answered normally.
    if (faulty && fault.hang && !WaitHang())
    {
        DropCurrentConnection();
        return;
    }
    if (faulty && fault.drop)
    {
        DropCurrentConnection();
        return;
    }
    Answer answer;
    // The first match wins, from a raw body down to an empty one. These branches never reach the
    // router, so an injected answer leaves the store as it was.
    if (faulty && !fault.rawBody.empty())
    {
        answer = Answer::Bytes(fault.rawBody, kJsonType);
    }
    else if (faulty && fault.httpStatus != 0)
    {
        answer = Answer::Json(fault.httpStatus, "error", "injected", Json::Value());
    }
    else if (faulty && !fault.envelopeCode.empty())
    {
        // The HTTP status stays 200 here and only the code inside the JSON reports the failure,
        // which exercises a different check in the client than the branch above.
        answer = Answer::Json(200, fault.envelopeCode, "injected", Json::Value());
    }
    else if (faulty && fault.body == Fault::Body::Malformed)
    {
        answer = Answer::Bytes("{not json", kJsonType);
    }
    else if (faulty && fault.body == Fault::Body::Empty)
    {
        answer = Answer::Bytes(std::string(), kJsonType);
    }
    else
    {
        // Truncated and stalled bodies come through here too: they need a real answer first, which
        // is cut further down.
        answer = Route(request);
    }
    if (faulty && fault.dropAfterRoute)
    {
        // The change happened; its answer is lost on the way.
        DropCurrentConnection();
        return;
    }
    response.status = answer.status;
    for (const auto& header : answer.headers)
    {
        response.set_header(header.first, header.second);
    }
    // A stalled body is a truncated one that is also held before the connection drops, so it sets
    // both flags.
    const bool cut = faulty && (fault.body == Fault::Body::Truncated || fault.body == Fault::Body::Stalled);
    const bool stall = faulty && fault.body == Fault::Body::Stalled;
    if (faulty && !fault.reprDigest.empty())
    {
        // set_header adds a further value instead of replacing one, so the routed answer's digest
        // has to go first.
        response.headers.erase("Repr-Digest");
        response.set_header("Repr-Digest", fault.reprDigest);
    }
    // A file answer is loaded into memory for cutting. Resetting the file then steers it past the
    // streaming branch and into the one for cut bodies.
    if (cut && answer.file)
    {
        answer.body = ReadWhole(*answer.file);
        answer.file.reset();
    }
    if (answer.file)
    {
        // Streamed from disk piece by piece: a large package never sits in memory.
        auto pFile = answer.file;
        // The file is captured by value because httplib calls this function after Handle has
        // returned, when answer no longer exists.
        response.set_content_provider(pFile->size, answer.contentType,
                                      [pFile](size_t offset, size_t length, httplib::DataSink& sink)
                                      {
                                          char chunk[64 * 1024];
                                          // Sends at most 64 KiB per call; httplib calls again
                                          // with the next offset. A file of 150000 bytes goes out
                                          // as 65536, 65536 and 18928.
                                          const size_t want = std::min(length, sizeof chunk);
                                          const ssize_t n =
                                              ::pread(pFile->fd, chunk, want, static_cast<off_t>(offset));
                                          // Zero here means that the file is shorter than
                                          // announced. Returning false aborts the transfer, since
                                          // the promised length can no longer be met.
                                          if (n <= 0)
                                          {
                                              return false;
                                          }
                                          return sink.write(chunk, static_cast<size_t>(n));
                                      });
    }
    else if (cut)
    {
        // The headers announce the whole body; half of it goes out, then the connection closes (after being
        // held, for a stalled transfer).
        auto pBody = std::make_shared<std::string>(std::move(answer.body));
        response.set_content_provider(pBody->size(), answer.contentType,
                                      [this, pBody, stall](size_t offset, size_t, httplib::DataSink& sink)
                                      {
                                          // Rounds down: of 101 bytes 50 are sent, and of a single
                                          // byte none.
                                          const size_t half = pBody->size() / 2;
                                          if (offset < half)
                                          {
                                              sink.write(pBody->data() + offset, half - offset);
                                          }
                                          if (stall)
                                          {
                                              // The result does not matter, because a release and
                                              // a stop both end in the drop below.
                                              WaitHang();
                                          }
                                          DropCurrentConnection();
                                          return false;
                                      });
    }
    else
    {
        // Moved rather than copied by set_content: record answers run to hundreds of kilobytes.
        response.set_content("", 0, answer.contentType);
        response.body = std::move(answer.body);
    }
    // Runs before a streamed body is sent, so the recorded status says what was answered, not that
    // the transfer was completed.
    if (id != 0)
    {
        m_journal.SetStatus(id, answer.status);
    }
}

// Only registers the routes. No store is opened and no port is bound until a later call needs
// them.
CloudEmulator::CloudEmulator(Options options) : m_pImpl(std::make_unique<Impl>(std::move(options))) {}

// Without this, destroying the listener thread while it is still joinable would terminate the
// program.
CloudEmulator::~CloudEmulator()
{
    Stop();
}

bool CloudEmulator::Start(std::string* error)
{
    return m_pImpl->Start(error);
}

void CloudEmulator::Stop()
{
    m_pImpl->Stop();
}

bool CloudEmulator::IsRunning() const
{
    return m_pImpl->m_port.load() != 0;
}

int CloudEmulator::Port() const
{
    return m_pImpl->m_port.load();
}

std::string CloudEmulator::BaseUrl() const
{
    return m_pImpl->BaseUrl();
}

std::string CloudEmulator::StaticBaseUrl() const
{
    return BaseUrl() + "/static";
}

// The steps are chained, so the first failure skips the rest and its reason is the one reported.
// Unlike SeedFromDirectory, this does not look for an existing project before importing.
bool CloudEmulator::SeedProjectJson(const std::string& json, const std::string& filesDir, std::string* error)
{
    std::string reason;
    SeedProject seed;
    const bool ok = m_pImpl->EnsureStore(&reason) && ParseSeed(json, filesDir, &seed, &reason) &&
                    m_pImpl->m_store.ImportSeed(seed, &reason);
    if (!ok && error)
    {
        *error = reason;
    }
    return ok;
}

// Can be repeated over the same state: the project id is read from project.json first, and a known
// project ends the call with success.
bool CloudEmulator::SeedFromDirectory(const std::string& dir, std::string* error)
{
    const std::filesystem::path file = std::filesystem::path(dir) / "project.json";
    std::ifstream in(file, std::ios::binary);
    if (!in)
    {
        if (error)
        {
            *error = "cannot read " + file.string();
        }
        return false;
    }
    std::ostringstream json;
    json << in.rdbuf();
    // A project that is there already keeps its state; its seed files are not even read.
    std::string reason;
    std::string projectId;
    if (!m_pImpl->EnsureStore(&reason) || !ReadSeedProjectId(json.str(), &projectId, &reason))
    {
        if (error)
        {
            *error = reason;
        }
        return false;
    }
    if (m_pImpl->m_store.HasProject(projectId))
    {
        return true;
    }
    SeedProject seed;
    if (!ParseSeed(json.str(), dir, &seed, &reason))
    {
        if (error)
        {
            *error = reason;
        }
        return false;
    }
    if (!m_pImpl->m_store.ImportSeed(seed, &reason))
    {
        if (error)
        {
            *error = reason;
        }
        return false;
    }
    return true;
}

// Returns plain false both when the store cannot be opened and when it does not take the file.
bool CloudEmulator::PutFile(const std::string& fileId, const std::string& bytes)
{
    return m_pImpl->EnsureStore(nullptr) && m_pImpl->m_store.PutFile(fileId, fileId, bytes);
}

// Feeds the bytes of one HTTP request through the same handlers without a socket, so it works
// without Start. An empty result can mean that the store did not open.
std::string CloudEmulator::ServeRawRequest(const std::string& request)
{
    if (!m_pImpl->EnsureStore(nullptr))
    {
        return std::string();
    }
    // Held for the whole request, so raw requests run one at a time, and Start and Stop wait for
    // them.
    std::lock_guard<std::mutex> lock(m_pImpl->m_lifecycleMutex);
    if (!m_pImpl->m_pRawServer)
    {
        // Created at the first call and kept for the following ones.
        m_pImpl->m_pRawServer = std::make_unique<EmulatorServer>(EmulatorServer::Limits{});
        m_pImpl->ConfigureServer(*m_pImpl->m_pRawServer);
    }
    std::string answer;
    m_pImpl->m_pRawServer->ProcessRequestBytes(request, &answer);
    return answer;
}

std::vector<JournalEntry> CloudEmulator::Journal() const
{
    return m_pImpl->m_journal.Entries();
}

void CloudEmulator::ClearJournal()
{
    m_pImpl->m_journal.Clear();
}

bool CloudEmulator::WaitForRequests(std::size_t count, int timeoutMs) const
{
    return m_pImpl->m_journal.WaitForCount(count, timeoutMs);
}

void CloudEmulator::AddFault(const Fault& fault)
{
    m_pImpl->m_faults.Add(fault);
}

void CloudEmulator::ClearFaults()
{
    m_pImpl->m_faults.Clear();
}

// Frees every request hanging at this moment; one that starts to hang later waits for the next
// call.
void CloudEmulator::ReleaseHangs()
{
    {
        std::lock_guard<std::mutex> lock(m_pImpl->m_gateMutex);
        ++m_pImpl->m_releases;
    }
    m_pImpl->m_gate.notify_all();
}

std::size_t CloudEmulator::HangingRequestCount() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->m_gateMutex);
    return m_pImpl->m_hanging;
}

// Returns true as soon as the count is reached and false when the time runs out first. A negative
// timeout counts as 0 and so only checks the present state.
bool CloudEmulator::WaitForHangingRequests(std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_pImpl->m_gateMutex);
    return m_pImpl->m_gate.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                    [&] { return m_pImpl->m_hanging >= count; });
}

// Does nothing, and reports nothing, when the store cannot be opened.
void CloudEmulator::SetComponentStatus(const std::string& projectId, const std::string& componentId,
                                       const std::string& status)
{
    if (m_pImpl->EnsureStore(nullptr))
    {
        m_pImpl->m_store.SetStatus(projectId, componentId, status);
    }
}

// Gives an empty string both for a store that cannot be opened and for a version that cannot be
// read.
std::string CloudEmulator::StoredVersionJson(const std::string& projectId, const std::string& componentId,
                                             int version) const
{
    ComponentVersion stored;
    if (!m_pImpl->EnsureStore(nullptr) ||
        !m_pImpl->m_store.GetVersion(projectId, componentId, version, &stored).ok)
    {
        return std::string();
    }
    // The namespace has to be spelled out, because inside this method the bare name would find the
    // method itself and not the free function.
    return WriteJson(ornisdax::cloudemu::StoredVersionJson(stored));
}

} // namespace ornisdax::cloudemu
