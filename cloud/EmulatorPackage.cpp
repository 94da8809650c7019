/*
 * Reads one string out of a zip package held in memory. The bytes become a zip source, then an
 * archive, from which manifest.json is read whole and parsed as JSON. Failing to open, size, read
 * or parse that entry gives an empty string, the same answer as a missing code.
 */
#include "cloud/EmulatorPackage.h"

#include <json/json.h>
#include <zip.h>

#include <memory>

namespace ornisdax::cloudemu
{
namespace
{
constexpr zip_uint64_t kMaxManifestBytes = 4 * 1024 * 1024;
}

std::string PackageCategoryCode(const std::string& packageBytes)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(packageBytes.data(), packageBytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive)
    {
        // zip_open_from_source takes over the source only on success, so after a failed open it
        // still has to be freed here.
        if (source)
            zip_source_free(source);
        return std::string();
    }
    std::unique_ptr<zip_t, decltype(&zip_discard)> owner(archive, &zip_discard);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The size must be known and within the limit before it decides how much memory the text
    // takes.
    if (zip_stat(archive, "manifest.json", 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        stat.size > kMaxManifestBytes)
        return std::string();
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(archive, "manifest.json", 0),
                                                            &zip_fclose);
    if (!file)
        return std::string();
    std::string text(static_cast<std::size_t>(stat.size), '\0');
    if (zip_fread(file.get(), text.data(), stat.size) != static_cast<zip_int64_t>(stat.size))
        return std::string();
    Json::Value manifest;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &manifest, &errors) || !manifest.isObject())
        return std::string();
    const Json::Value& code = manifest["basicInformation"]["categoryCode"];
    return code.isString() ? code.asString() : std::string();
}
} // namespace ornisdax::cloudemu
