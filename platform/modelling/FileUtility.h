#pragma once

#include "OrnisComponentServiceExport.h"

#include <string>

namespace brel
{
// File operations of the platform. Paths may use '\' or '/'. Files are written to a
// temporary file in the target folder and renamed into place, so a failed copy never leaves
// a partial file under the final name.
class ORNIS_EXPORT FileUtility
{
public:
    static bool CopyFileW(const std::wstring& source, const std::wstring& destination, bool failIfExists);
    // Copies a file, or a folder with everything in it (existing files are replaced).
    static bool Copy(const std::wstring& source, const std::wstring& destination);
    // Removes a file or a folder with everything in it; true when nothing is left.
    static bool RemoveAll(const std::wstring& path);
    static bool RemoveFile(const std::wstring& path);
    // Renames (moves) a file; an existing destination is replaced.
    static bool Rename(const std::wstring& source, const std::wstring& destination);
    static bool Exists(const std::wstring& path);
    static bool CreateDirectories(const std::wstring& path);
    // Writes `bytes` to `path` through a temporary file renamed into place.
    static bool WriteFileAtomically(const std::wstring& path, const std::string& bytes);
};
} // namespace brel
