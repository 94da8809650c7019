#pragma once

#include <string>

// The reason of the latest failure of the local component store, kept for the front end. The store's
// readers answer a failure as "nothing found" (an empty page, no component); a caller that must tell a broken
// store from an empty one clears the note before a call and reads it afterwards.
namespace ornis::localdb
{
void NoteStoreError(const std::wstring& reason);
// The latest reason since the last call, "" when the store did not fail; clears the note.
std::wstring TakeStoreError();
} // namespace ornis::localdb
