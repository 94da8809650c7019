#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace httplib
{
class Client;
}

namespace ornisdax
{
// One thread that stops a request's connection at its total deadline: a cloud that trickles an answer a byte
// at a time stays within the inactivity bound of every read, never within the total one. The thread starts
// with the first request watched and sleeps until the earliest deadline; a request that ends before its
// deadline costs it no wake-up.
class RequestDeadlines
{
public:
    using Clock = std::chrono::steady_clock;

    RequestDeadlines() = default;
    ~RequestDeadlines();
    RequestDeadlines(const RequestDeadlines&) = delete;
    RequestDeadlines& operator=(const RequestDeadlines&) = delete;

    // Watches `pClient` until Forget with the key returned.
    uint64_t Watch(httplib::Client* pClient, Clock::time_point deadline);
    // True when the request was stopped at its deadline.
    bool Forget(uint64_t key);

private:
    struct Watched
    {
        httplib::Client* pClient;
        Clock::time_point deadline;
        bool expired;
    };
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint64_t, Watched> m_watched;
    uint64_t m_next = 0;
    Clock::time_point m_wakeAt = Clock::time_point::max();
    bool m_stopping = false;
    std::thread m_thread;
};
} // namespace ornisdax
