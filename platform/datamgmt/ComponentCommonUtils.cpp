/*
 * Builds parameter definitions as Qt JSON objects from two sources: the geometry definition text
 * of a component and the properties of a category. GeometryDefinitions does all reading of the
 * text, and the two public geometry methods differ only in how they pack its result, as a map by
 * name or as an array. For a category, the property list comes from the shared category handler
 * and passes an optional code filter before PropertyDefinition converts it. Nothing is cached, and
 * input that cannot be read or found gives an empty result instead of an error.
 */
#include "platform/datamgmt/ComponentCommonUtils.h"

#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/category/ParameterVocabulary.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <vector>

namespace
{
// The definitions of a geometry definition text in text order, each with its "name".
std::vector<QJsonObject> GeometryDefinitions(const std::wstring& text)
{
    std::vector<QJsonObject> definitions;
    if (text.empty())
        return definitions;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromStdWString(text).toUtf8(), &error);
    // A parse error gives the same empty list as a text without definitions, so callers cannot
    // tell the two apart.
    if (error.error != QJsonParseError::NoError)
        return definitions;

    // toString() is empty for a name that is not a string, so an entry such as {"name": 5} is
    // dropped just like one with no name.
    const auto take = [&](const QJsonArray& array)
    {
        for (const QJsonValue& value : array)
        {
            if (value.isObject() && !value.toObject().value(QLatin1String("name")).toString().isEmpty())
                definitions.push_back(value.toObject());
        }
    };
    if (document.isArray())
    {
        take(document.array());
        return definitions;
    }
    const QJsonObject root = document.object();
    // The first key that holds an array settles the form, even when that array is empty:
    // "parameterDefinitions" is then not looked at, nor are the members read as definitions keyed
    // by name.
    for (const char* key : {"parameters", "parameterDefinitions"})
    {
        if (root.value(QLatin1String(key)).isArray())
        {
            take(root.value(QLatin1String(key)).toArray());
            return definitions;
        }
    }
    // Keyed by name: QJsonObject keeps its members sorted, so these come in name order.
    for (auto it = root.begin(); it != root.end(); ++it)
    {
        // Members that are not objects are skipped: {"version": 1, "L": {"unit": "mm"}} gives one
        // definition, named L.
        if (!it.value().isObject() || it.key().isEmpty())
            continue;
        QJsonObject definition = it.value().toObject();
        // A definition's own name wins over its key, so the name can differ from the key that
        // decided its place in the order.
        if (definition.value(QLatin1String("name")).toString().isEmpty())
            definition.insert(QStringLiteral("name"), it.key());
        definitions.push_back(definition);
    }
    return definitions;
}

QJsonValue NameOrNull(bool known, const std::wstring& name)
{
    // An unknown or empty type name becomes JSON null, never an empty string.
    return known && !name.empty() ? QJsonValue(QString::fromStdWString(name)) : QJsonValue(QJsonValue::Null);
}

QString Q(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

QJsonObject PropertyDefinition(const ornis::IOrnisCategoryProperty& property)
{
    std::wstring displayType;
    const bool hasDisplayType = ornis::ParameterDisplayTypeName(property.GetDisplayType(), displayType);
    std::wstring parameterType;
    const bool hasParameterType = ornis::ParameterStorageTypeName(property.GetStorageType(), parameterType);
    const auto items = property.GetValueListItems();
    const auto texts = property.GetValueListTexts();
    QString valueType = QStringLiteral("String");
    switch (property.GetStorageType())
    {
    case 3:
        valueType = QStringLiteral("Logic");
        break;
    case 4:
        // For this storage type the value list decides: without items the property is a Number,
        // with at least one it is an Enum.
        valueType = items.empty() ? QStringLiteral("Number") : QStringLiteral("Enum");
        break;
    case 5:
        valueType = QStringLiteral("Number");
        break;
    default:
        break;
    }
    QJsonObject values;
    // An item whose second part has no entry in the texts is left out, so "values" can hold fewer
    // entries than the property has items, or none even for an Enum.
    for (const auto& item : items)
    {
        const auto text = texts.find(item.second);
        if (text != texts.end())
            values.insert(Q(item.first), Q(text->second));
    }
    QJsonObject definition;
    definition.insert(QStringLiteral("code"), Q(property.GetCode()));
    definition.insert(QStringLiteral("formula"), QString());
    definition.insert(QStringLiteral("groupName"), Q(property.GetGroupName()));
    definition.insert(QStringLiteral("id"), Q(property.GetId()));
    definition.insert(QStringLiteral("isDriveParameter"), false);
    definition.insert(QStringLiteral("isEssential"), property.IsEssential());
    definition.insert(QStringLiteral("isGeometry"), false);
    definition.insert(QStringLiteral("isInstance"), property.IsInstanceParameter());
    definition.insert(QStringLiteral("isOutputParameter"), !property.IsInputParameter());
    // Having a code is what makes a property standard here; there is no flag of its own for it.
    definition.insert(QStringLiteral("isStandard"), !property.GetCode().empty());
    definition.insert(QStringLiteral("name"), Q(property.GetName()));
    definition.insert(QStringLiteral("parameterDisplayType"), NameOrNull(hasDisplayType, displayType));
    definition.insert(QStringLiteral("parameterType"), NameOrNull(hasParameterType, parameterType));
    definition.insert(QStringLiteral("unit"), Q(property.GetUnit()));
    definition.insert(QStringLiteral("unitCode"), Q(property.GetUnitCode()));
    definition.insert(QStringLiteral("valueType"), valueType);
    definition.insert(QStringLiteral("values"), values);
    definition.insert(QStringLiteral("isBuildIn"), false);
    definition.insert(QStringLiteral("isShared"), false);
    definition.insert(QStringLiteral("isFromFile"), false);
    return definition;
}
} // namespace

std::map<std::wstring, QJsonObject>
ComponentCommonUtils::ParseComponentGeometryDefinition(const std::wstring& text)
{
    std::map<std::wstring, QJsonObject> byName;
    // emplace does not overwrite: of two definitions named L the map keeps the first, while
    // GetGeometryParamDefinition returns both.
    for (const QJsonObject& definition : GeometryDefinitions(text))
        byName.emplace(definition.value(QLatin1String("name")).toString().toStdWString(), definition);
    return byName;
}

QJsonArray ComponentCommonUtils::GetGeometryParamDefinition(const std::wstring& geometryDefinition)
{
    QJsonArray definitions;
    for (const QJsonObject& definition : GeometryDefinitions(geometryDefinition))
        definitions.append(definition);
    return definitions;
}

bool ComponentCommonUtils::IsValueEditable(bool /*isGeometry*/, bool isReadOnly, bool isOutputParameter)
{
    return !isReadOnly && !isOutputParameter;
}

QJsonArray ComponentCommonUtils::GetCategoryProperty(const std::wstring& categoryCode)
{
    // A null list means no filter. A pointer to an empty list is different: it matches no code and
    // gives an empty array.
    return GetCategoryProperty(categoryCode, nullptr);
}

QJsonArray ComponentCommonUtils::GetCategoryProperty(const std::wstring& categoryCode,
                                                     const std::vector<std::wstring>* pCodes)
{
    QJsonArray definitions;
    ornis::IOrnisCategoryInfoUtils* pUtils = ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils();
    // A handler without utils is treated like an unknown category.
    const ornis::IOrnisCategoryInfo* pCategory = pUtils ? pUtils->FindCategory(categoryCode) : nullptr;
    if (!pCategory)
        return definitions;
    for (const auto& entry : pCategory->GetProperties())
    {
        // A definition is made only when it is wanted: a modification sends a few of a category's many.
        if (entry.second &&
            (!pCodes || std::find(pCodes->begin(), pCodes->end(), entry.second->GetCode()) != pCodes->end()))
            definitions.append(PropertyDefinition(*entry.second));
    }
    return definitions;
}
