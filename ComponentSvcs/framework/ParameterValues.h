#pragma once

#include <QJsonArray>

#include <string>
#include <vector>

namespace ornis
{
class IOrnisProjectSettingComponentType;
class IOrnisCategoryInfo;
} // namespace ornis

namespace ornisdax
{
// The parameter values of one family type as the cloud expects them: first the items of the
// family parameter text, then the type parameters in key order (value, name, parameterCode,
// unit, unitCode). `function` names the calling operation in debug warnings. When `codes` is
// given it receives the code of every valid type parameter that passed the property check.
class JsonBodyText;

// The same values written straight into a body, as the array's elements.
void WriteParamValuesOfOneType(JsonBodyText& out, const ornis::IOrnisProjectSettingComponentType& type,
                               const ornis::IOrnisCategoryInfo& category, const std::string& function,
                               std::vector<std::wstring>* codes = nullptr);
QJsonArray BuildParamValuesOfOneType(const ornis::IOrnisProjectSettingComponentType& type,
                                     const ornis::IOrnisCategoryInfo& category, const std::string& function,
                                     std::vector<std::wstring>* codes = nullptr);
} // namespace ornisdax
