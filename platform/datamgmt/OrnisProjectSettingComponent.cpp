/*
 * Implements the parts of the component records that need more than a plain getter or setter: deep
 * copying of parameter values, the pointer views that the interfaces return, and the legend slots.
 * The views point into the record's own containers, so they last no longer than the record.
 */
#include "platform/datamgmt/OrnisProjectSettingComponent.h"

// True for the five change marks listed here, false for any other number. SetDirtyFlag does not
// make this check itself.
bool IsKnownDirtyFlag(int32_t flag)
{
    switch (flag)
    {
    case OrnisComponentClean:
    case OrnisComponentModified:
    case OrnisComponentDeleted:
    case OrnisComponentAddedNew:
    case OrnisComponentAddedCopied:
        return true;
    default:
        return false;
    }
}

namespace ornis
{
// The stored value has a single owner and is therefore cloned; a parameter without a value gives a
// copy without one.
OrnisProjectSettingComponentTypeParameter::OrnisProjectSettingComponentTypeParameter(
    const OrnisProjectSettingComponentTypeParameter& other)
    : m_propertyId(other.m_propertyId), m_code(other.m_code), m_name(other.m_name), m_unit(other.m_unit),
      m_unitCode(other.m_unitCode), m_valid(other.m_valid),
      m_value(other.m_value ? other.m_value->Clone() : brel::OwnerPtr<brel::IParameterValueStorage>())
{
}

OrnisProjectSettingComponentTypeParameter&
OrnisProjectSettingComponentTypeParameter::operator=(const OrnisProjectSettingComponentTypeParameter& other)
{
    if (this != &other)
    {
        // Copies first and then moves, so if cloning throws, this object keeps its old contents.
        // The second assignment picks the move operator and does not call this one again.
        OrnisProjectSettingComponentTypeParameter copy(other);
        *this = std::move(copy);
    }
    return *this;
}

OrnisTypeParameterMap OrnisProjectSettingComponentType::GetParameters() const
{
    OrnisTypeParameterMap parameters;
    for (const auto& entry : m_parameters)
        parameters.emplace(entry.first, &entry.second);
    return parameters;
}

void OrnisProjectSettingComponentType::SetParameter(const std::wstring& key,
                                                    OrnisProjectSettingComponentTypeParameter parameter)
{
    m_parameters[key] = std::move(parameter);
}

std::vector<const IOrnisProjectSettingComponentType*> OrnisProjectSettingComponent::GetComponentTypes() const
{
    std::vector<const IOrnisProjectSettingComponentType*> types;
    types.reserve(m_types.size());
    for (const auto& type : m_types)
        types.push_back(&type);
    return types;
}

void OrnisProjectSettingComponent::SetLegend(int slot, const std::wstring& legendId,
                                             const std::wstring& relativePath)
{
    if (slot < 1 || slot > 3)
        return;
    // Slot 1 lives at index 0. Both the id and the path are replaced.
    m_legends[static_cast<std::size_t>(slot - 1)] = {legendId, relativePath};
}
} // namespace ornis
