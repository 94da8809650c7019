#pragma once

#include "ComponentSvcs/model/EditingProjectComponent.h"

#include <QJsonObject>

#include <string>
#include <vector>

namespace ornisdax
{
// The JSON bodies of the component edit requests.
QJsonObject BuildAddFromPublicBody(const std::wstring& projectId, const std::vector<std::wstring>& suiteIds);
QJsonObject BuildReplaceWithPublicBody(const std::wstring& projectId, const std::wstring& suiteId);
QJsonObject BuildModifyComponentBody(const IEditingProjectComponent& component, bool force,
                                     const std::wstring& softwareVersion);

// One parameter definition as the cloud exchanges it; empty type texts go as null.
QJsonObject ParameterDefinitionToJson(const IParameterDefinition& definition);
} // namespace ornisdax
