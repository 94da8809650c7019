#pragma once

// Test hook for interrupted synchronisations. Every persistence step of a synchronisation (a store commit,
// a file moved into place, a request with effects on the cloud) calls `Step`. In a test build (CMake option
// ORNIS_TEST_HOOKS), when the environment variable ORNIS_TEST_CRASH_AT_STEP holds n > 0, the n-th step of
// the process kills the process at once (SIGKILL), right after the step, so a test can interrupt a run at
// every step and check that the next run converges. Other builds (the installed library and command line)
// have no hook: `Step` does nothing and reads no variable.
namespace ornis
{
class CrashPoint
{
public:
    // `what` names the step; it is written to standard error when the hook fires.
    static void Step(const char* what);
    // Whether this build has the hooks (tests that kill runs at their steps need them).
    static bool Enabled();
    // The other hook of test builds, for a benchmark: ORNIS_TEST_SKIP_FILE_CHECK=1 leaves out the file check
    // of syncs and pulls, so that its cost is measured against the same run without it. Always false in other
    // builds.
    static bool SkipFileCheck();
};
} // namespace ornis
