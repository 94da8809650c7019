/*
 * Looks categories up through the utilities the handler holds, fetched anew at each call. Null
 * also results when the handler has no utilities.
 */
#include "platform/servicekit/PropertyService.h"

#include "platform/category/OrnisCategoryInfoUtilsHandler.h"

namespace ornisdax
{
PropertyService* PropertyService::Get()
{
    static PropertyService instance;
    return &instance;
}

const ornis::IOrnisCategoryInfo* PropertyService::GetEndOrnisCategoryByCode(const std::wstring& code) const
{
    ornis::IOrnisCategoryInfoUtils* pUtils = ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils();
    return pUtils ? pUtils->FindCategory(code) : nullptr;
}
} // namespace ornisdax
