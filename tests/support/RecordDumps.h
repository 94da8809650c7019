/*
 * Flattens the cloud client's records into wide strings, so a test compares two readings with one
 * string comparison and a mismatch prints as readable text. The specification overload calls the
 * definition overload for each parameter, while the component overload stands apart and puts the
 * reported total before its list.
 */
#pragma once

// Every field of the records the cloud client reads, as one text: two readings of an answer compare equal
// exactly when their records do.

#include "ComponentSvcs/model/Component.h"
#include "ComponentSvcs/model/Specification.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ornistest
{
using ornisdax::IParameterDefinition;
using ornisdax::IProjectComponent;
using ornisdax::ISpecification;

inline std::wstring Dump(const std::shared_ptr<IParameterDefinition>& d)
{
    // A null definition gives "-", which differs from a present but blank one: that still yields
    // its ten commas and nine flag digits.
    if (!d)
        return L"-";
    std::wstring out = d->code + L"," + d->formula + L"," + d->groupName + L"," + d->id + L"," + d->name +
                       L"," + d->parameterDisplayType + L"," + d->parameterType + L"," + d->unit + L"," +
                       d->unitCode + L"," + d->valueType + L",";
    // Flags carry no names, so a digit's position tells which flag it is; keep the order fixed.
    for (bool flag : {d->isBuildIn, d->isDriveParameter, d->isEssential, d->isFromFile, d->isGeometry,
                      d->isInstance, d->isOutputParameter, d->isShared, d->isStandard})
        out += flag ? L'1' : L'0';
    for (const auto& [key, value] : d->values)
        out += L"," + key + L"=" + value;
    return out;
}

inline std::wstring Dump(const std::vector<std::shared_ptr<ISpecification>>& specifications)
{
    std::wstring out;
    for (const auto& s : specifications)
    {
        out += L"[" + s->name + L"|" + s->uuid;
        // "!" after the value tells a specified value from an equal one that was not. Null is
        // handled for the definition alone: the specification and the parameter must exist.
        for (const auto& [key, parameter] : s->parameters)
            out += L"|" + key + L":" + parameter->value + (parameter->isValueSpecified ? L"!" : L"") + L"(" +
                   Dump(parameter->definition) + L")";
        out += L"]";
    }
    return out;
}

inline std::wstring Dump(const std::vector<std::shared_ptr<IProjectComponent>>& components, int64_t total)
{
    std::wstring out = std::to_wstring(total);
    for (const auto& c : components)
        out += L"[" + c->id + L"|" + c->name + L"|" + c->categoryCode + L"|" + std::to_wstring(c->version) +
               L"|" + std::to_wstring(c->storeTag) + L"|" + std::to_wstring(c->extraState) + L"|" +
               c->extraText + L"|" + c->filePath + L"|" + c->publicComponentId + L"|" + c->status + L"|" +
               c->thumbnailPath + L"]";
    return out;
}
} // namespace ornistest
