// The pull of cloud changes into the local store: the change lists (cloud changes since the project's
// sequence, with the ones held back by local change marks) and the whole-project and selected pulls.
#include "platform/datamgmt/ComponentHttpUtils.h"

#include "platform/datamgmt/CloudBinding.h"
#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/datamgmt/PendingFileRemovals.h"
#include "platform/datamgmt/PullChangePages.h"
#include "platform/datamgmt/PullRoutes.h"
#include "platform/datamgmt/PullRun.h"
#include "platform/datamgmt/PullStore.h"
#include "platform/datamgmt/PullTransport.h"
#include "platform/datamgmt/PullWorkers.h"
#include "platform/datamgmt/StoreFileCheck.h"
#include "platform/modelling/LogManager.h"
#include "platform/modelling/StringUtil.h"
#include "platform/quil/QuilProgressBar.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "platform/settings/ProductRootLock.h"

#include <json/json.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace
{
using ornis::pull::ChangeKind;
using ornis::pull::ChangeMap;
using ornis::pull::ChangePage;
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

// One page's report added to the pull's.
void MergeReport(const ComponentPullReport& page, ComponentPullReport& report)
{
    for (const auto& entry : page.added)
        report.added[entry.first] = entry.second;
    for (const auto& entry : page.modified)
    {
        // Added by an earlier page of this pull: still an addition.
        if (report.added.count(entry.first) != 0)
            report.added[entry.first] = entry.second;
        else
            report.modified[entry.first] = entry.second;
    }
    for (const auto& entry : page.deleted)
    {
        report.added.erase(entry.first);
        report.modified.erase(entry.first);
        report.deleted[entry.first] = entry.second;
    }
    for (const auto& entry : page.heldBack)
        report.heldBack[entry.first] = entry.second;
    for (const auto& entry : page.refused)
        report.refused[entry.first] = entry.second;
    // A component refused by one page and taken by a later one is taken.
    for (const auto* pMap : {&page.added, &page.modified, &page.deleted})
        for (const auto& entry : *pMap)
            report.refused.erase(entry.first);
    report.refusedLegends.insert(report.refusedLegends.end(), page.refusedLegends.begin(),
                                 page.refusedLegends.end());
    report.files += page.files;
    report.bytes += page.bytes;
    if (!page.error.empty())
        report.error = page.error;
}

// The cloud answered: a store that knew no cloud now knows this one.
void RecordOrigin(const std::wstring& projectId)
{
    std::wstring error;
    if (!ornis::CloudBinding::RecordCurrent(projectId, error))
        LogFailure(L"the cloud of " + projectId + L" could not be recorded", error);
}

// The stored sequence and the changes held back earlier.
bool ReadStoredState(const std::wstring& projectId, int64_t& since, ChangeMap& pending, std::wstring& error)
{
    ornis::localdb::Database db;
    std::wstring token;
    if (!db.Open(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), true, error) ||
        !ornis::pull::ReadSyncState(db, projectId, since, token) ||
        !ornis::pull::ReadPending(db, projectId, pending))
    {
        if (error.empty())
            error = db.LastError();
        return false;
    }
    return true;
}

// One page of the cloud's changes after `since`.
bool ReadPage(ornis::pull::CloudTransport& transport, const std::wstring& projectId, int64_t since,
              bool sequenceMayGoBack, ChangePage& page, std::wstring& error)
{
    const int pageSize = ornis::pull::PullPageSize();
    Json::Value data;
    if (!transport.GetData(ornis::pull::PullRoutes::Changes(projectId, since, pageSize), data, error))
        return false;
    return ornis::pull::ReadChangePage(data, since, static_cast<std::size_t>(pageSize), sequenceMayGoBack,
                                       page, error);
}

// The pages of a change-list read made while the writer lock is held, kept for the pull that follows in the
// same hold (a synchronisation reads the lists to plan, then pulls): that pull takes them instead of asking
// the cloud again, as long as the store's sequence is still the one they start from. Long lists are not
// kept, so that a pull still holds one page at a time; they are read again page by page.
struct KeptPages
{
    std::uint64_t hold = 0;
    std::wstring projectId;
    std::wstring dbPath;
    std::wstring structureBase;
    int64_t since = 0;
    std::vector<ChangePage> pages;
};
constexpr std::size_t kMaxKeptChanges = 10000;
std::mutex s_keptMutex;
KeptPages s_kept;

void KeepPages(const std::wstring& projectId, const std::wstring& structureBase, int64_t since,
               std::vector<ChangePage> pages)
{
    std::size_t count = 0;
    for (const auto& page : pages)
        count += page.changes.size();
    const std::uint64_t hold = ornis::ProductRootLock::CurrentHoldId();
    std::lock_guard<std::mutex> lock(s_keptMutex);
    s_kept = KeptPages();
    if (hold == 0 || count > kMaxKeptChanges)
        return;
    s_kept =
        KeptPages{hold,          projectId, OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId),
                  structureBase, since,     std::move(pages)};
}

// The pages kept for this pull, once: none unless read in this hold, for this project, store and cloud, from
// the sequence the store holds now.
std::vector<ChangePage> TakeKeptPages(const std::wstring& projectId, const std::wstring& structureBase,
                                      int64_t since)
{
    const std::uint64_t hold = ornis::ProductRootLock::CurrentHoldId();
    std::lock_guard<std::mutex> lock(s_keptMutex);
    KeptPages kept = std::move(s_kept);
    s_kept = KeptPages();
    if (hold == 0 || kept.hold != hold || kept.projectId != projectId ||
        kept.structureBase != structureBase || kept.since != since ||
        kept.dbPath != OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId))
        return {};
    return std::move(kept.pages);
}

// The changes held back earlier for components the cloud reported nothing newer about join `changes`.
void AddPending(const ChangeMap& pending, ChangeMap& changes)
{
    for (const auto& entry : pending)
    {
        auto found = changes.find(entry.first);
        if (found == changes.end())
            changes.emplace(entry.first, entry.second);
        else if (entry.second.kind == ChangeKind::Refresh)
            found->second.refetch = true;
    }
}

// Every change since the stored sequence (`since`), all pages folded per component, with the ones held back,
// and the sequence they reach. Bounded in the components it holds: a cloud cannot make it grow without end.
bool ReadChanges(const std::wstring& projectId, ChangeMap& changes, int64_t& sequence, int64_t& since,
                 std::wstring& error)
{
    constexpr std::size_t kMaxChangedComponents = 1000000;
    changes.clear();
    since = 0;
    ChangeMap pending;
    if (!ReadStoredState(projectId, since, pending, error))
        return false;
    sequence = since;
    int64_t from = since;
    ornis::pull::CloudAccess access = ornis::pull::CloudAccess::FromProduct();
    const std::wstring structureBase = access.structureBase;
    ornis::pull::CloudTransport transport(std::move(access));
    std::vector<ChangePage> pages;
    std::size_t listed = 0;
    for (;;)
    {
        ChangePage page;
        if (!ReadPage(transport, projectId, from, false, page, error))
        {
            changes.clear();
            KeepPages(projectId, structureBase, since, {}); // an earlier read's pages go too
            return false;
        }
        ornis::pull::FoldChanges(changes, page.changes);
        if (changes.size() > kMaxChangedComponents)
        {
            changes.clear();
            KeepPages(projectId, structureBase, since, {});
            error = L"the cloud's change list names more than " + std::to_wstring(kMaxChangedComponents) +
                    L" components";
            return false;
        }
        sequence = page.seq;
        const bool more = page.more;
        from = page.seq;
        listed += page.changes.size();
        if (listed <= kMaxKeptChanges)
            pages.push_back(std::move(page));
        if (!more)
            break;
    }
    if (listed > kMaxKeptChanges)
        pages.clear();
    KeepPages(projectId, structureBase, since, std::move(pages));
    AddPending(pending, changes);
    return true;
}

// The progress of a pull of many pages as one: each page's counts (per step, as its text names it) and bytes
// add to those of the pages before, so that they grow instead of starting again at every page.
class PagesProgress : public quil::QuilProgressBar
{
public:
    explicit PagesProgress(quil::QuilProgressBar* pTarget) : m_pTarget(pTarget) {}
    void Update(const quil::QuilProgress& progress) override
    {
        if (!m_pTarget)
            return;
        m_page[progress.text] = {progress.itemsDone, progress.itemsTotal};
        m_pageBytes = progress.bytesDone;
        quil::QuilProgress whole = progress;
        const auto before = m_before.find(progress.text);
        if (before != m_before.end())
        {
            whole.itemsDone += before->second.first;
            whole.itemsTotal += before->second.second;
        }
        whole.bytesDone += m_bytesBefore;
        m_pTarget->Update(whole);
    }
    // The page is in: its counts are the base of the next page's.
    void NextPage()
    {
        for (const auto& [text, counts] : m_page)
        {
            auto& before = m_before[text];
            before.first += counts.first;
            before.second += counts.second;
        }
        m_page.clear();
        m_bytesBefore += m_pageBytes;
        m_pageBytes = 0;
    }

private:
    quil::QuilProgressBar* m_pTarget;
    std::map<std::wstring, std::pair<int64_t, int64_t>> m_before; // step text -> done, total
    std::map<std::wstring, std::pair<int64_t, int64_t>> m_page;
    int64_t m_bytesBefore = 0;
    int64_t m_pageBytes = 0;
};

// Brings the cloud's changes into the store page by page, each page with the sequence it reaches, so memory
// stays that of one page. With `full`, from the start of the cloud's change log whatever the stored sequence
// (which may then go back), and the rows of components the cloud no longer lists are removed.
int PullPages(quil::QuilProgressBar* pProgress, const std::wstring& projectId, bool full,
              std::map<std::wstring, int>& written, ComponentPullReport& report)
{
    int64_t since = 0;
    ChangeMap pending;
    if (!ReadStoredState(projectId, since, pending, report.error))
        return 0;
    if (full)
        since = 0;
    ornis::pull::CloudAccess access = ornis::pull::CloudAccess::FromProduct();
    // A whole-catalogue pull starts from the beginning of the cloud's log: it never takes kept pages.
    std::vector<ChangePage> kept =
        full ? std::vector<ChangePage>() : TakeKeptPages(projectId, access.structureBase, since);
    std::size_t nextKept = 0;
    ornis::pull::CloudTransport transport(std::move(access));
    ornis::pull::RecordsAhead ahead(transport);
    std::set<std::wstring> listed; // what the cloud holds, for a full pull
    bool first = true;
    // The page after the one being pulled is read before it, so that the records of its components are
    // read while this page's files download.
    ChangePage following;
    bool haveFollowing = false;
    PagesProgress progress(pProgress);
    for (;;)
    {
        ChangePage page;
        if (haveFollowing)
            page = std::move(following);
        else if (nextKept < kept.size())
            page = std::move(kept[nextKept++]);
        else if (!ReadPage(transport, projectId, since, full, page, report.error))
            return 0;
        haveFollowing = false;
        if (page.more)
        {
            std::wstring ignored; // read again, and failed properly, once this page is in
            if (nextKept < kept.size())
            {
                following = std::move(kept[nextKept++]);
                haveFollowing = true;
            }
            else
                haveFollowing = ReadPage(transport, projectId, page.seq, full, following, ignored);
        }
        ahead.next.clear();
        if (haveFollowing)
        {
            for (const auto& entry : following.changes)
            {
                if (entry.second.kind != ChangeKind::Deleted)
                    ahead.next.emplace_back(entry.first, entry.second.version);
            }
        }
        if (full)
        {
            for (const auto& entry : page.changes)
            {
                if (entry.second.kind == ChangeKind::Deleted)
                    listed.erase(entry.first);
                else
                    listed.insert(entry.first);
            }
        }
        if (first)
            AddPending(pending, page.changes);
        first = false;
        ComponentPullReport pageReport;
        std::map<std::wstring, int> pulled;
        ornis::pull::PullRun run(projectId, pProgress ? &progress : nullptr);
        const bool ok = run.Run(page.changes, page.seq, pulled, pageReport, &ahead);
        progress.NextPage();
        MergeReport(pageReport, report);
        if (!ok)
            return 0;
        written.insert(pulled.begin(), pulled.end());
        since = page.seq;
        if (!page.more)
            break;
    }
    if (!full)
        return 1;
    // What the store holds that the cloud no longer lists went on the cloud: removed, unless it carries a
    // local change mark (kept as it is).
    ChangeMap gone;
    if (!ornis::pull::ReadUnlistedRows(projectId, listed, gone, report.error))
        return 0;
    if (gone.empty())
        return 1;
    ComponentPullReport goneReport;
    std::map<std::wstring, int> pulled;
    ornis::pull::PullRun run(projectId, pProgress ? &progress : nullptr);
    const bool ok = run.Run(gone, since, pulled, goneReport);
    MergeReport(goneReport, report);
    return ok ? 1 : 0;
}

// Leaves out the changes the store already agrees with (the client's own accepted sends among them), so that
// they are neither conflicts nor held back nor pulled again. When nothing is left the store holds everything
// up to `sequence`: the cursor moves there, so the next change list starts after it.
bool DropAgreedChanges(const std::wstring& projectId, ChangeMap& changes, int64_t since, int64_t sequence,
                       std::map<std::wstring, int>& gone, std::wstring& error, bool moveCursor = true)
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
            // An addition of a newer version than the store holds is a change of what it holds: the client's
            // own registration, read together with another client's later edit of it, must meet this
            // client's edit as a conflict.
            if (!agreed && found && it->second.kind == ChangeKind::Added && it->second.version > row.version)
                it->second.kind = ChangeKind::Modified;
            it = agreed ? changes.erase(it) : std::next(it);
        }
    }
    if (!changes.empty() || sequence <= since || !moveCursor)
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

// The change lists by kind; `moveCursor` lets the sequence move past changes the store already agrees with.
bool ReadChangeLists(const std::wstring& projectId, std::map<std::wstring, int>& added,
                     std::map<std::wstring, int>& modified, std::map<std::wstring, int>& deleted,
                     std::map<std::wstring, int>& gone, bool moveCursor, std::wstring& error)
{
    gone.clear();
    added.clear();
    modified.clear();
    deleted.clear();
    if (projectId.empty())
    {
        error = L"no project";
        return false;
    }
    ChangeMap changes;
    int64_t sequence = 0;
    int64_t since = 0;
    if (!ornis::CloudBinding::CheckCurrent(projectId, error) ||
        !ReadChanges(projectId, changes, sequence, since, error) ||
        !DropAgreedChanges(projectId, changes, since, sequence, gone, error, moveCursor))
        return false;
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
} // namespace

void ComponentHttpUtils::SettleInterruptedPull(const std::wstring& projectId)
{
    ornis::pull::RecoverInterruptedPull(projectId);
}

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
    std::wstring error;
    if (ReadChangeLists(projectId, added, modified, deleted, gone, true, error))
        return true;
    LogFailure(L"change lists of " + projectId, error);
    return false;
}

bool ComponentHttpUtils::PeekProjectChangedIdList(const std::wstring& projectId,
                                                  std::map<std::wstring, int>& added,
                                                  std::map<std::wstring, int>& modified,
                                                  std::map<std::wstring, int>& deleted,
                                                  std::map<std::wstring, int>& gone, std::wstring& error)
{
    return ReadChangeLists(projectId, added, modified, deleted, gone, false, error);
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
    const ornis::ProductRootLock writer(L"pull");
    if (!writer.IsHeld())
    {
        report.error = writer.GetError();
        return 0;
    }
    if (!ornis::CloudBinding::CheckCurrent(projectId, report.error))
        return 0;
    quil::QuilProgressBar* pProgress = quil::QuilProgressBar::Resolve(progress);
    SettleInterruptedRuns(projectId);
    // Files the store names that are gone or damaged: those of clean rows are fetched again by this pull.
    std::vector<ornis::localdb::FileProblem> damaged;
    if (!ornis::localdb::CheckBeforeSync(projectId, damaged, report.error))
    {
        LogFailure(L"the files of " + projectId + L" could not be checked", report.error);
        return 0;
    }
    const std::vector<std::wstring> damagedNames = ornis::localdb::ProblemComponentNames(damaged);
    std::map<std::wstring, int> pulled;
    const int result = PullPages(pProgress, projectId, false, pulled, report);
    report.damaged = damagedNames;
    // Pages brought in before a failure stay brought in.
    written.insert(pulled.begin(), pulled.end());
    if (result <= 0)
    {
        LogFailure(L"project " + projectId, report.error);
        return 0;
    }
    RecordOrigin(projectId);
    return 1;
}

int ComponentHttpUtils::PullWholeCatalogue(quil::QuilProgressBar* progress, const std::wstring& projectId,
                                           std::map<std::wstring, int>& written, ComponentPullReport& report)
{
    report = ComponentPullReport();
    if (projectId.empty())
    {
        report.error = L"no project";
        return 0;
    }
    const ornis::ProductRootLock writer(L"pull --full");
    if (!writer.IsHeld())
    {
        report.error = writer.GetError();
        return 0;
    }
    if (!ornis::CloudBinding::CheckCurrent(projectId, report.error))
        return 0;
    SettleInterruptedRuns(projectId);
    std::map<std::wstring, int> pulled;
    const int result = PullPages(quil::QuilProgressBar::Resolve(progress), projectId, true, pulled, report);
    if (result > 0)
        RecordOrigin(projectId);
    written.insert(pulled.begin(), pulled.end());
    if (result <= 0)
        LogFailure(L"whole catalogue of " + projectId, report.error);
    return result;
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
    const ornis::ProductRootLock writer(L"pull");
    if (!writer.IsHeld())
    {
        report.error = writer.GetError();
        return false;
    }
    if (!ornis::CloudBinding::CheckCurrent(projectId, report.error))
        return false;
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
    RecordOrigin(projectId);
    return true;
}
