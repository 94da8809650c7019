#pragma once

#include "ComponentSvcs/sync/SyncPlan.h"

#include <string>
#include <tuple>
#include <vector>

namespace ornisdax
{
// What one synchronisation did, for a front end to show and for the log.
struct SyncReport
{
    bool succeeded = false;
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
    int familiesUpdated = 0;
};

// The local changes handed to the push that the cloud did not accept, in id order per kind (deletions,
// modifications, additions); they keep their marks for the next run.
std::vector<std::wstring> UnsentIds(const SyncReport& report);

// Whether local changes were left out of the run: held back, or set aside as conflict copies (also those
// whose copy could not be written and that stay marked).
bool ChangesSetAside(const SyncReport& report);

// One line for the log: what was pulled, sent, held back and in conflict, by count and id.
std::wstring SyncSummaryLine(const std::wstring& projectId, const SyncReport& report);
} // namespace ornisdax
