// Synchronisation of ProjectLocalComponentService. Not built yet.
#include "ComponentSvcs/ProjectLocalComponentService.h"

namespace ornisdax
{
bool ProjectLocalComponentService::SyncComponents(const std::wstring&, const std::vector<IProjectComponent>&,
                                                  std::wstring& message)
{
    message.clear();
    return false;
}

int ProjectLocalComponentService::SyncComponentsByOneKey(const std::wstring&, bool, int& updatedFamilies)
{
    updatedFamilies = 0;
    return 0;
}
} // namespace ornisdax
