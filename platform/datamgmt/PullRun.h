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
// Records of the next run's likely fetches (the next page's changes), read by one run while its last files
// download and taken by the next where id and version match; the others are read as usual. The transport
// must outlive the object.
struct RecordsAhead
{
    explicit RecordsAhead(CloudTransport& transport) : transport(transport) {}
    ~RecordsAhead()
    {
        if (thread.joinable())
            thread.join();
    }
    RecordsAhead(const RecordsAhead&) = delete;
    RecordsAhead& operator=(const RecordsAhead&) = delete;

    CloudTransport& transport;
    std::vector<std::pair<std::wstring, int>> next; // set by the caller before each run
    std::thread thread;
    std::vector<ComponentRecords> records;
    bool ok = false;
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
