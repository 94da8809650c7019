#pragma once

#include "ComponentSvcs/model/Legend.h"
#include "ComponentSvcs/model/Specification.h"
#include "OrnisComponentServiceExport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ornisdax
{
// The caller's description of an edited component. Null entries in the maps are skipped by every reader.
class ORNIS_EXPORT IEditingProjectComponent
{
public:
    virtual ~IEditingProjectComponent() = default;

    std::wstring id;
    std::wstring firstLocalText;
    std::wstring secondLocalText;
    int32_t version = 0;
    std::wstring name;
    std::wstring categoryCode;
    std::map<std::wstring, std::shared_ptr<IParameterDefinition>> parameterDefinitions;
    std::map<std::wstring, std::shared_ptr<ISpecification>> familyTypes;
    std::map<PlaceholderType, std::shared_ptr<ILegend>> placeholders;
};
} // namespace ornisdax
