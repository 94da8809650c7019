// Sending local changes of ProjectLocalComponentService: deletions, modifications and new component packages.
#include "ComponentSvcs/ProjectLocalComponentService.h"

#include "ComponentSvcs/ProjectCloudComponentService.h"
#include "ComponentSvcs/framework/BlockingAnswers.h"
#include "ComponentSvcs/framework/JsonBodyWriter.h"
#include "ComponentSvcs/sync/SyncNotices.h"
#include "ComponentSvcs/sync/SyncPlan.h"
#include "platform/category/IOrnisCategoryInfo.h"
#include "platform/datamgmt/CloudBinding.h"
#include "platform/datamgmt/ComponentConflictCopies.h"
#include "platform/datamgmt/ComponentHttpUtils.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/CrashPoint.h"
#include "platform/datamgmt/IOrnisProjectSettingComponent.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "platform/datamgmt/StoreFileCheck.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/modelling/LogManager.h"
#include "platform/modelling/StringUtil.h"
#include "platform/servicekit/KubZipUtils.h"
#include "platform/servicekit/UploadTask.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "platform/settings/ProductRootLock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <new>
#include <set>

namespace ornisdax
{
namespace
{
const char* const kSourceFile = "ComponentSvcs/ProjectLocalComponentService";
// Modifications read from the store in one snapshot before they are sent.
constexpr std::size_t kModificationsReadTogether = 64;

#define SEND_WARN(message) BREL_DEBUG_WARN(kSourceFile, message)

// "Id: <id>,Version:<version>;" for every entry, in id order.
std::wstring FailureDetail(const std::map<std::wstring, int>& failed)
{
    std::wstring detail;
    for (const auto& entry : failed)
        detail += brel::StringUtil::FormatWString(L"Id: %s,Version:%s;", entry.first, entry.second);
    return detail;
}

// A legend id text read as a decimal 64-bit integer from its beginning, blanks around it ignored; 0 when it
// does not begin with a number. The same reading as the modification's "placeholderIds".
int64_t LegendId(const std::wstring& text)
{
    const std::wstring trimmed = brel::StringUtil::TrimSpace(text);
    try
    {
        return static_cast<int64_t>(std::stoll(trimmed, nullptr, 10));
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

std::wstring JoinNames(const std::vector<std::wstring>& names)
{
    std::wstring joined;
    for (const auto& name : names)
    {
        if (!joined.empty())
            joined += L"，";
        joined += name;
    }
    return joined;
}

// The batch item of one uploaded component: the cloud's upload answer with the local id, the legend ids and
// the family types added.
QJsonObject BatchItem(QJsonObject answer, const std::wstring& localId,
                      const ornis::IOrnisProjectSettingComponent& component,
                      const ornis::IOrnisCategoryInfo* category)
{
    answer.insert(QStringLiteral("assignId"), QString::fromStdWString(localId));
    std::vector<int64_t> legendIds;
    for (const std::wstring& id :
         {component.GetLegendId1(), component.GetLegendId2(), component.GetLegendId3()})
    {
        if (!id.empty())
            legendIds.push_back(LegendId(id));
    }
    answer.insert(QStringLiteral("placeholderIds"), JsonInt64Array(legendIds));
    QJsonArray familyTypes;
    for (const auto* type : component.GetComponentTypes())
    {
        if (!type)
            continue;
        familyTypes.append(
            QJsonObject{{QStringLiteral("name"), QString::fromStdWString(type->GetName())},
                        {QStringLiteral("uuid"), QString::fromStdWString(type->GetTypeId())},
                        {QStringLiteral("parameterValues"),
                         ProjectCloudComponentService::Get()->GetParamValuesOfOneType(type, category)}});
    }
    answer.insert(QStringLiteral("familyTypes"), familyTypes);
    return answer;
}

// The version of the authoring application cut to its first two parts ("2.1.3.45" gives "2.1").
std::wstring TwoPartVersion(const std::wstring& version)
{
    if (version.empty())
        return version;
    const QStringList parts = QString::fromStdWString(version).split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return version;
    return QStringLiteral("%1.%2").arg(parts[0], parts[1]).toStdWString();
}
} // namespace

std::wstring ProjectLocalComponentService::SendDeletedComponents(const std::wstring& projectId,
                                                                 const std::map<std::wstring, int>& deleted,
                                                                 std::map<std::wstring, int>& succeeded,
                                                                 std::map<std::wstring, int>& failed)
{
    std::wstring report;
    if (deleted.empty())
        return report;
    if (projectId.empty())
    {
        SEND_WARN(L"非法参数");
        return report;
    }
    int successCount = 0;
    auto* cloud = ProjectCloudComponentService::Get();
    bool checking = true; // until a check goes unanswered: a cloud that is away is not asked twice as often
    for (const auto& entry : deleted)
    {
        bool accepted = cloud->SendDeleteComponent(projectId, entry.first, entry.second);
        ornis::CrashPoint::Step("cloud: delete");
        // A deletion the cloud ran whose answer was lost is refused when repeated: what the cloud holds
        // tells.
        bool deleted = false;
        if (!accepted && checking)
        {
            checking = cloud->CheckDeletedInCloud(projectId, entry.first, entry.second, deleted);
            accepted = deleted;
        }
        if (accepted)
        {
            ++successCount;
            succeeded.insert(entry);
        }
        else
        {
            failed.insert(entry);
        }
    }
    if (successCount > 0)
        ComponentSqlUtils::RemoveDirtyFlagAfterSendModifiedOrDeletedComponents(projectId, succeeded, true);
    if (failed.empty())
    {
        if (successCount > 0)
            report = brel::StringUtil::FormatWString(L"上传删除成功%s个.", successCount);
    }
    else
    {
        report = brel::StringUtil::FormatWString(L"上传删除成功%s个; 上传删除失败%s个， %s", successCount,
                                                 static_cast<int>(failed.size()), FailureDetail(failed));
        SEND_WARN(report);
    }
    brel::LogManager::CreateOrGetForWrite(std::wstring(), std::wstring(), false)
        ->DumpLine(report, false, false);
    return report;
}

namespace
{
// What each modification is, recorded before it goes: should its answer never come, the next synchronisation
// still knows the cloud's version made of it as this client's own.
void RecordWhatIsSent(const std::wstring& projectId, const std::vector<ModificationToSend>& rows)
{
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    std::vector<UnconfirmedModification> sending;
    sending.reserve(rows.size());
    for (const auto& row : rows)
    {
        UnconfirmedModification entry{row.id, row.version, std::string()};
        std::wstring error;
        if (row.component && ornis::ComponentConflictCopies::ContentFingerprint(folder3D, *row.component,
                                                                                entry.fingerprint, error))
            sending.push_back(std::move(entry));
        else
            SEND_WARN(L"no fingerprint of the modification of " + row.id + L": " + error);
    }
    if (!ComponentSqlUtils::RecordUnconfirmedModifications(projectId, sending))
        SEND_WARN(L"the modifications to send could not be recorded");
}
} // namespace

std::wstring ProjectLocalComponentService::SendModifiedComponents(const std::wstring& projectId,
                                                                  const std::map<std::wstring, int>& modified)
{
    std::wstring report;
    if (modified.empty())
        return report;
    if (projectId.empty())
    {
        SEND_WARN(L"非法参数");
        return report;
    }
    int successCount = 0;
    std::vector<AcceptedModification> accepted;
    std::map<std::wstring, int> failed;
    std::vector<std::pair<std::wstring, int>> chunk;
    for (auto next = modified.begin(); next != modified.end();)
    {
        // A few rows at a time are read in one snapshot, none while the cloud answers. The counter is read
        // with the record: an edit saved after this point moves the counter and keeps its mark.
        chunk.clear();
        while (next != modified.end() && chunk.size() < kModificationsReadTogether)
            chunk.emplace_back(*next++);
        std::vector<ModificationToSend> rows;
        // Not in the store under that version: not sent, counted neither way, its mark kept.
        if (!ComponentSqlUtils::ReadModificationsToSend(projectId, chunk, rows))
            continue;
        RecordWhatIsSent(projectId, rows);
        for (const auto& row : rows)
        {
            int version = 0;
            const bool sent = ProjectCloudComponentService::Get()->SendModifyComponent(
                projectId, row.component.get(), row.category.get(), version, false);
            ornis::CrashPoint::Step("cloud: modify");
            // The cloud makes a new version of an accepted edit; an answer without one is no acceptance.
            if (sent && version > row.version)
            {
                ++successCount;
                accepted.push_back(AcceptedModification{row.id, row.version, version, row.localRev});
            }
            else
            {
                failed.emplace(row.id, row.version);
            }
        }
    }
    if (successCount > 0)
    {
        // The rows hold the versions the cloud made; their content becomes the cloud's state of those
        // versions now, or, should this fetch fail, in the next synchronisation (a refresh stays pending).
        std::map<std::wstring, int> cleaned;
        if (ComponentSqlUtils::RecordAcceptedModifications(projectId, accepted, cleaned) &&
            !cleaned.empty() &&
            !ComponentHttpUtils::SyncSpecifiedComponentsToDb(projectId, {}, cleaned, true))
            SEND_WARN(L"发送后获取云端版本失败，下次同步时获取");
    }
    if (failed.empty())
    {
        if (successCount > 0)
            report = brel::StringUtil::FormatWString(L"上传修改成功%d个构件", successCount);
    }
    else
    {
        report = brel::StringUtil::FormatWString(L"上传修改成功%s个; 修改失败%s个, %s", successCount,
                                                 static_cast<int>(failed.size()), FailureDetail(failed));
        SEND_WARN(report);
    }
    return report;
}

std::wstring ProjectLocalComponentService::SendAddedKUBComponents(
    const std::wstring& projectId, const std::map<std::wstring, int>& added,
    std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>& idNameChanges)
{
    idNameChanges.clear();
    std::wstring report;
    if (added.empty())
        return report;
    if (projectId.empty())
    {
        SEND_WARN(L"非法参数");
        return report;
    }
    std::vector<KubFileInfo> records = ComponentSqlUtils::SeachKUBComponentInfo(projectId, added);
    if (records.empty())
        return report;

    std::vector<std::shared_ptr<UploadTask>> tasks;
    for (auto& record : records)
    {
        if (record.packagePath.empty())
            continue;
        std::wstring unused;
        KubZipUtils::GetProjectAppInfo(record.packagePath, record.appName, record.appVersion, unused);
        record.appVersion = TwoPartVersion(record.appVersion);
        std::shared_ptr<UploadTask> spUploadTask(
            new (std::nothrow) UploadTask(projectId, record.uploadText, record.packagePath, nullptr));
        if (!spUploadTask)
        {
            SEND_WARN(L"spUploadTask 为空");
            continue;
        }
        spUploadTask->SetKubProjectAppName(record.appName);
        spUploadTask->SetKubProjectAppVersion(record.appVersion);
        spUploadTask->SetOldId(record.localId);
        tasks.push_back(spUploadTask);
    }
    if (tasks.empty())
        return report;
    UploadTaskManager::Get()->AddTasks(tasks);

    const std::wstring dbPath = OrnisFilePathSettings::GetCurrentProductDBFilePath();
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    std::map<std::wstring, std::wstring> pending; // local id -> local name, of every component sent
    std::vector<UnconfirmedModification> sending; // what each registration is, should its answer be lost
    QJsonArray suites;
    for (const auto& task : tasks)
    {
        if (!task)
        {
            SEND_WARN(L"task为空");
            continue;
        }
        brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> component;
        brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
        if (!OrnisComponentSqlUtil::GetLocalProjectDetailComponent(dbPath, task->GetOldId(), 1, component,
                                                                   category) ||
            !component)
            continue;
        // Every component whose upload went out is named in the report, the failed uploads among the
        // failures: it is pending until the batch answer names it.
        pending.emplace(task->GetOldId(), component->GetName());
        // The cloud registers an addition once, from the first of its sends to arrive: an earlier send's
        // entry stays.
        UnconfirmedModification entry;
        bool sentBefore = false;
        if (!ComponentSqlUtils::ReadUnconfirmedModification(projectId, task->GetOldId(), entry, sentBefore) ||
            !sentBefore || entry.baseVersion != 0)
        {
            entry = UnconfirmedModification{task->GetOldId(), 0, std::string()};
            std::wstring error;
            if (ornis::ComponentConflictCopies::ContentFingerprint(folder3D, *component, entry.fingerprint,
                                                                   error))
                sending.push_back(std::move(entry));
            else
                SEND_WARN(L"no fingerprint of the addition " + task->GetOldId() + L": " + error);
        }
        const QJsonDocument answer =
            QJsonDocument::fromJson(QByteArray::fromStdString(task->GetBodyDataString()));
        if (answer.isEmpty() || !answer.isObject())
            continue;
        suites.append(BatchItem(answer.object(), task->GetOldId(), *component, category.get()));
    }

    if (!ComponentSqlUtils::RecordUnconfirmedModifications(projectId, sending))
        SEND_WARN(L"the additions to register could not be recorded");
    QJsonObject body{{QStringLiteral("suites"), suites}};
    std::string answerText;
    const bool exchanged =
        ProjectCloudComponentService::Get()->ComponentBatchUploadByHttp(projectId, body, answerText);
    ornis::CrashPoint::Step("cloud: batch registration");
    std::vector<std::wstring> succeededNames;
    if (exchanged && !answerText.empty())
    {
        // An answer that is no JSON leaves every sent component pending: it is reported as failed below
        // rather than passing for a batch with nothing to report.
        std::set<std::wstring> sent;
        for (const auto& entry : pending)
            sent.insert(entry.first);
        for (const auto& item : ReadBatchAnswer(answerText, sent))
        {
            idNameChanges.emplace_back(item.localId, item.id, item.name);
            succeededNames.push_back(item.name);
            pending.erase(item.localId);
        }
    }
    std::vector<std::wstring> failedNames;
    for (const auto& entry : pending)
        failedNames.push_back(entry.second);

    if (!idNameChanges.empty())
    {
        // The registered rows take the cloud's records of their version now, or, should this fetch fail, in
        // the next synchronisation (a refresh stays pending).
        if (ComponentSqlUtils::UpdateIdNameAfterSendAddedKUBComponents(projectId, idNameChanges))
        {
            std::map<std::wstring, int> registered;
            for (const auto& change : idNameChanges)
            {
                int version = 0;
                if (ComponentSqlUtils::GetLocalComponentVersion(
                        OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), std::get<1>(change),
                        version) &&
                    version > 0)
                    registered[std::get<1>(change)] = version;
            }
            if (!registered.empty() &&
                !ComponentHttpUtils::SyncSpecifiedComponentsToDb(projectId, {}, registered, true))
                SEND_WARN(L"发送后获取云端版本失败，下次同步时获取");
        }
        // A restored conflict copy follows its addition to the id the cloud gave it.
        for (const auto& change : idNameChanges)
        {
            std::wstring error;
            if (!ornis::ComponentConflictCopies::FollowRegisteredAddition(std::get<0>(change),
                                                                          std::get<1>(change), error))
                SEND_WARN(L"冲突副本无法记录新构件id: " + error);
        }
    }

    if (!succeededNames.empty())
        report = brel::StringUtil::FormatWString(L"已成功上传%d个新构件：",
                                                 static_cast<int>(idNameChanges.size())) +
                 JoinNames(succeededNames);
    if (!failedNames.empty())
        report +=
            brel::StringUtil::FormatWString(L" 上传失败%d个新构件：", static_cast<int>(pending.size())) +
            JoinNames(failedNames);
    return report;
}

LocalPushResult ProjectLocalComponentService::PushLocalChanges(const std::wstring& projectId)
{
    const ornis::ProductRootLock writer(L"PushLocalChanges");
    if (!writer.IsHeld())
    {
        SEND_WARN(writer.GetError());
        LocalPushResult failed;
        failed.failure = writer.GetError();
        return failed;
    }
    LocalPushResult result;
    if (projectId.empty())
    {
        SEND_WARN(L"非法参数");
        return result;
    }
    if (!ornis::CloudBinding::CheckCurrent(projectId, result.failure))
    {
        SEND_WARN(result.failure);
        return result;
    }
    // The files checked as a synchronisation checks them: a change whose package or thumbnail is missing or
    // not the file recorded is not sent (the cloud would get a broken component); it keeps its mark.
    std::vector<ornis::localdb::FileProblem> damaged;
    std::wstring checkError;
    if (!ornis::localdb::CheckBeforeSync(projectId, damaged, checkError))
        SEND_WARN(L"the files of the local store could not be checked: " + checkError);
    const auto all = ComponentSqlUtils::GetLocalChangedIdList(projectId);
    auto changes = all;
    SyncPlanner::LeaveOutChangesOfDamagedFiles(changes, ornis::localdb::ComponentsWithLocalChanges(damaged));
    // The additions and the modifications of `marks`.
    const auto split = [](std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>> marks)
    {
        std::map<std::wstring, int> added = marks[OrnisComponentAddedNew];
        added.insert(marks[OrnisComponentAddedCopied].begin(), marks[OrnisComponentAddedCopied].end());
        return std::make_pair(added, marks[OrnisComponentModified]);
    };
    const auto [allAdded, allModified] = split(all);
    const auto [added, modified] = split(changes);
    const std::map<std::wstring, int> deleted = changes[OrnisComponentDeleted];
    result.toSend = static_cast<int>(allAdded.size() + allModified.size() + deleted.size());
    // The names of the changes left out of `sent` for a damaged file.
    const auto leftOut =
        [&damaged](const std::map<std::wstring, int>& before, const std::map<std::wstring, int>& sent)
    {
        std::vector<ornis::localdb::FileProblem> left;
        for (const auto& problem : damaged)
            if (before.count(problem.componentId) && !sent.count(problem.componentId))
                left.push_back(problem);
        return ornis::localdb::ProblemComponentNames(left);
    };
    const std::vector<std::wstring> damagedModified = leftOut(allModified, modified);
    const std::vector<std::wstring> damagedAdded = leftOut(allAdded, added);

    std::map<std::wstring, int> failedDeletions;
    result.deletionReport =
        SendDeletedComponents(projectId, deleted, result.confirmedDeletions, failedDeletions);
    result.modificationReport = SendModifiedComponents(projectId, modified);
    result.additionReport = SendAddedKUBComponents(projectId, added, result.idNameChanges);
    for (const auto& [names, text] : {std::make_pair(&damagedModified, &result.modificationReport),
                                      std::make_pair(&damagedAdded, &result.additionReport)})
    {
        if (names->empty())
            continue;
        *text += (text->empty() ? L"" : L"\n") + syncnotices::DamagedFiles(*names);
    }

    // What still carries its mark was not taken by the cloud (refused, failed, or not sendable).
    auto left = ComponentSqlUtils::GetLocalChangedIdList(projectId);
    for (const auto* pSent : {&deleted, &allModified, &allAdded})
    {
        for (const auto& entry : *pSent)
        {
            for (const auto& marks : left)
            {
                if (marks.second.count(entry.first))
                {
                    ++result.notAccepted;
                    break;
                }
            }
        }
    }
    // The cloud took changes of this store: it is the store's cloud from now on.
    std::wstring error;
    if (result.notAccepted < result.toSend && !ornis::CloudBinding::RecordCurrent(projectId, error))
        SEND_WARN(L"the cloud of the project could not be recorded: " + error);
    return result;
}
} // namespace ornisdax
