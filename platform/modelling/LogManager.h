#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string>

namespace brel
{
// The product log file: one timestamped line per entry with its level. Shared by
// the platform's logs, its debug warnings and the service kit's logger. The file stays open and
// buffered (failures are flushed at once), is readable by its owner alone, and rotates at
// ORNIS_LOG_MAX_BYTES (default 10 MiB) keeping ORNIS_LOG_KEEP older files (default 3).
class LogSink
{
public:
    enum class Level
    {
        Info,
        Warn,
        Error,
        Debug
    };
    static void Write(Level level, const std::wstring& text);
    static void Write(Level level, const QString& text);
    // The same for text already in well-formed UTF-8, masked and written without conversion.
    static void WriteUtf8(Level level, const QByteArray& text);
    // Writes what is buffered to the file.
    static void Flush();
    // Hands every entry, masked as in the file and without its time stamp, also to `echo` (a front end's
    // verbose output); null stops it. `echo` runs under the log's lock and must not log.
    using Echo = void (*)(const char* entry, std::size_t size);
    static void SetEcho(Echo echo);
    // Texts that must never reach the file: every occurrence is replaced by "***".
    // The user service registers the session token here.
    static void RegisterSecret(const std::wstring& secret);
    // Applies the masking of registered secrets (for other sinks such as standard error).
    static std::wstring Scrub(const std::wstring& text);
};

// A log of the modelling platform into which callers dump lines.
class LogFile
{
public:
    void DumpLine(const std::wstring& line, bool withTime, bool flush);
};

class LogManager
{
public:
    // Empty names give the product log.
    static LogFile* CreateOrGetForWrite(const std::wstring& folderName, const std::wstring& fileName,
                                        bool append);
};
} // namespace brel
