/*
 * Loads family packages into a document, as new families or over existing ones, and checks and
 * changes family names. A load reads the manifest, settles the name, builds a complete
 * FamilyRecord and only then touches the document, so a bad package or name changes nothing.
 * Whether the name is already in the document decides between Modify and AddFamily. Both loading
 * and renaming need a transaction that the caller has opened and will close.
 */
#include "platform/modelling/FamilyUtils.h"

#include "platform/modelling/DocumentPrivate.h"
#include "platform/modelling/FileInfo.h"
#include "platform/modelling/KubPackage.h"

namespace brel
{
FamilyLoadOptionsDefaultImpl::FamilyLoadOptionsDefaultImpl(FamilyFoundStrategy strategy)
    : m_strategy(strategy)
{
}

FamilyFoundStrategy FamilyLoadOptionsDefaultImpl::OnFamilyFound(const IFamily*)
{
    return m_strategy;
}

// Refuses path separators, control characters and the two directory names. Dots and spaces inside
// a name are fine: "a.b" passes, ".." does not.
bool FamilyUtils::IsValidFamilyName(const std::wstring& name)
{
    if (name.empty() || name == L"." || name == L"..")
        return false;
    for (const wchar_t c : name)
    {
        if (c == L'/' || c == L'\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

IFamily* FamilyUtils::LoadFamily(IDocument* document, const LoadFamilyInfos& infos, std::wstring& error,
                                 IFamilyLoadOptions* options, LoadFamilyResult* result)
{
    error.clear();
    Document* doc = Document::From(document);
    if (!doc)
    {
        error = L"no document";
        return nullptr;
    }
    if (!doc->IsInTransaction())
    {
        error = L"loading a family needs an open transaction";
        return nullptr;
    }
    KubManifest manifest;
    if (!KubPackage::ReadManifest(infos.filePath, manifest, error))
        return nullptr;
    // A negative format version in the infos accepts whatever the package has; any other value
    // must match exactly.
    if (infos.formatVersion >= 0 && infos.formatVersion != manifest.formatVersion)
    {
        error = L"the package has format version " + std::to_wstring(manifest.formatVersion);
        return nullptr;
    }
    const FileInfo file(infos.filePath);
    // The manifest's name serves only when the file has no base name; a name given in the infos
    // beats both.
    std::wstring name = file.GetBaseName().empty() ? manifest.familyName : file.GetBaseName();
    if (!infos.familyName.empty())
        name = infos.familyName;
    if (!IsValidFamilyName(name))
    {
        error = L"invalid family name \"" + name + L"\"";
        return nullptr;
    }

    FamilyRecord loaded;
    loaded.name = name;
    loaded.categoryCode = manifest.categoryCode;
    loaded.geometryDefinition = manifest.geometryDefinition;
    loaded.applicationName = manifest.applicationName;
    loaded.applicationVersion = manifest.applicationVersion;
    loaded.sourceFilePath = file.GetAbsoluteFilePath();
    loaded.hasBasicInformation = manifest.hasBasicInformation;
    for (std::size_t i = 0; i < manifest.familyTypes.size(); ++i)
    {
        // A negative index takes every type. With three types, index 1 keeps just the second,
        // while index 3 keeps none and ends in the error after the loop. A package without types
        // is therefore refused only when an index was asked for.
        if (infos.typeIndex >= 0 && static_cast<std::size_t>(infos.typeIndex) != i)
            continue;
        loaded.types.push_back(
            FamilyTypeRecord{manifest.familyTypes[i].name, manifest.familyTypes[i].parameters});
    }
    if (infos.typeIndex >= 0 && loaded.types.empty())
    {
        error = L"the package has no family type at index " + std::to_wstring(infos.typeIndex);
        return nullptr;
    }

    IFamily* family = nullptr;
    bool reloaded = false;
    if (FamilyImpl* existing = doc->FindByName(name))
    {
        // Without options an existing family is kept, and keeping it counts as a failed load: the
        // caller gets null and an error, not the existing family.
        const FamilyFoundStrategy strategy =
            options ? options->OnFamilyFound(existing) : FamilyFoundStrategy::KeepExisting;
        if (strategy != FamilyFoundStrategy::Overwrite)
        {
            error = L"a family named \"" + name + L"\" is already in the document";
            return nullptr;
        }
        // A reload keeps what the document holds for the family: its configuration element.
        const bool changed = doc->Modify(existing,
                                         [&loaded](FamilyRecord& r)
                                         {
                                             const bool hasConfig = r.hasConfigElement;
                                             const int64_t cloudId = r.cloudId;
                                             const int32_t cloudVersion = r.cloudVersion;
                                             // Assigns the whole record, including the defaults in
                                             // loaded (cloud id 0, version 0, a config element
                                             // present). The three values are copied out first
                                             // because they would be lost here.
                                             r = loaded;
                                             r.hasConfigElement = hasConfig;
                                             r.cloudId = cloudId;
                                             r.cloudVersion = cloudVersion;
                                         });
        if (!changed)
        {
            error = L"cannot reload the family \"" + name + L"\"";
            return nullptr;
        }
        family = existing;
        reloaded = true;
    }
    else
    {
        family = doc->AddFamily(loaded);
        if (!family)
        {
            error = L"cannot add the family \"" + name + L"\"";
            return nullptr;
        }
    }
    // Filled on success only; after a failed load the caller's struct holds what it held before.
    if (result)
    {
        result->reloaded = reloaded;
        result->familyName = name;
    }
    if (infos.progress)
        infos.progress(100);
    return family;
}

bool FamilyUtils::RenameFamily(IDocument* document, const std::wstring& oldName, const std::wstring& newName)
{
    Document* doc = Document::From(document);
    FamilyImpl* family = doc ? doc->FindByName(oldName) : nullptr;
    if (!family || !doc->IsInTransaction() || !IsValidFamilyName(newName))
        return false;
    // Renaming to the same name succeeds without a call to Modify, but only after the checks
    // above, so it too needs an existing family and an open transaction.
    if (oldName == newName)
        return true;
    return doc->Modify(family, [&newName](FamilyRecord& r) { r.name = newName; });
}
} // namespace brel
