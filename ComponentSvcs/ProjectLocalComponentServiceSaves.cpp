// Local saves of ProjectLocalComponentService. Not built yet.
#include "ComponentSvcs/ProjectLocalComponentService.h"

#include "platform/package/ProjectComponent.h"

namespace ornisdax
{
bool ProjectLocalComponentService::SaveModifiedComponent(const std::wstring&, const IEditingProjectComponent&,
                                                         int&, std::wstring& message) const
{
    message.clear();
    return false;
}

bool ProjectLocalComponentService::SaveAddedComponentFromPublicToProjectDb(
    const std::wstring&, const std::vector<std::shared_ptr<dax::ProjectComponent>>&)
{
    return false;
}

bool ProjectLocalComponentService::SaveReplacedComponentFromPublic(const std::wstring&, const std::wstring&,
                                                                   int)
{
    return false;
}

bool ProjectLocalComponentService::DeleteComponentFromLocal(const std::wstring&, const std::wstring&, int)
{
    return false;
}

bool ProjectLocalComponentService::SearchComponentNameIsExistFromLocal(const std::wstring&, const IComponent&)
{
    return false;
}
} // namespace ornisdax
