/*
 * Keeps received requests in a bounded journal and picks the injected fault that applies to a
 * request. Add hands out an id, SetStatus uses it later to fill in the answered status, and Add,
 * SetStatus and Clear all wake the threads blocked in WaitForCount. The fault table has its own
 * lock, and Take finds a rule and spends its counters under that lock, so two concurrent requests
 * cannot use up the same single use.
 */
#include "cloud/EmulatorJournal.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace ornisdax::cloudemu
{

namespace
{

bool SameMethod(const std::string& a, const std::string& b)
{
    // The size test must come first, because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) {
                                                  return std::toupper(static_cast<unsigned char>(x)) ==
                                                         std::toupper(static_cast<unsigned char>(y));
                                              });
}

} // namespace

std::string JournalEntry::Header(const std::string& name) const
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto it = headers.find(lower);
    return it == headers.end() ? std::string() : it->second;
}

std::uint64_t RequestJournal::Add(JournalEntry entry)
{
    // The caller's count wins if it is larger than the body handed over, and cutting the body
    // below leaves it alone.
    entry.bodySize = std::max(entry.bodySize, entry.body.size());
    if (entry.body.size() > kMaxBodyBytes)
    {
        entry.body.resize(kMaxBodyBytes);
        entry.body.shrink_to_fit();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t id = m_nextId++;
    m_bytes += entry.body.size();
    m_entries.emplace_back(id, std::move(entry));
    // Drops the oldest entries until both bounds hold: nine bodies of 8 MiB make 72 MiB, so the
    // first goes and 64 MiB stay.
    while (m_entries.size() > kMaxEntries || (m_bytes > kMaxBytes && m_entries.size() > 1))
    {
        m_bytes -= m_entries.front().second.body.size();
        m_entries.pop_front();
    }
    m_changed.notify_all();
    return id;
}

void RequestJournal::SetStatus(std::uint64_t id, int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Searches from the newest entry. An id that was already dropped or cleared is ignored.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
    {
        if (it->first == id)
        {
            it->second.status = status;
            break;
        }
    }
    m_changed.notify_all();
}

std::vector<JournalEntry> RequestJournal::Entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<JournalEntry> out;
    out.reserve(m_entries.size());
    for (const auto& entry : m_entries)
    {
        out.push_back(entry.second);
    }
    return out;
}

void RequestJournal::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    // A stale byte total would make Add evict new entries too early. m_nextId runs on, so a late
    // SetStatus cannot hit a newer entry.
    m_bytes = 0;
    m_changed.notify_all();
}

bool RequestJournal::WaitForCount(std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts the entries held now, so dropped or cleared ones do not help to reach the count.
    return m_changed.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                              [&] { return m_entries.size() >= count; });
}

void FaultTable::Add(const Fault& fault)
{
    Entry entry;
    entry.fault = fault;
    try
    {
        entry.pattern = std::regex(fault.pathRegex);
    }
    catch (const std::regex_error&)
    {
        // A pattern that does not compile matches nothing rather than everything.
        entry.valid = false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(std::move(entry));
}

void FaultTable::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

bool FaultTable::Take(const std::string& method, const std::string& path, Fault* pFault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_entries)
    {
        if (!entry.valid || entry.fault.times == 0)
        {
            continue;
        }
        if (!entry.fault.method.empty() && !SameMethod(entry.fault.method, method))
        {
            continue;
        }
        if (!std::regex_search(path, entry.pattern))
        {
            continue;
        }
        // Only requests that match method and path use up skip, and later rules still get their
        // chance. With skip 2 and times 1, the third match gets the fault and the fourth passes.
        if (entry.fault.skip > 0)
        {
            --entry.fault.skip;
            continue;
        }
        if (entry.fault.times > 0)
        {
            --entry.fault.times;
        }
        *pFault = entry.fault;
        return true;
    }
    return false;
}

} // namespace ornisdax::cloudemu
