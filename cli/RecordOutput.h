#pragma once

#include "ComponentSvcs/model/Component.h"
#include "ComponentSvcs/model/Legend.h"
#include "ComponentSvcs/model/Specification.h"

#include <QJsonObject>
#include <QStringList>

#include <memory>
#include <vector>

namespace ornisdax::cli
{
// Records as JSON for --json output (ids as decimal text) and as table rows.
QJsonObject ToJson(const IProjectComponent& component);
QJsonObject ToJson(const IParameterDefinition& definition);
QJsonObject ToJson(const ISpecification& specification);
QJsonObject ToJson(const ILegend& legend);
QJsonObject ToJson(const ProjectComponentExistingCheck& check);

QString PlaceholderTypeName(int type);
// One row per parameter: specification, parameter, value, unit, value type.
void AppendParameterRows(const ISpecification& specification, std::vector<QStringList>& rows);
} // namespace ornisdax::cli
