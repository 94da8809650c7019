#pragma once

// The journal of received requests and the table of injected faults; both are shared by the server
// threads and the test thread.

#include "cloud/CloudEmulator.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace ornisdax::cloudemu
{

class RequestJournal
{
public:
    // The journal keeps the newest entries within these bounds, so large bodies cannot fill the memory.
    static constexpr std::size_t kMaxBodyBytes = 8u * 1024u * 1024u;

    std::uint64_t Add(JournalEntry entry);
    void SetStatus(std::uint64_t id, int status);
    std::vector<JournalEntry> Entries() const;
    void Clear();
    bool WaitForCount(std::size_t count, int timeoutMs) const;

private:
    static constexpr std::size_t kMaxEntries = 10000;
    static constexpr std::size_t kMaxBytes = 64u * 1024u * 1024u;
    std::size_t m_bytes = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<std::pair<std::uint64_t, JournalEntry>> m_entries;
    std::uint64_t m_nextId = 1;
};

class FaultTable
{
public:
    void Add(const Fault& fault);
    void Clear();
    // The first fault that matches and still has uses left; consumes one use.
    bool Take(const std::string& method, const std::string& path, Fault* pFault);

private:
    struct Entry
    {
        Fault fault;
        std::regex pattern;
        bool valid = true;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace ornisdax::cloudemu
