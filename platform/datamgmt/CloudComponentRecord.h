#pragma once

#include <cstddef>
#include <string>

namespace Json
{
class Value;
}

namespace ornis
{
class IOrnisCategoryInfo;
class OrnisProjectSettingComponent;
} // namespace ornis

// Turns the cloud's description of a component version into the rows of the local store. One conversion
// for every writer that brings cloud records in: the sample workspace seed and the pull.
class CloudComponentRecord
{
public:
    // A JSON string or integer as text; anything else gives an empty text.
    static std::wstring Text(const Json::Value& value);

    // Placeholder type (0, 1, 2 or PLAN, ELEVATION, PROFILE) as legend slot 1, 2, 3; 0 for anything else.
    static int LegendSlotOf(const Json::Value& placeholderType);

    // Base of the component's file names: its name when that is a plain file name, else its id.
    static std::wstring FileBaseName(const std::wstring& name, const std::wstring& id);

    // The longest component name a client takes, in characters.
    static constexpr std::size_t kMaxNameLength = 255;
    // Why no client takes `name` for component `id` (too long, a control character); empty when it can.
    static std::wstring NameRefusal(const std::wstring& id, const std::wstring& name);

    // Legend image path relative to the 2D folder: "<legend folder>\<legend name><suffix>.png". Empty when
    // the name is not a plain file name.
    static std::wstring LegendRelativePath(const ornis::IOrnisCategoryInfo& category,
                                           const std::wstring& legendName,
                                           const std::wstring& suffix = std::wstring());

    // Fills the family types, their parameters and the geometry definition from a version in the seed
    // layout: "familyTypes" (name, uuid, parameterValues of name, parameterCode, unit, unitCode, value)
    // and "parameterDefinitions". Geometry parameters go into the family parameter text; the others
    // become type parameters of the category property with the same code.
    static void FillComponentTypes(const Json::Value& version, const ornis::IOrnisCategoryInfo& category,
                                   ornis::OrnisProjectSettingComponent& component);
    // The same from the cloud's specifications: family types (name, uuid) whose "parameters" each carry
    // their "definition" (name, code, unit, unitCode, ...) and "value". Read in place, nothing copied.
    static void FillComponentTypesFromSpecifications(const Json::Value& specifications,
                                                     const ornis::IOrnisCategoryInfo& category,
                                                     ornis::OrnisProjectSettingComponent& component);
};
