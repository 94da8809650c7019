#include "cloud/EmulatorServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace ornisdax::cloudemu
{

namespace
{

constexpr int kPollSliceMs = 50;

struct ConnectionState
{
    socket_t sock = INVALID_SOCKET;
    std::atomic<bool> dropped{false};
};

thread_local ConnectionState* t_pConnection = nullptr;

// Waits for `events` on the socket in short slices so that a stopping server is noticed.
bool WaitFor(socket_t sock, short events, long timeoutMs, const std::atomic<socket_t>& serverSocket)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        if (serverSocket == INVALID_SOCKET)
        {
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
        {
            return false;
        }
        pollfd fd{sock, events, 0};
        const int rc = ::poll(&fd, 1, static_cast<int>(std::min<long>(left, kPollSliceMs)));
        if (rc > 0)
        {
            return true;
        }
        if (rc < 0 && errno != EINTR)
        {
            return false;
        }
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

class ConnectionStream : public httplib::Stream
{
public:
    ConnectionStream(ConnectionState& state, const std::atomic<socket_t>& serverSocket, long readTimeoutMs,
                     long writeTimeoutMs)
        : m_state(state), m_serverSocket(serverSocket), m_readTimeoutMs(readTimeoutMs),
          m_writeTimeoutMs(writeTimeoutMs)
    {
    }

    bool is_readable() const override
    {
        return !m_state.dropped && WaitFor(m_state.sock, POLLIN, m_readTimeoutMs, m_serverSocket);
    }

    bool is_writable() const override
    {
        return !m_state.dropped && WaitFor(m_state.sock, POLLOUT, m_writeTimeoutMs, m_serverSocket);
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (!is_readable())
        {
            return -1;
        }
        ssize_t n = 0;
        do
        {
            n = ::recv(m_state.sock, ptr, size, 0);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        size_t sent = 0;
        while (sent < size)
        {
            if (!is_writable())
            {
                return -1;
            }
            const ssize_t n = ::send(m_state.sock, ptr + sent, size - sent, MSG_NOSIGNAL);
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
        if (::getpeername(m_state.sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            AddressOf(address, ip, port);
        }
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(m_state.sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            AddressOf(address, ip, port);
        }
    }

    socket_t socket() const override { return m_state.sock; }

private:
    ConnectionState& m_state;
    const std::atomic<socket_t>& m_serverSocket;
    long m_readTimeoutMs;
    long m_writeTimeoutMs;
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

bool EmulatorServer::process_and_close_socket(socket_t sock)
{
    ConnectionState state;
    state.sock = sock;
    t_pConnection = &state;
    const long readMs = static_cast<long>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
    const long writeMs = static_cast<long>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
    const long keepAliveMs = static_cast<long>(keep_alive_timeout_sec_ * 1000);
    ConnectionStream stream(state, svr_sock_, readMs, writeMs);

    bool ok = false;
    size_t left = keep_alive_max_count_;
    while (left > 0 && !state.dropped && WaitFor(sock, POLLIN, keepAliveMs, svr_sock_))
    {
        const bool closeConnection = left == 1;
        bool connectionClosed = false;
        ok = process_request(stream, closeConnection, connectionClosed, nullptr);
        if (!ok || connectionClosed)
        {
            break;
        }
        --left;
    }
    t_pConnection = nullptr;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

void EmulatorServer::Shutdown()
{
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET)
    {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }
}

void DropCurrentConnection()
{
    if (t_pConnection && !t_pConnection->dropped.exchange(true))
    {
        ::shutdown(t_pConnection->sock, SHUT_RDWR);
    }
}

} // namespace ornisdax::cloudemu
