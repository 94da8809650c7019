#pragma once

#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/LocalComponentDatabase.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Store access shared by the pull and the change marks: project-scoped rows, the cloud changes held back by
// local change marks (pending_cloud_changes) and the project's synchronisation state. Everything runs on the
// caller's open connection, inside the caller's transaction where it writes. Layout: docs/local-db.md.
namespace ornis::pull
{
// pending_cloud_changes.change_kind. A refresh is a modification that must be fetched again even when the
// stored version equals the cloud's: the local edit it stood for was given up.
enum class ChangeKind : int
{
    Added = 1,
    Modified = 2,
    Deleted = 3,
    Refresh = 4
};

struct CloudChange
{
    ChangeKind kind = ChangeKind::Modified;
    int version = 0;
    bool refetch = false; // fetch again even when the stored version equals this one (not stored)
};
using ChangeMap = std::map<std::wstring, CloudChange>;

// The parts of a stored row the pull and the change marks decide on.
struct StoredRow
{
    std::wstring id;
    int version = 0;
    int baseVersion = 0; // the cloud version the row last agreed with; 0: never (a local addition)
    int64_t localRev = 0;
    int dirtyFlag = 0;
    std::wstring categoryCode;
    std::wstring name;
    std::wstring folderName;
    std::wstring fileName;
    std::wstring thumbnailFileName;
    std::wstring legendPaths[3];
};

// A cloud change that is no change for this row: the row already agreed with the cloud at the version the
// change names, or a newer one (the client's own accepted send, a version already pulled, the version a
// local edit started from). Deletions always count; so does a refresh of a clean row.
bool IsAgreedChange(const StoredRow& row, const CloudChange& change);

// A row written by the pull (or replaced by the cloud's state): the version it agreed with and what it
// recorded of its files.
struct AgreedRow
{
    std::wstring id;
    int version = 0;
    ComponentFileFacts package;
    ComponentFileFacts thumbnail;
};
// Sets each row's merge base (version and package digest) and file facts, inside the caller's transaction.
bool WriteAgreedRows(localdb::Database& db, const std::vector<AgreedRow>& rows);

// Rows of the project: those written for it and those of no project (written before the store knew
// projects, or by writers that do not name one). Binds the project id at ?1.
constexpr const char* kProjectRowsCondition = "(project_id = ?1 OR project_id = '')";

bool ReadRow(localdb::Database& db, const std::wstring& projectId, const std::wstring& id, StoredRow& row,
             bool& found);
// Every row of the project carrying a change mark other than 0.
bool ReadMarkedRows(localdb::Database& db, const std::wstring& projectId, std::vector<StoredRow>& rows);

bool ReadPending(localdb::Database& db, const std::wstring& projectId, ChangeMap& pending);
bool WritePending(localdb::Database& db, const std::wstring& projectId, const std::wstring& id,
                  const CloudChange& change);
// Keeps an existing entry (its cloud change is newer than a refresh).
bool AddRefreshIfNone(localdb::Database& db, const std::wstring& projectId, const std::wstring& id,
                      int version);
bool RemovePending(localdb::Database& db, const std::wstring& projectId, const std::wstring& id);
// Forgets what was recorded of the component's send before it went (unconfirmed_modifications).
bool ForgetUnconfirmedSend(localdb::Database& db, const std::wstring& projectId, const std::wstring& id);
// Whether the project has any pending entry.
bool HasPending(localdb::Database& db, const std::wstring& projectId, bool& any);
// Removes the entry when the stored `version` covers it: a change up to that version, not a deletion.
bool RemovePendingCoveredBy(localdb::Database& db, const std::wstring& projectId, const std::wstring& id,
                            int version);

// Records that the cloud deleted `id` (held at `version`), inside the caller's transaction.
bool RecordCloudRemoval(localdb::Database& db, const std::wstring& projectId, const std::wstring& id,
                        int version);

bool ReadSyncState(localdb::Database& db, const std::wstring& projectId, int64_t& sequence,
                   std::wstring& pullToken);
// Writes the sequence (or keeps the stored one when `sequence` is negative) and the pull token.
bool WriteSyncState(localdb::Database& db, const std::wstring& projectId, int64_t sequence,
                    const std::wstring& pullToken);

// The project's rows without a local change mark whose component is not in `listed`, as deletions at their
// stored versions: what a full pull removes.
bool ReadUnlistedRows(const std::wstring& projectId, const std::set<std::wstring>& listed, ChangeMap& gone,
                      std::wstring& error);

// Whether a row other than `exceptId` names this file (package or thumbnail) in this folder.
// The rows naming any of `fileNames` in `folderName` (as package or thumbnail): file name to the ids of the
// rows, in one read for a batch of names.
bool ReadFileNameUsers(localdb::Database& db, const std::wstring& folderName,
                       const std::vector<std::wstring>& fileNames,
                       std::map<std::wstring, std::vector<std::wstring>>& users);
bool IsFileUsedByOtherRow(localdb::Database& db, const std::wstring& folderName, const std::wstring& fileName,
                          const std::wstring& exceptId, bool& used);

// Why the files a stored row names would leave their folders (a folder or file name that is no plain name, a
// legend path that climbs out); empty when they all stay inside.
std::wstring RowPathProblem(const StoredRow& row);

// "<3D folder>\<folder>\<file>", or empty when either name is empty or no plain name (a separator, "..").
std::wstring ComponentFilePath(const std::wstring& folder3D, const std::wstring& folderName,
                               const std::wstring& fileName);
} // namespace ornis::pull
