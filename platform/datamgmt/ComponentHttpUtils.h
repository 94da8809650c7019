#pragma once

#include "OrnisComponentServiceExport.h"
#include "platform/datamgmt/IOrnisProjectSettingComponent.h"
#include "platform/datamgmt/OrnisSyncRecords.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quil
{
class QuilProgressBar;
}

// What a pull did, for front ends that show it (id to version).
struct ORNIS_EXPORT ComponentPullReport
{
    std::map<std::wstring, int> added;    // written, new to the store
    std::map<std::wstring, int> modified; // written over an older stored version
    std::map<std::wstring, int> deleted;  // removed because the cloud deleted them
    std::map<std::wstring, int> heldBack; // cloud changes kept pending behind a local change mark
    // Components with a local change whose package or thumbnail is missing or not the file recorded, left
    // alone ("name (id)"); those of clean rows were fetched again.
    std::vector<std::wstring> damaged;
    // Components left out of the pull, with the reason; their cloud change stays pending and is tried again.
    std::map<std::wstring, std::wstring> refused;
    std::vector<std::wstring> refusedLegends; // legends left out, each with its component and the reason
    int64_t files = 0;                        // files downloaded
    int64_t bytes = 0;                        // bytes downloaded
    std::wstring error;                       // why the pull failed; empty on success
};

// Brings what the cloud delivered into the project's local component database.
class ORNIS_EXPORT ComponentHttpUtils
{
public:
    // Registers placeholder legends (legend id text -> legend) in the project's store, which is the
    // current product database. An entry whose key is not its legend id as a decimal number or that has
    // no image path is dropped and not stored. On success the map keeps exactly the legends whose image
    // must still be copied: new legends, legends whose image path changed, and legends whose image
    // ("<image path>.png") is missing. On failure the store and the map are left as they were.
    static bool
    SyncSpecifiedPlaceHoldersToDb(const std::wstring& projectId,
                                  std::map<std::wstring, OrnisComponentPlaceHolderInfo>& placeholders);

    // The same on the database file `dbPath`.
    static bool
    SyncSpecifiedPlaceHoldersToDbFile(const std::wstring& dbPath,
                                      std::map<std::wstring, OrnisComponentPlaceHolderInfo>& placeholders);

    // The stored placeholder legend with this id; false when the store has none.
    static bool GetLocalPlaceHolder(const std::wstring& dbPath, const std::wstring& legendId,
                                    OrnisComponentPlaceHolderInfo& placeholder);

    // --- The pull ---

    // What changed on the cloud since the project's stored sequence (id to version), together with the
    // cloud changes kept pending because their rows carry a local change mark. False on any failure, the
    // maps then empty.
    static bool GetProjectChangedIdListDuringTheTime(const std::wstring& projectId,
                                                     std::map<std::wstring, int>& added,
                                                     std::map<std::wstring, int>& modified,
                                                     std::map<std::wstring, int>& deleted);
    // The same, with the cloud's deletions of components the store does not hold (its own confirmed
    // deletions among them) apart in `gone`: nothing to pull for them, only families that may still name
    // them.
    static bool GetProjectChangedIdListDuringTheTime(const std::wstring& projectId,
                                                     std::map<std::wstring, int>& added,
                                                     std::map<std::wstring, int>& modified,
                                                     std::map<std::wstring, int>& deleted,
                                                     std::map<std::wstring, int>& gone);
    // The same without writing anything: the sequence stays where it is even when nothing is left to pull.
    static bool PeekProjectChangedIdList(const std::wstring& projectId, std::map<std::wstring, int>& added,
                                         std::map<std::wstring, int>& modified,
                                         std::map<std::wstring, int>& deleted,
                                         std::map<std::wstring, int>& gone, std::wstring& error);
    // Settles the pull an earlier run left interrupted, under the writer lock: its staged files and backups,
    // finished or rolled back as its commit decided. Every pull does it first (with the files of rows a run
    // removed); a synchronisation does it also when it has nothing to pull.
    static void SettleInterruptedPull(const std::wstring& projectId);
    // Brings every cloud change of the project into the store (all or nothing), advancing its sequence.
    // Above 0 on success (also when there was nothing to bring), 0 or below on failure. `written` receives
    // id to version of the components written. `progress` may be null.
    static int SyncComponentsToDb(quil::QuilProgressBar* progress, const std::wstring& projectId,
                                  bool& cancelled, std::map<std::wstring, int>& written, bool withFiles,
                                  bool keepPending);
    // The same, telling what was done or why it failed.
    static int SyncComponentsToDb(quil::QuilProgressBar* progress, const std::wstring& projectId,
                                  bool& cancelled, std::map<std::wstring, int>& written, bool withFiles,
                                  bool keepPending, ComponentPullReport& report);
    // Reads the cloud's whole catalogue again (its change list from the start) and reconciles the store with
    // it: what the cloud holds is brought in or found in place, what the store holds that the cloud no longer
    // lists is removed (rows with a local change mark are kept), and the stored sequence becomes the cloud's,
    // even a lower one. For a cloud that was reset or replaced. Same results as SyncComponentsToDb.
    static int PullWholeCatalogue(quil::QuilProgressBar* progress, const std::wstring& projectId,
                                  std::map<std::wstring, int>& written, ComponentPullReport& report);
    // Brings the given components into the store: `infos` components taken over from the public library,
    // `downloads` id to version. Does not advance the sequence. True on success.
    static bool SyncSpecifiedComponentsToDb(const std::wstring& projectId,
                                            const std::map<std::wstring, ComponentInfos>& infos,
                                            const std::map<std::wstring, int>& downloads, bool withFiles);
    static bool SyncSpecifiedComponentsToDb(const std::wstring& projectId,
                                            const std::map<std::wstring, ComponentInfos>& infos,
                                            const std::map<std::wstring, int>& downloads, bool withFiles,
                                            ComponentPullReport& report);
    // Fetches the cloud's state of each (id, version) into the store whatever the row holds, also when the
    // versions agree: the row becomes what the cloud has. Rows with a change mark are left alone.
    static bool ReplaceComponentsFromCloud(const std::wstring& projectId,
                                           const std::map<std::wstring, int>& downloads,
                                           ComponentPullReport& report);

private:
    static bool PrivateSyncSpecified(const std::wstring& projectId,
                                     const std::map<std::wstring, ComponentInfos>& infos,
                                     const std::map<std::wstring, int>& downloads, bool refetchAll,
                                     ComponentPullReport& report);
};
