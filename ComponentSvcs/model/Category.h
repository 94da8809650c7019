#pragma once

#include "ComponentSvcs/model/Specification.h"
#include "OrnisComponentServiceExport.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ornisdax
{
// A component category of the cloud's catalogue.
struct ORNIS_EXPORT ICategory
{
    virtual ~ICategory() = default;
    std::wstring code;
    std::wstring name;
    std::wstring parentCode;
    std::vector<std::shared_ptr<ICategory>> children;
};

// The property definitions of a category, keyed by the definition's code.
struct ORNIS_EXPORT ICategoryProperty
{
    virtual ~ICategoryProperty() = default;
    std::wstring categoryCode;
    std::map<std::wstring, std::shared_ptr<IParameterDefinition>> properties;
};

// How a category of one catalogue maps to a category of another.
struct ORNIS_EXPORT ICategoryMapping
{
    virtual ~ICategoryMapping() = default;
    std::wstring sourceCode;
    std::wstring targetCode;
    std::wstring targetName;
};
} // namespace ornisdax
