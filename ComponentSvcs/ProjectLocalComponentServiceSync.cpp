// Synchronisation of ProjectLocalComponentService: the effects that follow the plan of SyncPlanner.
#include "ComponentSvcs/ProjectCloudComponentService.h"
#include "ComponentSvcs/ProjectLoadedComponentService.h"
#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "ComponentSvcs/sync/SyncNotices.h"
#include "ComponentSvcs/sync/SyncPlan.h"
#include "ComponentSvcs/sync/SyncReport.h"

#include "platform/basealgo/OrnisDocumentFamilyUpdateUtils.h"
#include "platform/datamgmt/CloudBinding.h"
#include "platform/datamgmt/ComponentConflictCopies.h"
#include "platform/datamgmt/ComponentHttpUtils.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/CrashPoint.h"
#include "platform/datamgmt/StoreFileCheck.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/modelling/FileInfo.h"
#include "platform/modelling/FileUtility.h"
#include "platform/modelling/LogManager.h"
#include "platform/modelling/StringUtil.h"
#include "platform/modelling/TranslatorManager.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "platform/settings/ProductRootLock.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace ornisdax
{
namespace
{
const char* const kSourceFile = "ComponentSvcs/ProjectLocalComponentService";
#define SYNC_WARN(message) BREL_DEBUG_WARN(kSourceFile, message)

const wchar_t* const kModule = L"OrnisComponentService";
const wchar_t* const kUnreleasedNotice = L"以下构件同步失败，云端正在解析构件，请稍后同步: ";
const wchar_t* const kConflictCopiesNotice =
    L"以下构件的本地修改已被云端版本覆盖，本地修改已保存为冲突副本: ";
const wchar_t* const kConflictKeptNotice =
    L"以下构件的本地修改与云端冲突，且无法保存冲突副本，本次未同步，修改保留至下次同步: ";
const wchar_t* const kPullFailedNotice = L"从云端下载构件失败，请稍后重新同步。";

std::wstring Translate(const wchar_t* text)
{
    return brel::TranslatorManager::Get()->Translate(kModule, text);
}

std::wstring JoinNames(const std::vector<std::wstring>& names)
{
    std::wstring text;
    for (const auto& name : names)
        text += (text.empty() ? L"" : L", ") + name;
    return text;
}

// Families naming a component the store gave up on the cloud's word in an earlier run: that run stopped
// before its document followed, or the document was saved before it. The change lists no longer name
// those deletions.
void AddCloudRemovalsNamedByFamilies(const std::wstring& projectId, std::map<std::wstring, int>& gone)
{
    std::vector<std::wstring> named;
    for (const auto& entry : ProjectLoadedComponentService::Get()->GetLoadedComponentIdVersions())
    {
        if (gone.count(entry.first) == 0)
            named.push_back(entry.first);
    }
    std::map<std::wstring, int> removed;
    if (!ComponentSqlUtils::ReadCloudRemovedAmong(OrnisFilePathSettings::GetCurrentProductDBFilePath(),
                                                  projectId, named, removed))
    {
        SYNC_WARN(L"the components the cloud deleted could not be read from the local store");
        return;
    }
    gone.insert(removed.begin(), removed.end());
}

// What the pull left out goes into the synchronisation's report.
void TakeRefusals(const ComponentPullReport& pull, SyncReport& report)
{
    report.pullRefused.insert(pull.refused.begin(), pull.refused.end());
    report.pullRefusedLegends.insert(report.pullRefusedLegends.end(), pull.refusedLegends.begin(),
                                     pull.refusedLegends.end());
}

void LogSummary(const std::wstring& projectId, const SyncReport& report)
{
    if (auto* log = brel::LogManager::CreateOrGetForWrite(L"", L"", false))
        log->DumpLine(SyncSummaryLine(projectId, report), false, false);
}

// Copies the downloaded files that the pull left in the project's "_Temp" folder over the project folder.
void MoveTemporaryFiles(const std::wstring& projectId)
{
    const std::wstring folder = OrnisFilePathSettings::GetTemporaryProjectProduct3DFolderPath(projectId);
    if (folder.empty())
        return;
    const std::wstring staged = folder + L"_Temp";
    if (!brel::FileInfo(staged).Exists())
        return;
    brel::FileUtility::Copy(staged, folder);
    ornis::CrashPoint::Step("staged files copied over the project folder");
    brel::FileUtility::RemoveAll(staged);
    ornis::CrashPoint::Step("staged folder removed");
}

std::set<std::wstring> ConflictCopyIds()
{
    std::vector<ornis::ConflictCopyInfo> copies;
    std::wstring error;
    ornis::ComponentConflictCopies::List(copies, error);
    std::set<std::wstring> ids;
    for (const auto& copy : copies)
        ids.insert(copy.copyId);
    return ids;
}

// A registration that met the stored row of its component (an earlier answer lost, the row edited since)
// kept the addition as a copy of that component when it held more: such a copy is this run's as well.
void ReportCopiesOfSupersededAdditions(
    const std::set<std::wstring>& copiesBefore,
    const std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>& registered, SyncReport& report,
    std::vector<std::wstring>& keptNames)
{
    if (registered.empty())
        return;
    std::set<std::wstring> ids;
    for (const auto& change : registered)
        ids.insert(std::get<1>(change));
    std::vector<ornis::ConflictCopyInfo> copies;
    std::wstring error;
    ornis::ComponentConflictCopies::List(copies, error);
    for (const auto& copy : copies)
    {
        if (copiesBefore.count(copy.copyId) || !ids.count(copy.componentId) || !copy.restoredAt.empty())
            continue;
        report.conflictCopies.push_back(copy.copyId);
        report.conflictIds.push_back(copy.componentId);
        keptNames.push_back(copy.name.empty() ? copy.componentId : copy.name);
    }
}

// Keeps a conflict copy of every overridden local change before its mark goes. A change whose copy cannot be
// kept stays marked and out of this run. Returns the names of the components kept and of those left marked.
void KeepConflictCopies(const std::wstring& projectId, SyncPlan& plan, SyncReport& report,
                        std::vector<std::wstring>& keptNames, std::vector<std::wstring>& leftNames)
{
    if (plan.overridden.empty())
        return;
    const std::wstring dbPath = OrnisFilePathSettings::GetCurrentProductDBFilePath();
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    std::set<std::wstring> notKept;
    for (const auto& edit : plan.overridden)
    {
        ornis::ConflictCopyInfo kept;
        std::wstring error;
        if (ornis::ComponentConflictCopies::Keep(dbPath, folder3D, projectId, edit.id, edit.localVersion,
                                                 edit.mark, edit.cloudVersion, edit.deletedOnCloud, kept,
                                                 error))
        {
            ornis::CrashPoint::Step("conflict copy kept");
            report.conflictCopies.push_back(kept.copyId);
            report.conflictIds.push_back(edit.id);
            keptNames.push_back(kept.name.empty() ? edit.id : kept.name);
        }
        else
        {
            SYNC_WARN(L"冲突副本保存失败: " + error);
            notKept.insert(edit.id);
            report.keptForNextRun.push_back(edit.id);
            leftNames.push_back(edit.id);
        }
    }
    SyncPlanner::KeepLocalChanges(plan, notKept);
}

// A copy of an edit the cloud turns out to hold already (its answer was lost, or a run was cut short after
// the cloud took it) is no conflict: once the pull brought the cloud's version, a copy that it holds all of
// goes. When the cloud's version is what this client sent before, the copy holds a later edit or deletion of
// the same user: it goes back on top of that version and is sent in this run. Copies an earlier run kept and
// could not compare (its pull failed, or it was cut short) meet the cloud's version when a pull brings it.
void SettleCopiesOfOwnSends(const std::wstring& projectId, const ChangeList& downloaded, SyncPlan& plan,
                            SyncReport& report, std::vector<std::wstring>& keptNames)
{
    if (downloaded.empty())
        return;
    std::vector<ornis::ConflictCopyInfo> copies;
    std::wstring error;
    if (!ornis::ComponentConflictCopies::List(copies, error))
    {
        SYNC_WARN(L"冲突副本无法读取: " + error);
        return;
    }
    const std::wstring dbPath = OrnisFilePathSettings::GetCurrentProductDBFilePath();
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    const std::wstring folder2D = OrnisFilePathSettings::GetCurrentProduct2DFolderPath();
    // The send a copy was measured against is forgotten once every copy of its component was looked at.
    std::set<std::wstring> settledIds;
    // Whether the copy went.
    const auto settle = [&](const ornis::ConflictCopyInfo& copy, int version)
    {
        const std::wstring& id = copy.componentId;
        bool dropped = false;
        if (!ornis::ComponentConflictCopies::DropIfHeldByStore(dbPath, folder3D, copy.copyId, version,
                                                               dropped, error))
            SYNC_WARN(L"冲突副本无法与云端版本比较: " + error);
        UnconfirmedModification sent;
        bool unconfirmed = false;
        // A version made of that send is newer than the one it was sent on, and the copy's edit was made on
        // that same version: a copy an older conflict left is not brought back over the user's later send.
        if (!dropped && ComponentSqlUtils::ReadUnconfirmedModification(projectId, id, sent, unconfirmed) &&
            unconfirmed && version > sent.baseVersion && copy.localVersion == sent.baseVersion)
        {
            bool restored = false;
            if (!ornis::ComponentConflictCopies::RestoreOverOwnSend(
                    dbPath, folder3D, folder2D, copy.copyId, version, sent.fingerprint, restored, error))
                SYNC_WARN(L"冲突副本无法与本机发送的版本比较: " + error);
            if (restored)
            {
                // No longer given up: sent in this run as the change it is.
                plan.overridden.erase(std::remove_if(plan.overridden.begin(), plan.overridden.end(),
                                                     [&id](const OverriddenEdit& e) { return e.id == id; }),
                                      plan.overridden.end());
                plan.conflicts.erase(id);
                (copy.localMark == OrnisComponentDeleted ? plan.localDeleted : plan.localModified)[id] =
                    version;
                plan.push = true;
            }
            dropped = restored;
        }
        if (dropped)
            settledIds.insert(id);
        return dropped;
    };
    const std::set<std::wstring> ofThisRun(report.conflictCopies.begin(), report.conflictCopies.end());
    // Older copies first: each is compared with the cloud's version before a copy of this run comes back on
    // top of it.
    for (const auto& copy : copies)
    {
        const auto pulled = downloaded.find(copy.componentId);
        if (copy.projectId == projectId && copy.restoredAt.empty() && !ofThisRun.count(copy.copyId) &&
            pulled != downloaded.end())
            settle(copy, pulled->second);
    }
    for (std::size_t i = report.conflictCopies.size(); i-- > 0;)
    {
        const auto copy = std::find_if(copies.begin(), copies.end(),
                                       [&](const ornis::ConflictCopyInfo& c)
                                       { return c.copyId == report.conflictCopies[i]; });
        const auto pulled = downloaded.find(report.conflictIds[i]);
        if (copy == copies.end() || pulled == downloaded.end() || !settle(*copy, pulled->second))
            continue;
        report.conflictCopies.erase(report.conflictCopies.begin() + static_cast<std::ptrdiff_t>(i));
        report.conflictIds.erase(report.conflictIds.begin() + static_cast<std::ptrdiff_t>(i));
        keptNames.erase(keptNames.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (const auto& id : settledIds)
        ComponentSqlUtils::ForgetUnconfirmedModification(projectId, id);
}

// A local change whose package or thumbnail is missing or not the file recorded is neither sent (the cloud
// would get a broken component) nor replaced by the cloud's files (the edit would be lost): it stays out of
// the run, named in the report.
void KeepDamagedLocalChanges(const std::vector<ornis::localdb::FileProblem>& damaged, SyncInput& input,
                             SyncReport& report, std::wstring& message)
{
    if (damaged.empty())
        return;
    std::set<std::wstring> ids;
    for (const auto& problem : damaged)
        ids.insert(problem.componentId);
    SyncPlanner::LeaveOutChangesOfDamagedFiles(input.localChanges, ids);
    report.damagedKept = ornis::localdb::ProblemComponentNames(damaged);
    message += syncnotices::DamagedFiles(report.damagedKept) + L"\n";
}

// What the push changed in the store: the modifications whose mark is gone.
ChangeList AcceptedModifications(const std::wstring& projectId, const ChangeList& sent)
{
    if (sent.empty())
        return {};
    const auto after = ComponentSqlUtils::GetLocalChangedIdList(projectId);
    const auto stillMarked = after.find(OrnisComponentModified);
    ChangeList accepted;
    for (const auto& entry : sent)
        if (stillMarked == after.end() || !stillMarked->second.count(entry.first))
            accepted.insert(entry);
    return accepted;
}
} // namespace

bool ProjectLocalComponentService::PreviewSync(const std::wstring& projectId,
                                               const std::vector<IProjectComponent>& components,
                                               SyncPlan& plan, ChangeList& goneFromStore, std::wstring& error)
{
    // The files checked as a run checks them, recording nothing.
    ornis::localdb::FileCheckResult files;
    if (!projectId.empty() && !ornis::localdb::CheckProjectFiles(
                                  projectId, ornis::localdb::FileCheckDepth::Quick, false, files, error))
        return false;
    const std::set<std::wstring> damaged = ornis::localdb::ComponentsWithLocalChanges(files.problems);
    return PreviewSync(projectId, components, std::vector<std::wstring>(damaged.begin(), damaged.end()), plan,
                       goneFromStore, error);
}

bool ProjectLocalComponentService::PreviewSync(const std::wstring& projectId,
                                               const std::vector<IProjectComponent>& components,
                                               const std::vector<std::wstring>& damagedLocalChanges,
                                               SyncPlan& plan, ChangeList& goneFromStore, std::wstring& error)
{
    plan = SyncPlan();
    goneFromStore.clear();
    if (projectId.empty())
    {
        error = L"no project";
        return false;
    }
    SyncInput input;
    if (!ComponentHttpUtils::PeekProjectChangedIdList(projectId, input.cloudAdded, input.cloudModified,
                                                      input.cloudDeleted, goneFromStore, error))
        return false;
    input.localChanges = ComponentSqlUtils::GetLocalChangedIdList(projectId);
    SyncPlanner::LeaveOutChangesOfDamagedFiles(
        input.localChanges, std::set<std::wstring>(damagedLocalChanges.begin(), damagedLocalChanges.end()));
    input.selection = components;
    if (SyncPlanner::NeedsUnreleasedCheck(input))
        input.unreleased = ProjectCloudComponentService::Get()->GetUnReleasedComponents(projectId);
    plan = SyncPlanner::Plan(input);
    return true;
}

bool ProjectLocalComponentService::SyncComponents(const std::wstring& projectId,
                                                  const std::vector<IProjectComponent>& components,
                                                  std::wstring& message)
{
    SyncReport report;
    return SyncComponents(projectId, components, message, report);
}

bool ProjectLocalComponentService::SyncComponents(const std::wstring& projectId,
                                                  const std::vector<IProjectComponent>& components,
                                                  std::wstring& message, SyncReport& report)
{
    const ornis::ProductRootLock writer(L"SyncComponents");
    if (!writer.IsHeld())
    {
        SYNC_WARN(writer.GetError());
        message = writer.GetError();
        report.refused = writer.GetError();
        return false;
    }
    message.clear();
    report = SyncReport();
    if (projectId.empty())
    {
        SYNC_WARN(L"非法参数");
        return false;
    }

    // A pull an interrupted run left is settled before the files are checked: a rolled-back one puts files
    // back.
    ComponentHttpUtils::SettleInterruptedPull(projectId);
    // The files the store names, checked while the cloud is asked for its changes: damaged ones of clean rows
    // come again with the pull below (as refreshes in the change lists); those of rows with a local change
    // stay as they are and out of this run.
    ornis::localdb::PendingFileCheck fileCheck(projectId);
    std::wstring refusal;
    if (!ornis::CloudBinding::CheckCurrent(projectId, refusal))
    {
        SYNC_WARN(refusal);
        message = refusal;
        report.refused = refusal;
        LogSummary(projectId, report);
        return false;
    }

    SyncInput input;
    ChangeList goneFromStore;
    const auto readChangeLists = [&]()
    {
        if (ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(
                projectId, input.cloudAdded, input.cloudModified, input.cloudDeleted, goneFromStore))
            return true;
        SYNC_WARN(L"获取云端项目增删改数据失败");
        LogSummary(projectId, report);
        return false;
    };
    if (!readChangeLists())
        return false;
    std::vector<ornis::localdb::FileProblem> damaged;
    std::wstring checkError;
    int refetches = 0;
    if (!fileCheck.Finish(damaged, refetches, checkError))
        SYNC_WARN(L"the files of the local store could not be checked: " + checkError);
    // The refetches the check queued came after the change lists were read.
    if (refetches > 0 && !readChangeLists())
        return false;
    report.changeListsRead = true;
    if (!ornis::CloudBinding::RecordCurrent(projectId, refusal))
        SYNC_WARN(L"the cloud of the project could not be recorded: " + refusal);
    input.localChanges = ComponentSqlUtils::GetLocalChangedIdList(projectId);
    KeepDamagedLocalChanges(damaged, input, report, message);
    input.selection = components;
    if (SyncPlanner::NeedsUnreleasedCheck(input))
        input.unreleased = ProjectCloudComponentService::Get()->GetUnReleasedComponents(projectId);
    SyncPlan plan = SyncPlanner::Plan(input);
    report.path = plan.path;
    report.heldBack = plan.heldBack;
    if (!plan.heldBackNames.empty())
        message += Translate(kUnreleasedNotice) + plan.heldBackNames + L".\n";
    // Components gone from the cloud and the store: a family may still name one (a run interrupted after the
    // cloud confirmed a deletion, before the document followed).
    AddCloudRemovalsNamedByFamilies(projectId, goneFromStore);
    if (!goneFromStore.empty())
        report.familiesUpdated += UpdateSyncedDeletedFamiliesInDocument(goneFromStore);

    if (plan.path == SyncPath::NoChange)
    {
        int updated = 0;
        if (ornis::OrnisDocumentFamilyUpdateUtils::HasOldFamiliesInDocument())
        {
            updated = UpdateAllOldFamiliesInDocument();
            if (updated > 0)
                message += brel::StringUtil::FormatWString(L"成功更新此工作单元的已载入构件%d个!\n", updated);
        }
        if (message.empty())
            message = L"无构件需要同步。";
        report.familiesUpdated += updated;
        report.succeeded = updated > 0;
        LogSummary(projectId, report);
        return report.succeeded;
    }

    if (plan.path == SyncPath::PullOnly)
    {
        int updated = 0;
        const int downloaded = PrivateSyncComponentsByOneKey(projectId, false, updated, report);
        // A copy an earlier run could not compare may go now; one that comes back is sent by the next run.
        std::vector<std::wstring> noNames;
        SettleCopiesOfOwnSends(projectId, report.downloaded, plan, report, noNames);
        // Families of components the pull removed stop naming them (the short form alone would leave them).
        if (!report.pullFailed && !plan.deletedOnCloudOnly.empty())
            report.familiesUpdated += UpdateSyncedDeletedFamiliesInDocument(plan.deletedOnCloudOnly);
        // A failed pull is no success, unlike one that had nothing to bring.
        if (report.pullFailed)
            message += Translate(kPullFailedNotice) + L"\n";
        else if (downloaded > 0)
            message += brel::StringUtil::FormatWString(L"成功下载构件%d个!\n", downloaded);
        if (updated > 0)
            message += brel::StringUtil::FormatWString(L"成功更新此工作单元的已载入构件%d个!\n", updated);
        report.succeeded = !report.pullFailed;
        LogSummary(projectId, report);
        return report.succeeded;
    }

    // Conflicts: the cloud's version wins, the local change is kept as a conflict copy first.
    std::vector<std::wstring> keptNames;
    std::vector<std::wstring> leftNames;
    KeepConflictCopies(projectId, plan, report, keptNames, leftNames);
    if (!plan.conflicts.empty())
    {
        std::vector<std::wstring> ids;
        for (const auto& entry : plan.conflicts)
            ids.push_back(entry.first);
        ComponentSqlUtils::RemoveDirtyFlagRecords(projectId, ids);
    }

    // Pull.
    ChangeList downloaded;
    bool pulled = false;
    if (plan.pull == SyncPull::WholeProject)
    {
        report.pullRan = true;
        bool cancelled = false;
        ChangeList written;
        ComponentPullReport pullReport;
        if (ComponentHttpUtils::SyncComponentsToDb(nullptr, projectId, cancelled, written, true, true,
                                                   pullReport) > 0)
        {
            downloaded = written;
            pulled = true;
            report.removed = pullReport.deleted;
        }
        report.pullError = pullReport.error;
        TakeRefusals(pullReport, report);
    }
    else if (plan.pull == SyncPull::Specified)
    {
        report.pullRan = true;
        ComponentPullReport pullReport;
        if (ComponentHttpUtils::SyncSpecifiedComponentsToDb(projectId, plan.pullInfos, plan.pullDownloads,
                                                            true, pullReport))
        {
            downloaded = plan.pullAll;
            for (const auto& entry : pullReport.refused)
                downloaded.erase(entry.first);
            pulled = true;
        }
        TakeRefusals(pullReport, report);
    }
    report.pullFailed = report.pullRan && !pulled;
    report.downloaded = downloaded;
    SettleCopiesOfOwnSends(projectId, downloaded, plan, report, keptNames);
    if (!downloaded.empty())
        message +=
            brel::StringUtil::FormatWString(L"成功下载%d个构件!\n", static_cast<int>(downloaded.size()));
    ChangeList adjusted;
    if (plan.checkDirtyComponents)
        ComponentSqlUtils::CheckAndRenameDirtyComponents(projectId, plan.localModified, plan.localAdded,
                                                         adjusted);
    if (pulled)
        MoveTemporaryFiles(projectId);

    // Push: deletions, modifications, additions.
    ChangeList confirmedDeletions;
    std::vector<std::tuple<std::wstring, std::wstring, std::wstring>> idNameChanges;
    if (plan.push)
    {
        report.toSendDeletions = plan.localDeleted;
        report.toSendModifications = plan.localModified;
        report.toSendAdditions = plan.localAdded;
        ChangeList failedDeletions;
        const std::wstring deletions =
            SendDeletedComponents(projectId, plan.localDeleted, confirmedDeletions, failedDeletions);
        const std::wstring modifications = SendModifiedComponents(projectId, plan.localModified);
        const std::set<std::wstring> copiesBefore =
            plan.localAdded.empty() ? std::set<std::wstring>() : ConflictCopyIds();
        const std::wstring additions = SendAddedKUBComponents(projectId, plan.localAdded, idNameChanges);
        ReportCopiesOfSupersededAdditions(copiesBefore, idNameChanges, report, keptNames);
        for (const auto* text : {&deletions, &modifications, &additions})
            if (!text->empty())
                message += *text + L"\n";
    }
    report.sentDeletions = confirmedDeletions;
    report.sentModifications = AcceptedModifications(projectId, plan.localModified);
    report.sentAdditions = idNameChanges;

    // Family updates.
    const std::vector<FamilyUpdate> updates =
        SyncPlanner::FamilyUpdates(adjusted, downloaded, plan.conflicts);
    if (!updates.empty())
        report.familiesUpdated += UpdateFamiliesInDocument(updates);
    if (!idNameChanges.empty())
        report.familiesUpdated += ReplaceFamilyIdNameInDocument(idNameChanges);
    const ChangeList gone = SyncPlanner::SucceededDeletions(confirmedDeletions, plan.deletedOnBothSides);
    if (!gone.empty())
        report.familiesUpdated += UpdateSuccDeletedFamiliesInDocument(gone);
    if (!plan.deletedOnCloudOnly.empty())
        report.familiesUpdated += UpdateSyncedDeletedFamiliesInDocument(plan.deletedOnCloudOnly);
    // Families an interrupted run left older than the store (its store writes survived, its document did
    // not) follow the store now.
    if (ornis::OrnisDocumentFamilyUpdateUtils::HasOldFamiliesInDocument())
        report.familiesUpdated += UpdateAllOldFamiliesInDocument();

    // Local deletions given up for the cloud's newer version: their families are the components' again.
    for (const auto& edit : plan.overridden)
        if (edit.mark == OrnisComponentDeleted && !edit.deletedOnCloud)
            ornis::OrnisDocumentFamilyUpdateUtils::UnmarkDeletedFamilyNameInDocument(edit.id);

    if (!keptNames.empty())
        message += Translate(kConflictCopiesNotice) + JoinNames(keptNames) + L".\n";
    if (!leftNames.empty())
        message += Translate(kConflictKeptNotice) + JoinNames(leftNames) + L".\n";
    // A pull that failed is no success, whatever was sent: the cloud's changes are still to come.
    if (report.pullFailed)
        message += Translate(kPullFailedNotice) + L"\n";
    report.succeeded = !report.pullFailed;
    LogSummary(projectId, report);
    return report.succeeded;
}

int ProjectLocalComponentService::SyncComponentsByOneKey(const std::wstring& projectId, bool skipFamilyUpdate,
                                                         int& updatedFamilies)
{
    SyncReport report;
    return SyncComponentsByOneKey(projectId, skipFamilyUpdate, updatedFamilies, report);
}

int ProjectLocalComponentService::SyncComponentsByOneKey(const std::wstring& projectId, bool skipFamilyUpdate,
                                                         int& updatedFamilies, SyncReport& report)
{
    const ornis::ProductRootLock writer(L"SyncComponentsByOneKey");
    if (!writer.IsHeld())
    {
        SYNC_WARN(writer.GetError());
        report = SyncReport();
        report.refused = writer.GetError();
        updatedFamilies = 0;
        return 0;
    }
    std::wstring refusal;
    if (!ornis::CloudBinding::CheckCurrent(projectId, refusal))
    {
        SYNC_WARN(refusal);
        report = SyncReport();
        report.refused = refusal;
        updatedFamilies = 0;
        LogSummary(projectId, report);
        return 0;
    }
    report = SyncReport();
    report.changeListsRead = true;
    report.path = SyncPath::PullOnly;
    const int downloaded =
        PrivateSyncComponentsByOneKey(projectId, skipFamilyUpdate, updatedFamilies, report);
    report.succeeded = !report.pullFailed;
    LogSummary(projectId, report);
    return downloaded;
}

int ProjectLocalComponentService::PrivateSyncComponentsByOneKey(const std::wstring& projectId,
                                                                bool skipFamilyUpdate, int& updatedFamilies,
                                                                SyncReport& report)
{
    updatedFamilies = 0;
    bool cancelled = false;
    ChangeList written;
    report.pullRan = true;
    ComponentPullReport pullReport;
    const bool pulled = ComponentHttpUtils::SyncComponentsToDb(nullptr, projectId, cancelled, written, true,
                                                               false, pullReport) > 0;
    TakeRefusals(pullReport, report);
    if (pulled)
    {
        report.downloaded = written;
        report.removed = pullReport.deleted;
        if (!pullReport.damaged.empty())
            report.damagedKept = pullReport.damaged;
    }
    else
    {
        // The count stays what the pull wrote (nothing); the failure goes to the report and the warnings.
        report.pullFailed = true;
        report.pullError = pullReport.error;
        SYNC_WARN(L"从云端下载构件失败");
    }
    if (!skipFamilyUpdate)
        updatedFamilies = UpdateAllOldFamiliesInDocument();
    report.familiesUpdated = updatedFamilies;
    return static_cast<int>(written.size());
}
} // namespace ornisdax
