#pragma once

#include "platform/category/IOrnisCategoryInfo.h"
#include "platform/datamgmt/IOrnisProjectSettingComponent.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/modelling/OwnerPtr.h"

#include <string>

namespace ornis::localdb
{
// OrnisComponentSqlUtil::GetLocalProjectDetailComponent on a connection the caller holds, so that many
// components are read in one transaction.
bool ReadDetailComponent(Database& db, const std::wstring& componentId, int version,
                         brel::OwnerPtr<ornis::IOrnisProjectSettingComponent>& component,
                         brel::OwnerPtr<ornis::IOrnisCategoryInfo>& category);
} // namespace ornis::localdb
