#include "platform/datamgmt/StoreErrorNote.h"

namespace ornis::localdb
{
namespace
{
// Per thread: a failure on one thread never answers for a call made on another.
thread_local std::wstring t_lastError;
} // namespace

void NoteStoreError(const std::wstring& reason)
{
    t_lastError = reason.empty() ? std::wstring(L"unknown store error") : reason;
}

std::wstring TakeStoreError()
{
    std::wstring reason;
    reason.swap(t_lastError);
    return reason;
}
} // namespace ornis::localdb
