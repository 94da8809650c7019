#pragma once

#include "platform/datamgmt/LocalComponentDatabase.h"

#include <string>

namespace ornis
{
class IOrnisProjectSettingComponent;
}

namespace ornis::localdb
{
// Checks and writes one component row with its family types and parameters inside the caller's open
// transaction (the same checks and layout as ComponentSqlUtils::StoreComponent).
bool WriteStoreComponent(Database& db, const IOrnisProjectSettingComponent& component, std::wstring* error);
} // namespace ornis::localdb
