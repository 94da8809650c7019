/*
 * Offers the current document, as UiDocumentViewUtils holds it, and the product version, which is
 * fixed at build time by a macro.
 */
#include "platform/servicekit/AppService.h"

#include "platform/modelling/UiDocumentViewUtils.h"

namespace ornisdax
{
AppService* AppService::Get()
{
    static AppService instance;
    return &instance;
}

brel::IDocument* AppService::GetCurrentDocument()
{
    return brel::UiDocumentViewUtils::GetCurrentDocument();
}

std::wstring AppService::GeFormattedProductVersion(const std::wstring& fallback) const
{
#ifdef ORNIS_PRODUCT_VERSION
    const std::string version = ORNIS_PRODUCT_VERSION;
    // A version defined as empty counts as unknown and leads to the fallback.
    if (!version.empty())
        return std::wstring(version.begin(), version.end());
#endif
    return fallback;
}
} // namespace ornisdax
