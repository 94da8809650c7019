#pragma once

// Shared by the fuzz targets: a private scratch folder and a quiet product environment, set up once.

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace ornisfuzz
{
// A folder of its own under the system's temporary folder, made on first use.
inline const std::string& ScratchFolder()
{
    static const std::string folder = []
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ornis-fuzz-XXXXXX";
        return std::string(mkdtemp(pattern.data()) ? pattern.c_str() : "/tmp");
    }();
    return folder;
}

inline const std::string& LogFile()
{
    static const std::string path = ScratchFolder() + "/fuzz.log";
    return path;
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
