/*
 * Collects the parameter values of one component type and gives them out as JSON, either written
 * straight into a JsonBodyText or as a QJsonArray. Both public functions take their entries from
 * ParamValuesOfOneType, so they agree on content and order. That function lists the pairs from the
 * type's family text first, then the type's parameters, whose stored values ValueText turns into
 * text. The category supplies the property that decides how an integer is shown.
 */
#include "ComponentSvcs/framework/ParameterValues.h"

#include "ComponentSvcs/framework/JsonBodyWriter.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/category/IOrnisCategoryInfo.h"
#include "platform/datamgmt/IOrnisProjectSettingComponent.h"
#include "platform/modelling/DebugMessageMgr.h"

#include <QJsonObject>
#include <QString>

namespace ornisdax
{
namespace
{
// The display type under which an integer stands for an item of the property's value list.
constexpr int kValueListDisplayType = 16;

QJsonObject ValueObject(const std::wstring& value, const std::wstring& name, const std::wstring& code,
                        const std::wstring& unit, const std::wstring& unitCode)
{
    return QJsonObject{{QStringLiteral("value"), QString::fromStdWString(value)},
                       {QStringLiteral("name"), QString::fromStdWString(name)},
                       {QStringLiteral("parameterCode"), QString::fromStdWString(code)},
                       {QStringLiteral("unit"), QString::fromStdWString(unit)},
                       {QStringLiteral("unitCode"), QString::fromStdWString(unitCode)}};
}

// Gives the value as text by its storage type: 3 bool, 4 integer, 5 double, 6 string. The casts
// check that the object really has the matching interface; if not, or for another type number, the
// text is empty.
std::wstring ValueText(const brel::IParameterValueStorage& storage,
                       const ornis::IOrnisCategoryProperty* property, int displayType)
{
    switch (storage.GetStorageType())
    {
    case 3:
        if (const auto* b = dynamic_cast<const brel::IParameterValueBool*>(&storage))
            return b->GetValue() ? L"true" : L"false";
        return std::wstring();
    case 4:
        if (const auto* i = dynamic_cast<const brel::IParameterValueInt*>(&storage))
        {
            const int n = i->GetValue();
            if (property && displayType == kValueListDisplayType)
            {
                // Sends the item's name instead of its number: with items Left = 0 and Right = 1,
                // a stored 1 gives "Right". A number that is not in the list gives an empty text,
                // not the number.
                for (const auto& [itemName, itemValue] : property->GetValueListItems())
                    if (itemValue == n)
                        return itemName;
                return std::wstring();
            }
            return std::to_wstring(n);
        }
        return std::wstring();
    case 5:
        if (const auto* d = dynamic_cast<const brel::IParameterValueDouble*>(&storage))
            return QString::number(d->GetValue(), 'f', 3).toStdWString();
        return std::wstring();
    case 6:
        if (const auto* s = dynamic_cast<const brel::IParameterValueString*>(&storage))
            return s->GetValue();
        return std::wstring();
    default:
        return std::wstring();
    }
}
} // namespace

namespace
{
// One parameter value as the cloud expects it.
struct ParamValue
{
    std::wstring value;
    std::wstring name;
    std::wstring code;
    std::wstring unit;
    std::wstring unitCode;
};

// Entries without a usable value are left out, so the result can be shorter than the inputs.
// `codes` may be null; otherwise codes are added to what it already holds. `function` serves the
// debug warning alone.
std::vector<ParamValue> ParamValuesOfOneType(const ornis::IOrnisProjectSettingComponentType& type,
                                             const ornis::IOrnisCategoryInfo& category,
                                             const std::string& function, std::vector<std::wstring>* codes)
{
    std::vector<ParamValue> values;
    std::vector<std::wstring> items;
    // The two parts are joined before the split, so a pair cut at their border is whole again:
    // "a=1;b" and "=2" give a=1 and b=2.
    ornis::BaseCommonUtils::split(type.GetFamilyParamTextPart1() + type.GetFamilyParamTextPart2(), L';',
                                  items);
    for (const auto& item : items)
    {
        if (item.empty())
            continue;
        std::vector<std::wstring> parts;
        ornis::BaseCommonUtils::split(item, L'=', parts);
        // Takes exactly one name and one value; "a=b=c" splits into three parts and is skipped.
        if (parts.size() != 2 || parts[0].empty())
            continue;
        // The value comes first in ParamValue, hence parts[1] before parts[0]. The family text has
        // no code or units, so those stay empty.
        values.push_back(ParamValue{parts[1], parts[0], L"", L"", L""});
    }

    const auto& properties = category.GetProperties();
    for (const auto& [key, parameter] : type.GetParameters())
    {
        const ornis::IOrnisCategoryProperty* property = nullptr;
        int displayType = 0;
        const auto found = properties.find(key);
        // A parameter the category does not know is still sent, with display type 0, so an integer
        // goes out as its number. A known key with a null property is reported and skipped
        // instead.
        if (found != properties.end())
        {
            property = found->second;
            if (!property)
            {
                brel::DebugMessageMgr::GetDebugMessageMgr()->ShowDebugWarn(
                    "ComponentSvcs/ProjectCloudComponentService", __LINE__, function, L"pProperty为空",
                    L"ornis", L"2026-12-22");
                continue;
            }
            displayType = static_cast<int>(property->GetDisplayType());
        }
        if (!parameter || !parameter->IsValid())
            continue;
        // Recorded before the storage is looked at, so `codes` also names valid parameters that
        // have no storage and therefore get no entry. Pairs from the family text add no code.
        if (codes)
            codes->push_back(parameter->GetCode());
        const brel::IParameterValueStorage* storage = parameter->GetValueStorage();
        if (!storage)
            continue;
        values.push_back(ParamValue{ValueText(*storage, property, displayType), parameter->GetName(),
                                    parameter->GetCode(), parameter->GetUnit(), parameter->GetUnitCode()});
    }
    return values;
}
} // namespace

// Appends one object per value and opens no array itself: the caller needs an array open in `out`,
// which then supplies the commas and indents between the objects.
void WriteParamValuesOfOneType(JsonBodyText& out, const ornis::IOrnisProjectSettingComponentType& type,
                               const ornis::IOrnisCategoryInfo& category, const std::string& function,
                               std::vector<std::wstring>* codes)
{
    for (const ParamValue& entry : ParamValuesOfOneType(type, category, function, codes))
    {
        // The members in a QJsonObject's order: keys sorted.
        out.BeginObject();
        out.Key("name");
        out.Text(QString::fromStdWString(entry.name));
        out.Key("parameterCode");
        out.Text(QString::fromStdWString(entry.code));
        out.Key("unit");
        out.Text(QString::fromStdWString(entry.unit));
        out.Key("unitCode");
        out.Text(QString::fromStdWString(entry.unitCode));
        out.Key("value");
        out.Text(QString::fromStdWString(entry.value));
        out.EndObject();
    }
}

// The same entries as WriteParamValuesOfOneType, for a caller that builds its body from Qt
// containers. With no entries the array is empty.
QJsonArray BuildParamValuesOfOneType(const ornis::IOrnisProjectSettingComponentType& type,
                                     const ornis::IOrnisCategoryInfo& category, const std::string& function,
                                     std::vector<std::wstring>* codes)
{
    QJsonArray values;
    for (const ParamValue& entry : ParamValuesOfOneType(type, category, function, codes))
        values.append(ValueObject(entry.value, entry.name, entry.code, entry.unit, entry.unitCode));
    return values;
}
} // namespace ornisdax
