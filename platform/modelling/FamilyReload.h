#pragma once

#include <cstdint>
#include <string>

namespace brel
{
class IDocument;
class IFamily;
class IFamilyLoadOptions;

// How a reload of one family ended.
enum class FamilyReloadStatus : int
{
    Reloaded = 0,
    InvalidArgument,    // no document, an empty family name or package path, a cloud id below 1
    NoTransaction,      // the caller has no transaction open
    NoFamily,           // no family of that name
    NoConfigElement,    // the family keeps no cloud component
    OtherComponent,     // the family carries another, non-zero cloud id
    LoadFailed,         // the package could not be loaded over the family (the options may keep it)
    NoBasicInformation, // the reloaded family has no basic information
    TagFailed           // the cloud id or version could not be set
};

// Reloads the family `familyName`, and only that family, from the package at `packagePath`, whatever
// the package file is called, and tags it with `cloudId` and `version`. Runs in the transaction the
// caller has open and leaves committing or rolling back to it: on any status but Reloaded the caller
// rolls back. Refuses a family whose non-zero cloud id differs from `cloudId`, so one component's
// update never takes over another component's family. The package file is only read.
// `options` decide as for FamilyUtils::LoadFamily (null keeps the family: LoadFailed). `family`, when
// given, receives the reloaded family; `error`, when given, a reason for any other status.
FamilyReloadStatus ReloadFamilyFromPackage(IDocument* document, const std::wstring& familyName,
                                           const std::wstring& packagePath, int64_t cloudId, int32_t version,
                                           IFamilyLoadOptions* options, IFamily** family = nullptr,
                                           std::wstring* error = nullptr);
} // namespace brel
