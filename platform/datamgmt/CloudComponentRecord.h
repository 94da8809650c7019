#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Json
{
class Value;
}

namespace ornis
{
class IOrnisCategoryInfo;
class OrnisProjectSettingComponent;
} // namespace ornis

// A component's family types as their texts, read once from whichever layout and reader brought them.
struct CloudFamilyTypes
{
    struct Parameter
    {
        std::wstring code;
        std::wstring name;
        std::wstring unit;
        std::wstring unitCode;
        std::wstring value;
    };
    struct Type
    {
        std::wstring name;
        std::wstring uuid;
        std::vector<Parameter> parameters;
    };
    struct Definition
    {
        std::wstring code;
        std::wstring parameterType;
        bool isGeometry = false;
    };

    std::vector<Type> types;
    std::vector<Definition> definitions; // the first of each code, in the order they came
    std::wstring geometryDefinition;     // the geometry parameters' definitions; empty when there are none

    // Keeps `definition` unless one of its code came before.
    void AddDefinition(Definition definition);
    const Definition* FindDefinition(const std::wstring& code) const;
    // The geometry definitions by name (an object), written as the store keeps them; nothing when empty.
    void SetGeometry(const Json::Value& geometry);
};

// Turns the cloud's description of a component version into the rows of the local store. One conversion
// for every writer that brings cloud records in: the sample workspace seed and the pull.
class CloudComponentRecord
{
public:
    // A JSON string or integer as text; anything else gives an empty text.
    static std::wstring Text(const Json::Value& value);

    // Placeholder type (0, 1, 2 or PLAN, ELEVATION, PROFILE) as legend slot 1, 2, 3; 0 for anything else.
    static int LegendSlotOf(const Json::Value& placeholderType);
    // The same for a placeholder type given as text.
    static int LegendSlotOfText(const std::wstring& placeholderType);

    // Base of the component's file names: its name when that is a plain file name, else its id.
    static std::wstring FileBaseName(const std::wstring& name, const std::wstring& id);
    // The base when another component's files have the first one: "<FileBaseName>_<id>".
    static std::wstring FileBaseNameBesideOthers(const std::wstring& name, const std::wstring& id);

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
    // their "definition" (name, code, unit, unitCode, ...) and "value".
    static void FillComponentTypesFromSpecifications(const Json::Value& specifications,
                                                     const ornis::IOrnisCategoryInfo& category,
                                                     ornis::OrnisProjectSettingComponent& component);
    // The same from family types read already.
    static void FillComponentTypes(const CloudFamilyTypes& types, const ornis::IOrnisCategoryInfo& category,
                                   ornis::OrnisProjectSettingComponent& component);

    // The specifications' texts. Throws where jsoncpp refuses a read (a family type, parameter or
    // definition that is no object, an "isGeometry" that is no flag or number), as reading them in place
    // did.
    static void ReadSpecifications(const Json::Value& specifications, CloudFamilyTypes& types);
    // The same of a version in the seed layout.
    static void ReadSeedTypes(const Json::Value& version, CloudFamilyTypes& types);
};
