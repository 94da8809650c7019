#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Whether the package and thumbnail files the store names are still the files it recorded (size, last write
// time, SHA-256 of components.package_* and thumbnail_*). A quick check costs one stat per file and reads a
// file only when its size is right but its time changed; a full check reads every file with a recorded
// digest. A file never recorded (-1) is no problem: a writer's check records it as it finds it, a missing one
// is fetched by the pull with the next change of its component.
namespace ornis::localdb
{
struct FileProblem
{
    enum class Kind
    {
        Missing, // no file (or no regular file) under the name the row gives
        Changed  // another size, or another content, than recorded
    };
    std::wstring componentId;
    std::wstring name;
    int version = 0;
    int dirtyFlag = 0;
    bool thumbnail = false; // else the package
    Kind kind = Kind::Missing;
    std::wstring path;
};

struct FileCheckResult
{
    std::vector<FileProblem> problems;
    int64_t filesChecked = 0;
    int64_t digestsComputed = 0;
};

enum class FileCheckDepth
{
    Quick, // a stat per file; the digest only when the time changed and the size did not
    Full   // every recorded digest
};

// Checks the files of the project's rows (those of no project included) in the store at `dbPath`. With
// `record` (a write: the caller holds the writer lock) the new write time of a file whose content proved
// unchanged is recorded, so the next quick check does not read it again, and so is a file never recorded.
// False when the store cannot be read.
bool CheckStoreFiles(const std::wstring& dbPath, const std::wstring& folder3D, const std::wstring& projectId,
                     FileCheckDepth depth, bool record, FileCheckResult& result, std::wstring& error);

// CheckStoreFiles on the project's store of the current product.
bool CheckProjectFiles(const std::wstring& projectId, FileCheckDepth depth, bool record,
                       FileCheckResult& result, std::wstring& error);
// The components of the problems whose rows carry a local change: such a change stays unsent.
std::set<std::wstring> ComponentsWithLocalChanges(const std::vector<FileProblem>& problems);

// Has the next pull fetch the cloud's state again for every problem of a clean row (a pending refresh at the
// row's version), in one transaction; rows with a local change are left alone. How many were queued.
bool QueueRefetches(const std::wstring& dbPath, const std::wstring& projectId,
                    const std::vector<FileProblem>& problems, int& queued, std::wstring& error);

// The check of a synchronisation or a pull of the current product's store: the quick check once per hold of
// the writer lock (a synchronisation and the pull it runs check once), the damaged files of clean rows
// queued for the pull. `kept` receives the problems of rows with a local change, which are left alone.
bool CheckBeforeSync(const std::wstring& projectId, std::vector<FileProblem>& kept, std::wstring& error);

// The same check started on a thread of its own, so that it runs while the change lists come from the
// cloud. Made and finished on the thread that holds the writer lock; the store's connections of the check are
// its own.
class PendingFileCheck
{
public:
    explicit PendingFileCheck(const std::wstring& projectId);
    ~PendingFileCheck(); // waits for the check; what it found is then dropped unless finished
    PendingFileCheck(const PendingFileCheck&) = delete;
    PendingFileCheck& operator=(const PendingFileCheck&) = delete;

    // Waits for the check and does what CheckBeforeSync does with its result; `queued` clean rows will be
    // fetched again, which change lists read before this call do not name yet.
    bool Finish(std::vector<FileProblem>& kept, int& queued, std::wstring& error);

private:
    std::wstring m_projectId;
    std::uint64_t m_hold = 0;
    bool m_needed = false;
    std::wstring m_dbPath;
    std::thread m_thread;
    bool m_checked = false;
    FileCheckResult m_result;
    std::wstring m_error;
};

// "Pump (1001)" for each component of the problems, once each, in order.
std::vector<std::wstring> ProblemComponentNames(const std::vector<FileProblem>& problems);
} // namespace ornis::localdb
