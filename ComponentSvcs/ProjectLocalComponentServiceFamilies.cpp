// Document family updates of ProjectLocalComponentService. Not built yet.
#include "ComponentSvcs/ProjectLocalComponentService.h"

namespace ornisdax
{
int ProjectLocalComponentService::UpdateFamiliesInDocument(
    const std::vector<std::tuple<std::wstring, int, bool>>&)
{
    return 0;
}

int ProjectLocalComponentService::ReplaceFamilyIdNameInDocument(
    const std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>&)
{
    return 0;
}

int ProjectLocalComponentService::UpdateSuccDeletedFamiliesInDocument(std::map<std::wstring, int>)
{
    return 0;
}

int ProjectLocalComponentService::UpdateSyncedDeletedFamiliesInDocument(std::map<std::wstring, int>)
{
    return 0;
}

int ProjectLocalComponentService::UpdateAllOldFamiliesInDocument()
{
    return 0;
}

bool ProjectLocalComponentService::UpdateSoftDeletedFamilyInDocument(std::wstring, int)
{
    return false;
}
} // namespace ornisdax
