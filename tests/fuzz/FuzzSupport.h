#pragma once

// Shared by the fuzz targets: a private scratch folder and a quiet product environment, set up once.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace ornisfuzz
{
inline void RemoveScratchFolder();

// A folder of its own under the system's temporary folder, made on first use.
inline const std::string& ScratchFolder()
{
    // Never destroyed: the exit handler that removes the folder runs after static destructors.
    static const std::string* const folder = []
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ornis-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        // Removed when the run ends normally; a crashed run leaves it for a look.
        std::atexit(RemoveScratchFolder);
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
