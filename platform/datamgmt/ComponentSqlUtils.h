#pragma once

#include "OrnisComponentServiceExport.h"
#include "platform/category/IOrnisCategoryInfo.h"
#include "platform/datamgmt/IOrnisProjectSettingComponent.h"
#include "platform/datamgmt/OrnisSyncRecords.h"
#include "platform/modelling/OwnerPtr.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace ornis
{
class IOrnisCategoryInfo;
}

// Source files that go with a component when it is stored. Empty paths copy nothing.
struct ORNIS_EXPORT OrnisComponentStoreFiles
{
    std::wstring packageSourcePath;                // copied to <3D folder>\<folder>\<file name>
    std::wstring thumbnailSourcePath;              // copied to <3D folder>\<folder>\<thumbnail file name>
    std::array<std::wstring, 3> legendSourcePaths; // copied to <2D folder>\<legend path n>
};

// A modification the cloud accepted: the version it was sent as, the version the cloud made of it, and the
// row's change counter (local_rev) read before it was sent.
struct ORNIS_EXPORT AcceptedModification
{
    std::wstring id;
    int sentVersion = 0;
    int cloudVersion = 0;
    int64_t localRev = 0;
};

// A modification on its way to the cloud whose answer may never come: the version it was made on and a
// fingerprint of what is sent (ComponentConflictCopies::ContentFingerprint). A registration of a local
// addition is one under the addition's local id, made on version 0.
struct ORNIS_EXPORT UnconfirmedModification
{
    std::wstring id;
    int baseVersion = 0;
    std::string fingerprint;
};

// A local modification as it goes to the cloud: the row's change counter (local_rev) and the stored
// component with its category, read together.
struct ORNIS_EXPORT ModificationToSend
{
    std::wstring id;
    int version = 0;
    int64_t localRev = 0;
    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> component;
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
};

// Counts and writes of the project's local component database (layout: docs/local-db.md). Every write
// runs in one transaction and binds every value.
class ORNIS_EXPORT ComponentSqlUtils
{
public:
    // Number of components of the category, without those deleted locally (change mark 2).
    static bool GetLocalProjectComponentCountOfCategory(const std::wstring& dbPath,
                                                        const std::wstring& categoryCode, int& count);
    // The same for several categories: every code of the list gets an entry, 0 when it has no component.
    static bool GetLocalProjectComponentCountOfCategory(const std::wstring& dbPath,
                                                        const std::vector<std::wstring>& categoryCodes,
                                                        std::map<std::wstring, int>& counts);
    // Number of stored components, whatever their change mark.
    static bool GetLocalComponentCount(const std::wstring& dbPath, int& count);
    // Version stored for the component; false when it is not stored.
    static bool GetLocalComponentVersion(const std::wstring& dbPath, const std::wstring& componentId,
                                         int& version);

    // Stores the component (replacing what the store held under its id) with its family types, their
    // parameters, its legend slots, change mark and store tag. Refuses a component without id, name or
    // category, with a version below 1, an unknown change mark, a folder or file name that is not a plain
    // name, or a legend path that leaves the 2D folder.
    static bool StoreComponent(const std::wstring& dbPath,
                               const ornis::IOrnisProjectSettingComponent& component,
                               std::wstring* error = nullptr);
    // Also copies the component's files below the given 3D and 2D folders (each through a temporary file
    // renamed into place) before the record is written; nothing is written when a copy fails.
    static bool StoreComponent(const std::wstring& dbPath, const std::wstring& folder3D,
                               const std::wstring& folder2D,
                               const ornis::IOrnisProjectSettingComponent& component,
                               const OrnisComponentStoreFiles& files, std::wstring* error = nullptr);
    // Stores several components in one transaction: all or none.
    static bool StoreComponents(const std::wstring& dbPath,
                                const std::vector<const ornis::IOrnisProjectSettingComponent*>& components,
                                std::wstring* error = nullptr);

    // Removes the component with its family types and parameters; true also when it was not stored.
    static bool RemoveComponentFromStore(const std::wstring& dbPath, const std::wstring& componentId);
    // Of `ids`, those the cloud deleted and the store gave up (and does not hold again), with the version it
    // held: what a family naming one of them has to follow.
    static bool ReadCloudRemovedAmong(const std::wstring& dbPath, const std::wstring& projectId,
                                      const std::vector<std::wstring>& ids,
                                      std::map<std::wstring, int>& removed);
    // Sets the change mark of a stored component; false when it is not stored or the mark is unknown.
    static bool SetComponentDirtyFlag(const std::wstring& dbPath, const std::wstring& componentId,
                                      int32_t flag);
    // Id to version of the components carrying each change mark other than 0.
    static bool ReadChangedIdLists(const std::wstring& dbPath,
                                   std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>>& changes);

    // The cloud change sequence up to which the project's store was last brought (0 when never).
    static bool GetSyncSequence(const std::wstring& dbPath, const std::wstring& projectId, int64_t& sequence);
    static bool SetSyncSequence(const std::wstring& dbPath, const std::wstring& projectId, int64_t sequence);
    // The projects whose synchronisation state the store keeps, in id order.
    static bool GetStoreProjectIds(const std::wstring& dbPath, std::vector<std::wstring>& projectIds);

    // --- Change marks of the synchronisation (on the project's store) ---

    // Id to version of the project's components per change mark other than 0 (1, 2, 5, 6). Empty on failure.
    static std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>>
    GetLocalChangedIdList(const std::wstring& projectId);
    // Clears the change marks of these components (the local edit is given up); a component added
    // locally (5, 6) or deleted locally (2) whose mark is cleared is handled as docs/local-db.md says.
    static bool RemoveDirtyFlagRecords(const std::wstring& projectId, const std::vector<std::wstring>& ids);
    // After the cloud accepted them: a confirmed deletion removes the row and its files, a confirmed
    // modification becomes clean.
    static bool RemoveDirtyFlagAfterSendModifiedOrDeletedComponents(const std::wstring& projectId,
                                                                    std::map<std::wstring, int> accepted,
                                                                    bool isDeletion);
    // The change counter of a row of the project (local_rev; every local save adds 1); false when the row is
    // not stored.
    static bool ReadChangeCounter(const std::wstring& projectId, const std::wstring& id, int64_t& localRev);
    // The modifications (id, version) as ReadChangeCounter and OrnisComponentSqlUtil::
    // GetLocalProjectDetailComponent read them, all in one read transaction; one not stored under that
    // version is left out.
    static bool ReadModificationsToSend(const std::wstring& projectId,
                                        const std::vector<std::pair<std::wstring, int>>& entries,
                                        std::vector<ModificationToSend>& read);
    // After the cloud accepted modifications, in one transaction: each row still marked modified agrees with
    // the cloud at the version it answered (version and merge base move there). A row no local save touched
    // since it was read becomes clean and gets a refresh pending, so that the cloud's state of that version
    // is fetched; a row saved again meanwhile keeps its mark, and its newer edit goes next. `cleaned`
    // receives id to cloud version of the rows made clean.
    static bool RecordAcceptedModifications(const std::wstring& projectId,
                                            const std::vector<AcceptedModification>& accepted,
                                            std::map<std::wstring, int>& cleaned);
    // Before modifications are sent, in one transaction: what each is, replacing an earlier entry of its
    // component. The entry goes when the cloud's acceptance is recorded; one whose answer never came stays,
    // so that a later synchronisation can tell a cloud version made of it from another client's edit.
    static bool RecordUnconfirmedModifications(const std::wstring& projectId,
                                               const std::vector<UnconfirmedModification>& sending);
    // The entry of the component; `found` tells whether there is one.
    static bool ReadUnconfirmedModification(const std::wstring& projectId, const std::wstring& id,
                                            UnconfirmedModification& entry, bool& found);
    static bool ForgetUnconfirmedModification(const std::wstring& projectId, const std::wstring& id);
    // Adjusts local changes after a pull (docs/local-db.md tells which); `adjusted` receives id to version
    // of every component whose local state it changed.
    static bool CheckAndRenameDirtyComponents(const std::wstring& projectId,
                                              const std::map<std::wstring, int>& localModified,
                                              const std::map<std::wstring, int>& localAdded,
                                              std::map<std::wstring, int>& adjusted);

    // --- Local saves ---

    // The local change state of one component of the project: its change mark and the cloud change the
    // pull holds back for it (kind 0 when none).
    struct LocalChangeState
    {
        bool stored = false;
        int32_t mark = OrnisComponentClean;
        int pendingKind = 0;
        int pendingVersion = 0;
    };
    static bool ReadLocalChangeState(const std::wstring& projectId, const std::wstring& componentId,
                                     LocalChangeState& state);
    // Puts back a state read before (mark and held-back change) in one transaction, so that a local edit
    // whose replacement failed is sent again, not taken for one the cloud overtook.
    static bool RestoreLocalChangeState(const std::wstring& projectId, const std::wstring& componentId,
                                        const LocalChangeState& state);

    // Id to version of every stored component that is not deleted locally (change mark 2).
    static bool GetLocalComponentVersions(const std::wstring& dbPath, std::map<std::wstring, int>& versions);
    // The same for the components `ids` only (those not stored, or deleted locally, are left out).
    static bool GetLocalComponentVersions(const std::wstring& dbPath, const std::vector<std::wstring>& ids,
                                          std::map<std::wstring, int>& versions);

    // True when another component of the category (not `component.id`) already bears `component.name`.
    static bool SearchComponentNameIsExistFromDB(const std::wstring& dbPath,
                                                 const ornis::IOrnisCategoryInfo* category,
                                                 const OrnisComponent& component);
    // The cloud version the stored row last agreed with (0: never, a local addition); false when the row is
    // not stored.
    static bool ReadMergeBase(const std::wstring& dbPath, const std::wstring& id, int& baseVersion);
    // Whether the stored row is the cloud's state of `version`: clean, agreeing with the cloud at that
    // version, and its package file the one it agreed with (same SHA-256). `why` tells what differs.
    static bool HoldsCloudState(const std::wstring& projectId, const std::wstring& id, int version,
                                std::wstring& why);
    // Why an edit made from `editVersion` cannot be saved over a row whose merge base is `baseVersion`: the
    // cloud's newer version would be overwritten unseen. Empty when it can.
    static std::wstring StaleEditReason(const std::wstring& id, int editVersion, int baseVersion);
    // Stores the edit (mark 1 unless the component was added locally); `component.version` receives the
    // version the store keeps. An edit made from a version older than the row's merge base is refused.
    static bool SaveModifiedComponent(const std::wstring& dbPath, const ornis::IOrnisCategoryInfo* category,
                                      OrnisComponent& component);
    // Marks the component deleted locally (2); a component added locally and never sent is removed.
    static bool SoftDeleteComponentsFromDB(const std::wstring& dbPath,
                                           const ornis::IOrnisCategoryInfo* category,
                                           const std::wstring& componentId);

    // --- Sending local additions ---

    // A new local id for a component added locally: "local-" and a random UUID text
    // ("local-1b4e28ba-2fa1-41d2-883f-0016d3cca427"), unique across runs and machines, so the cloud can tell
    // a repeated registration of the same addition (its "assignId") from a new one.
    static std::wstring NewLocalComponentId();
    // Whether the id has the form of NewLocalComponentId (a local addition not yet given a cloud id).
    static bool IsLocalComponentId(const std::wstring& id);

    // One record per added component whose package file exists.
    static std::vector<KubFileInfo> SeachKUBComponentInfo(const std::wstring& projectId,
                                                          const std::map<std::wstring, int>& added);
    // Replaces local ids and names by the cloud's (old id, new id, new name), files renamed, marks cleared,
    // in one transaction; a new id already stored merges with the local row.
    static bool UpdateIdNameAfterSendAddedKUBComponents(
        const std::wstring& projectId,
        std::vector<std::tuple<std::wstring, std::wstring, std::wstring>> changes);
};
