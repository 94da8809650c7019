#pragma once

#include <QString>

#include <cstdint>
#include <string>

// What the store records of a file it names: size (-1: unknown or missing), last write time in ms since the
// epoch, SHA-256 as lower-case hex (empty: not computed).
struct ComponentFileFacts
{
    int64_t size = -1;
    int64_t modifiedMs = 0;
    std::string sha256;
};

// File operations of the local component store. Paths may use "\" or "/" as separators on every OS.
class ComponentFileUtils
{
public:
    // The path with every "\" turned into "/", which Qt accepts on every OS.
    static QString ToFileSystemPath(const std::wstring& path);

    static bool Exists(const std::wstring& path);

    // Size and last write time of a file; false (facts left unknown) when it is missing or not a file.
    static bool Stat(const std::wstring& path, ComponentFileFacts& facts);
    // Stat and the SHA-256 of its content.
    static bool StatAndDigest(const std::wstring& path, ComponentFileFacts& facts);

    // Copies `source` to `target` through a temporary file in the target's folder that is renamed into
    // place once complete, so a failed copy never leaves a partial file under the target name. Creates
    // the target's folder. `error` (optional) tells why a copy failed.
    static bool CopyFileIntoPlace(const std::wstring& source, const std::wstring& target,
                                  std::wstring* error = nullptr);

    // Writes `bytes` to `target` the same way.
    static bool WriteFileIntoPlace(const QByteArray& bytes, const std::wstring& target,
                                   std::wstring* error = nullptr);
};
