// The pull of cloud changes into the local store: the change lists (cloud changes since the project's
// sequence, with the ones held back by local change marks) and the whole-project and selected pulls.
#include "platform/datamgmt/ComponentHttpUtils.h"

#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/datamgmt/PendingFileRemovals.h"
#include "platform/datamgmt/PullRoutes.h"
#include "platform/datamgmt/PullRun.h"
#include "platform/datamgmt/PullStore.h"
#include "platform/datamgmt/PullTransport.h"
#include "platform/modelling/LogManager.h"
#include "platform/modelling/StringUtil.h"
#include "platform/quil/QuilProgressBar.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <json/json.h>

namespace
{
using ornis::pull::ChangeKind;
using ornis::pull::ChangeMap;
using ornis::pull::CloudChange;

void LogFailure(const std::wstring& what, const std::wstring& reason)
{
    brel::LogSink::Write(brel::LogSink::Level::Error, L"pull: " + what + L": " + reason);
}

// What an interrupted earlier run left: its pull's files, and the files of rows it removed.
void SettleInterruptedRuns(const std::wstring& projectId)
{
    ornis::pull::RecoverInterruptedPull(projectId);
    ornis::localdb::FinishFileRemovals(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId),
                                       OrnisFilePathSettings::GetCurrentProduct3DFolderPath());
}

bool ReadVersionMap(const Json::Value& map, ChangeKind kind, ChangeMap& changes)
{
    if (!map.isObject())
        return false;
    for (const auto& id : map.getMemberNames())
    {
        const Json::Value& version = map[id];
        if (id.empty() || !version.isIntegral() || version.asInt64() < 0 || version.asInt64() > INT32_MAX)
            return false;
        changes[brel::StringUtil::ToWString(id)] = CloudChange{kind, version.asInt(), false};
    }
    return true;
}

// The cloud's changes since the stored sequence, folded per component, and the sequence they reach; then the
// changes held back earlier for components the cloud reported nothing newer about.
bool ReadChanges(const std::wstring& projectId, ChangeMap& changes, int64_t& sequence, int64_t& since,
                 std::wstring& error)
{
    changes.clear();
    ornis::localdb::Database db;
    since = 0;
    std::wstring token;
    ChangeMap pending;
    if (!db.Open(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), true, error) ||
        !ornis::pull::ReadSyncState(db, projectId, since, token) ||
        !ornis::pull::ReadPending(db, projectId, pending))
    {
        if (error.empty())
            error = db.LastError();
        return false;
    }
    ornis::pull::CloudTransport transport(ornis::pull::CloudAccess::FromProduct());
    Json::Value data;
    if (!transport.GetData(ornis::pull::PullRoutes::Changes(projectId, since), data, error))
        return false;
    if (!data.isObject() || !data["seq"].isIntegral() || data["seq"].asInt64() < 0 ||
        !ReadVersionMap(data["added"], ChangeKind::Added, changes) ||
        !ReadVersionMap(data["modified"], ChangeKind::Modified, changes) ||
        !ReadVersionMap(data["deleted"], ChangeKind::Deleted, changes))
    {
        changes.clear();
        error = L"the cloud's change list is malformed";
        return false;
    }
    sequence = data["seq"].asInt64();
    for (const auto& entry : pending)
    {
        auto found = changes.find(entry.first);
        if (found == changes.end())
            changes.emplace(entry.first, entry.second);
        else if (entry.second.kind == ChangeKind::Refresh)
            found->second.refetch = true;
    }
    return true;
}

// Leaves out the changes the store already agrees with (the client's own accepted sends among them), so that
// they are neither conflicts nor held back nor pulled again. When nothing is left the store holds everything
// up to `sequence`: the cursor moves there, so the next change list starts after it.
bool DropAgreedChanges(const std::wstring& projectId, ChangeMap& changes, int64_t since, int64_t sequence,
                       std::map<std::wstring, int>& gone, std::wstring& error)
{
    gone.clear();
    if (changes.empty() && sequence <= since)
        return true;
    ornis::localdb::Database db;
    if (!db.Open(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), true, error))
        return false;
    {
        ornis::localdb::ReadTransaction reads(db);
        for (auto it = changes.begin(); it != changes.end();)
        {
            ornis::pull::StoredRow row;
            bool found = false;
            if (!ornis::pull::ReadRow(db, projectId, it->first, row, found))
            {
                error = db.LastError();
                return false;
            }
            // A deletion of what the store does not hold (its own confirmed deletion among them) leaves
            // nothing to pull.
            if (!found && it->second.kind == ChangeKind::Deleted)
                gone[it->first] = it->second.version;
            const bool agreed =
                found ? ornis::pull::IsAgreedChange(row, it->second) : it->second.kind == ChangeKind::Deleted;
            it = agreed ? changes.erase(it) : std::next(it);
        }
    }
    if (!changes.empty() || sequence <= since)
        return true;
    ornis::localdb::Transaction transaction(db);
    int64_t stored = 0;
    std::wstring token;
    // Another writer may have moved the cursor meanwhile: it never goes back.
    if (!transaction.IsOpen() || !ornis::pull::ReadSyncState(db, projectId, stored, token) ||
        (stored < sequence && !ornis::pull::WriteSyncState(db, projectId, sequence, token)) ||
        !transaction.Commit())
    {
        error = L"cannot advance the change sequence: " + db.LastError();
        return false;
    }
    return true;
}
} // namespace

bool ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(const std::wstring& projectId,
                                                              std::map<std::wstring, int>& added,
                                                              std::map<std::wstring, int>& modified,
                                                              std::map<std::wstring, int>& deleted)
{
    std::map<std::wstring, int> gone;
    return GetProjectChangedIdListDuringTheTime(projectId, added, modified, deleted, gone);
}

bool ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(const std::wstring& projectId,
                                                              std::map<std::wstring, int>& added,
                                                              std::map<std::wstring, int>& modified,
                                                              std::map<std::wstring, int>& deleted,
                                                              std::map<std::wstring, int>& gone)
{
    gone.clear();
    added.clear();
    modified.clear();
    deleted.clear();
    if (projectId.empty())
        return false;
    ChangeMap changes;
    int64_t sequence = 0;
    int64_t since = 0;
    std::wstring error;
    if (!ReadChanges(projectId, changes, sequence, since, error) ||
        !DropAgreedChanges(projectId, changes, since, sequence, gone, error))
    {
        LogFailure(L"change lists of " + projectId, error);
        return false;
    }
    for (const auto& entry : changes)
    {
        switch (entry.second.kind)
        {
        case ChangeKind::Added:
            added[entry.first] = entry.second.version;
            break;
        case ChangeKind::Deleted:
            deleted[entry.first] = entry.second.version;
            break;
        default:
            modified[entry.first] = entry.second.version;
            break;
        }
    }
    return true;
}

int ComponentHttpUtils::SyncComponentsToDb(quil::QuilProgressBar* progress, const std::wstring& projectId,
                                           bool& cancelled, std::map<std::wstring, int>& written,
                                           bool withFiles, bool keepPending)
{
    ComponentPullReport report;
    return SyncComponentsToDb(progress, projectId, cancelled, written, withFiles, keepPending, report);
}

int ComponentHttpUtils::SyncComponentsToDb(quil::QuilProgressBar* progress, const std::wstring& projectId,
                                           bool& cancelled, std::map<std::wstring, int>& written,
                                           bool /*withFiles*/, bool /*keepPending*/,
                                           ComponentPullReport& report)
{
    // The pull always brings files and always holds back what a local change mark protects; the two flags
    // of the callers change neither.
    cancelled = false;
    report = ComponentPullReport();
    if (projectId.empty())
    {
        report.error = L"no project";
        return 0;
    }
    quil::QuilProgressBar* pProgress = quil::QuilProgressBar::Resolve(progress);
    SettleInterruptedRuns(projectId);
    ChangeMap changes;
    int64_t sequence = 0;
    int64_t since = 0;
    if (!ReadChanges(projectId, changes, sequence, since, report.error))
    {
        LogFailure(L"change lists of " + projectId, report.error);
        return 0;
    }
    std::map<std::wstring, int> pulled;
    ornis::pull::PullRun run(projectId, pProgress);
    if (!run.Run(changes, sequence, pulled, report))
    {
        LogFailure(L"project " + projectId, report.error);
        return 0;
    }
    written.insert(pulled.begin(), pulled.end());
    return 1;
}

bool ComponentHttpUtils::SyncSpecifiedComponentsToDb(const std::wstring& projectId,
                                                     const std::map<std::wstring, ComponentInfos>& infos,
                                                     const std::map<std::wstring, int>& downloads,
                                                     bool withFiles)
{
    ComponentPullReport report;
    return SyncSpecifiedComponentsToDb(projectId, infos, downloads, withFiles, report);
}

bool ComponentHttpUtils::SyncSpecifiedComponentsToDb(const std::wstring& projectId,
                                                     const std::map<std::wstring, ComponentInfos>& infos,
                                                     const std::map<std::wstring, int>& downloads,
                                                     bool /*withFiles*/, ComponentPullReport& report)
{
    return PrivateSyncSpecified(projectId, infos, downloads, false, report);
}

bool ComponentHttpUtils::ReplaceComponentsFromCloud(const std::wstring& projectId,
                                                    const std::map<std::wstring, int>& downloads,
                                                    ComponentPullReport& report)
{
    return PrivateSyncSpecified(projectId, {}, downloads, true, report);
}

bool ComponentHttpUtils::PrivateSyncSpecified(const std::wstring& projectId,
                                              const std::map<std::wstring, ComponentInfos>& infos,
                                              const std::map<std::wstring, int>& downloads, bool refetchAll,
                                              ComponentPullReport& report)
{
    report = ComponentPullReport();
    if (projectId.empty())
    {
        report.error = L"no project";
        return false;
    }
    // A component taken over from the public library is the project's component of that id at version 1.
    ChangeMap changes;
    for (const auto& entry : infos)
    {
        if (!entry.first.empty())
            changes[entry.first] = CloudChange{ChangeKind::Modified, 1, false};
    }
    for (const auto& entry : downloads)
    {
        if (entry.first.empty() || entry.second < 1)
        {
            report.error = L"invalid component or version to download";
            return false;
        }
        changes[entry.first] = CloudChange{ChangeKind::Modified, entry.second, false};
    }
    if (changes.empty())
        return true;
    SettleInterruptedRuns(projectId);
    // A row whose edit was given up or sent holds content that is not the cloud's state of its version: it is
    // fetched again even when the versions agree.
    {
        ornis::localdb::Database db;
        ChangeMap pending;
        if (!db.Open(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), true, report.error) ||
            !ornis::pull::ReadPending(db, projectId, pending))
        {
            if (report.error.empty())
                report.error = db.LastError();
            LogFailure(L"selected components of " + projectId, report.error);
            return false;
        }
        for (auto& entry : changes)
        {
            const auto found = pending.find(entry.first);
            entry.second.refetch =
                refetchAll || (found != pending.end() && found->second.kind == ChangeKind::Refresh);
        }
    }
    std::map<std::wstring, int> written;
    ornis::pull::PullRun run(projectId, quil::QuilProgressBar::Resolve(nullptr));
    if (!run.Run(changes, -1, written, report))
    {
        LogFailure(L"selected components of " + projectId, report.error);
        return false;
    }
    return true;
}
