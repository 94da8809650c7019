#pragma once

// Shared by the fuzz targets: a private scratch folder and a quiet product environment, set up once.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <signal.h>
#include <unistd.h>

namespace ornisfuzz
{
inline void RemoveScratchFolder();

// Scratch folders are "ornis-fuzz-<pid>-<random>" under the system's temporary folder.
constexpr const char* kScratchPrefix = "ornis-fuzz-";

// Removes the scratch folders of runs whose process is gone (killed before its exit handler ran). A folder
// of a live process, or one not named by a run, is left alone.
inline void RemoveFoldersOfEndedRuns(const std::string& base)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(base, ignored))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kScratchPrefix, 0) != 0 || !entry.is_directory(ignored))
            continue;
        const std::string rest = name.substr(std::char_traits<char>::length(kScratchPrefix));
        char* end = nullptr;
        const long pid = std::strtol(rest.c_str(), &end, 10);
        if (pid <= 0 || !end || *end != '-' || pid == static_cast<long>(getpid()))
            continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), ignored);
    }
}

// An interrupted run (terminal, ctest's or a job's stop) removes its folder too, then ends as it would have.
inline void RemoveOnSignal(int signal)
{
    RemoveScratchFolder();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A folder of its own under the system's temporary folder, made on first use.
inline const std::string& ScratchFolder()
{
    // Never destroyed: the exit handler that removes the folder runs after static destructors.
    static const std::string* const folder = []
    {
        const char* base = std::getenv("TMPDIR");
        const std::string root = base && *base ? base : "/tmp";
        RemoveFoldersOfEndedRuns(root);
        std::string pattern =
            root + "/" + kScratchPrefix + std::to_string(static_cast<long>(getpid())) + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        // Removed when the run ends normally or is stopped; a crashed run leaves it for a look until a
        // later run finds its process gone.
        std::atexit(RemoveScratchFolder);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, RemoveOnSignal);
        return new std::string(pattern.c_str());
    }();
    return *folder;
}

inline void RemoveScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(ScratchFolder(), ignored);
}

inline const std::string& LogFile()
{
    static const std::string* const path = new std::string(ScratchFolder() + "/fuzz.log");
    return *path;
}

// The product root and the log in the scratch folder.
inline void QuietEnvironment()
{
    setenv("ORNIS_HOME", (ScratchFolder() + "/home").c_str(), 1);
    setenv("ORNIS_LOG_FILE", LogFile().c_str(), 1);
}

// Empties the log: the targets run millions of inputs, each of which logs.
inline void TrimLog()
{
    if (truncate(LogFile().c_str(), 0) != 0)
    {
        // No log yet.
    }
}
} // namespace ornisfuzz
