#pragma once

#include "OrnisComponentServiceExport.h"
#include "platform/modelling/OwnerPtr.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ornis
{
// One property of a component category: a parameter that components of the category carry.
class ORNIS_EXPORT IOrnisCategoryProperty
{
public:
    virtual ~IOrnisCategoryProperty() = default;
    // Key of the property in its category's property map; type parameters refer to it as their property id.
    virtual std::wstring GetId() const = 0;
    // Parameter code exchanged with the cloud.
    virtual std::wstring GetCode() const = 0;
    virtual std::wstring GetName() const = 0;
    virtual std::wstring GetGroupName() const = 0;
    // Display type code of the modelling platform; 16 marks a value list.
    virtual int16_t GetDisplayType() const = 0;
    // Storage type code of the parameter's values (brel::ParameterStorageType).
    virtual int GetStorageType() const = 0;
    virtual std::wstring GetUnit() const = 0;
    virtual std::wstring GetUnitCode() const = 0;
    virtual bool IsInputParameter() const = 0;
    virtual bool IsInstanceParameter() const = 0;
    virtual bool IsEssential() const = 0;
    // Value list: item name to item value, and item value to the text shown for it.
    virtual std::map<std::wstring, int> GetValueListItems() const = 0;
    virtual std::map<int, std::wstring> GetValueListTexts() const = 0;
};

// Property id to property; the properties belong to the category description that hands out the map.
using OrnisCategoryPropertyMap = std::map<std::wstring, const IOrnisCategoryProperty*>;

// Description of one component category.
class ORNIS_EXPORT IOrnisCategoryInfo
{
public:
    virtual ~IOrnisCategoryInfo() = default;
    virtual std::wstring GetCode() const = 0;
    virtual std::wstring GetName() const = 0;
    // Name of the category's folder below the product's 3D folder.
    virtual std::wstring GetTableName() const = 0;
    // Legend folder of the category, appended directly to the product's 2D folder ("\Wall").
    virtual std::wstring GetLegendFolder() const = 0;
    virtual const OrnisCategoryPropertyMap& GetProperties() const = 0;
    virtual brel::OwnerPtr<IOrnisCategoryInfo> Clone() const = 0;
};

// Category descriptions by code or by table name.
class ORNIS_EXPORT IOrnisCategoryInfoUtils
{
public:
    virtual ~IOrnisCategoryInfoUtils() = default;
    // Fills `category` with a copy of the description; leaves it empty and returns false for an unknown code.
    virtual bool GetCategoryInfo(const std::wstring& code,
                                 brel::OwnerPtr<IOrnisCategoryInfo>& category) const = 0;
    virtual bool GetCategoryInfoByTableName(const std::wstring& tableName,
                                            brel::OwnerPtr<IOrnisCategoryInfo>& category) const = 0;
    // The description kept by the catalogue itself (valid while the process runs), or null.
    virtual const IOrnisCategoryInfo* FindCategory(const std::wstring& code) const = 0;
    // Codes of every category, in catalogue order.
    virtual std::vector<std::wstring> GetCategoryCodes() const = 0;
};
} // namespace ornis
