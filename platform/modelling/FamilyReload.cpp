/*
 * Replaces the content of one named family with that of a package and then marks it with a cloud
 * id and version. Cheap checks on the arguments, the transaction and the current tag come first,
 * so a refusal there leaves the document untouched. The package is then loaded through
 * FamilyUtils::LoadFamily, and the tag is written last. A failure after the load leaves the new
 * content in the open transaction, so the caller has to roll back.
 */
#include "platform/modelling/FamilyReload.h"

#include "platform/modelling/Family.h"
#include "platform/modelling/FamilyUtils.h"
#include "platform/modelling/UserTransaction.h"

namespace brel
{
namespace
{
FamilyReloadStatus Refuse(FamilyReloadStatus status, std::wstring* error, const std::wstring& text)
{
    if (error)
        *error = text;
    return status;
}
} // namespace

FamilyReloadStatus ReloadFamilyFromPackage(IDocument* document, const std::wstring& familyName,
                                           const std::wstring& packagePath, int64_t cloudId, int32_t version,
                                           IFamilyLoadOptions* options, IFamily** family, std::wstring* error)
{
    // Cleared before the checks, so each refusal leaves the caller with null rather than a stale
    // pointer.
    if (family)
        *family = nullptr;
    if (!document || familyName.empty() || packagePath.empty() || cloudId < 1)
        return Refuse(FamilyReloadStatus::InvalidArgument, error, L"invalid reload arguments");
    if (!IUserTransaction::IsInUserTransaction(document, nullptr))
        return Refuse(FamilyReloadStatus::NoTransaction, error,
                      L"reloading a family needs an open transaction");
    IFamily* existing = IFamily::GetFamilyByName(document, familyName);
    if (!existing)
        return Refuse(FamilyReloadStatus::NoFamily, error, L"no family named \"" + familyName + L"\"");
    IFamilyConfigElement* element = IFamilyConfigElement::GetFamilyConfigElementByName(document, familyName);
    if (!element)
        return Refuse(FamilyReloadStatus::NoConfigElement, error,
                      L"the family \"" + familyName + L"\" keeps no cloud component");
    // An id of 0 is untagged and accepts any component. With 7 stored, a call with 7 goes on and a
    // call with 9 is refused.
    if (element->GetCloudId() != 0 && element->GetCloudId() != cloudId)
        return Refuse(FamilyReloadStatus::OtherComponent, error,
                      L"the family \"" + familyName + L"\" belongs to component " +
                          std::to_wstring(element->GetCloudId()));

    LoadFamilyInfos infos(packagePath);
    // Overrides the name LoadFamily would otherwise take from the package file, which could match
    // another family or add a new one.
    infos.familyName = familyName;
    std::wstring loadError;
    LoadFamilyResult result;
    IFamily* loaded = FamilyUtils::LoadFamily(document, infos, loadError, options, &result);
    // Loaded under the family's own name, the package can only reload that family; anything else is no
    // reload.
    if (!loaded || !loadError.empty() || loaded != existing || !result.reloaded)
        return Refuse(FamilyReloadStatus::LoadFailed, error,
                      loadError.empty() ? L"the family \"" + familyName + L"\" was not reloaded" : loadError);
    if (!loaded->GetBasicInformation())
        return Refuse(FamilyReloadStatus::NoBasicInformation, error,
                      L"the reloaded family \"" + familyName + L"\" has no basic information");
    // The load carries the old cloud id and version over, so the new ones must be set after it.
    element = IFamilyConfigElement::GetFamilyConfigElementByName(document, familyName);
    if (!element || !element->SetCloudId(cloudId) || !element->SetCloudVersion(version))
        return Refuse(FamilyReloadStatus::TagFailed, error, L"cannot tag the family \"" + familyName + L"\"");
    if (family)
        *family = loaded;
    return FamilyReloadStatus::Reloaded;
}
} // namespace brel
