// The .kub reader: the input is a package file (a zip archive), and its bytes are also read as a manifest.
#include "FuzzSupport.h"

#include "platform/modelling/KubPackage.h"
#include "platform/servicekit/KubZipUtils.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ornisfuzz::QuietEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ornisfuzz::TrimLog();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    brel::KubManifest parsed;
    std::wstring error;
    brel::KubPackage::ParseManifest(bytes, parsed, error);

    const std::filesystem::path folder = ornisfuzz::ScratchFolder();
    const std::filesystem::path kub = folder / "input.kub";
    {
        std::ofstream out(kub, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    brel::KubManifest manifest;
    if (brel::KubPackage::ReadManifest(kub.wstring(), manifest, error))
    {
        // What was read must write back and read again.
        brel::KubPackage::ParseManifest(brel::KubPackage::SerializeManifest(manifest), parsed, error);
    }
    std::wstring appName;
    std::wstring appVersion;
    ornisdax::KubZipUtils::GetProjectAppInfo(kub.wstring(), appName, appVersion, error);

    const std::filesystem::path target = folder / "extracted";
    std::vector<std::wstring> written;
    brel::KubPackage::ExtractTo(kub.wstring(), target.wstring(), &written, error);
    // Nothing may land outside the target folder.
    for (const auto& path : written)
    {
        const std::string text = std::filesystem::path(path).lexically_normal().string();
        if (text.rfind(target.string() + "/", 0) != 0)
            __builtin_trap();
    }
    std::error_code ignored;
    std::filesystem::remove_all(target, ignored);
    return 0;
}
