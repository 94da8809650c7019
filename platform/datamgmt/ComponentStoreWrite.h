#pragma once

#include "platform/datamgmt/LocalComponentDatabase.h"

#include <string>
#include <vector>

struct OrnisComponentPlaceHolderInfo;

namespace ornis
{
class IOrnisProjectSettingComponent;
}

namespace ornis::localdb
{
// Checks and writes one component row with its family types and parameters inside the caller's open
// transaction (the same checks and layout as ComponentSqlUtils::StoreComponent).
bool WriteStoreComponent(Database& db, const IOrnisProjectSettingComponent& component, std::wstring* error);
// The same for many components of one project at once (their project_id set): all are checked before
// anything is written.
bool WriteStoreComponents(Database& db, const std::vector<const IOrnisProjectSettingComponent*>& components,
                          const std::wstring& projectId, std::wstring* error);

// Writes one legend row inside the caller's open transaction, replacing the row of its id. `keepExtra` keeps
// the stored row's extra text (a record from the cloud carries none).
bool WriteStoreLegend(Database& db, const OrnisComponentPlaceHolderInfo& legend, bool keepExtra);
} // namespace ornis::localdb
