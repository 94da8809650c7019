#pragma once

#include "ComponentSvcs/model/Category.h"
#include "ComponentSvcs/model/Component.h"
#include "ComponentSvcs/model/Legend.h"
#include "ComponentSvcs/model/Specification.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <memory>
#include <string>

namespace ornisdax::recordjson
{
// Readers of the record layouts the cloud sends inside the envelope's "data"
// (docs/cloud-api.md). Absent or mistyped members read as the field's default.
std::wstring Text(const QJsonObject& object, const char* key);
// An id member: a JSON string as it is, an integral JSON number as its exact decimal text.
std::wstring IdText(const QJsonObject& object, const char* key);
// An integral JSON number exactly (also above 2^53), or a string of decimal digits; 0 otherwise.
int64_t Int64(const QJsonValue& value);
int32_t Int32(const QJsonObject& object, const char* key);
bool Bool(const QJsonObject& object, const char* key);

void ReadProjectComponent(const QJsonObject& object, IProjectComponent& component);
std::shared_ptr<IProjectComponent> ProjectComponent(const QJsonObject& object);
std::shared_ptr<IDetailedProjectComponent> DetailedProjectComponent(const QJsonObject& object);
std::shared_ptr<IParameterDefinition> ParameterDefinition(const QJsonObject& object);
std::shared_ptr<ISpecification> Specification(const QJsonObject& object);
// The cloud numbers placeholder types 0 plan, 1 elevation, 2 profile, or names them.
int32_t PlaceholderTypeOf(const QJsonValue& value);
std::shared_ptr<ILegend> Legend(const QJsonObject& object, const std::wstring& staticEndPoint);
std::shared_ptr<ICategory> Category(const QJsonObject& object);
std::shared_ptr<ICategoryProperty> CategoryProperty(const QJsonObject& object);
std::shared_ptr<ICategoryMapping> CategoryMapping(const QJsonObject& object);
std::shared_ptr<ProjectComponentExistingCheck> ExistingCheck(const QJsonObject& object);
} // namespace ornisdax::recordjson
