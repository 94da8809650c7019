/*
 * Builds the JSON objects sent by the component edit requests from the model's wide strings, maps
 * and pointers. The two public-component bodies are flat, while the modification body nests types,
 * their parameter values and the parameter definitions, the last through
 * ParameterDefinitionToJson. Null pointers in the model's maps are left out instead of being sent
 * as null. The objects are returned as Qt containers, which sort their keys, so the order of the
 * initialiser lists below has no effect on the text.
 */
#include "ComponentSvcs/framework/EditRequestBodies.h"

#include "ComponentSvcs/framework/JsonBodyWriter.h"
#include "ComponentSvcs/model/Component.h"

#include <QJsonArray>

namespace ornisdax
{
namespace
{
QString Q(const std::wstring& s)
{
    return QString::fromStdWString(s);
}

// Keeps "no type given" apart from a text: an empty string becomes JSON null, "Length" stays
// "Length".
QJsonValue TextOrNull(const std::wstring& s)
{
    return s.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Q(s));
}
} // namespace

// Keeps the order and any duplicates of suiteIds; an empty vector gives "suites": [], so the
// member is present in either case.
QJsonObject BuildAddFromPublicBody(const std::wstring& projectId, const std::vector<std::wstring>& suiteIds)
{
    QJsonArray suites;
    for (const auto& id : suiteIds)
        suites.append(Q(id));
    return QJsonObject{{QStringLiteral("projectId"), Q(projectId)}, {QStringLiteral("suites"), suites}};
}

// Takes one suite as a plain text under "suite", unlike the array under "suites" in
// BuildAddFromPublicBody.
QJsonObject BuildReplaceWithPublicBody(const std::wstring& projectId, const std::wstring& suiteId)
{
    return QJsonObject{{QStringLiteral("projectId"), Q(projectId)}, {QStringLiteral("suite"), Q(suiteId)}};
}

QJsonObject ParameterDefinitionToJson(const IParameterDefinition& d)
{
    QJsonObject values;
    for (const auto& [name, text] : d.values)
        values.insert(Q(name), Q(text));
    // Just the three type texts go through TextOrNull; an empty code, unit or formula is sent as
    // "".
    return QJsonObject{{QStringLiteral("code"), Q(d.code)},
                       {QStringLiteral("formula"), Q(d.formula)},
                       {QStringLiteral("groupName"), Q(d.groupName)},
                       {QStringLiteral("id"), Q(d.id)},
                       {QStringLiteral("isDriveParameter"), d.isDriveParameter},
                       {QStringLiteral("isEssential"), d.isEssential},
                       {QStringLiteral("isGeometry"), d.isGeometry},
                       {QStringLiteral("isInstance"), d.isInstance},
                       {QStringLiteral("isOutputParameter"), d.isOutputParameter},
                       {QStringLiteral("isStandard"), d.isStandard},
                       {QStringLiteral("name"), Q(d.name)},
                       {QStringLiteral("parameterDisplayType"), TextOrNull(d.parameterDisplayType)},
                       {QStringLiteral("parameterType"), TextOrNull(d.parameterType)},
                       {QStringLiteral("unit"), Q(d.unit)},
                       {QStringLiteral("unitCode"), Q(d.unitCode)},
                       {QStringLiteral("valueType"), TextOrNull(d.valueType)},
                       {QStringLiteral("values"), values}};
}

QJsonObject BuildModifyComponentBody(const IEditingProjectComponent& component, bool force,
                                     const std::wstring& softwareVersion)
{
    QJsonArray familyTypes;
    for (const auto& [key, type] : component.familyTypes)
    {
        // A null type is skipped whole, so familyTypes in the body can be shorter than the
        // component's map. The map key is not sent; the type is identified by its name.
        if (!type)
            continue;
        QJsonArray parameterValues;
        for (const auto& [parameterKey, parameter] : type->parameters)
        {
            if (!parameter)
                continue;
            QJsonObject value{{QStringLiteral("value"), Q(parameter->value)}};
            // A parameter without a definition still goes out, but with "value" alone: the name,
            // code and units are known from the definition only.
            if (const auto& d = parameter->definition)
            {
                value.insert(QStringLiteral("name"), Q(d->name));
                value.insert(QStringLiteral("parameterCode"), Q(d->code));
                value.insert(QStringLiteral("unit"), Q(d->unit));
                value.insert(QStringLiteral("unitCode"), Q(d->unitCode));
            }
            parameterValues.append(value);
        }
        familyTypes.append(QJsonObject{{QStringLiteral("name"), Q(type->name)},
                                       {QStringLiteral("parameterValues"), parameterValues}});
    }
    QJsonArray definitions;
    for (const auto& [key, definition] : component.parameterDefinitions)
        if (definition)
            definitions.append(ParameterDefinitionToJson(*definition));
    // The ids are gathered as int64_t first and converted together by JsonInt64Array. Appended
    // straight to a QJsonArray they could pass through a double, where 9007199254740993 becomes
    // 9007199254740992 and names another legend.
    std::vector<int64_t> placeholderIds;
    for (const auto& [type, legend] : component.placeholders)
        if (legend)
            placeholderIds.push_back(legend->id);
    // The version goes out as the component holds it, not raised by one.
    return QJsonObject{{QStringLiteral("force"), force},
                       {QStringLiteral("categoryCode"), Q(component.categoryCode)},
                       {QStringLiteral("name"), Q(component.name)},
                       {QStringLiteral("fileSuffix"), Q(IComponent::FileSuffix)},
                       {QStringLiteral("version"), component.version},
                       {QStringLiteral("softwareVersion"), Q(softwareVersion)},
                       {QStringLiteral("familyTypes"), familyTypes},
                       {QStringLiteral("parameterDefinitions"), definitions},
                       {QStringLiteral("placeholderIds"), JsonInt64Array(placeholderIds)}};
}
} // namespace ornisdax
