/*
 * Holds a component in memory as a tree: a component owns its family types, a type owns its
 * parameters by key, and a parameter owns one stored value. Writers fill the tree from the leaves
 * up, since SetParameter and AddComponentType take finished objects by value. Readers see it
 * through the interfaces, whose getters return texts as copies but types, parameters and values as
 * pointers into the tree. Those pointers own nothing and depend on the record staying alive and
 * unchanged.
 */
#pragma once

#include "platform/datamgmt/IOrnisProjectSettingComponent.h"

#include <array>
#include <utility>

namespace ornis
{
// The store's own objects behind the project-settings interfaces. They are values: copies are deep
// (stored values are cloned). The reads hand them out; writers fill them and pass them to the store.

class OrnisProjectSettingComponentTypeParameter final : public IOrnisProjectSettingComponentTypeParameter
{
public:
    // Has to be spelled out because declaring a copy constructor removes the implicit default one.
    // SetParameter relies on it, as the map creates an empty parameter for a new key before
    // assigning to it.
    OrnisProjectSettingComponentTypeParameter() = default;
    OrnisProjectSettingComponentTypeParameter(const OrnisProjectSettingComponentTypeParameter& other);
    OrnisProjectSettingComponentTypeParameter&
    operator=(const OrnisProjectSettingComponentTypeParameter& other);
    // Declared because the custom copy operations suppress the implicit moves. Without them,
    // moving a parameter into a type would clone its value.
    OrnisProjectSettingComponentTypeParameter(OrnisProjectSettingComponentTypeParameter&&) = default;
    OrnisProjectSettingComponentTypeParameter&
    operator=(OrnisProjectSettingComponentTypeParameter&&) = default;

    std::wstring GetPropertyId() const override { return m_propertyId; }
    std::wstring GetCode() const override { return m_code; }
    std::wstring GetName() const override { return m_name; }
    std::wstring GetUnit() const override { return m_unit; }
    std::wstring GetUnitCode() const override { return m_unitCode; }
    bool IsValid() const override { return m_valid; }
    // Null as long as no value has been set. The parameter keeps ownership, so the caller must not
    // delete the result or use it after the value is replaced.
    const brel::IParameterValueStorage* GetValueStorage() const override { return m_value.get(); }

    void SetPropertyId(const std::wstring& propertyId) { m_propertyId = propertyId; }
    void SetCode(const std::wstring& code) { m_code = code; }
    void SetName(const std::wstring& name) { m_name = name; }
    void SetUnit(const std::wstring& unit) { m_unit = unit; }
    void SetUnitCode(const std::wstring& unitCode) { m_unitCode = unitCode; }
    void SetValid(bool valid) { m_valid = valid; }
    // Takes over the value and destroys the one held before; an empty pointer removes it.
    void SetValueStorage(brel::OwnerPtr<brel::IParameterValueStorage> value) { m_value = std::move(value); }

private:
    std::wstring m_propertyId;
    std::wstring m_code;
    std::wstring m_name;
    std::wstring m_unit;
    std::wstring m_unitCode;
    bool m_valid = true;
    brel::OwnerPtr<brel::IParameterValueStorage> m_value;
};

// One family type with its parameters. It needs no copy code of its own, because copying the map
// copies each parameter, which clones its value.
class OrnisProjectSettingComponentType final : public IOrnisProjectSettingComponentType
{
public:
    std::wstring GetName() const override { return m_name; }
    std::wstring GetTypeId() const override { return m_typeId; }
    std::wstring GetFamilyParamTextPart1() const override { return m_familyParamTextPart1; }
    std::wstring GetFamilyParamTextPart2() const override { return m_familyParamTextPart2; }
    // Builds a new map on each call, with pointers to the parameters held here. Keep the result
    // when looking up several keys, and do not use it after this type is gone.
    OrnisTypeParameterMap GetParameters() const override;

    void SetName(const std::wstring& name) { m_name = name; }
    void SetTypeId(const std::wstring& typeId) { m_typeId = typeId; }
    void SetFamilyParamTextPart1(const std::wstring& text) { m_familyParamTextPart1 = text; }
    void SetFamilyParamTextPart2(const std::wstring& text) { m_familyParamTextPart2 = text; }
    // Adds or replaces the parameter under `key`.
    void SetParameter(const std::wstring& key, OrnisProjectSettingComponentTypeParameter parameter);

private:
    std::wstring m_name;
    std::wstring m_typeId;
    std::wstring m_familyParamTextPart1;
    std::wstring m_familyParamTextPart2;
    // Ordered by key. Adding an entry to a std::map does not move the others, so pointers from
    // GetParameters survive a later SetParameter, though replacing a key changes what its pointer
    // shows.
    std::map<std::wstring, OrnisProjectSettingComponentTypeParameter> m_parameters;
};

// The whole record of one component version, as passed to the store and returned by the detail
// read. The setters do not validate, apart from SetLegend with its slot range; ids, versions and
// flags have to be checked by whoever fills the record.
class OrnisProjectSettingComponent final : public IOrnisProjectSettingComponent
{
public:
    std::wstring GetId() const override { return m_id; }
    std::wstring GetName() const override { return m_name; }
    std::wstring GetCategoryCode() const override { return m_categoryCode; }
    int GetVersion() const override { return m_version; }
    int64_t GetPublicComponentId() const override { return m_publicComponentId; }
    std::wstring GetExtraText() const override { return m_extraText; }
    std::wstring GetFolderName() const override { return m_folderName; }
    std::wstring GetFileName() const override { return m_fileName; }
    std::wstring GetThumbnailFileName() const override { return m_thumbnailFileName; }
    // Slots count from 1 and the array from 0, so legend 1 is element 0. An unused slot gives
    // empty texts.
    std::wstring GetLegendId1() const override { return m_legends[0].first; }
    std::wstring GetLegendPath1() const override { return m_legends[0].second; }
    std::wstring GetLegendId2() const override { return m_legends[1].first; }
    std::wstring GetLegendPath2() const override { return m_legends[1].second; }
    std::wstring GetLegendId3() const override { return m_legends[2].first; }
    std::wstring GetLegendPath3() const override { return m_legends[2].second; }
    std::wstring GetGeometryDefinition() const override { return m_geometryDefinition; }
    // The order is that of the AddComponentType calls. The pointers go into m_types and become
    // invalid when a further type is added.
    std::vector<const IOrnisProjectSettingComponentType*> GetComponentTypes() const override;
    int32_t GetDirtyFlag() const override { return m_dirtyFlag; }
    int64_t GetStoreTag() const override { return m_storeTag; }

    void SetId(const std::wstring& id) { m_id = id; }
    void SetName(const std::wstring& name) { m_name = name; }
    void SetCategoryCode(const std::wstring& code) { m_categoryCode = code; }
    void SetVersion(int version) { m_version = version; }
    void SetPublicComponentId(int64_t id) { m_publicComponentId = id; }
    void SetExtraText(const std::wstring& text) { m_extraText = text; }
    void SetFolderName(const std::wstring& folder) { m_folderName = folder; }
    void SetFileName(const std::wstring& fileName) { m_fileName = fileName; }
    void SetThumbnailFileName(const std::wstring& fileName) { m_thumbnailFileName = fileName; }
    // Slot 1 plan, 2 elevation, 3 profile; other slots are ignored.
    void SetLegend(int slot, const std::wstring& legendId, const std::wstring& relativePath);
    void SetGeometryDefinition(const std::wstring& text) { m_geometryDefinition = text; }
    // Appends without looking for a type of the same id or name. The vector may move its elements
    // as it grows, so call this before handing out pointers from GetComponentTypes.
    void AddComponentType(OrnisProjectSettingComponentType type) { m_types.push_back(std::move(type)); }
    // Stores any number; IsKnownDirtyFlag tells whether it is one of the defined marks.
    void SetDirtyFlag(int32_t flag) { m_dirtyFlag = flag; }
    void SetStoreTag(int64_t tag) { m_storeTag = tag; }

private:
    std::wstring m_id;
    std::wstring m_name;
    std::wstring m_categoryCode;
    int m_version = 1;
    int64_t m_publicComponentId = 0;
    std::wstring m_extraText;
    std::wstring m_folderName;
    std::wstring m_fileName;
    std::wstring m_thumbnailFileName;
    // One pair per slot, holding the legend id first and its relative path second.
    std::array<std::pair<std::wstring, std::wstring>, 3> m_legends;
    std::wstring m_geometryDefinition;
    std::vector<OrnisProjectSettingComponentType> m_types;
    // A new record counts as unchanged until a writer sets another mark.
    int32_t m_dirtyFlag = OrnisComponentClean;
    int64_t m_storeTag = 0;
};
} // namespace ornis
