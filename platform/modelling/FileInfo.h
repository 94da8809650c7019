#pragma once

#include "OrnisComponentServiceExport.h"

#include <string>

namespace brel
{
// Facts about a path. Both '\' and '/' separate path components on every system.
class ORNIS_EXPORT FileInfo
{
public:
    explicit FileInfo(const std::wstring& path);

    bool Exists() const;
    bool IsFile() const;
    bool IsDir() const;
    // "Pump.v2" for ".../Pump.v2.kub": the file name without its last suffix.
    std::wstring GetBaseName() const;
    // "kub" for ".../Pump.v2.kub": the last suffix without the dot.
    std::wstring GetSuffix() const;
    std::wstring GetFileName() const;
    // The absolute folder that holds the file, with '/' separators.
    std::wstring GetAbsoluteFolderPath() const;
    std::wstring GetAbsoluteFilePath() const;
    // The path as given, with '/' separators.
    const std::wstring& GetPath() const { return m_path; }

    // The path with every '\' turned into '/'.
    static std::wstring NormalizeSeparators(const std::wstring& path);

private:
    std::wstring m_path;
};
} // namespace brel
