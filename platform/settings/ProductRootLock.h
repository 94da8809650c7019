#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ornis
{
// The one-writer lock of the current product root (ORNIS_HOME): whatever writes the store or the product
// folders holds it for its whole run, so two processes (an application and the command line, two commands)
// never write one root at once. Readers never take it.
//
// The lock is an flock(2) on <root>/db/writer.lock, so the kernel drops it when its holder dies and the next
// writer takes it over. The file names the holder (pid, name) for the writers that wait. Within a process
// the lock is re-entrant per thread: a synchronisation that saves locally takes it again for free; another
// thread of the process waits like another process.
//
// A writer that finds the lock held waits at most ORNIS_LOCK_TIMEOUT_MS (default 60000; 0 = not at all),
// says once that it waits, and then gives up with the reason.
class ProductRootLock
{
public:
    // Takes the lock of the current product root for the guard's life; `operation` names what takes it when
    // the process has no holder name (SetHolderName).
    explicit ProductRootLock(const std::wstring& operation);
    ~ProductRootLock();
    ProductRootLock(const ProductRootLock&) = delete;
    ProductRootLock& operator=(const ProductRootLock&) = delete;

    bool IsHeld() const { return m_held; }
    // Why the lock could not be taken; empty while held.
    const std::wstring& GetError() const { return m_error; }

    // How this process is named to the writers that wait for it ("ornis-components sync"); empty: the
    // program's name and the operation.
    static void SetHolderName(const std::wstring& name);
    // Receives the one notice of a writer that starts to wait ("waiting for ... on this product root").
    // Without one the notice goes to the application's progress bar, if any; it is logged either way.
    static void SetWaitNotice(std::function<void(const std::wstring&)> notice);
    // The bound of a wait in ms, from ORNIS_LOCK_TIMEOUT_MS.
    static int WaitTimeoutMs();
    // The warning for an unusable ORNIS_LOCK_TIMEOUT_MS; empty when it is fine or unset.
    static std::wstring ConfigurationWarning();
    // The lock file of the current product root.
    static std::wstring LockFilePath();
    // A number that names the calling thread's current hold of the current root (from its outermost take
    // to its release), unique in the process; 0 when the thread holds no lock there. Work done once per
    // run (a check that a synchronisation and its inner pull would both do) remembers it.
    static std::uint64_t CurrentHoldId();

private:
    std::string m_path; // lock file, encoded for the file system
    bool m_held = false;
    std::wstring m_error;
};
} // namespace ornis
