#pragma once

#include <QString>

#include <string>

// File operations of the local component store. Paths may use "\" or "/" as separators on every OS.
class ComponentFileUtils
{
public:
    // The path with every "\" turned into "/", which Qt accepts on every OS.
    static QString ToFileSystemPath(const std::wstring& path);

    static bool Exists(const std::wstring& path);

    // Copies `source` to `target` through a temporary file in the target's folder that is renamed into
    // place once complete, so a failed copy never leaves a partial file under the target name. Creates
    // the target's folder. `error` (optional) tells why a copy failed.
    static bool CopyFileIntoPlace(const std::wstring& source, const std::wstring& target,
                                  std::wstring* error = nullptr);

    // Writes `bytes` to `target` the same way.
    static bool WriteFileIntoPlace(const QByteArray& bytes, const std::wstring& target,
                                   std::wstring* error = nullptr);
};
