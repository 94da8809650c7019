#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ornistest
{
// A cpp-httplib server of a test on 127.0.0.1, on a port of its own: routes are set on Routes() before
// Start(). It notes the client port of every request a route passes to NotePort, so that a test can tell
// a kept connection from a new one.
class LoopbackHttpServer
{
public:
    LoopbackHttpServer() = default;
    ~LoopbackHttpServer() { Stop(); }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    httplib::Server& Routes() { return m_server; }

    // Listens, and returns once the accept loop runs (so that Stop() can end it) or a bound passed.
    bool Start()
    {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            return false;
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_server.is_running() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        return m_server.is_running();
    }

    void Stop()
    {
        if (m_thread.joinable())
        {
            m_server.stop();
            m_thread.join();
        }
    }

    bool Running() const { return m_port > 0 && m_server.is_running(); }
    int Port() const { return m_port; }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    void NotePort(int port)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ports.push_back(port);
    }
    std::vector<int> Ports() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ports;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<int> m_ports;
};
} // namespace ornistest
