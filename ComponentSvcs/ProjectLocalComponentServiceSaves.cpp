// Local saves of ProjectLocalComponentService: edits, components taken from the public library, replaced
// and deleted components, and the name check, made in the local store first and sent by the
// synchronisation later.
#include "ComponentSvcs/ProjectLocalComponentService.h"

#include "ComponentSvcs/LocalSaveRecord.h"

#include "platform/basealgo/OrnisDocumentFamilyUpdateUtils.h"
#include "platform/category/IOrnisCategoryInfo.h"
#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/datamgmt/CloudBinding.h"
#include "platform/datamgmt/CloudComponentRecord.h"
#include "platform/datamgmt/ComponentConflictCopies.h"
#include "platform/datamgmt/ComponentHttpUtils.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "platform/datamgmt/OrnisSyncRecords.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/modelling/FileInfo.h"
#include "platform/modelling/FileUtility.h"
#include "platform/modelling/StringUtil.h"
#include "platform/package/ProjectComponent.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "platform/settings/ProductRootLock.h"

#include <QString>

namespace ornisdax
{
namespace
{
const char* const kSourceFile = "ComponentSvcs/ProjectLocalComponentService";

#define SAVES_WARN(message) BREL_DEBUG_WARN(kSourceFile, message)

std::map<std::wstring, int>
ChangedIds(const std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>>& lists,
           OrnisComponentDirtyFlag flag)
{
    const auto found = lists.find(flag);
    return found == lists.end() ? std::map<std::wstring, int>() : found->second;
}
} // namespace

bool ProjectLocalComponentService::SaveModifiedComponent(const std::wstring& projectId,
                                                         const IEditingProjectComponent& component,
                                                         int& version, std::wstring& message) const
{
    const ornis::ProductRootLock writer(L"SaveModifiedComponent");
    if (!writer.IsHeld())
    {
        SAVES_WARN(writer.GetError());
        message = writer.GetError();
        return false;
    }
    message.clear();
    version = component.version;

    OrnisComponent record;
    FillLocalSaveRecord(component, record);

    ornis::IOrnisCategoryInfoUtils* pUtil = ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils();
    if (!pUtil)
    {
        SAVES_WARN(L"pUtil为空");
        return false;
    }
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> retCategory;
    if (!pUtil->GetCategoryInfo(component.categoryCode, retCategory) || !retCategory)
    {
        SAVES_WARN(L"retCategory无法获取");
        return false;
    }
    FillLocalSaveFamilyTypes(component, *retCategory, record);

    const std::wstring tableName = retCategory->GetTableName();
    if (tableName.empty())
    {
        SAVES_WARN(L"tableName为空");
        return false;
    }
    // What the cloud's other clients would refuse to take is not made here either, nor a name that names
    // nothing.
    message = CloudComponentRecord::NameRefusal(record.id, component.name);
    if (message.empty() && QString::fromStdWString(component.name).trimmed().isEmpty())
        message = L"component " + record.id + L" has a name of blanks only";
    if (!message.empty())
        return false;
    const std::wstring dbPath = OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId);
    // The files stay in the category's folder: a name that cannot name a file gives them the id, as a pulled
    // component's files are named.
    const std::wstring base = brel::StringUtil::FormatWString(
        L"%s\\%s\\%s", OrnisFilePathSettings::GetCurrentProduct3DFolderPath(), tableName,
        CloudComponentRecord::FileBaseName(component.name, record.id));
    record.packagePath = base + L".kub";
    record.thumbnailPath = base + L"_3D.png";

    // A component the store does not hold has no name of its own to keep: any taken name would clash.
    int baseVersion = 0;
    if (!ComponentSqlUtils::ReadMergeBase(dbPath, record.id, baseVersion))
    {
        message = L"component " + record.id + L" is not in the local store";
        return false;
    }
    if (ComponentSqlUtils::SearchComponentNameIsExistFromDB(dbPath, retCategory.get(), record))
    {
        message = L"构件名称与其他构件重名！";
        return false;
    }
    // An edit of an older version than the store agreed with would overwrite the cloud's newer one unseen.
    message = ComponentSqlUtils::StaleEditReason(record.id, record.version, baseVersion);
    if (!message.empty())
        return false;
    const bool saved = ComponentSqlUtils::SaveModifiedComponent(dbPath, retCategory.get(), record);
    version = record.version;
    return saved;
}

bool ProjectLocalComponentService::SaveAddedComponentFromPublicToProjectDb(
    const std::wstring& projectId, const std::vector<std::shared_ptr<dax::ProjectComponent>>& components)
{
    const ornis::ProductRootLock writer(L"SaveAddedComponentFromPublicToProjectDb");
    if (!writer.IsHeld())
    {
        SAVES_WARN(writer.GetError());
        return false;
    }
    if (projectId.empty() || components.empty())
    {
        SAVES_WARN(L"非法参数");
        return false;
    }
    std::wstring refusal;
    if (!ornis::CloudBinding::CheckCurrent(projectId, refusal))
    {
        SAVES_WARN(refusal);
        return false;
    }
    std::map<std::wstring, ComponentInfos> infos;
    std::map<std::wstring, int> downloads;
    for (const auto& compItem : components)
    {
        if (!compItem)
        {
            SAVES_WARN(L"compItem为空");
            continue;
        }
        // A first version taken from the public library is copied from there; anything else is downloaded.
        if (compItem->Version() == 1 && !compItem->PublicComponentId().empty())
        {
            ComponentInfos info;
            info.publicComponentId = compItem->PublicComponentId();
            info.name = compItem->Name();
            info.categoryCode = compItem->CategoryCode();
            infos.emplace(compItem->Id(), info);
        }
        else
        {
            downloads.emplace(compItem->Id(), compItem->Version());
        }
    }
    // A pull that did not reach the store is a failure, not a success with nothing to do.
    if (!ComponentHttpUtils::SyncSpecifiedComponentsToDb(projectId, infos, downloads, true))
        return false;

    const auto lists = ComponentSqlUtils::GetLocalChangedIdList(projectId);
    const std::map<std::wstring, int> localModified = ChangedIds(lists, OrnisComponentModified);
    std::map<std::wstring, int> localAdded = ChangedIds(lists, OrnisComponentAddedNew);
    const std::map<std::wstring, int> copied = ChangedIds(lists, OrnisComponentAddedCopied);
    localAdded.insert(copied.begin(), copied.end());
    std::map<std::wstring, int> adjusted;
    if (!localModified.empty() || !localAdded.empty())
        ComponentSqlUtils::CheckAndRenameDirtyComponents(projectId, localModified, localAdded, adjusted);

    const std::wstring projectFolder =
        OrnisFilePathSettings::GetTemporaryProjectProduct3DFolderPath(projectId);
    const std::wstring tempFolder = projectFolder + L"_Temp";
    if (!projectFolder.empty() && brel::FileInfo(tempFolder).Exists())
    {
        if (brel::FileUtility::Copy(tempFolder, projectFolder))
            brel::FileUtility::RemoveAll(tempFolder);
    }

    std::vector<std::tuple<std::wstring, int, bool>> updates;
    for (const auto& [id, adjustedVersion] : adjusted)
        updates.emplace_back(id, adjustedVersion, true);
    if (!updates.empty())
        UpdateFamiliesInDocument(updates);
    return true;
}

bool ProjectLocalComponentService::SaveReplacedComponentFromPublic(const std::wstring& projectId,
                                                                   const std::wstring& componentId,
                                                                   int version)
{
    const ornis::ProductRootLock writer(L"SaveReplacedComponentFromPublic");
    if (!writer.IsHeld())
    {
        SAVES_WARN(writer.GetError());
        return false;
    }
    if (projectId.empty() || componentId.empty())
    {
        SAVES_WARN(L"非法参数");
        return false;
    }
    std::wstring refusal;
    if (!ornis::CloudBinding::CheckCurrent(projectId, refusal))
    {
        SAVES_WARN(refusal);
        return false;
    }
    ComponentSqlUtils::LocalChangeState before;
    if (!ComponentSqlUtils::ReadLocalChangeState(projectId, componentId, before))
        return false;
    // A component added locally has no cloud version to take.
    if (before.mark == OrnisComponentAddedNew || before.mark == OrnisComponentAddedCopied)
        return false;
    // The local edit is kept as a conflict copy before anything replaces it.
    const bool marked = before.mark != OrnisComponentClean;
    const std::wstring dbPath = OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId);
    if (marked)
    {
        int localVersion = 0;
        ornis::ConflictCopyInfo kept;
        std::wstring error;
        if (!ComponentSqlUtils::GetLocalComponentVersion(dbPath, componentId, localVersion) ||
            !ornis::ComponentConflictCopies::Keep(
                dbPath, OrnisFilePathSettings::GetCurrentProduct3DFolderPath(), projectId, componentId,
                localVersion, before.mark, version, false, kept, error))
        {
            SAVES_WARN(L"冲突副本保存失败: " + error);
            return false;
        }
    }
    // The pull leaves a row with a local change mark alone, so the mark goes first; when the pull then
    // fails, the mark and what the pull held back are put back and the local edit stays. (Cleared, the row
    // waits for a refresh from the cloud, so a run cut short in between still ends with the cloud's
    // version the user asked for.)
    if (marked)
        ComponentSqlUtils::RemoveDirtyFlagRecords(projectId, {componentId});
    // The cloud's state of that version is fetched even when the row already names it: a local edit keeps
    // its version.
    ComponentPullReport report;
    bool replaced =
        ComponentHttpUtils::ReplaceComponentsFromCloud(projectId, {{componentId, version}}, report);
    // Only the cloud's content in the store is a replacement.
    std::wstring why;
    replaced = replaced && ComponentSqlUtils::HoldsCloudState(projectId, componentId, version, why);
    if (!replaced)
    {
        if (!why.empty())
            SAVES_WARN(why);
        if (marked)
            ComponentSqlUtils::RestoreLocalChangeState(projectId, componentId, before);
        return false;
    }
    // A local deletion given up: the family is the component's again.
    if (before.mark == OrnisComponentDeleted)
        ornis::OrnisDocumentFamilyUpdateUtils::UnmarkDeletedFamilyNameInDocument(componentId);
    return true;
}

bool ProjectLocalComponentService::DeleteComponentFromLocal(const std::wstring& projectId,
                                                            const std::wstring& componentId, int version)
{
    const ornis::ProductRootLock writer(L"DeleteComponentFromLocal");
    if (!writer.IsHeld())
    {
        SAVES_WARN(writer.GetError());
        return false;
    }
    if (projectId.empty() || componentId.empty())
    {
        SAVES_WARN(L"非法参数");
        return false;
    }
    const std::wstring dbPath = OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId);
    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> component;
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
    if (!OrnisComponentSqlUtil::GetLocalProjectDetailComponent(dbPath, componentId, version, component,
                                                               category))
        return false;
    // A local addition never sent has nothing on the cloud to come back from: it is kept as a conflict copy
    // (restorable as an addition) before its row and files go.
    const int32_t mark = component ? component->GetDirtyFlag() : OrnisComponentClean;
    if (mark == OrnisComponentAddedNew || mark == OrnisComponentAddedCopied)
    {
        ornis::ConflictCopyInfo kept;
        std::wstring error;
        if (!ornis::ComponentConflictCopies::Keep(
                dbPath, OrnisFilePathSettings::GetCurrentProduct3DFolderPath(), projectId, componentId,
                version, OrnisComponentModified, 0, true, kept, error))
        {
            SAVES_WARN(L"冲突副本保存失败: " + error);
            return false;
        }
    }
    if (!ComponentSqlUtils::SoftDeleteComponentsFromDB(dbPath, category.get(), componentId))
    {
        SAVES_WARN(L"SoftDeleteComponentsFromDB 失败");
        return false;
    }
    return true;
}

bool ProjectLocalComponentService::SearchComponentNameIsExistFromLocal(const std::wstring& projectId,
                                                                       const IComponent& component)
{
    ornis::IOrnisCategoryInfoUtils* pUtil = ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils();
    if (!pUtil)
    {
        SAVES_WARN(L"pUtil为空");
        return false;
    }
    const std::wstring dbPath = OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId);
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
    if (!pUtil->GetCategoryInfo(component.categoryCode, category))
    {
        SAVES_WARN(L"GetCategoryInfo出错");
        return false;
    }
    OrnisComponent record;
    record.id = L"-1";
    record.name = component.name;
    return ComponentSqlUtils::SearchComponentNameIsExistFromDB(dbPath, category.get(), record);
}
} // namespace ornisdax
