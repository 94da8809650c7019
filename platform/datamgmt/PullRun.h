#pragma once

#include "platform/datamgmt/PullRecords.h"
#include "platform/datamgmt/PullStore.h"

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quil
{
class QuilProgressBar;
}

struct ComponentPullReport;

// One pull: the given cloud changes brought into the project's store, all or nothing. Records are read and
// files downloaded several at a time (ORNIS_PULL_CONCURRENCY, default 8), files staged and verified, moved
// into place, and only then the rows written in one transaction together with the project's sequence.
// Rows that carry a local change mark are left alone; their cloud change is kept pending.
namespace ornis::pull
{
// Records read ahead on a thread of their own while files download: the next batch's, or the next run's
// likely fetches (the next page's changes). A batch takes those whose id and version match and reads the
// others as usual; a failed read ahead only means they are read then. The transport must outlive the object.
class RecordsAhead
{
public:
    explicit RecordsAhead(CloudTransport& transport) : m_transport(transport) {}
    ~RecordsAhead();
    RecordsAhead(const RecordsAhead&) = delete;
    RecordsAhead& operator=(const RecordsAhead&) = delete;

    // Starts reading the records of `wanted` (ids and versions set), unless a read is under way.
    void Start(std::vector<ComponentRecords> wanted, const std::wstring& projectId, int workers);
    // Waits for the read under way and moves what it read into the items of `records` of the same id and
    // version; `missing` receives the indexes of the others.
    void TakeInto(std::vector<ComponentRecords>& records, std::vector<std::size_t>& missing);

    std::vector<std::pair<std::wstring, int>> next; // the next run's likely fetches, set by the caller

private:
    CloudTransport& m_transport;
    std::thread m_thread;
    std::vector<ComponentRecords> m_records;
    bool m_ok = false;
};

class PullRun
{
public:
    PullRun(std::wstring projectId, quil::QuilProgressBar* pProgress);

    // `sequence`: the cloud sequence the changes reach, stored with the rows; negative keeps the stored one.
    bool Run(const ChangeMap& changes, int64_t sequence, std::map<std::wstring, int>& written,
             ComponentPullReport& report, RecordsAhead* pAhead = nullptr);

private:
    std::wstring m_projectId;
    quil::QuilProgressBar* m_pProgress;
};

// Settles an interrupted pull of the project (PullStaging::Recover with the stored token).
void RecoverInterruptedPull(const std::wstring& projectId);
} // namespace ornis::pull
