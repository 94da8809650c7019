/*
 * Ends requests that outlive their deadline by calling stop on their client from one background
 * thread. Watch registers a client and Forget removes it; both share the map with Run under one
 * mutex. A caller must call Forget before it destroys the client, because the thread may use the
 * pointer until then.
 */
#include "platform/servicekit/RequestDeadlines.h"

#include <httplib.h>

#include <algorithm>

namespace ornisdax
{
RequestDeadlines::~RequestDeadlines()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    // Notified and joined without the lock, which Run needs to wake up and see m_stopping.
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

uint64_t RequestDeadlines::Watch(httplib::Client* pClient, Clock::time_point deadline)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Run(); });
    const uint64_t key = ++m_next;
    m_watched[key] = Watched{pClient, deadline, false};
    // Wakes the thread only when it would otherwise sleep past this deadline: with a wake-up due
    // in 5 s, a deadline in 2 s notifies and one in 9 s does not.
    if (deadline < m_wakeAt)
        m_changed.notify_one();
    return key;
}

bool RequestDeadlines::Forget(uint64_t key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_watched.find(key);
    if (found == m_watched.end())
        return false;
    const bool expired = found->second.expired;
    m_watched.erase(found);
    return expired;
}

void RequestDeadlines::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping)
    {
        const auto now = Clock::now();
        m_wakeAt = Clock::time_point::max();
        for (auto& entry : m_watched)
        {
            Watched& watched = entry.second;
            if (watched.expired)
                continue;
            if (watched.deadline <= now)
            {
                // Under the lock: the client lives until Forget, which takes it.
                watched.expired = true;
                watched.pClient->stop();
            }
            else
                m_wakeAt = std::min(m_wakeAt, watched.deadline);
        }
        if (m_wakeAt == Clock::time_point::max())
            m_changed.wait(lock);
        else
            m_changed.wait_until(lock, m_wakeAt);
    }
}
} // namespace ornisdax
