/*
 * Takes the application's name and version from a package's manifest. The outputs are emptied
 * before the read, so a failure leaves no values from an earlier call.
 */
#include "platform/servicekit/KubZipUtils.h"

#include "platform/modelling/KubPackage.h"

namespace ornisdax
{
bool KubZipUtils::GetProjectAppInfo(const std::wstring& kubPath, std::wstring& appName,
                                    std::wstring& appVersion, std::wstring& error)
{
    appName.clear();
    appVersion.clear();
    error.clear();
    brel::KubManifest manifest;
    if (!brel::KubPackage::ReadManifest(kubPath, manifest, error))
        return false;
    appName = manifest.applicationName;
    appVersion = manifest.applicationVersion;
    return true;
}
} // namespace ornisdax
