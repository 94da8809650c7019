/*
 * Turns the JSON text of a category catalogue into plain data records, and builds read-only
 * category descriptions from such records. Parsing is strict about the top level and lenient below
 * it: a missing or mistyped field falls back to a default, and an entry that fails the checks on
 * its code or folders is dropped with a warning while the rest is kept. A description takes over
 * one record, makes an object for each distinct property id and indexes these objects by id. No
 * state is shared between calls.
 */
#include "platform/category/OrnisCategoryData.h"

#include "platform/basealgo/BaseCommonUtils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <limits>
#include <set>

namespace ornis
{
OrnisCategoryInfo::OrnisCategoryInfo(OrnisCategoryInfoData data) : m_data(std::move(data))
{
    // The property objects are built from copies. m_data keeps its full list because Clone builds
    // the next description from it.
    for (const auto& propertyData : m_data.properties)
    {
        // Skipping here keeps m_properties and m_propertyMap in step: ids a, b, a give two objects
        // and two map entries, with the first a kept.
        if (m_propertyMap.count(propertyData.id) != 0)
            continue;
        m_properties.push_back(std::make_unique<OrnisCategoryProperty>(propertyData));
        // The map holds raw pointers to heap objects owned through unique_ptr, so they stay valid
        // when m_properties grows and moves its elements.
        m_propertyMap.emplace(propertyData.id, m_properties.back().get());
    }
}

brel::OwnerPtr<IOrnisCategoryInfo> OrnisCategoryInfo::Clone() const
{
    // Building anew from m_data gives the copy its own property objects. A memberwise copy of the
    // map would point into this object and dangle once it is destroyed.
    return brel::OwnerPtr<IOrnisCategoryInfo>(new OrnisCategoryInfo(m_data));
}

namespace
{
std::wstring Text(const QJsonObject& object, const char* key)
{
    // A missing key and a value that is not a string both give an empty text, so a code written as
    // the number 5 counts as no code.
    return object.value(QLatin1String(key)).toString().toStdWString();
}

bool Flag(const QJsonObject& object, const char* key, bool fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Only a JSON true or false is taken; 1 or "true" gives the fallback.
    return value.isBool() ? value.toBool() : fallback;
}

int Integer(const QJsonObject& object, const char* key, int fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    // The range is tested on the double, since casting a value outside the range of int is
    // undefined behaviour. A fraction within the range is cut off, so 2.9 gives 2.
    if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(d);
}

OrnisCategoryPropertyData ReadProperty(const QJsonObject& object)
{
    OrnisCategoryPropertyData property;
    property.code = Text(object, "code");
    property.id = Text(object, "id");
    // A property with neither id nor code still has an empty id after this, which
    // ParseCategoryCatalogue uses to drop it.
    if (property.id.empty())
        property.id = property.code;
    property.name = Text(object, "name");
    property.groupName = Text(object, "groupName");
    const int displayType = Integer(object, "displayType", 10);
    // Checked before narrowing: 40000 fits an int but not an int16_t, so it becomes 10 instead of
    // wrapping to a negative code.
    property.displayType = static_cast<int16_t>(displayType < std::numeric_limits<int16_t>::min() ||
                                                        displayType > std::numeric_limits<int16_t>::max()
                                                    ? 10
                                                    : displayType);
    property.storageType = Integer(object, "storageType", 6);
    property.unit = Text(object, "unit");
    property.unitCode = Text(object, "unitCode");
    property.isInput = Flag(object, "isInput", true);
    property.isInstance = Flag(object, "isInstance", false);
    property.isEssential = Flag(object, "isEssential", false);
    for (const QJsonValue& itemValue : object.value(QLatin1String("valueList")).toArray())
    {
        const QJsonObject item = itemValue.toObject();
        const std::wstring name = Text(item, "name");
        // The value must be a JSON number; otherwise the item is skipped, so that it does not
        // enter the list with the value 0.
        if (name.empty() || !item.value(QLatin1String("value")).isDouble())
            continue;
        const int value = Integer(item, "value", 0);
        // emplace keeps the first entry of a key, and the two maps have different keys. Items A=1
        // and B=1 both appear in valueListItems, but the text for 1 is that of A.
        property.valueListItems.emplace(name, value);
        const std::wstring text = item.contains(QLatin1String("text")) ? Text(item, "text") : name;
        property.valueListTexts.emplace(value, text);
    }
    return property;
}

// The legend folder is appended to the 2D folder: empty, or separators followed by plain names.
bool IsLegendFolder(const std::wstring& folder)
{
    if (folder.empty())
        return true;
    // Because the folder is appended directly, "Wall" without a separator would run into the name
    // of the 2D folder. For "\Wall" the rest, "Wall", is what gets checked.
    if (folder.front() != L'\\' && folder.front() != L'/')
        return false;
    return BaseCommonUtils::IsPlainRelativePath(folder.substr(1));
}
} // namespace

bool ParseCategoryCatalogue(const QByteArray& json, std::vector<OrnisCategoryInfoData>& categories,
                            std::wstring& error, std::vector<std::wstring>* warnings)
{
    // Cleared before parsing, so a failed call leaves no categories of an earlier one. Warnings
    // are only appended to.
    categories.clear();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
    {
        error = L"the category catalogue is not a JSON object: " + parseError.errorString().toStdWString();
        return false;
    }
    const QJsonValue list = document.object().value(QLatin1String("categories"));
    if (!list.isArray())
    {
        error = L"the category catalogue has no \"categories\" array";
        return false;
    }
    std::set<std::wstring> codes;
    for (const QJsonValue& entry : list.toArray())
    {
        // An entry that is not an object becomes an empty object here and is dropped below for its
        // empty code.
        const QJsonObject object = entry.toObject();
        OrnisCategoryInfoData category;
        category.code = Text(object, "code");
        category.name = Text(object, "name");
        category.tableName = Text(object, "tableName");
        category.legendFolder = Text(object, "legendFolder");
        if (category.code.empty() || codes.count(category.code) != 0 ||
            !BaseCommonUtils::IsPlainPathComponent(category.tableName) ||
            !IsLegendFolder(category.legendFolder))
        {
            if (warnings)
                warnings->push_back(L"category left out of the catalogue: \"" + category.code + L"\"");
            continue;
        }
        for (const QJsonValue& propertyValue : object.value(QLatin1String("properties")).toArray())
        {
            OrnisCategoryPropertyData property = ReadProperty(propertyValue.toObject());
            if (property.id.empty())
            {
                if (warnings)
                    warnings->push_back(L"property without id or code left out of category " + category.code);
                continue;
            }
            category.properties.push_back(std::move(property));
        }
        // Only accepted codes are recorded, so a rejected entry does not block a later valid one
        // with the same code. The insertion must come before the move, which takes the code out of
        // category.
        codes.insert(category.code);
        categories.push_back(std::move(category));
    }
    return true;
}
} // namespace ornis
