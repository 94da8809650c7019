#pragma once

#include "OrnisComponentServiceExport.h"

#include <string>

namespace ornis
{
class IOrnisCategoryInfo;
}

namespace ornisdax
{
// Category descriptions of the product's catalogue for the services.
class ORNIS_EXPORT PropertyService
{
public:
    static PropertyService* Get();

    // The description of the category with this code, kept by the catalogue; null when the code is unknown.
    const ornis::IOrnisCategoryInfo* GetEndOrnisCategoryByCode(const std::wstring& code) const;

private:
    PropertyService() = default;
};
} // namespace ornisdax
