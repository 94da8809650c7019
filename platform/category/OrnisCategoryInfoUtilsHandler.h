#pragma once

#include "OrnisComponentServiceExport.h"
#include "platform/category/IOrnisCategoryInfo.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ornis
{
class OrnisCategoryCatalogue;

// Entry point of the category library. The catalogue is read on first use from
// "<data folder>/categories.json", where the data folder is ORNIS_DATA_DIR or, when that is not set,
// share/ornis-components of the installation, or else the data folder of the source tree the library was
// built from.
class ORNIS_EXPORT OrnisCategoryInfoUtilsHandler
{
public:
    static OrnisCategoryInfoUtilsHandler& Get();

    // The category utilities, or null when the catalogue cannot be read.
    IOrnisCategoryInfoUtils* GetUtils();
    // Why GetUtils gives null ("no category catalogue: ..." with the file and the reason); empty when it
    // gives the utilities.
    std::wstring GetUnavailableReason();

    // Replaces the catalogue with the one in `filePath`. Descriptions handed out by `FindCategory` before
    // stay valid. On failure the current catalogue is kept and `error` tells why.
    bool LoadCatalogue(const std::wstring& filePath, std::wstring* error = nullptr);

    static std::wstring DefaultCatalogueFilePath();

    // The catalogue to read on first use instead of the default one; nothing is read now, so that a
    // process that never asks for a category never parses the file. A catalogue already read is kept.
    void SetCatalogueFilePath(const std::wstring& filePath);

    // Hands out `utils` (null included) instead of the catalogue until ClearUtilsOverride, for an
    // application that brings its own category source and for tests. The caller keeps ownership.
    void SetUtilsOverride(IOrnisCategoryInfoUtils* utils);
    void ClearUtilsOverride();

private:
    OrnisCategoryInfoUtilsHandler();
    ~OrnisCategoryInfoUtilsHandler();
    OrnisCategoryInfoUtilsHandler(const OrnisCategoryInfoUtilsHandler&) = delete;
    OrnisCategoryInfoUtilsHandler& operator=(const OrnisCategoryInfoUtilsHandler&) = delete;

    bool LoadCatalogueLocked(const std::wstring& filePath, std::wstring* error);

    std::mutex m_mutex; // guards everything below

    bool m_triedDefault = false;
    std::wstring m_filePath; // read on first use; empty for the default catalogue
    bool m_overridden = false;
    IOrnisCategoryInfoUtils* m_pOverride = nullptr;
    std::shared_ptr<OrnisCategoryCatalogue> m_spCurrent;
    // Earlier catalogues, kept so that descriptions handed out by pointer never dangle.
    std::vector<std::shared_ptr<OrnisCategoryCatalogue>> m_retired;
};
} // namespace ornis
