#pragma once

// A category to convert family types against, and the rows a conversion gives as lines of text: two
// conversions compare equal exactly when their rows do.

#include "platform/category/OrnisCategoryData.h"
#include "platform/datamgmt/OrnisProjectSettingComponent.h"
#include "platform/modelling/ParameterValueStorage.h"

#include <cstdint>
#include <string>

namespace ornistest
{
// Valves (C02): one property, the pressure "pn" (an int) with the list item PN16 = 16.
inline ornis::OrnisCategoryInfoData ValveCategory()
{
    ornis::OrnisCategoryInfoData data;
    data.code = L"C02";
    data.name = L"Valve";
    data.tableName = L"Valve";
    ornis::OrnisCategoryPropertyData pressure;
    pressure.id = L"prop-pn";
    pressure.code = L"pn";
    pressure.name = L"Pressure";
    pressure.storageType = 4;
    pressure.valueListItems = {{L"PN16", 16}};
    data.properties.push_back(pressure);
    return data;
}

// Printable ASCII as it is, anything else as <code point>.
inline std::string RowText(const std::wstring& text)
{
    std::string out;
    for (const wchar_t c : text)
    {
        if (c >= 0x20 && c < 0x7f)
            out += static_cast<char>(c);
        else
            out += "<" + std::to_string(static_cast<uint32_t>(c)) + ">";
    }
    return out;
}

inline std::string ValueText(const brel::IParameterValueStorage* pValue)
{
    if (const auto* p = dynamic_cast<const brel::IParameterValueBool*>(pValue))
        return "bool:" + std::string(p->GetValue() ? "true" : "false");
    if (const auto* p = dynamic_cast<const brel::IParameterValueInt*>(pValue))
        return "int:" + std::to_string(p->GetValue());
    if (const auto* p = dynamic_cast<const brel::IParameterValueDouble*>(pValue))
        return "double:" + std::to_string(p->GetValue());
    if (const auto* p = dynamic_cast<const brel::IParameterValueString*>(pValue))
        return "string:" + RowText(p->GetValue());
    return "none";
}

// A component's family types, their parameters and its geometry definition as lines of text.
inline std::string Rows(const ornis::OrnisProjectSettingComponent& component)
{
    const auto u = RowText;
    std::string rows = "geometry " + u(component.GetGeometryDefinition()) + "\n";
    for (const auto* type : component.GetComponentTypes())
    {
        rows += "type " + u(type->GetName()) + " " + u(type->GetTypeId()) + " [" +
                u(type->GetFamilyParamTextPart1()) + "][" + u(type->GetFamilyParamTextPart2()) + "]\n";
        for (const auto& entry : type->GetParameters())
        {
            const auto* p = entry.second;
            rows += "  " + u(entry.first) + ": property " + u(p->GetPropertyId()) + ", code " +
                    u(p->GetCode()) + ", name " + u(p->GetName()) + ", unit " + u(p->GetUnit()) + "/" +
                    u(p->GetUnitCode()) + ", " + ValueText(p->GetValueStorage()) + "\n";
        }
    }
    return rows;
}
} // namespace ornistest
