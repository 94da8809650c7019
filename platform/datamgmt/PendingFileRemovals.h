#pragma once

#include "platform/datamgmt/LocalComponentDatabase.h"

#include <string>

// Package and thumbnail files of rows that are gone (docs/local-db.md, "pending_file_removals"). A writer
// that removes rows records their files in the same transaction and removes them after the commit, so a run
// killed in between leaves the next run the list of what to remove, and nothing else is ever removed.
namespace ornis::localdb
{
// Inside the caller's transaction: records `<folder3D>\<folderName>\<fileName>` for removal with its size
// and modification time now. A missing file, or a name that is not a plain file name, is not recorded.
bool RecordFileRemoval(Database& db, const std::wstring& folder3D, const std::wstring& folderName,
                       const std::wstring& fileName);

// In a transaction of its own: removes each recorded file that no row names and that is still the file
// recorded (same size and modification time), and forgets the entries it settled; an entry whose file
// cannot be removed stays for the next run. Nothing to do costs one read.
bool FinishFileRemovals(Database& db, const std::wstring& folder3D);
// The same on the store at `dbPath`; a missing store has nothing recorded.
bool FinishFileRemovals(const std::wstring& dbPath, const std::wstring& folder3D);
} // namespace ornis::localdb
