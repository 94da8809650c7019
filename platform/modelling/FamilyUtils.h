#pragma once

#include "OrnisComponentServiceExport.h"

#include <functional>
#include <string>
#include <utility>

namespace brel
{
class IDocument;
class IFamily;

// What a load does when the document already holds a family of the package's name.
enum class FamilyFoundStrategy : int
{
    // Keep the family in the document; the load fails with an error text.
    KeepExisting = 0,
    // Reload: the family keeps its identity and its configuration element and takes the
    // package's basic information, family types, parameter values and geometry definition.
    Overwrite = 1
};

class ORNIS_EXPORT IFamilyLoadOptions
{
public:
    virtual ~IFamilyLoadOptions() = default;
    virtual FamilyFoundStrategy OnFamilyFound(const IFamily* existingFamily) = 0;
};

class ORNIS_EXPORT FamilyLoadOptionsDefaultImpl : public IFamilyLoadOptions
{
public:
    explicit FamilyLoadOptionsDefaultImpl(FamilyFoundStrategy strategy = FamilyFoundStrategy::KeepExisting);
    FamilyFoundStrategy OnFamilyFound(const IFamily* existingFamily) override;

private:
    FamilyFoundStrategy m_strategy;
};

struct ORNIS_EXPORT LoadFamilyInfos
{
    LoadFamilyInfos(std::wstring path = std::wstring(), int typeIndexToLoad = -1,
                    int formatVersionWanted = -1)
        : filePath(std::move(path)), typeIndex(typeIndexToLoad), formatVersion(formatVersionWanted)
    {
    }

    std::wstring filePath;
    // -1: every family type of the package; otherwise only the type at that index.
    int typeIndex = -1;
    // -1: any package format version; otherwise the load fails unless the package has it.
    int formatVersion = -1;
    // Called with 100 when the load is done; may be empty.
    std::function<void(int percent)> progress;
    // The family to load as; empty: named after the package file.
    std::wstring familyName;
};

struct ORNIS_EXPORT LoadFamilyResult
{
    bool reloaded = false; // an existing family was loaded over
    std::wstring familyName;
};

class ORNIS_EXPORT FamilyUtils
{
public:
    // Loads a .kub package as a family named `infos.familyName` or, when that is empty, after the
    // package file's base name (the manifest's family name when the base name is empty). Needs an
    // open transaction.
    // Returns the family, or null with a non-empty `error`.
    static IFamily* LoadFamily(IDocument* document, const LoadFamilyInfos& infos, std::wstring& error,
                               IFamilyLoadOptions* options, LoadFamilyResult* result);
    // Needs an open transaction. Fails when `oldName` is unknown or `newName` is invalid or
    // held by another family; renaming to the same name succeeds without a change.
    static bool RenameFamily(IDocument* document, const std::wstring& oldName, const std::wstring& newName);
    // A family name is also a file name: not empty, no path separator, no control
    // character, not "." or "..".
    static bool IsValidFamilyName(const std::wstring& name);
};
} // namespace brel
