/*
 * Plain data holders for a component's specification: a specification maps names to parameters,
 * and each parameter shares ownership of the definition that describes it. None of the types
 * checks what is stored, so the calling code keeps values, flags and map keys consistent.
 */
#pragma once

#include "OrnisComponentServiceExport.h"

#include <map>
#include <memory>
#include <string>

namespace ornisdax
{
struct ORNIS_EXPORT IParameterDefinition
{
    virtual ~IParameterDefinition() = default;

    std::wstring code;
    std::wstring formula;
    std::wstring groupName;
    std::wstring id;
    bool isDriveParameter = false;
    bool isEssential = false;
    bool isGeometry = false;
    bool isInstance = false;
    bool isOutputParameter = false;
    bool isStandard = false;
    std::wstring name;
    std::wstring parameterDisplayType;
    std::wstring parameterType;
    std::wstring unit;
    std::wstring unitCode;
    std::wstring valueType;
    std::map<std::wstring, std::wstring> values;
    bool isBuildIn = false;
    bool isShared = false;
    bool isFromFile = false;
};

struct ORNIS_EXPORT IParameter
{
    virtual ~IParameter() = default;

    std::wstring value;
    // Null until assigned, so test it before reading through it. Parameters may share one
    // definition, and a change made through one of them then shows in the others.
    std::shared_ptr<IParameterDefinition> definition;
    bool isValueSpecified = false;

    // Stores the text as given, without checking it against the definition, and leaves
    // isValueSpecified as it was. The result is true for every input.
    bool SetValue(const std::wstring& newValue)
    {
        value = newValue;
        return true;
    }
    void SetIsValueSpecified(bool specified) { isValueSpecified = specified; }
};

struct ORNIS_EXPORT ISpecification
{
    virtual ~ISpecification() = default;

    std::wstring name;
    std::wstring uuid;
    // Keyed by the definition's name.
    std::map<std::wstring, std::shared_ptr<IParameter>> parameters;
};
} // namespace ornisdax
