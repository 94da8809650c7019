#include "platform/servicekit/RecordJson.h"

#include <QJsonArray>
#include <QVariant>

#include <cmath>

namespace ornisdax::recordjson
{
namespace
{
// Looked up without building a QString: records are read for every answer.
QLatin1String Key(const char* key)
{
    return QLatin1String(key);
}

std::pair<std::wstring, std::wstring> LegendSlot(const QJsonObject& object, const char* key)
{
    const QJsonObject slot = object.value(Key(key)).toObject();
    return {IdText(slot, "id"), Text(slot, "path")};
}
} // namespace

std::wstring Text(const QJsonObject& object, const char* key)
{
    return object.value(Key(key)).toString().toStdWString();
}

int64_t Int64(const QJsonValue& value)
{
    if (value.isDouble())
    {
        // toVariant keeps a 64-bit integer exact where toDouble would round it.
        const QVariant v = value.toVariant();
        if (v.type() == QVariant::LongLong || v.type() == QVariant::ULongLong || v.type() == QVariant::Int)
            return v.toLongLong();
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return static_cast<int64_t>(d);
        return 0;
    }
    if (value.isString())
    {
        bool ok = false;
        const qlonglong n = value.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

std::wstring IdText(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(Key(key));
    if (value.isString())
        return value.toString().toStdWString();
    if (value.isDouble())
        return std::to_wstring(Int64(value));
    return std::wstring();
}

int32_t Int32(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(Key(key));
    if (value.isString())
    {
        bool ok = false;
        const int n = value.toString().trimmed().toInt(&ok);
        return ok ? n : 0;
    }
    return value.toInt(0);
}

bool Bool(const QJsonObject& object, const char* key)
{
    return object.value(Key(key)).toBool(false);
}

void ReadProjectComponent(const QJsonObject& object, IProjectComponent& component)
{
    component.id = IdText(object, "id");
    component.name = Text(object, "name");
    component.categoryCode = Text(object, "categoryCode");
    component.filePath = Text(object, "filePath");
    component.thumbnailPath = Text(object, "thumbnailPath");
    component.version = Int32(object, "version");
    component.extraState = Int32(object, "extraState");
    component.publicComponentId = IdText(object, "publicComponentId");
    component.extraText = Text(object, "extraText");
    component.status = Text(object, "status");
    component.storeTag = Int64(object.value(QStringLiteral("storeTag")));
}

std::shared_ptr<IProjectComponent> ProjectComponent(const QJsonObject& object)
{
    auto component = std::make_shared<IProjectComponent>();
    ReadProjectComponent(object, *component);
    return component;
}

std::shared_ptr<IDetailedProjectComponent> DetailedProjectComponent(const QJsonObject& object)
{
    auto component = std::make_shared<IDetailedProjectComponent>();
    ReadProjectComponent(object, *component);
    for (const QJsonValue& name : object.value(QStringLiteral("familyTypeNames")).toArray())
        component->familyTypeNames.push_back(name.toString().toStdWString());
    const QJsonObject files = object.value(QStringLiteral("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it)
    {
        auto& paths = component->files[it.key().toStdWString()];
        for (const QJsonValue& path : it.value().toArray())
            paths.push_back(path.toString().toStdWString());
    }
    component->planLegend = LegendSlot(object, "planLegend");
    component->elevationLegend = LegendSlot(object, "elevationLegend");
    component->profileLegend = LegendSlot(object, "profileLegend");
    return component;
}

std::shared_ptr<IParameterDefinition> ParameterDefinition(const QJsonObject& object)
{
    auto definition = std::make_shared<IParameterDefinition>();
    definition->code = Text(object, "code");
    definition->formula = Text(object, "formula");
    definition->groupName = Text(object, "groupName");
    definition->id = IdText(object, "id");
    definition->isDriveParameter = Bool(object, "isDriveParameter");
    definition->isEssential = Bool(object, "isEssential");
    definition->isGeometry = Bool(object, "isGeometry");
    definition->isInstance = Bool(object, "isInstance");
    definition->isOutputParameter = Bool(object, "isOutputParameter");
    definition->isStandard = Bool(object, "isStandard");
    definition->name = Text(object, "name");
    definition->parameterDisplayType = Text(object, "parameterDisplayType");
    definition->parameterType = Text(object, "parameterType");
    definition->unit = Text(object, "unit");
    definition->unitCode = Text(object, "unitCode");
    definition->valueType = Text(object, "valueType");
    const QJsonObject values = object.value(QStringLiteral("values")).toObject();
    for (auto it = values.begin(); it != values.end(); ++it)
        definition->values[it.key().toStdWString()] = it.value().toString().toStdWString();
    definition->isBuildIn = Bool(object, "isBuildIn");
    definition->isShared = Bool(object, "isShared");
    definition->isFromFile = Bool(object, "isFromFile");
    return definition;
}

std::shared_ptr<ISpecification> Specification(const QJsonObject& object)
{
    auto specification = std::make_shared<ISpecification>();
    specification->name = Text(object, "name");
    specification->uuid = Text(object, "uuid");
    for (const QJsonValue& entry : object.value(QStringLiteral("parameters")).toArray())
    {
        const QJsonObject parameterObject = entry.toObject();
        auto parameter = std::make_shared<IParameter>();
        parameter->SetValue(Text(parameterObject, "value"));
        parameter->SetIsValueSpecified(Bool(parameterObject, "isValueSpecified"));
        const QJsonValue definition = parameterObject.value(QStringLiteral("definition"));
        if (definition.isObject())
            parameter->definition = ParameterDefinition(definition.toObject());
        const std::wstring key =
            parameter->definition ? parameter->definition->name : Text(parameterObject, "name");
        specification->parameters[key] = parameter;
    }
    return specification;
}

int32_t PlaceholderTypeOf(const QJsonValue& value)
{
    if (value.isDouble())
    {
        const double d = value.toDouble();
        // A whole number outside the int range cannot name a type; the cast would be undefined.
        if (d == std::trunc(d) && std::fabs(d) > 2147483647.0)
            return PlaceholderOther;
        const int n = d == std::trunc(d) ? static_cast<int>(d) : 0;
        switch (n)
        {
        case 0:
            return PlaceholderPlan;
        case 1:
            return PlaceholderElevation;
        case 2:
            return PlaceholderProfile;
        default:
            return PlaceholderOther;
        }
    }
    const QString name = value.toString().trimmed().toUpper();
    if (name == QLatin1String("PLAN"))
        return PlaceholderPlan;
    if (name == QLatin1String("ELEVATION"))
        return PlaceholderElevation;
    if (name == QLatin1String("PROFILE"))
        return PlaceholderProfile;
    return PlaceholderOther;
}

std::shared_ptr<ILegend> Legend(const QJsonObject& object, const std::wstring& staticEndPoint)
{
    auto legend = std::make_shared<ILegend>();
    legend->id = Int64(object.value(QStringLiteral("id")));
    legend->name = Text(object, "name");
    legend->placeholderType = PlaceholderTypeOf(object.value(QStringLiteral("placeholderType")));
    const std::wstring thumbnail = Text(object, "thumbnail");
    if (!thumbnail.empty())
        legend->thumbnail = staticEndPoint + L"/" + thumbnail;
    return legend;
}

std::shared_ptr<ICategory> Category(const QJsonObject& object)
{
    auto category = std::make_shared<ICategory>();
    category->code = Text(object, "code");
    category->name = Text(object, "name");
    category->parentCode = Text(object, "parentCode");
    for (const QJsonValue& child : object.value(QStringLiteral("children")).toArray())
        category->children.push_back(Category(child.toObject()));
    return category;
}

std::shared_ptr<ICategoryProperty> CategoryProperty(const QJsonObject& object)
{
    auto property = std::make_shared<ICategoryProperty>();
    property->categoryCode = Text(object, "categoryCode");
    for (const QJsonValue& entry : object.value(QStringLiteral("properties")).toArray())
    {
        auto definition = ParameterDefinition(entry.toObject());
        property->properties[definition->code] = definition;
    }
    return property;
}

std::shared_ptr<ICategoryMapping> CategoryMapping(const QJsonObject& object)
{
    auto mapping = std::make_shared<ICategoryMapping>();
    mapping->sourceCode = Text(object, "sourceCode");
    mapping->targetCode = Text(object, "targetCode");
    mapping->targetName = Text(object, "targetName");
    return mapping;
}

std::shared_ptr<ProjectComponentExistingCheck> ExistingCheck(const QJsonObject& object)
{
    auto check = std::make_shared<ProjectComponentExistingCheck>();
    check->exist = Bool(object, "exist");
    check->id = IdText(object, "id");
    check->version = Int32(object, "version");
    return check;
}
} // namespace ornisdax::recordjson
