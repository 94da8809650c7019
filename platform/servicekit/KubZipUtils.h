#pragma once

#include "OrnisComponentServiceExport.h"

#include <string>

namespace ornisdax
{
class ORNIS_EXPORT KubZipUtils
{
public:
    // Reads the authoring application's name and version from a component package.
    // `error` receives the reason when the package cannot be read; false then.
    static bool GetProjectAppInfo(const std::wstring& kubPath, std::wstring& appName,
                                  std::wstring& appVersion, std::wstring& error);
};
} // namespace ornisdax
