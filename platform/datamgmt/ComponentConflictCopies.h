#pragma once

#include "OrnisComponentServiceExport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ornis
{
class IOrnisProjectSettingComponent;

// One kept local change that a synchronisation gave up for the cloud's version.
struct ORNIS_EXPORT ConflictCopyInfo
{
    std::wstring copyId;
    std::wstring projectId;
    std::wstring componentId;
    std::wstring name;
    std::wstring categoryCode;
    int localVersion = 0;
    int32_t localMark = 0; // the change mark the local change had: 1 modified, 2 deleted
    int cloudVersion = 0;
    bool deletedOnCloud = false;
    std::wstring keptAt;      // UTC, ISO 8601
    std::wstring restoredAt;  // empty while not restored
    std::wstring restoredAs;  // the component id the restore wrote
    std::wstring packagePath; // the kept package file, empty when the component had none
    std::wstring recordPath;  // the kept record (JSON)
    int familyTypeCount = 0;
};

// Conflict copies under the product root (layout: docs/local-db.md, "Conflict copies"). Each copy is a folder
// written complete under a temporary name and renamed into place, so a copy is either whole or absent.
class ORNIS_EXPORT ComponentConflictCopies
{
public:
    // <product root>/conflict-copies
    static std::wstring GetFolderPath();

    // Keeps the component as the store at `dbPath` holds it in `localVersion` (record, family types with
    // their parameters, package file and thumbnail below `folder3D`). The same local state kept twice is
    // one copy: `kept` describes it. False (nothing kept) when the component cannot be read or written.
    static bool Keep(const std::wstring& dbPath, const std::wstring& folder3D, const std::wstring& projectId,
                     const std::wstring& componentId, int localVersion, int32_t localMark, int cloudVersion,
                     bool deletedOnCloud, ConflictCopyInfo& kept, std::wstring& error);

    // Before the local addition `localId` is dropped for the stored row of `cloudId` at `cloudVersion` (the
    // cloud registered the addition under that id and the stored row moved on since): keeps the addition as
    // a local modification of `cloudId` when it holds anything the stored row does not (record, family
    // types, parameters, package or thumbnail bytes; not the names its files are stored under) and is no
    // longer what its registration sent (its unconfirmed entry). `kept` stays empty (no copy id) otherwise.
    // False when either cannot be read or the copy cannot be written.
    static bool KeepSupersededAddition(const std::wstring& dbPath, const std::wstring& folder3D,
                                       const std::wstring& projectId, const std::wstring& localId,
                                       int localVersion, const std::wstring& cloudId, int cloudVersion,
                                       ConflictCopyInfo& kept, std::wstring& error);

    // The fingerprints (ContentFingerprint) of the stored component before and after it is renamed to
    // `newName`, its files' bytes unchanged.
    static bool FingerprintsOfRename(const std::wstring& dbPath, const std::wstring& folder3D,
                                     const std::wstring& componentId, int version,
                                     const std::wstring& newName, std::string& before, std::string& after,
                                     std::wstring& error);

    // Every copy, oldest first.
    static bool List(std::vector<ConflictCopyInfo>& copies, std::wstring& error);
    // One copy; `recordJson` receives the kept record as written.
    static bool Show(const std::wstring& copyId, ConflictCopyInfo& info, std::string& recordJson,
                     std::wstring& error);

    // The store's component of `version` in the form of a kept record's "component", so that a copy is
    // compared with what the store holds field by field, both read alike.
    static bool StoredRecord(const std::wstring& dbPath, const std::wstring& componentId, int version,
                             std::string& componentJson, std::wstring& error);
    // Re-applies the kept change on top of what the store now holds, to be sent by the next
    // synchronisation: a kept modification is stored over the component's current version with mark 1 (or,
    // when the cloud deleted the component, as a local addition, mark 5, under a new local id); a kept
    // deletion marks the component deleted again (2). Refused when the component carries unsent local
    // changes or the copy was restored already. `restoredId` receives the component id written.
    static bool Restore(const std::wstring& dbPath, const std::wstring& folder3D,
                        const std::wstring& folder2D, const std::wstring& copyId, std::wstring& restoredId,
                        std::wstring& error);
    // Removes the copy when the store's component of `version` now holds all of it (record, family types,
    // parameters, package and thumbnail bytes): the cloud took that very edit (its answer was lost, or the
    // run was cut short before it was recorded), nothing would be lost. `dropped` tells whether it went.
    static bool DropIfHeldByStore(const std::wstring& dbPath, const std::wstring& folder3D,
                                  const std::wstring& copyId, int version, bool& dropped,
                                  std::wstring& error);
    // What a user made of the component (as DropIfHeldByStore compares it: record, family types, parameter
    // values, package and thumbnail bytes below `folder3D`), as one SHA-256 text: the same for a local row
    // and for the cloud's version made of it.
    static bool ContentFingerprint(const std::wstring& folder3D,
                                   const ornis::IOrnisProjectSettingComponent& component,
                                   std::string& fingerprint, std::wstring& error);
    // When the store's component of `version` has `fingerprint` (the cloud's version is this client's own
    // earlier send, its answer lost): restores the copy on top of it (as Restore) and removes the copy, so
    // that the later edit or deletion it holds goes out as a change of `version`. `restored` tells whether
    // it did.
    static bool RestoreOverOwnSend(const std::wstring& dbPath, const std::wstring& folder3D,
                                   const std::wstring& folder2D, const std::wstring& copyId, int version,
                                   const std::string& fingerprint, bool& restored, std::wstring& error);
    // Removes the copy for good.
    static bool Drop(const std::wstring& copyId, std::wstring& error);
    // A copy restored as the local addition `localId` ("restored-<copy id>") that the cloud registered under
    // `cloudId`: its record names the component by that id from now on. True when there was nothing to
    // follow.
    static bool FollowRegisteredAddition(const std::wstring& localId, const std::wstring& cloudId,
                                         std::wstring& error);
};
} // namespace ornis
