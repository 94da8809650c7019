#pragma once

#include "OrnisComponentServiceExport.h"

#include <string>

namespace brel
{
class IDocument;
}

namespace ornisdax
{
class ORNIS_EXPORT AppService
{
public:
    static AppService* Get();
    // The open design document, null when none is open.
    static brel::IDocument* GetCurrentDocument();
    // The product version as "major.minor.patch"; `fallback` when the version is unknown.
    std::wstring GeFormattedProductVersion(const std::wstring& fallback) const;
};
} // namespace ornisdax
