#include "platform/servicekit/RecordJson.h"

#include <QCborMap>
#include <QCborValue>
#include <QJsonArray>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace ornisdax::recordjson
{
namespace
{
// Looked up without building a QString: records are read for every answer.
QLatin1String Key(const char* key)
{
    return QLatin1String(key);
}

// Without surrogates each UTF-16 unit is its own code point; text with any takes Qt's conversion.
std::wstring Wide(const QString& text)
{
    const ushort* begin = text.utf16();
    const ushort* end = begin + text.size();
    if (std::any_of(begin, end, [](ushort unit) { return unit >= 0xD800 && unit <= 0xDFFF; }))
        return text.toStdWString();
    return std::wstring(begin, end);
}

std::wstring TextOf(const QJsonValue& value)
{
    return Wide(value.toString());
}

std::wstring IdTextOf(const QJsonValue& value)
{
    if (value.isString())
        return Wide(value.toString());
    if (value.isDouble())
        return std::to_wstring(Int64(value));
    return std::wstring();
}

int32_t Int32Of(const QJsonValue& value)
{
    if (value.isString())
    {
        bool ok = false;
        const int n = value.toString().trimmed().toInt(&ok);
        return ok ? n : 0;
    }
    return value.toInt(0);
}

// The members of one record layout, read in a single pass over the object. A lookup by name is a binary
// search that compares UTF-8 with the name, and QJsonObject gives its keys out only as new QStrings; the
// CBOR view of the same object (shared, not copied) compares its keys in place.
template <typename Record> class Layout
{
public:
    using Reader = void (*)(const QJsonValue& value, Record& record);
    struct Member
    {
        const char* key;
        Reader read;
    };

    // Listed in the order QJsonObject keeps its keys (by UTF-16 unit), one key comparison reads a member;
    // any other order reads the same.
    Layout(std::initializer_list<Member> members)
    {
        for (const Member& member : members)
        {
            m_keys.emplace_back(QLatin1String(member.key));
            m_readers.push_back(member.read);
        }
    }

    // Each member present is read once (keys of an object are unique); absent ones keep the record's default.
    void Read(const QJsonObject& object, Record& record) const
    {
        const QCborMap keys = QCborMap::fromJsonObject(object);
        std::size_t expected = 0;
        auto value = object.constBegin();
        if (keys.size() != object.size())
        {
            for (; value != object.constEnd(); ++value)
                ReadMember(QCborValue(value.key()), value.value(), record, expected);
            return;
        }
        for (auto key = keys.constBegin(); key != keys.constEnd(); ++key, ++value)
            ReadMember(key.key(), value.value(), record, expected);
    }

private:
    void ReadMember(const QCborValue& key, const QJsonValue& value, Record& record,
                    std::size_t& expected) const
    {
        std::size_t index = expected;
        if (index >= m_keys.size() || key != m_keys[index])
            index = std::find(m_keys.begin(), m_keys.end(), key) - m_keys.begin();
        if (index == m_keys.size())
            return;
        m_readers[index](value, record);
        expected = index + 1;
    }

    std::vector<QCborValue> m_keys;
    std::vector<Reader> m_readers;
};

std::pair<std::wstring, std::wstring> LegendSlot(const QJsonObject& object, const char* key)
{
    const QJsonObject slot = object.value(Key(key)).toObject();
    return {IdText(slot, "id"), Text(slot, "path")};
}
} // namespace

std::wstring Text(const QJsonObject& object, const char* key)
{
    return TextOf(object.value(Key(key)));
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
    return IdTextOf(object.value(Key(key)));
}

int32_t Int32(const QJsonObject& object, const char* key)
{
    return Int32Of(object.value(Key(key)));
}

bool Bool(const QJsonObject& object, const char* key)
{
    return object.value(Key(key)).toBool(false);
}

void ReadProjectComponent(const QJsonObject& object, IProjectComponent& component)
{
    using C = IProjectComponent;
    static const Layout<C> layout{
        {"categoryCode", [](const QJsonValue& v, C& c) { c.categoryCode = TextOf(v); }},
        {"extraState", [](const QJsonValue& v, C& c) { c.extraState = Int32Of(v); }},
        {"extraText", [](const QJsonValue& v, C& c) { c.extraText = TextOf(v); }},
        {"filePath", [](const QJsonValue& v, C& c) { c.filePath = TextOf(v); }},
        {"id", [](const QJsonValue& v, C& c) { c.id = IdTextOf(v); }},
        {"name", [](const QJsonValue& v, C& c) { c.name = TextOf(v); }},
        {"publicComponentId", [](const QJsonValue& v, C& c) { c.publicComponentId = IdTextOf(v); }},
        {"status", [](const QJsonValue& v, C& c) { c.status = TextOf(v); }},
        {"storeTag", [](const QJsonValue& v, C& c) { c.storeTag = Int64(v); }},
        {"thumbnailPath", [](const QJsonValue& v, C& c) { c.thumbnailPath = TextOf(v); }},
        {"version", [](const QJsonValue& v, C& c) { c.version = Int32Of(v); }},
    };
    // The reader fills what is present; the record starts from its defaults as a new one would.
    component = IProjectComponent();
    layout.Read(object, component);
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
    using D = IParameterDefinition;
    static const Layout<D> layout{
        {"code", [](const QJsonValue& v, D& d) { d.code = TextOf(v); }},
        {"formula", [](const QJsonValue& v, D& d) { d.formula = TextOf(v); }},
        {"groupName", [](const QJsonValue& v, D& d) { d.groupName = TextOf(v); }},
        {"id", [](const QJsonValue& v, D& d) { d.id = IdTextOf(v); }},
        {"isBuildIn", [](const QJsonValue& v, D& d) { d.isBuildIn = v.toBool(false); }},
        {"isDriveParameter", [](const QJsonValue& v, D& d) { d.isDriveParameter = v.toBool(false); }},
        {"isEssential", [](const QJsonValue& v, D& d) { d.isEssential = v.toBool(false); }},
        {"isFromFile", [](const QJsonValue& v, D& d) { d.isFromFile = v.toBool(false); }},
        {"isGeometry", [](const QJsonValue& v, D& d) { d.isGeometry = v.toBool(false); }},
        {"isInstance", [](const QJsonValue& v, D& d) { d.isInstance = v.toBool(false); }},
        {"isOutputParameter", [](const QJsonValue& v, D& d) { d.isOutputParameter = v.toBool(false); }},
        {"isShared", [](const QJsonValue& v, D& d) { d.isShared = v.toBool(false); }},
        {"isStandard", [](const QJsonValue& v, D& d) { d.isStandard = v.toBool(false); }},
        {"name", [](const QJsonValue& v, D& d) { d.name = TextOf(v); }},
        {"parameterDisplayType", [](const QJsonValue& v, D& d) { d.parameterDisplayType = TextOf(v); }},
        {"parameterType", [](const QJsonValue& v, D& d) { d.parameterType = TextOf(v); }},
        {"unit", [](const QJsonValue& v, D& d) { d.unit = TextOf(v); }},
        {"unitCode", [](const QJsonValue& v, D& d) { d.unitCode = TextOf(v); }},
        {"valueType", [](const QJsonValue& v, D& d) { d.valueType = TextOf(v); }},
        {"values",
         [](const QJsonValue& v, D& d)
         {
             const QJsonObject values = v.toObject();
             for (auto it = values.begin(); it != values.end(); ++it)
                 d.values[Wide(it.key())] = TextOf(it.value());
         }},
    };
    auto definition = std::make_shared<IParameterDefinition>();
    layout.Read(object, *definition);
    return definition;
}

std::shared_ptr<ISpecification> Specification(const QJsonObject& object)
{
    // A parameter is filed under its definition's name, or its own name without a definition.
    struct Entry
    {
        std::shared_ptr<IParameter> parameter = std::make_shared<IParameter>();
        std::wstring name;
    };
    static const Layout<Entry> parameterLayout{
        {"definition",
         [](const QJsonValue& v, Entry& e)
         {
             if (v.isObject())
                 e.parameter->definition = ParameterDefinition(v.toObject());
         }},
        {"isValueSpecified",
         [](const QJsonValue& v, Entry& e) { e.parameter->SetIsValueSpecified(v.toBool(false)); }},
        {"name", [](const QJsonValue& v, Entry& e) { e.name = TextOf(v); }},
        {"value", [](const QJsonValue& v, Entry& e) { e.parameter->SetValue(TextOf(v)); }},
    };
    using S = ISpecification;
    static const Layout<S> layout{
        {"name", [](const QJsonValue& v, S& s) { s.name = TextOf(v); }},
        {"parameters",
         [](const QJsonValue& v, S& s)
         {
             for (const QJsonValue& item : v.toArray())
             {
                 Entry entry;
                 parameterLayout.Read(item.toObject(), entry);
                 const std::wstring& key =
                     entry.parameter->definition ? entry.parameter->definition->name : entry.name;
                 s.parameters[key] = std::move(entry.parameter);
             }
         }},
        {"uuid", [](const QJsonValue& v, S& s) { s.uuid = TextOf(v); }},
    };
    auto specification = std::make_shared<ISpecification>();
    layout.Read(object, *specification);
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
