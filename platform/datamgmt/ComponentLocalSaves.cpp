// Local saves and deletions. Not built yet.
#include "platform/datamgmt/ComponentSqlUtils.h"

bool ComponentSqlUtils::SearchComponentNameIsExistFromDB(const std::wstring&,
                                                         const ornis::IOrnisCategoryInfo*,
                                                         const OrnisComponent&)
{
    return false;
}

bool ComponentSqlUtils::SaveModifiedComponent(const std::wstring&, const ornis::IOrnisCategoryInfo*,
                                              OrnisComponent&)
{
    return false;
}

bool ComponentSqlUtils::SoftDeleteComponentsFromDB(const std::wstring&, const ornis::IOrnisCategoryInfo*,
                                                   const std::wstring&)
{
    return false;
}
