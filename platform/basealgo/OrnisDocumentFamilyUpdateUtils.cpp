/*
 * Keeps the families of the current document in step with the local component store: finds those
 * that are behind, reloads them from stored packages, and renames or unlinks those whose component
 * was deleted. A family is tied to its component by the cloud id on its config element, and
 * several families may carry the same id. Public methods first collect the matching families, then
 * change them through InTransaction, which joins a transaction that is already open. Failed
 * reloads gather in one list shared by the process until TakeUpdateFailures empties it.
 */
#include "platform/basealgo/OrnisDocumentFamilyUpdateUtils.h"

#include "platform/category/IOrnisCategoryInfo.h"
#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "platform/modelling/Document.h"
#include "platform/modelling/Family.h"
#include "platform/modelling/FamilyReload.h"
#include "platform/modelling/FamilyUtils.h"
#include "platform/modelling/FileInfo.h"
#include "platform/modelling/LogManager.h"
#include "platform/modelling/StringUtil.h"
#include "platform/modelling/TranslatorManager.h"
#include "platform/modelling/UiDocumentViewUtils.h"
#include "platform/modelling/UserTransaction.h"
#include "platform/quil/QuilProgressBar.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace ornis
{
namespace
{
// Guards s_failures, which RecordFailure appends to and TakeUpdateFailures empties.
std::mutex s_failuresMutex;
std::vector<FamilyUpdateFailure> s_failures;

void RecordFailure(const std::wstring& familyName, const std::wstring& componentId, int version,
                   const std::wstring& reason)
{
    // Logged before the lock is taken, so the mutex is held just for the append. The entry lives
    // outside the document, so rolling back the transaction does not remove it.
    brel::LogSink::Write(brel::LogSink::Level::Error,
                         L"family update: family " + familyName + L" not updated: " + reason);
    std::lock_guard<std::mutex> lock(s_failuresMutex);
    s_failures.push_back({familyName, componentId, version, reason});
}
// Becomes part of family names kept in documents. With another text here, families marked earlier
// would no longer be recognised as marked or get their names back.
const std::wstring kDeletedMark = L"(已删除)";
const std::wstring kModule = L"OrnisComponentService";

// A cloud id is the whole text read as a decimal number above 0.
bool ParseCloudId(const std::wstring& text, int64_t& id)
{
    // wcstoll would skip leading blanks and accept a sign; asking for a digit first rules both
    // out.
    if (text.empty() || text.front() < L'0' || text.front() > L'9')
        return false;
    // wcstoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good id fail.
    errno = 0;
    wchar_t* end = nullptr;
    const long long value = std::wcstoll(text.c_str(), &end, 10);
    // "12a" stops before the end of the text and "0" is not positive, so both are refused. Since
    // no parsed id is 0, a search by id cannot match families that carry no cloud id. On failure
    // `id` is left as it was.
    if (errno == ERANGE || end != text.c_str() + text.size() || value <= 0)
        return false;
    id = value;
    return true;
}

// A family together with the config element that holds its cloud id and version. In the lists
// built by FamiliesWithCloudId both pointers are set; they are borrowed and not deleted here.
struct DocumentFamily
{
    brel::IFamily* family = nullptr;
    brel::IFamilyConfigElement* element = nullptr;
};

// The family that carries the cloud id, found by the id alone: a family of the same name that belongs to
// another component is never taken for it.
// Every family carrying the cloud id: a family copied under another name carries it too.
std::vector<DocumentFamily> FamiliesWithCloudId(brel::IDocument* document, int64_t cloudId)
{
    std::vector<DocumentFamily> families;
    for (brel::IFamily* family : brel::IFamily::GetAllFamilies(document))
    {
        if (!family)
            continue;
        // The element is looked up by the family's name, so it has to be fetched with the name the
        // family has at that moment.
        brel::IFamilyConfigElement* element =
            brel::IFamilyConfigElement::GetFamilyConfigElementByName(document, family->GetName());
        if (element && element->GetCloudId() == cloudId)
            families.push_back({family, element});
    }
    return families;
}

// The families of the component of `componentId` (its decimal cloud id).
std::vector<DocumentFamily> FamiliesOf(brel::IDocument* document, const std::wstring& componentId)
{
    int64_t cloudId = 0;
    if (!document || !ParseCloudId(componentId, cloudId))
        return {};
    return FamiliesWithCloudId(document, cloudId);
}

// The first family of the component, in document order.
bool FindByCloudIdText(brel::IDocument* document, const std::wstring& componentId, DocumentFamily& found)
{
    const std::vector<DocumentFamily> families = FamiliesOf(document, componentId);
    if (families.empty())
        return false;
    found = families.front();
    return true;
}

// Runs `change` in the caller's open transaction, or in one of its own that is committed when `change`
// succeeds and rolled back otherwise.
template <typename Change>
bool InTransaction(brel::IDocument* document, const std::wstring& name, Change change)
{
    // In a joined transaction nothing is rolled back here when `change` fails: steps it had
    // already done stay until the caller, who owns the transaction, rolls back.
    if (brel::IUserTransaction::IsInUserTransaction(document, nullptr))
        return change();
    brel::OwnerPtr<brel::IUserTransaction> transaction = brel::IUserTransaction::Create(
        document, brel::TranslatorManager::Get()->Translate(kModule, name), true);
    if (!transaction)
        return false;
    if (!change())
    {
        transaction->Rollback();
        return false;
    }
    // A failed commit counts as failure too, so true means that the change has been committed.
    return transaction->Commit();
}

std::wstring StoreFile()
{
    return OrnisFilePathSettings::GetCurrentProductDBFilePath();
}

// Table name of the category: the family's own category first, else the stored component's.
std::wstring TableNameOf(const brel::IFamily& family, const std::wstring& componentId, int version)
{
    IOrnisCategoryInfoUtils* pUtils = OrnisCategoryInfoUtilsHandler::Get().GetUtils();
    if (!pUtils)
        return std::wstring();
    // Filled by either lookup below: the first asks by the family's category code, the second by
    // the stored component of this version. When neither gives a category the table name is empty.
    brel::OwnerPtr<IOrnisCategoryInfo> category;
    if (const brel::IFamilyBasicInformation* info = family.GetBasicInformation())
    {
        if (pUtils->GetCategoryInfo(info->GetCategoryCode(), category) && category)
            return category->GetTableName();
    }
    brel::OwnerPtr<IOrnisProjectSettingComponent> stored;
    if (OrnisComponentSqlUtil::GetLocalProjectDetailComponent(StoreFile(), componentId, version, stored,
                                                              category) &&
        category)
        return category->GetTableName();
    return std::wstring();
}

// Reloads the family from `package` in the open transaction: the family keeps its name, its identity (so
// its instances) and its cloud id, and takes `version`. The platform's reload loads the package under the
// family's name, so the store's package is only read, and refuses a family of another component.
bool ReloadFamily(brel::IDocument* document, const DocumentFamily& target, const std::wstring& package,
                  int version)
{
    brel::FamilyLoadOptionsDefaultImpl overwrite(brel::FamilyFoundStrategy::Overwrite);
    std::wstring error;
    // The element's current cloud id goes along as the expected one, and the name is the one the
    // family has in the document, not one taken from the package.
    const brel::FamilyReloadStatus status =
        brel::ReloadFamilyFromPackage(document, target.family->GetName(), package,
                                      target.element->GetCloudId(), version, &overwrite, nullptr, &error);
    if (status == brel::FamilyReloadStatus::Reloaded)
        return true;
    // Each status other than Reloaded ends here. The false result makes whoever opened the
    // transaction roll it back, while the recorded reason remains for TakeUpdateFailures.
    RecordFailure(target.family->GetName(), std::to_wstring(target.element->GetCloudId()), version,
                  L"cannot reload it from " + package + L": " + error);
    return false;
}

bool IsMarkedDeleted(const std::wstring& name)
{
    return brel::StringUtil::EndsWith(name, kDeletedMark);
}

// "<name>(已删除)", or with "_1", "_2", ... when that name is taken by another family.
std::wstring DeletedName(brel::IDocument* document, const std::wstring& name)
{
    const std::wstring base = name + kDeletedMark;
    std::wstring candidate = base;
    // Each candidate is built from the base again, so suffixes do not pile up: with "Pump(已删除)"
    // and "Pump(已删除)_1" taken, the result is "Pump(已删除)_2".
    for (int counter = 1; brel::IFamily::GetFamilyByName(document, candidate); ++counter)
        candidate = base + L"_" + std::to_wstring(counter);
    return candidate;
}

bool MarkDeleted(brel::IDocument* document, const DocumentFamily& target)
{
    const std::wstring name = target.family->GetName();
    // Makes a repeated call harmless: a name that ends in the mark does not get a second one.
    if (IsMarkedDeleted(name))
        return true;
    return brel::FamilyUtils::RenameFamily(document, name, DeletedName(document, name));
}

// Unlinks the family from its component. With the id at 0, FamiliesOf no longer finds it, so
// whatever else has to be done by component id must come first or work on a list collected before.
bool ResetCloudIdVersion(const DocumentFamily& target)
{
    return target.element->SetCloudId(0) && target.element->SetCloudVersion(0);
}

// One family that is behind the store, held by name and numbers instead of pointers, so the batch
// update looks the family up again when its turn comes.
struct OutdatedFamily
{
    std::wstring componentId;
    std::wstring familyName;
    int docVersion = 0;
    int storedVersion = 0;
};

// The families whose component the store holds in a newer version, in document order.
std::vector<OutdatedFamily> FindOutdated(brel::IDocument* document)
{
    std::vector<OutdatedFamily> outdated;
    if (!document)
        return outdated;
    // The first pass keeps the families with a cloud id, the second compares them with the store's
    // versions, so one store query serves the whole document.
    std::vector<std::pair<brel::IFamily*, const brel::IFamilyConfigElement*>> fromCloud;
    for (brel::IFamily* family : brel::IFamily::GetAllFamilies(document))
    {
        if (!family)
            continue;
        const brel::IFamilyConfigElement* element =
            brel::IFamilyConfigElement::GetFamilyConfigElementByName(document, family->GetName());
        if (element && element->GetCloudId() > 0)
            fromCloud.emplace_back(family, element);
    }
    // The store may hold many thousands of rows: only the families' components are looked up.
    std::vector<std::wstring> ids;
    ids.reserve(fromCloud.size());
    for (const auto& entry : fromCloud)
        ids.push_back(std::to_wstring(entry.second->GetCloudId()));
    // Maps the decimal cloud id to the version in the store. Copies of a family share one entry
    // but are compared one by one, each with its own version.
    std::map<std::wstring, int> stored;
    if (fromCloud.empty() || !ComponentSqlUtils::GetLocalComponentVersions(StoreFile(), ids, stored) ||
        stored.empty())
        return outdated;
    for (const auto& [family, element] : fromCloud)
    {
        const std::wstring id = std::to_wstring(element->GetCloudId());
        const auto found = stored.find(id);
        // Version 2 in the document and 3 in the store is outdated; equal versions, or a newer one
        // in the document, are not. A component that the store does not know is passed over.
        if (found != stored.end() && found->second > element->GetCloudVersion())
            outdated.push_back({id, family->GetName(), element->GetCloudVersion(), found->second});
    }
    return outdated;
}
} // namespace

// Reports the version at which the component stands in the current document and its category's
// table name. `version` does not affect the version reported: it only picks the stored component
// when the family's own category gives no table. On false both outputs are left as they were.
bool OrnisDocumentFamilyUpdateUtils::GetFamilyVersionInDocument(const std::wstring& componentId, int version,
                                                                int& docVersion, std::wstring& tableName)
{
    const std::vector<DocumentFamily> families =
        FamiliesOf(brel::UiDocumentViewUtils::GetCurrentDocument(), componentId);
    if (families.empty())
        return false;
    // Of several families of the component, the oldest: an update is due while any one is behind.
    const DocumentFamily* pOldest = &families.front();
    // With copies at versions 3, 1 and 2 the answer is 1; among equal versions the first in
    // document order stays.
    for (const DocumentFamily& found : families)
        if (found.element->GetCloudVersion() < pOldest->element->GetCloudVersion())
            pOldest = &found;
    docVersion = pOldest->element->GetCloudVersion();
    tableName = TableNameOf(*pOldest->family, componentId, version);
    return true;
}

namespace
{
// Reloads `found`, a family of component `componentId`, from the stored package of `version`.
bool UpdateOneFamily(brel::IDocument* document, const DocumentFamily& found, const std::wstring& componentId,
                     int version, const IOrnisCategoryInfo* category, bool force)
{
    // The document's own version decides, not the caller's earlier reading of it.
    if (!force && found.element->GetCloudVersion() >= version)
        return false;
    // `category` must not be null from here on, as its table name may be needed for the folder;
    // both callers check it first.
    brel::OwnerPtr<IOrnisProjectSettingComponent> stored;
    brel::OwnerPtr<IOrnisCategoryInfo> storedCategory;
    if (!OrnisComponentSqlUtil::GetLocalProjectDetailComponent(StoreFile(), componentId, version, stored,
                                                               storedCategory) ||
        !stored || stored->GetFileName().empty())
        return false; // nothing to update from: the store holds no package of that version (no failure)
    // The package lies under the 3D folder in the component's own folder, or in one named after
    // the category's table when the store has no folder name.
    const std::wstring folder =
        stored->GetFolderName().empty() ? category->GetTableName() : stored->GetFolderName();
    // In one separator style, so that every message naming it reads the same.
    const std::wstring package = ComponentFileUtils::DisplayPath(
        brel::StringUtil::FormatWString(L"%s\\%s\\%s", OrnisFilePathSettings::GetCurrentProduct3DFolderPath(),
                                        folder, stored->GetFileName()));
    // Tested before InTransaction, so a missing package is recorded without a transaction being
    // opened for it.
    if (!brel::FileInfo(package).IsFile())
    {
        RecordFailure(found.family->GetName(), componentId, version, L"no package " + package);
        return false;
    }
    return InTransaction(document, L"更新一个构件",
                         [&]() { return ReloadFamily(document, found, package, version); });
}
} // namespace

// Brings each family that carries the component's id to `version`. When no transaction is open,
// each family gets its own, so a failure in one does not undo another. True needs at least one
// reload and no failure: if all families are current already and `force` is off, the result is
// false.
bool OrnisDocumentFamilyUpdateUtils::UpdateFamilyInDocument(const std::wstring& componentId,
                                                            int /*docVersion*/, int version,
                                                            const IOrnisCategoryInfo* category, bool force)
{
    brel::IDocument* document = brel::UiDocumentViewUtils::GetCurrentDocument();
    const std::vector<DocumentFamily> families = FamiliesOf(document, componentId);
    if (!category || version < 1 || families.empty())
        return false;
    bool updated = false;
    bool failed = false;
    for (const DocumentFamily& found : families)
    {
        // UpdateOneFamily returns false for a current family as well; without this test such a
        // copy would be counted as a failure.
        if (!force && found.element->GetCloudVersion() >= version)
            continue; // this one is current already
        if (UpdateOneFamily(document, found, componentId, version, category, force))
            updated = true;
        else
            failed = true;
    }
    return updated && !failed;
}

// Ties a family to a new component id and name, for instance when a locally added component gets
// its cloud id. The family is sought by the old id first and by the new name second. Conflicts are
// checked before the transaction opens, so a refusal leaves the document untouched.
bool OrnisDocumentFamilyUpdateUtils::UpdateFamilyIdAndNameInDocument(const std::wstring& oldId,
                                                                     const std::wstring& newId,
                                                                     const std::wstring& newName)
{
    brel::IDocument* document = brel::UiDocumentViewUtils::GetCurrentDocument();
    int64_t newCloudId = 0;
    if (!document || !ParseCloudId(newId, newCloudId) || !brel::FamilyUtils::IsValidFamilyName(newName))
        return false;
    DocumentFamily found;
    if (!FindByCloudIdText(document, oldId, found))
    {
        // A component added locally has a local id that no family can carry: its family is the one of
        // its name that carries no cloud id yet.
        brel::IFamily* named = brel::IFamily::GetFamilyByName(document, newName);
        brel::IFamilyConfigElement* element =
            named ? brel::IFamilyConfigElement::GetFamilyConfigElementByName(document, newName) : nullptr;
        // A family that already has a cloud id belongs to some component, so an equal name is not
        // enough to take it over.
        if (!element || element->GetCloudId() != 0)
            return false;
        found = {named, element};
    }
    // One family per component: another family already carrying the new id stays as it is.
    for (const DocumentFamily& holder : FamiliesWithCloudId(document, newCloudId))
        if (holder.family != found.family)
            return false;
    // When the store knows no version for the new id, or one below 1, the family keeps the version
    // it has.
    int storedVersion = 0;
    const bool versionKnown = ComponentSqlUtils::GetLocalComponentVersion(StoreFile(), newId, storedVersion);
    return InTransaction(document, L"更新一个构件",
                         [&]()
                         {
                             // Name, id and version change together: if a later step fails, the
                             // transaction opened for them takes the rename back as well. The
                             // element was fetched under the old name and is used on after the
                             // rename.
                             if (!brel::FamilyUtils::RenameFamily(document, found.family->GetName(), newName))
                                 return false;
                             if (!found.element->SetCloudId(newCloudId))
                                 return false;
                             return !versionKnown || storedVersion < 1 ||
                                    found.element->SetCloudVersion(storedVersion);
                         });
}

// Unlinks all families of a deleted component but leaves their names alone. A second call with the
// same id finds no family and returns false.
bool OrnisDocumentFamilyUpdateUtils::ResetDeletedFamilyIdVersionInDocument(const std::wstring& componentId)
{
    brel::IDocument* document = brel::UiDocumentViewUtils::GetCurrentDocument();
    const std::vector<DocumentFamily> families = FamiliesOf(document, componentId);
    if (families.empty())
        return false;
    return InTransaction(document, L"重设一个构件的id和version",
                         [&]()
                         {
                             for (const DocumentFamily& found : families)
                                 if (!ResetCloudIdVersion(found))
                                     return false;
                             return true;
                         });
}

// Marks the names and unlinks the families in one transaction. Done as two calls, the marking has
// to come first, because after the reset the component id leads to no family any more.
bool OrnisDocumentFamilyUpdateUtils::SetDeletedFamilyIdVersionNameInDocument(const std::wstring& componentId)
{
    brel::IDocument* document = brel::UiDocumentViewUtils::GetCurrentDocument();
    const std::vector<DocumentFamily> families = FamiliesOf(document, componentId);
    if (families.empty())
        return false;
    return InTransaction(document, L"重设一个构件的id和version, name",
                         [&]()
                         {
                             // The list was collected before the first change, so resetting one
                             // family's id does not drop the others from the loop.
                             for (const DocumentFamily& found : families)
                                 if (!MarkDeleted(document, found) || !ResetCloudIdVersion(found))
                                     return false;
                             return true;
                         });
}

// Marks the names but keeps cloud id and version, so UnmarkDeletedFamilyNameInDocument can still
// find the families by component id and undo it.
bool OrnisDocumentFamilyUpdateUtils::RenameDeletedFamilyNameInDocument(const std::wstring& componentId)
{
    brel::IDocument* document = brel::UiDocumentViewUtils::GetCurrentDocument();
    std::vector<DocumentFamily> families = FamiliesOf(document, componentId);
    if (families.empty())
        return false;
    families.erase(std::remove_if(families.begin(), families.end(),
                                  [](const DocumentFamily& found)
                                  { return IsMarkedDeleted(found.family->GetName()); }),
                   families.end());
    // All of them carry the mark already: that is success, and no empty transaction is opened.
    if (families.empty())
        return true;
    return InTransaction(document, L"重命名已删除构件",
                         [&]()
                         {
                             for (const DocumentFamily& found : families)
                                 if (!MarkDeleted(document, found))
                                     return false;
                             return true;
                         });
}

// Takes the deletion mark off the component's families again. Names without a mark are skipped and
// do not count as failures, so a component with no family in the document gives true. One family
// that can't be renamed makes the result false, but the others are still tried.
bool OrnisDocumentFamilyUpdateUtils::UnmarkDeletedFamilyNameInDocument(const std::wstring& componentId)
{
    brel::IDocument* document = brel::UiDocumentViewUtils::GetCurrentDocument();
    bool unmarked = true;
    for (const DocumentFamily& found : FamiliesOf(document, componentId))
    {
        // "<name>(已删除)" or "<name>(已删除)_<n>", as DeletedName makes them.
        const std::wstring name = found.family->GetName();
        // Searching from the end takes off the last mark only. "Pump(已删除)_2" has it at index 4,
        // which leaves "_2" as the rest and "Pump" as the original name.
        const std::size_t mark = name.rfind(kDeletedMark);
        // A name that starts with the mark would leave nothing to rename the family to.
        if (mark == std::wstring::npos || mark == 0)
            continue;
        const std::wstring rest = name.substr(mark + kDeletedMark.size());
        // Only an underscore followed by digits may come after the mark: "_12" is accepted, "_"
        // and "_1a" are not, so a name that someone went on writing after the mark is left alone.
        if (!rest.empty() && (rest.size() < 2 || rest[0] != L'_' ||
                              rest.find_first_not_of(L"0123456789", 1) != std::wstring::npos))
            continue;
        const std::wstring original = name.substr(0, mark);
        if (brel::IFamily::GetFamilyByName(document, original))
        {
            brel::LogSink::Write(brel::LogSink::Level::Error, L"family update: cannot give family " + name +
                                                                  L" its name back: " + original +
                                                                  L" is taken");
            unmarked = false;
            continue;
        }
        // The rename stands to the left of &&, so it still runs when an earlier family has failed.
        unmarked =
            InTransaction(document, L"恢复已删除构件名称",
                          [&]() { return brel::FamilyUtils::RenameFamily(document, name, original); }) &&
            unmarked;
    }
    return unmarked;
}

bool OrnisDocumentFamilyUpdateUtils::HasOldFamiliesInDocument()
{
    return !FindOutdated(brel::UiDocumentViewUtils::GetCurrentDocument()).empty();
}

// Updates each outdated family in a transaction of its own and returns how many were committed.
// One that fails is rolled back and the loop goes on: with three outdated and one package missing,
// the result is 2 and the missing package is left for TakeUpdateFailures.
int OrnisDocumentFamilyUpdateUtils::UpdateAllOldFamiliesInDocument(quil::QuilProgressBar* progress)
{
    brel::IDocument* document = brel::UiDocumentViewUtils::GetCurrentDocument();
    const std::vector<OutdatedFamily> outdated = FindOutdated(document);
    if (outdated.empty())
        return 0;
    IOrnisCategoryInfoUtils* pUtils = OrnisCategoryInfoUtilsHandler::Get().GetUtils();
    if (!pUtils)
        return 0;
    quil::QuilProgressBar* bar = quil::QuilProgressBar::Resolve(progress);
    quil::QuilProgress state;
    state.itemsTotal = static_cast<int64_t>(outdated.size());
    // Categories by table name, for this run only. A table without a category is kept as a null
    // entry, so it is looked up once, yet each family that needs it records its own failure.
    std::map<std::wstring, brel::OwnerPtr<IOrnisCategoryInfo>> categories;
    int updated = 0;
    for (const OutdatedFamily& entry : outdated)
    {
        if (bar)
        {
            state.text = entry.familyName;
            bar->Update(state);
        }
        // Counted ahead of the steps that may skip the family, so the bar reaches its total even
        // when some are not updated.
        ++state.itemsDone;
        // The outdated family itself: several families may carry one component, each of its own version.
        DocumentFamily found;
        found.family = brel::IFamily::GetFamilyByName(document, entry.familyName);
        found.element =
            found.family
                ? brel::IFamilyConfigElement::GetFamilyConfigElementByName(document, entry.familyName)
                : nullptr;
        if (!found.family || !found.element)
            continue;
        const std::wstring tableName = TableNameOf(*found.family, entry.componentId, entry.storedVersion);
        auto cached = categories.find(tableName);
        if (cached == categories.end())
        {
            brel::OwnerPtr<IOrnisCategoryInfo> category;
            pUtils->GetCategoryInfoByTableName(tableName, category);
            cached = categories.emplace(tableName, std::move(category)).first;
        }
        if (!cached->second)
        {
            RecordFailure(entry.familyName, entry.componentId, entry.storedVersion,
                          L"its category (table " + tableName + L") is unknown");
            continue;
        }
        // Opened here, so InTransaction inside UpdateOneFamily joins it and neither commits nor
        // rolls back; both are left to this loop.
        brel::OwnerPtr<brel::IUserTransaction> transaction = brel::IUserTransaction::Create(
            document, brel::TranslatorManager::Get()->Translate(kModule, L"更新一个构件"), true);
        if (!transaction)
            continue;
        // Without `force` the family's present version is compared again, so one that has caught
        // up since the list was made is skipped.
        if (!UpdateOneFamily(document, found, entry.componentId, entry.storedVersion, cached->second.get(),
                             false))
        {
            transaction->Rollback();
            continue;
        }
        if (transaction->Commit())
            ++updated;
    }
    // The loop reports before it works on a family, so this last call is what shows the full
    // count; it clears the family name too.
    if (bar)
    {
        state.text.clear();
        bar->Update(state);
    }
    return updated;
}

// Hands over the failures gathered since the last call, from single and batch updates alike, and
// leaves the list empty, so each one is returned once.
std::vector<FamilyUpdateFailure> OrnisDocumentFamilyUpdateUtils::TakeUpdateFailures()
{
    std::lock_guard<std::mutex> lock(s_failuresMutex);
    std::vector<FamilyUpdateFailure> failures;
    // Swapping with an empty list takes and clears the entries under one lock, so a failure
    // recorded at the same time lands either in this result or in the next.
    failures.swap(s_failures);
    return failures;
}
} // namespace ornis
