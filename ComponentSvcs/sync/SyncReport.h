#pragma once

#include "ComponentSvcs/sync/SyncPlan.h"
#include "OrnisComponentServiceExport.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace ornisdax
{
// What one synchronisation did, for a front end to show and for the log.
struct ORNIS_EXPORT SyncReport
{
    bool succeeded = false;
    // Why the run did not start (the product root in use, the store bound to another cloud).
    std::wstring refused;
    bool changeListsRead = false;
    SyncPath path = SyncPath::NoChange;
    bool pullRan = false;
    bool pullFailed = false; // the pull ran and failed (not: had nothing to bring)
    ChangeList downloaded;
    ChangeList removed;     // components the pull removed (deleted on the cloud)
    std::wstring pullError; // why the pull failed
    // What the push was given, and what the cloud accepted of it.
    ChangeList toSendDeletions;
    ChangeList toSendModifications;
    ChangeList toSendAdditions;
    ChangeList sentDeletions;
    ChangeList sentModifications;
    std::vector<std::tuple<std::wstring, std::wstring, std::wstring>> sentAdditions; // old id, new id, name
    std::vector<HeldBackEdit> heldBack;
    std::vector<std::wstring> conflictCopies; // ids of the conflict copies kept in this run
    std::vector<std::wstring> conflictIds;    // components whose local change the cloud's version overrode
    std::vector<std::wstring> keptForNextRun; // overridden changes whose copy failed: still marked
    // Components with a local change whose package or thumbnail is missing or not the file recorded: left
    // alone and out of the run ("name (id)").
    std::vector<std::wstring> damagedKept;
    int familiesUpdated = 0;
    // Components the pull left out (id -> reason; their cloud changes stay pending) and legends it left out.
    std::map<std::wstring, std::wstring> pullRefused;
    std::vector<std::wstring> pullRefusedLegends;
};

// The local changes handed to the push that the cloud did not accept, in id order per kind (deletions,
// modifications, additions); they keep their marks for the next run.
ORNIS_EXPORT std::vector<std::wstring> UnsentIds(const SyncReport& report);

// Whether local changes were left out of the run: held back, or set aside as conflict copies (also those
// whose copy could not be written and that stay marked).
ORNIS_EXPORT bool ChangesSetAside(const SyncReport& report);

// One line for the log: what was pulled, sent, held back and in conflict, by count and id.
ORNIS_EXPORT std::wstring SyncSummaryLine(const std::wstring& projectId, const SyncReport& report);
} // namespace ornisdax
