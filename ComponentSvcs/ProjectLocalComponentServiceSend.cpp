// Sending local changes of ProjectLocalComponentService. Not built yet.
#include "ComponentSvcs/ProjectLocalComponentService.h"

namespace ornisdax
{
std::wstring ProjectLocalComponentService::SendDeletedComponents(const std::wstring&,
                                                                 const std::map<std::wstring, int>&,
                                                                 std::map<std::wstring, int>&,
                                                                 std::map<std::wstring, int>&)
{
    return std::wstring();
}

std::wstring ProjectLocalComponentService::SendModifiedComponents(const std::wstring&,
                                                                  const std::map<std::wstring, int>&)
{
    return std::wstring();
}

std::wstring ProjectLocalComponentService::SendAddedKUBComponents(
    const std::wstring&, const std::map<std::wstring, int>&,
    std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>& idNameChanges)
{
    idNameChanges.clear();
    return std::wstring();
}
} // namespace ornisdax
