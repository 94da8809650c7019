#include "cloud/EmulatorServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>

namespace ornisdax::cloudemu
{

using Clock = std::chrono::steady_clock;

struct EmulatorServer::Connection
{
    socket_t sock = INVALID_SOCKET;
    std::string buffer; // bytes read ahead of the request parser
    std::size_t offset = 0;
    std::size_t served = 0;
    bool headStarted = false;
    Clock::time_point deadline;
    std::atomic<bool> dropped{false};
    bool closeAfterAnswer = false;
    SSL* pTls = nullptr; // null over plain HTTP; the socket is non-blocking when set
    bool handshaken = false;
    bool wantWrite = false; // TLS waits until the socket takes more bytes

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { SSL_free(pTls); }

    std::size_t Buffered() const { return buffer.size() - offset; }
    void Compact()
    {
        if (offset > 0)
        {
            buffer.erase(0, offset);
            offset = 0;
        }
    }
    bool HeadComplete() const
    {
        const std::size_t begin = offset;
        return buffer.find("\r\n\r\n", begin) != std::string::npos ||
               buffer.find("\n\n", begin) != std::string::npos;
    }
};

namespace
{

constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr long kLingerMs = 2;

thread_local EmulatorServer::Connection* t_pConnection = nullptr;

// The accept loop hands each socket over at once: the poller, not a worker, waits for its request.
class InlineQueue : public httplib::TaskQueue
{
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// OpenSSL writes with write(2), which raises SIGPIPE on a connection the peer has closed; with the signal
// blocked in the serving threads the write fails with EPIPE instead.
void BlockBrokenPipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The poll events that a failed TLS call waits for; 0 when the connection is closed or broken.
short TlsWait(SSL* pTls, int rc)
{
    const int error = SSL_get_error(pTls, rc);
    return error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
}

// Takes the handshake as far as the socket allows, then moves the decrypted bytes available now into the
// buffer (up to the head bound), without blocking. Afterwards OpenSSL holds nothing decrypted back, so a
// poll on the socket is a true wait for more. False when the connection is closed or the handshake failed.
bool PumpTls(EmulatorServer::Connection& connection)
{
    connection.wantWrite = false;
    if (!connection.handshaken)
    {
        ERR_clear_error();
        const int rc = SSL_do_handshake(connection.pTls);
        if (rc != 1)
        {
            const short wait = TlsWait(connection.pTls, rc);
            connection.wantWrite = wait == POLLOUT;
            return wait != 0;
        }
        connection.handshaken = true;
    }
    char chunk[16 * 1024];
    while (connection.Buffered() <= kMaxHeadBytes)
    {
        ERR_clear_error();
        const int n = SSL_read(connection.pTls, chunk, sizeof chunk);
        if (n > 0)
        {
            connection.buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        const short wait = TlsWait(connection.pTls, n);
        connection.wantWrite = wait == POLLOUT;
        return wait != 0;
    }
    return true;
}

// Waits for `events` on the socket, or until the server stops or the time-out passes.
bool WaitFor(socket_t sock, short events, long timeoutMs, int stopFd)
{
    pollfd fds[2] = {{sock, events, 0}, {stopFd, POLLIN, 0}};
    for (;;)
    {
        const int rc = ::poll(fds, 2, static_cast<int>(std::max<long>(timeoutMs, 0)));
        if (rc < 0 && errno == EINTR)
        {
            continue;
        }
        return rc > 0 && fds[1].revents == 0 && fds[0].revents != 0;
    }
}

void AddressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {0};
    if (address.ss_family == AF_INET)
    {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    }
    else if (address.ss_family == AF_INET6)
    {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// A request body keeps a pace, as its head keeps a deadline: at least this many bytes in every stretch of the
// head deadline's length (or the whole rest of it sooner). A client that sends a byte now and then cannot
// hold a worker for longer than that.
constexpr std::size_t kMinBodyBytesPerStretch = 16 * 1024;

class ConnectionStream : public httplib::Stream
{
public:
    ConnectionStream(EmulatorServer::Connection& connection, int stopFd, long readTimeoutMs,
                     long writeTimeoutMs, std::chrono::milliseconds stretch)
        : m_connection(connection), m_stopFd(stopFd), m_readTimeoutMs(readTimeoutMs),
          m_writeTimeoutMs(writeTimeoutMs), m_stretch(stretch), m_stretchEnd(Clock::now() + stretch)
    {
    }

    bool is_readable() const override
    {
        return m_connection.Buffered() > 0 || (m_connection.pTls && SSL_pending(m_connection.pTls) > 0) ||
               (!m_connection.dropped && WaitToRead(POLLIN));
    }

    bool is_writable() const override
    {
        return !m_connection.dropped && WaitFor(m_connection.sock, POLLOUT, m_writeTimeoutMs, m_stopFd);
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_connection.Buffered() == 0 && m_connection.pTls)
        {
            const ssize_t n = ReadTls();
            if (n <= 0)
            {
                return n;
            }
        }
        if (m_connection.Buffered() == 0)
        {
            if (!is_readable())
            {
                return -1;
            }
            // Read ahead in chunks: the request parser asks for a few bytes at a time.
            m_connection.Compact();
            m_connection.buffer.resize(kReadChunk);
            ssize_t n = 0;
            do
            {
                n = ::recv(m_connection.sock, &m_connection.buffer[0], kReadChunk, 0);
            } while (n < 0 && errno == EINTR);
            m_connection.buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            if (n <= 0)
            {
                return n;
            }
        }
        const std::size_t count = std::min(size, m_connection.Buffered());
        std::memcpy(ptr, m_connection.buffer.data() + m_connection.offset, count);
        m_connection.offset += count;
        m_stretchBytes += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (m_connection.pTls)
        {
            return WriteTls(ptr, size);
        }
        size_t sent = 0;
        while (sent < size)
        {
            if (!is_writable())
            {
                return -1;
            }
            const ssize_t n = ::send(m_connection.sock, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n <= 0)
            {
                return -1;
            }
            sent += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(sent);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(m_connection.sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            AddressOf(address, ip, port);
        }
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(m_connection.sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            AddressOf(address, ip, port);
        }
    }

    socket_t socket() const override { return m_connection.sock; }

private:
    // One chunk of decrypted bytes into the connection's buffer, waiting as long as the read time-out.
    ssize_t ReadTls()
    {
        char chunk[kReadChunk];
        for (;;)
        {
            if (m_connection.dropped)
            {
                return -1;
            }
            ERR_clear_error();
            const int n = SSL_read(m_connection.pTls, chunk, sizeof chunk);
            if (n > 0)
            {
                m_connection.Compact();
                m_connection.buffer.assign(chunk, static_cast<std::size_t>(n));
                return n;
            }
            const int error = SSL_get_error(m_connection.pTls, n);
            if (error == SSL_ERROR_ZERO_RETURN)
            {
                return 0;
            }
            const short wait = TlsWait(m_connection.pTls, n);
            if (wait == 0 || !WaitToRead(wait))
            {
                return -1;
            }
        }
    }

    // Waits for `events` while reading the request, at most the read time-out; false as well once a stretch
    // ended below the pace, or when the server stops.
    bool WaitToRead(short events) const
    {
        const auto giveUp = Clock::now() + std::chrono::milliseconds(m_readTimeoutMs);
        for (;;)
        {
            const auto now = Clock::now();
            if (now >= m_stretchEnd)
            {
                if (m_stretchBytes < kMinBodyBytesPerStretch)
                {
                    m_connection.dropped = true;
                    return false;
                }
                m_stretchEnd = now + m_stretch;
                m_stretchBytes = 0;
            }
            const auto until = std::min(giveUp, m_stretchEnd);
            const long waitMs =
                static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count());
            if (WaitFor(m_connection.sock, events, waitMs, m_stopFd))
            {
                return true;
            }
            // Woken before its time: the server stops, or the socket failed.
            if (Clock::now() < until || Clock::now() >= giveUp)
            {
                return false;
            }
        }
    }

    ssize_t WriteTls(const char* ptr, size_t size)
    {
        size_t sent = 0;
        while (sent < size)
        {
            if (m_connection.dropped)
            {
                return -1;
            }
            ERR_clear_error();
            const int n = SSL_write(m_connection.pTls, ptr + sent,
                                    static_cast<int>(std::min<size_t>(size - sent, INT_MAX)));
            if (n > 0)
            {
                sent += static_cast<size_t>(n);
                continue;
            }
            const short wait = TlsWait(m_connection.pTls, n);
            if (wait == 0 || !WaitFor(m_connection.sock, wait, m_writeTimeoutMs, m_stopFd))
            {
                return -1;
            }
        }
        return static_cast<ssize_t>(sent);
    }

    EmulatorServer::Connection& m_connection;
    int m_stopFd;
    long m_readTimeoutMs;
    long m_writeTimeoutMs;
    std::chrono::milliseconds m_stretch;
    mutable Clock::time_point m_stretchEnd;
    mutable std::size_t m_stretchBytes = 0;
};

// A request held in memory, answered into memory.
class BufferStream : public httplib::Stream
{
public:
    BufferStream(const std::string& in, std::string& out) : m_in(in), m_out(out) {}

    bool is_readable() const override { return m_offset < m_in.size(); }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override
    {
        const size_t n = std::min(size, m_in.size() - m_offset);
        std::copy_n(m_in.data() + m_offset, n, ptr);
        m_offset += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        m_out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = "127.0.0.1";
        port = 0;
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip = "127.0.0.1";
        port = 0;
    }

    socket_t socket() const override { return INVALID_SOCKET; }

private:
    const std::string& m_in;
    std::string& m_out;
    size_t m_offset = 0;
};

} // namespace

bool EmulatorServer::ProcessRequestBytes(const std::string& request, std::string* pAnswer)
{
    pAnswer->clear();
    BufferStream stream(request, *pAnswer);
    bool connectionClosed = false;
    return process_request(stream, true, connectionClosed, nullptr);
}

namespace
{
void Signal(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

} // namespace

EmulatorServer::EmulatorServer(Limits limits) : m_limits(limits)
{
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    new_task_queue = [] { return new InlineQueue(); };
    // Small answers go out at once instead of waiting for the client's delayed acknowledgement.
    set_tcp_nodelay(true);
}

EmulatorServer::~EmulatorServer()
{
    Shutdown();
    ::close(m_wakeFd);
    ::close(m_stopFd);
    SSL_CTX_free(m_pTls);
}

bool EmulatorServer::UseTls(const std::string& certFile, const std::string& keyFile, std::string* error)
{
    ERR_clear_error();
    SSL_CTX* pContext = SSL_CTX_new(TLS_server_method());
    const auto fail = [&](const std::string& what)
    {
        if (error)
        {
            char reason[256] = {0};
            ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
            *error = what + ": " + reason;
        }
        SSL_CTX_free(pContext);
        return false;
    };
    if (!pContext)
    {
        return fail("cannot make a TLS context");
    }
    SSL_CTX_set_min_proto_version(pContext, TLS1_2_VERSION);
    // Non-blocking writes are repeated with the rest of the same buffer.
    SSL_CTX_set_mode(pContext, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(pContext, certFile.c_str()) != 1)
    {
        return fail("cannot read the certificate " + certFile);
    }
    if (SSL_CTX_use_PrivateKey_file(pContext, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    {
        return fail("cannot read the private key " + keyFile);
    }
    if (SSL_CTX_check_private_key(pContext) != 1)
    {
        return fail("the private key does not match the certificate");
    }
    SSL_CTX_free(m_pTls);
    m_pTls = pContext;
    return true;
}

bool EmulatorServer::WidenAcceptQueue(int backlog)
{
    // listen(2) again on the bound socket only sets the queue's length.
    const socket_t sock = svr_sock_;
    return sock != INVALID_SOCKET && ::listen(sock, backlog) == 0;
}

void EmulatorServer::StartThreads()
{
    // Called with m_mutex held.
    if (m_started || m_stopping)
    {
        return;
    }
    m_started = true;
    m_poller = std::thread([this] { PollLoop(); });
}

void EmulatorServer::PushReady(std::unique_ptr<Connection> connection)
{
    // Called with m_mutex held. Workers are started as the load asks for them, up to the bound.
    m_ready.push_back(std::move(connection));
    if (!m_stopping && m_idleWorkers < m_ready.size() &&
        m_workers.size() < std::max<std::size_t>(1, m_limits.workers))
    {
        m_workers.emplace_back([this] { WorkLoop(); });
        ++m_idleWorkers;
    }
    m_readyChanged.notify_one();
}

bool EmulatorServer::process_and_close_socket(socket_t sock)
{
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_unique<Connection>();
    connection->sock = sock;
    connection->deadline = Clock::now() + m_limits.headerDeadline;
    if (m_pTls)
    {
        // The poller and the workers wait with poll(2); OpenSSL must never block on the socket itself.
        connection->pTls = SSL_new(m_pTls);
        if (!connection->pTls || ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK) != 0 ||
            SSL_set_fd(connection->pTls, sock) != 1)
        {
            ::close(sock);
            return false;
        }
        SSL_set_accept_state(connection->pTls);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping || m_connections >= m_limits.maxConnections)
    {
        ::close(sock);
        return false;
    }
    StartThreads();
    ++m_connections;
    m_incoming.push_back(std::move(connection));
    Signal(m_wakeFd);
    return true;
}

void EmulatorServer::Close(std::unique_ptr<Connection> connection)
{
    if (connection->pTls && connection->handshaken && !connection->dropped)
    {
        // The close_notify, as far as the socket takes it at once: a dropped connection gets none.
        ERR_clear_error();
        SSL_shutdown(connection->pTls);
    }
    ::shutdown(connection->sock, SHUT_RDWR);
    ::close(connection->sock);
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_connections;
}

void EmulatorServer::Park(std::unique_ptr<Connection> connection)
{
    connection->Compact();
    connection->headStarted = connection->Buffered() > 0;
    connection->deadline =
        Clock::now() + (connection->headStarted ? m_limits.headerDeadline
                                                : std::chrono::milliseconds(keep_alive_timeout_sec_ * 1000));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (connection->HeadComplete() || connection->Buffered() > kMaxHeadBytes)
    {
        PushReady(std::move(connection));
        return;
    }
    m_incoming.push_back(std::move(connection));
    Signal(m_wakeFd);
}

void EmulatorServer::PollLoop()
{
    BlockBrokenPipe();
    std::vector<std::unique_ptr<Connection>> waiting;
    std::vector<pollfd> fds;
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
            {
                break;
            }
            for (auto& connection : m_incoming)
            {
                waiting.push_back(std::move(connection));
            }
            m_incoming.clear();
        }
        const auto now = Clock::now();
        fds.assign(1, pollfd{m_wakeFd, POLLIN, 0});
        auto next = Clock::time_point::max();
        for (const auto& connection : waiting)
        {
            fds.push_back(
                pollfd{connection->sock, static_cast<short>(connection->wantWrite ? POLLOUT : POLLIN), 0});
            next = std::min(next, connection->deadline);
        }
        int timeoutMs = -1;
        if (next != Clock::time_point::max())
        {
            timeoutMs = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
        }
        const int rc = ::poll(fds.data(), fds.size(), timeoutMs);
        if (rc < 0 && errno != EINTR)
        {
            break;
        }
        if (fds[0].revents != 0)
        {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        }
        const auto after = Clock::now();
        std::vector<std::unique_ptr<Connection>> still;
        for (std::size_t i = 0; i < waiting.size(); ++i)
        {
            auto& connection = waiting[i];
            const short revents = fds[i + 1].revents;
            if (revents == 0)
            {
                if (after >= connection->deadline)
                {
                    Close(std::move(connection)); // idle too long, or its head took too long
                }
                else
                {
                    still.push_back(std::move(connection));
                }
                continue;
            }
            const std::size_t before = connection->Buffered();
            bool open = true;
            if (connection->pTls)
            {
                open = PumpTls(*connection);
            }
            else
            {
                char chunk[16 * 1024];
                const ssize_t n = ::recv(connection->sock, chunk, sizeof chunk, MSG_DONTWAIT);
                open = !(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR));
                if (n > 0)
                {
                    connection->buffer.append(chunk, static_cast<std::size_t>(n));
                }
            }
            if (!open)
            {
                Close(std::move(connection));
                continue;
            }
            if (connection->Buffered() > before)
            {
                if (!connection->headStarted)
                {
                    connection->headStarted = true;
                    connection->deadline = after + m_limits.headerDeadline;
                }
            }
            // A head past the size bound goes on as well: the parser refuses it with an answer.
            if (connection->HeadComplete() || connection->Buffered() > kMaxHeadBytes)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                PushReady(std::move(connection));
            }
            else if (after >= connection->deadline)
            {
                Close(std::move(connection));
            }
            else
            {
                still.push_back(std::move(connection));
            }
        }
        waiting = std::move(still);
    }
    for (auto& connection : waiting)
    {
        Close(std::move(connection));
    }
}

void EmulatorServer::WorkLoop()
{
    BlockBrokenPipe();
    for (;;)
    {
        std::unique_ptr<Connection> connection;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_readyChanged.wait(lock, [this] { return m_stopping || !m_ready.empty(); });
            if (m_stopping)
            {
                return;
            }
            connection = std::move(m_ready.front());
            m_ready.pop_front();
            --m_idleWorkers;
        }
        Serve(std::move(connection));
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_idleWorkers;
    }
}

void EmulatorServer::Serve(std::unique_ptr<Connection> connection)
{
    t_pConnection = connection.get();
    const long readMs = static_cast<long>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
    const long writeMs = static_cast<long>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
    ConnectionStream stream(*connection, m_stopFd, readMs, writeMs, m_limits.headerDeadline);
    const bool lastOne = connection->served + 1 >= keep_alive_max_count_;
    bool connectionClosed = false;
    const bool ok = process_request(stream, lastOne, connectionClosed, nullptr);
    ++connection->served;
    t_pConnection = nullptr;
    bool stopping = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopping = m_stopping;
    }
    if (!ok || connectionClosed || lastOne || connection->dropped || connection->closeAfterAnswer || stopping)
    {
        Close(std::move(connection));
        return;
    }
    // A client that sends its next request at once is served on by this worker; a quiet one waits in the
    // poller, so idle connections never hold a worker for more than this moment.
    if (connection->pTls)
    {
        // What OpenSSL already decrypted is taken first: the poller only sees what is still on the socket.
        if (!PumpTls(*connection) ||
            (connection->Buffered() == 0 && !connection->wantWrite &&
             WaitFor(connection->sock, POLLIN, kLingerMs, m_stopFd) && !PumpTls(*connection)))
        {
            Close(std::move(connection));
            return;
        }
    }
    else if (connection->Buffered() == 0 && WaitFor(connection->sock, POLLIN, kLingerMs, m_stopFd))
    {
        connection->Compact();
        char chunk[16 * 1024];
        const ssize_t n = ::recv(connection->sock, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0)
        {
            Close(std::move(connection));
            return;
        }
        connection->buffer.append(chunk, static_cast<std::size_t>(n));
    }
    Park(std::move(connection));
}

void EmulatorServer::Shutdown()
{
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET)
    {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
        {
            return;
        }
        m_stopping = true;
    }
    Signal(m_stopFd);
    Signal(m_wakeFd);
    m_readyChanged.notify_all();
    if (m_poller.joinable())
    {
        m_poller.join();
    }
    // No worker is started once stopping is set.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        workers.swap(m_workers);
    }
    for (auto& worker : workers)
    {
        if (worker.joinable())
        {
            worker.join();
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& connection : m_incoming)
    {
        ::close(connection->sock);
    }
    for (auto& connection : m_ready)
    {
        ::close(connection->sock);
    }
    m_incoming.clear();
    m_ready.clear();
}

void DropCurrentConnection()
{
    if (t_pConnection && !t_pConnection->dropped.exchange(true))
    {
        ::shutdown(t_pConnection->sock, SHUT_RDWR);
    }
}

void CloseCurrentConnectionAfterAnswer()
{
    if (t_pConnection)
    {
        t_pConnection->closeAfterAnswer = true;
    }
}

} // namespace ornisdax::cloudemu
