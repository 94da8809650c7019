/*
 * Counts calls to Step across the threads of the process and raises SIGKILL at the configured one;
 * without ORNIS_TEST_HOOKS the methods do nothing or return false.
 */
#include "platform/datamgmt/CrashPoint.h"

#ifdef ORNIS_TEST_HOOKS
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace ornis
{
#ifdef ORNIS_TEST_HOOKS
namespace
{
long CrashStep()
{
    static const long step = []()
    {
        const char* text = std::getenv("ORNIS_TEST_CRASH_AT_STEP");
        if (!text || !*text)
            return 0L;
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        // Text with trailing characters, such as "12x", or a value below 1 gives 0, which leaves
        // the hook off.
        return (end && *end == '\0' && value > 0) ? value : 0L;
    }();
    return step;
}
} // namespace

void CrashPoint::Step(const char* what)
{
    const long target = CrashStep();
    if (target == 0)
        return;
    static std::atomic<long> s_steps{0};
    // The atomic increment gives each call its own number, so with target 3 only the third
    // matches, even when threads race.
    if (++s_steps == target)
    {
        std::fprintf(stderr, "crash point %ld: %s\n", target, what ? what : "");
        std::fflush(stderr);
        // SIGKILL cannot be caught, so no destructor or exit handler tidies up.
        std::raise(SIGKILL);
    }
}

bool CrashPoint::Enabled()
{
    return true;
}

bool CrashPoint::SkipFileCheck()
{
    static const bool skip = []()
    {
        const char* text = std::getenv("ORNIS_TEST_SKIP_FILE_CHECK");
        return text && std::strcmp(text, "1") == 0;
    }();
    return skip;
}
#else
void CrashPoint::Step(const char* /*what*/) {}

bool CrashPoint::Enabled()
{
    return false;
}

bool CrashPoint::SkipFileCheck()
{
    return false;
}
#endif
} // namespace ornis
