// Document family updates of ProjectLocalComponentService: each call is one transaction group, so one
// undo step, with one transaction per family it changes.
#include "ComponentSvcs/ProjectLocalComponentService.h"

#include "platform/basealgo/OrnisDocumentFamilyUpdateUtils.h"
#include "platform/category/IOrnisCategoryInfo.h"
#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/modelling/TranslatorManager.h"
#include "platform/modelling/UiDocumentViewUtils.h"
#include "platform/modelling/UserTransaction.h"
#include "platform/settings/ProductRootLock.h"

#include <functional>

namespace ornisdax
{
namespace
{
const char* const kSourceFile = "ComponentSvcs/ProjectLocalComponentService";
const std::wstring kModule = L"OrnisComponentService";
const std::wstring kUpdateGroup = L"更新项目构件事务组";
const std::wstring kUpdateOne = L"更新一个构件";

// The function name is a parameter because the helpers below warn on behalf of the public method
// that called them, while __LINE__ is still the place where the macro is expanded.
#define FAMILY_WARN(function, message)                                                                       \
    brel::DebugMessageMgr::GetDebugMessageMgr()->ShowDebugWarn(kSourceFile, __LINE__, function, message,     \
                                                               L"ornis", L"2026-12-24")

// The transaction group of one call: opened at construction, committed merged into one by Commit. A
// group left open would block every later undo, so one whose commit failed is rolled back.
class UpdateGroup
{
public:
    // Start fills m_groupId, which together with the name identifies this group in later checks.
    // No destructor closes the group, so once it is constructed every path must reach Commit: the
    // loops that follow skip an entry with continue and never return early.
    UpdateGroup(brel::IDocument* document, const std::wstring& name) : m_pDocument(document), m_name(name)
    {
        m_opened = brel::UserTransactionGroupUtils::Start(document, name, m_groupId);
    }
    // False when the group was active and its merged commit failed.
    bool Commit()
    {
        // A group that never opened, or is no longer active, leaves nothing to merge, so this
        // counts as success and the caller keeps its count.
        if (!m_opened || !brel::UserTransactionGroupUtils::IsInActive(m_pDocument, m_groupId, m_name))
            return true;
        // Merging is what turns the separate family transactions into a single undo step. The call
        // takes the document's latest active group, not an id, which is why the group is checked
        // to be active first.
        if (brel::UserTransactionGroupUtils::CommitLatestActiveWithTransactionsMergedIntoOne(m_pDocument))
            return true;
        // A failed commit may already have closed the group. Without this second check the
        // rollback could hit another group that happens to be the latest active one.
        if (brel::UserTransactionGroupUtils::IsInActive(m_pDocument, m_groupId, m_name))
            brel::UserTransactionGroupUtils::RollbackLatestActive(m_pDocument);
        return false;
    }

private:
    brel::IDocument* m_pDocument;
    std::wstring m_name;
    int m_groupId = 0;
    bool m_opened = false;
};

// One entry's transaction: the library call runs in it; `commitAlways` commits it whatever the call
// returned, otherwise it is committed only after a successful call. Returns whether the call succeeded.
bool RunInTransaction(const std::string& function, brel::IDocument* document, const std::wstring& text,
                      bool commitAlways, const std::function<bool()>& call)
{
    brel::OwnerPtr<brel::IUserTransaction> opTransaction = brel::IUserTransaction::Create(
        document, brel::TranslatorManager::Get()->Translate(kModule, text), true);
    // Without a transaction the call is not run at all, so the document is not edited outside one,
    // and the entry is not counted.
    if (!opTransaction)
    {
        FAMILY_WARN(function, L"opTransaction 为空");
        return false;
    }
    const bool succeeded = call();
    // With commitAlways set, a call that returned false still has its changes committed, yet false
    // is returned and the caller does not count it. Without it, a failed call is never committed.
    if (succeeded || commitAlways)
    {
        const bool commitSucc = opTransaction->Commit();
        if (!commitSucc)
            FAMILY_WARN(function, L"commitSucc 为false");
    }
    return succeeded;
}

// The frame shared by the calls over deleted families: one group, one transaction per id.
int UpdateDeletedFamilies(const std::string& function, const std::map<std::wstring, int>& ids,
                          const std::wstring& groupName, const std::wstring& transactionText,
                          bool (*libraryCall)(const std::wstring&))
{
    // The callers already hold the product root lock; this helper does not take it. All checks
    // that can end the call come before the group is opened.
    brel::IDocument* pDoc = brel::UiDocumentViewUtils::GetCurrentDocument();
    if (!pDoc)
    {
        FAMILY_WARN(function, L"pDoc为空");
        return 0;
    }
    UpdateGroup group(pDoc, groupName);
    int count = 0;
    for (const auto& entry : ids)
    {
        // Only the id reaches the library call; the version stored with it plays no part. A failed
        // id does not stop the ones after it.
        if (RunInTransaction(function, pDoc, transactionText, false,
                             [&]() { return libraryCall(entry.first); }))
            ++count;
    }
    // The rollback takes back the work of every entry, so after three successful ids and a failed
    // group commit the result is 0, not 3.
    if (!group.Commit())
    {
        FAMILY_WARN(function, L"commitSucc 为false");
        return 0;
    }
    return count;
}
} // namespace

// Each tuple holds the component id, the target version and whether to update regardless of the
// version in the document. Entries are independent: one that cannot be handled is skipped and the
// rest go on.
int ProjectLocalComponentService::UpdateFamiliesInDocument(
    const std::vector<std::tuple<std::wstring, int, bool>>& updates)
{
    // The lock lasts until the method returns, so it covers the group's commit too.
    // SaveAddedComponentFromPublicToProjectDb calls this method while holding a lock of its own,
    // so taking it again within the same call chain has to succeed.
    const ornis::ProductRootLock writer(L"UpdateFamiliesInDocument");
    if (!writer.IsHeld())
    {
        FAMILY_WARN(brel::QualifiedFunctionName(__PRETTY_FUNCTION__), writer.GetError());
        return 0;
    }
    const std::string function = brel::QualifiedFunctionName(__PRETTY_FUNCTION__);
    brel::IDocument* pDoc = brel::UiDocumentViewUtils::GetCurrentDocument();
    if (!pDoc)
    {
        FAMILY_WARN(function, L"pDoc为空");
        return 0;
    }
    ornis::IOrnisCategoryInfoUtils* pUtil = ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils();
    if (!pUtil)
    {
        FAMILY_WARN(function, L"pUtil为空");
        return 0;
    }
    UpdateGroup group(pDoc, kUpdateGroup);
    // Entries of one category share its description, asked for once per call.
    std::map<std::wstring, brel::OwnerPtr<ornis::IOrnisCategoryInfo>> categories;
    int count = 0;
    for (const auto& [id, version, force] : updates)
    {
        int docVersion = 0;
        std::wstring tableName;
        // This supplies both the version now in the document and the table name that leads to the
        // category. When it returns false the entry is passed over without a warning.
        if (!ornis::OrnisDocumentFamilyUpdateUtils::GetFamilyVersionInDocument(id, version, docVersion,
                                                                               tableName))
            continue;
        // With target 3, a family at version 2 is updated and one at 3 or 4 is left alone. Force
        // lifts this check, as needed after a local rename, where the content changes although the
        // version may not be higher.
        if (!force && docVersion >= version)
            continue;
        if (tableName.empty())
        {
            FAMILY_WARN(function, L"tableName为空");
            continue;
        }
        // Only descriptions that were found are kept, so a failed lookup is tried, and warned
        // about, again for the next entry of that table.
        auto cached = categories.find(tableName);
        if (cached == categories.end())
        {
            brel::OwnerPtr<ornis::IOrnisCategoryInfo> categoryInfo;
            pUtil->GetCategoryInfoByTableName(tableName, categoryInfo);
            if (!categoryInfo)
            {
                FAMILY_WARN(function, L"categoryInfo为空");
                continue;
            }
            cached = categories.emplace(tableName, std::move(categoryInfo)).first;
        }
        // The map keeps ownership; this pointer is borrowed and stays valid while later entries
        // are added, since std::map does not move its elements.
        const ornis::IOrnisCategoryInfo* pCategory = cached->second.get();
        if (!pCategory)
        {
            FAMILY_WARN(function, L"pCategory 为空");
            continue;
        }
        // Named copies are made because a lambda cannot capture structured bindings before C++20.
        const std::wstring componentId = id;
        const int target = version;
        const bool forced = force;
        // Passing true keeps whatever an unsuccessful update did to this family, though only
        // successful ones are counted.
        if (RunInTransaction(function, pDoc, kUpdateOne, true,
                             [&]()
                             {
                                 return ornis::OrnisDocumentFamilyUpdateUtils::UpdateFamilyInDocument(
                                     componentId, docVersion, target, pCategory, forced);
                             }))
            ++count;
    }
    if (!group.Commit())
    {
        FAMILY_WARN(function, L"commitSucc 为false");
        return 0;
    }
    return count;
}

// Each tuple is old id, new id, new name, the same type as idNameChanges in LocalPushResult. The
// old id finds the family, so the order of the fields matters.
int ProjectLocalComponentService::ReplaceFamilyIdNameInDocument(
    const std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>& changes)
{
    const ornis::ProductRootLock writer(L"ReplaceFamilyIdNameInDocument");
    if (!writer.IsHeld())
    {
        FAMILY_WARN(brel::QualifiedFunctionName(__PRETTY_FUNCTION__), writer.GetError());
        return 0;
    }
    const std::string function = brel::QualifiedFunctionName(__PRETTY_FUNCTION__);
    brel::IDocument* pDoc = brel::UiDocumentViewUtils::GetCurrentDocument();
    if (!pDoc)
    {
        FAMILY_WARN(function, L"pDoc为空");
        return 0;
    }
    // The utilities are only tested for presence here; the update below does not receive them.
    if (!ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils())
    {
        FAMILY_WARN(function, L"pUtil为空");
        return 0;
    }
    UpdateGroup group(pDoc, kUpdateGroup);
    int count = 0;
    for (const auto& [oldId, newId, name] : changes)
    {
        const std::wstring from = oldId;
        const std::wstring to = newId;
        const std::wstring newName = name;
        // Unlike the version update, a failed replacement is not committed, so id and name are not
        // kept half changed.
        if (RunInTransaction(
                function, pDoc, kUpdateOne, false,
                [&]() {
                    return ornis::OrnisDocumentFamilyUpdateUtils::UpdateFamilyIdAndNameInDocument(from, to,
                                                                                                  newName);
                }))
            ++count;
    }
    if (!group.Commit())
    {
        FAMILY_WARN(function, L"commitSucc 为false");
        return 0;
    }
    return count;
}

// This differs from UpdateSyncedDeletedFamiliesInDocument in the texts and the library function
// passed on: this one resets id and version, the other also sets the name.
int ProjectLocalComponentService::UpdateSuccDeletedFamiliesInDocument(std::map<std::wstring, int> ids)
{
    const ornis::ProductRootLock writer(L"UpdateSuccDeletedFamiliesInDocument");
    if (!writer.IsHeld())
    {
        FAMILY_WARN(brel::QualifiedFunctionName(__PRETTY_FUNCTION__), writer.GetError());
        return 0;
    }
    return UpdateDeletedFamilies(
        brel::QualifiedFunctionName(__PRETTY_FUNCTION__), ids, L"更新项目构件id和version事务组",
        L"重设一个构件的id和version",
        &ornis::OrnisDocumentFamilyUpdateUtils::ResetDeletedFamilyIdVersionInDocument);
}

int ProjectLocalComponentService::UpdateSyncedDeletedFamiliesInDocument(std::map<std::wstring, int> ids)
{
    const ornis::ProductRootLock writer(L"UpdateSyncedDeletedFamiliesInDocument");
    if (!writer.IsHeld())
    {
        FAMILY_WARN(brel::QualifiedFunctionName(__PRETTY_FUNCTION__), writer.GetError());
        return 0;
    }
    return UpdateDeletedFamilies(
        brel::QualifiedFunctionName(__PRETTY_FUNCTION__), ids, L"更新项目构件id和version, name事务组",
        L"重设一个构件的id和version, name",
        &ornis::OrnisDocumentFamilyUpdateUtils::SetDeletedFamilyIdVersionNameInDocument);
}

int ProjectLocalComponentService::UpdateAllOldFamiliesInDocument()
{
    const ornis::ProductRootLock writer(L"UpdateAllOldFamiliesInDocument");
    if (!writer.IsHeld())
    {
        FAMILY_WARN(brel::QualifiedFunctionName(__PRETTY_FUNCTION__), writer.GetError());
        return 0;
    }
    const std::string function = brel::QualifiedFunctionName(__PRETTY_FUNCTION__);
    // Asking first avoids opening a group, and with it an undo step, when there is nothing old to
    // update.
    if (!ornis::OrnisDocumentFamilyUpdateUtils::HasOldFamiliesInDocument())
        return 0;
    brel::IDocument* pDoc = brel::UiDocumentViewUtils::GetCurrentDocument();
    if (!pDoc)
    {
        FAMILY_WARN(function, L"pDoc为空");
        return 0;
    }
    UpdateGroup group(pDoc, kUpdateGroup);
    // The library goes through the families itself and returns the count, so RunInTransaction is
    // not used; the group still gathers the work into one step.
    const int updated = ornis::OrnisDocumentFamilyUpdateUtils::UpdateAllOldFamiliesInDocument(nullptr);
    // A group whose commit failed is rolled back, so none of the updates it counted is left.
    return group.Commit() ? updated : 0;
}

// The family is found by id alone and the version is ignored. No UpdateGroup is opened here, and
// the result is the library's own. When a local deletion is given up,
// SaveReplacedComponentFromPublic calls UnmarkDeletedFamilyNameInDocument for the same id.
bool ProjectLocalComponentService::UpdateSoftDeletedFamilyInDocument(std::wstring id, int /*version*/)
{
    const ornis::ProductRootLock writer(L"UpdateSoftDeletedFamilyInDocument");
    if (!writer.IsHeld())
    {
        FAMILY_WARN(brel::QualifiedFunctionName(__PRETTY_FUNCTION__), writer.GetError());
        return false;
    }
    return ornis::OrnisDocumentFamilyUpdateUtils::RenameDeletedFamilyNameInDocument(id);
}
} // namespace ornisdax
