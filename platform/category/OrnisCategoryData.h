#pragma once

#include "platform/category/IOrnisCategoryInfo.h"

#include <QByteArray>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ornis
{
struct OrnisCategoryPropertyData
{
    std::wstring id;
    std::wstring code;
    std::wstring name;
    std::wstring groupName;
    int16_t displayType = 10;
    int storageType = 6;
    std::wstring unit;
    std::wstring unitCode;
    bool isInput = true;
    bool isInstance = false;
    bool isEssential = false;
    std::map<std::wstring, int> valueListItems;
    std::map<int, std::wstring> valueListTexts;
};

struct OrnisCategoryInfoData
{
    std::wstring code;
    std::wstring name;
    std::wstring tableName;
    std::wstring legendFolder;
    std::vector<OrnisCategoryPropertyData> properties; // in catalogue order; a repeated id keeps the first
};

class OrnisCategoryProperty final : public IOrnisCategoryProperty
{
public:
    explicit OrnisCategoryProperty(OrnisCategoryPropertyData data) : m_data(std::move(data)) {}
    std::wstring GetId() const override { return m_data.id; }
    std::wstring GetCode() const override { return m_data.code; }
    std::wstring GetName() const override { return m_data.name; }
    std::wstring GetGroupName() const override { return m_data.groupName; }
    int16_t GetDisplayType() const override { return m_data.displayType; }
    int GetStorageType() const override { return m_data.storageType; }
    std::wstring GetUnit() const override { return m_data.unit; }
    std::wstring GetUnitCode() const override { return m_data.unitCode; }
    bool IsInputParameter() const override { return m_data.isInput; }
    bool IsInstanceParameter() const override { return m_data.isInstance; }
    bool IsEssential() const override { return m_data.isEssential; }
    std::map<std::wstring, int> GetValueListItems() const override { return m_data.valueListItems; }
    std::map<int, std::wstring> GetValueListTexts() const override { return m_data.valueListTexts; }

private:
    OrnisCategoryPropertyData m_data;
};

// A category description built from its data; owns its properties.
class OrnisCategoryInfo final : public IOrnisCategoryInfo
{
public:
    explicit OrnisCategoryInfo(OrnisCategoryInfoData data);
    OrnisCategoryInfo(const OrnisCategoryInfo&) = delete;
    OrnisCategoryInfo& operator=(const OrnisCategoryInfo&) = delete;

    std::wstring GetCode() const override { return m_data.code; }
    std::wstring GetName() const override { return m_data.name; }
    std::wstring GetTableName() const override { return m_data.tableName; }
    std::wstring GetLegendFolder() const override { return m_data.legendFolder; }
    const OrnisCategoryPropertyMap& GetProperties() const override { return m_propertyMap; }
    brel::OwnerPtr<IOrnisCategoryInfo> Clone() const override;

    const OrnisCategoryInfoData& Data() const { return m_data; }

private:
    OrnisCategoryInfoData m_data;
    std::vector<std::unique_ptr<OrnisCategoryProperty>> m_properties;
    OrnisCategoryPropertyMap m_propertyMap;
};

// Reads the category catalogue (data/categories.json). Categories with an empty or repeated code, an
// empty table name, or a table name or legend folder that is not a plain folder name are left out and
// named in `warnings`. Returns false with `error` set when the text is not a catalogue at all.
bool ParseCategoryCatalogue(const QByteArray& json, std::vector<OrnisCategoryInfoData>& categories,
                            std::wstring& error, std::vector<std::wstring>* warnings = nullptr);
} // namespace ornis
