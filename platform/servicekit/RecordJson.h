#pragma once

#include "ComponentSvcs/model/Category.h"
#include "ComponentSvcs/model/Component.h"
#include "ComponentSvcs/model/Legend.h"
#include "ComponentSvcs/model/Specification.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// A list answer's "data" is an array, or a page object carrying it under "list"; `entry` sees each of its
// object entries in order.
void ForEachListEntry(const QJsonValue& data, const std::function<void(const QJsonObject&)>& entry);
// A page's "total" as Int64 reads it, or `fallback` when it holds no number.
int64_t PageTotal(const QJsonValue& data, std::size_t fallback);

// The records of a whole answer read straight from its bytes, as the readers above read them from the
// envelope's "data" after QJsonDocument; several times cheaper. Each returns false, with `out` untouched,
// for an answer it leaves to QJsonDocument: anything but a JSON object with a plain "success" code and
// "data", a repeated member, or a number other than a 64-bit integer (or a text) where a number is read.
// A single record is null when "data" is no object.
bool SpecificationAnswer(const QByteArray& body, std::shared_ptr<ISpecification>& out);
bool SpecificationListAnswer(const QByteArray& body, std::vector<std::shared_ptr<ISpecification>>& out);
bool ProjectComponentAnswer(const QByteArray& body, std::shared_ptr<IProjectComponent>& out);
// `pTotal`, when given, receives the page's total as PageTotal gives it.
bool ProjectComponentListAnswer(const QByteArray& body, std::vector<std::shared_ptr<IProjectComponent>>& out,
                                int64_t* pTotal = nullptr);
} // namespace ornisdax::recordjson
