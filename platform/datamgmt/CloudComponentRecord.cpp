/*
 * Brings a component's family types from two JSON layouts into one plain text form,
 * CloudFamilyTypes, and fills a store component from that form. ReadSeedTypes and
 * ReadSpecifications differ in where they find parameters and definitions; both end in
 * ReadDefinitions, which records what kind of parameter each code stands for. The last
 * FillComponentTypes overload needs those definitions complete, because they decide whether a
 * value joins the family parameter text or becomes a typed parameter. The remaining functions
 * derive legend slots, file names and name refusals from plain values and keep no state.
 */
#include "platform/datamgmt/CloudComponentRecord.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/category/IOrnisCategoryInfo.h"
#include "platform/datamgmt/OrnisProjectSettingComponent.h"
#include "platform/modelling/StringUtil.h"

#include <QString>

#include <json/json.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace
{
using brel::StringUtil;

// Counted in wchar_t units. A family parameter text of 1200 units is stored as 1000 in the first
// part and 200 in the second, which has no limit here.
constexpr std::size_t kFirstTextPartLength = 1000;

// Converts by storage type, and falls back to the text itself when a number does not parse, so an
// unreadable value is kept instead of becoming 0. Trimming serves the parsing only; the fallback
// stores the text with its blanks.
brel::OwnerPtr<brel::IParameterValueStorage> ValueOf(const std::wstring& text, int storageType,
                                                     const ornis::IOrnisCategoryProperty* pProperty)
{
    const QString value = QString::fromStdWString(text).trimmed();
    bool ok = false;
    switch (storageType)
    {
    // A flag has no text fallback: "TRUE" and " 1 " give true, while "yes" or an empty text gives
    // false.
    case 3:
        return brel::ParameterValueStorageFactory::CreateBool(
            value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || value == QLatin1String("1"));
    case 4:
    {
        // A value list entry wins over a number, so a text listed with 7 is stored as 7 even if it
        // reads as another number. The lookup takes the untrimmed text and needs an exact match;
        // only then is the text parsed as a number.
        if (pProperty)
        {
            const auto items = pProperty->GetValueListItems();
            const auto item = items.find(text);
            if (item != items.end())
                return brel::ParameterValueStorageFactory::CreateInt(item->second);
        }
        // Whole decimal numbers only: "12" becomes an integer, "12.0" fails and is stored as text.
        const int number = value.toInt(&ok);
        if (ok)
            return brel::ParameterValueStorageFactory::CreateInt(number);
        break;
    }
    case 5:
    {
        const double number = value.toDouble(&ok);
        if (ok)
            return brel::ParameterValueStorageFactory::CreateDouble(number);
        break;
    }
    default:
        break;
    }
    return brel::ParameterValueStorageFactory::CreateString(text);
}

// Stands in for the category's storage type when no property has the parameter's code. The
// spelling must match exactly; an unknown or empty type gives 6, which ValueOf has no case for and
// so keeps as a string.
int StorageTypeOf(const std::wstring& parameterType)
{
    if (parameterType == L"Bool")
        return 3;
    if (parameterType == L"Int" || parameterType == L"Integer")
        return 4;
    if (parameterType == L"Double")
        return 5;
    return 6;
}

// The definitions' flags, parameter types and geometry texts, in the order they came; jsoncpp's
// conversions decide, and throw, as they did when read in place.
void ReadDefinitions(const std::vector<const Json::Value*>& definitionList, CloudFamilyTypes& types)
{
    // Keyed by name, whereas AddDefinition keys by code: of two geometry definitions with one name
    // the later replaces the earlier here, while of two with one code the first is kept there.
    Json::Value geometry(Json::objectValue);
    for (const Json::Value* pDefinition : definitionList)
    {
        // Reading through a const reference matters: a missing member then reads as null, giving
        // an empty text or a false flag, and is not inserted into the caller's JSON.
        const Json::Value& definition = *pDefinition;
        CloudFamilyTypes::Definition read;
        read.code = CloudComponentRecord::Text(definition["code"]);
        read.isGeometry = definition["isGeometry"].asBool();
        if (read.isGeometry && !CloudComponentRecord::Text(definition["name"]).empty())
            geometry[definition["name"].asString()] = definition;
        read.parameterType = CloudComponentRecord::Text(definition["parameterType"]);
        types.AddDefinition(std::move(read));
    }
    types.SetGeometry(geometry);
}
} // namespace

// jsoncpp counts a real without fraction as an integer, so 3.0 gives "3", while 2.5, a flag, null,
// an array or an object gives an empty text.
std::wstring CloudComponentRecord::Text(const Json::Value& value)
{
    if (value.isString())
        return StringUtil::ToWString(value.asString());
    if (value.isInt64())
        return std::to_wstring(value.asInt64());
    // Reached only by values above the signed 64-bit range, as the smaller ones were taken by the
    // test before.
    if (value.isUInt64())
        return std::to_wstring(value.asUInt64());
    return std::wstring();
}

void CloudFamilyTypes::AddDefinition(Definition definition)
{
    // An empty code is compared like any other, so of several definitions without a code only the
    // first stays.
    if (!FindDefinition(definition.code))
        definitions.push_back(std::move(definition));
}

// The pointer refers into the vector and holds only until the next AddDefinition, which may move
// the elements.
const CloudFamilyTypes::Definition* CloudFamilyTypes::FindDefinition(const std::wstring& code) const
{
    // A component has few definitions: a search beats a map's allocations.
    for (const Definition& definition : definitions)
    {
        if (definition.code == code)
            return &definition;
    }
    return nullptr;
}

void CloudFamilyTypes::SetGeometry(const Json::Value& geometry)
{
    // Leaves the text empty rather than "{}", which FillComponentTypes takes as no geometry
    // definition to set.
    if (geometry.empty())
        return;
    // Made once: a builder's settings are a JSON object of their own; writing with it only reads them.
    static const Json::StreamWriterBuilder s_writer = []
    {
        Json::StreamWriterBuilder writer;
        // An empty indentation makes jsoncpp write everything on one line without extra blanks.
        writer["indentation"] = "";
        return writer;
    }();
    geometryDefinition = StringUtil::ToWString(Json::writeString(s_writer, geometry));
}

int CloudComponentRecord::LegendSlotOf(const Json::Value& type)
{
    if (type.isIntegral())
    {
        // The cloud counts from 0 and slots from 1, which frees 0 for "no slot": 2 becomes slot 3,
        // while 3 and -1 become 0.
        const auto value = type.asInt64();
        return value >= 0 && value <= 2 ? static_cast<int>(value) + 1 : 0;
    }
    return LegendSlotOfText(Text(type));
}

int CloudComponentRecord::LegendSlotOfText(const std::wstring& type)
{
    const QString text = QString::fromStdWString(type).trimmed().toUpper();
    if (text == QLatin1String("PLAN"))
        return 1;
    if (text == QLatin1String("ELEVATION"))
        return 2;
    if (text == QLatin1String("PROFILE"))
        return 3;
    return 0;
}

std::wstring CloudComponentRecord::FileBaseName(const std::wstring& name, const std::wstring& id)
{
    // With the longest suffix a file of the component may get, so every name made from it is plain as well.
    return ornis::BaseCommonUtils::IsPlainPathComponent(name) &&
                   ornis::BaseCommonUtils::IsPlainPathComponent(name + L"_" + id + L"_3D.png")
               ? name
               : id;
}

std::wstring CloudComponentRecord::FileBaseNameBesideOthers(const std::wstring& name, const std::wstring& id)
{
    // A name that is not plain has already been replaced by the id, so component 42 with such a
    // name gets "42_42".
    return FileBaseName(name, id) + L"_" + id;
}

std::wstring CloudComponentRecord::NameRefusal(const std::wstring& id, const std::wstring& name)
{
    // A name of exactly 255 units passes. The message gives the length instead of the name, so it
    // stays short however long the name is.
    if (name.size() > kMaxNameLength)
        return L"component " + id + L" has a name of " + std::to_wstring(name.size()) +
               L" characters, more than " + std::to_wstring(kMaxNameLength);
    // A control character (NUL among them) would be cut or changed on its way into files and the document.
    if (std::any_of(name.begin(), name.end(), [](wchar_t c) { return c < 0x20 || c == 0x7f; }))
        return L"component " + id + L" has a name with a control character: \"" +
               ornis::BaseCommonUtils::PrintableText(name) + L"\"";
    return std::wstring();
}

std::wstring CloudComponentRecord::LegendRelativePath(const ornis::IOrnisCategoryInfo& category,
                                                      const std::wstring& legendName,
                                                      const std::wstring& suffix)
{
    // The suffix is tested with the name because the two together form the file name; the caller
    // sees an empty path when they are refused.
    if (!ornis::BaseCommonUtils::IsPlainPathComponent(legendName + suffix))
        return std::wstring();
    std::wstring legendFolder = category.GetLegendFolder();
    // Leading separators would make the result look like an absolute path. Folder "\Legends" with
    // name "Door" and suffix "_1" gives "Legends\Door_1.png"; without a folder the file name
    // stands alone.
    while (!legendFolder.empty() && (legendFolder.front() == L'\\' || legendFolder.front() == L'/'))
        legendFolder.erase(0, 1);
    return (legendFolder.empty() ? std::wstring() : legendFolder + L"\\") + legendName + suffix + L".png";
}

void CloudComponentRecord::FillComponentTypes(const Json::Value& version,
                                              const ornis::IOrnisCategoryInfo& category,
                                              ornis::OrnisProjectSettingComponent& component)
{
    // All JSON is read before the component is touched, so a read that jsoncpp refuses throws with
    // the component still unchanged.
    CloudFamilyTypes types;
    ReadSeedTypes(version, types);
    FillComponentTypes(types, category, component);
}

void CloudComponentRecord::FillComponentTypesFromSpecifications(
    const Json::Value& specifications, const ornis::IOrnisCategoryInfo& category,
    ornis::OrnisProjectSettingComponent& component)
{
    CloudFamilyTypes types;
    ReadSpecifications(specifications, types);
    FillComponentTypes(types, category, component);
}

void CloudComponentRecord::ReadSeedTypes(const Json::Value& version, CloudFamilyTypes& types)
{
    // Pointers avoid copying the definitions; they stay valid because `version` is const here and
    // outlives the call. A missing list reads as null and iterates zero times.
    std::vector<const Json::Value*> definitions;
    for (const Json::Value& definition : version["parameterDefinitions"])
        definitions.push_back(&definition);
    for (const Json::Value& typeValue : version["familyTypes"])
    {
        CloudFamilyTypes::Type type;
        type.name = Text(typeValue["name"]);
        type.uuid = Text(typeValue["uuid"]);
        for (const Json::Value& valueItem : typeValue["parameterValues"])
            type.parameters.push_back({Text(valueItem["parameterCode"]), Text(valueItem["name"]),
                                       Text(valueItem["unit"]), Text(valueItem["unitCode"]),
                                       Text(valueItem["value"])});
        types.types.push_back(std::move(type));
    }
    ReadDefinitions(definitions, types);
}

void CloudComponentRecord::ReadSpecifications(const Json::Value& specifications, CloudFamilyTypes& types)
{
    // The definitions are those of the parameters, the first of each code, in the order they come.
    std::vector<const Json::Value*> definitions;
    // Family types may repeat the same parameter definition. insert().second is true only for a
    // code's first appearance, so the later ones are not converted again.
    std::set<std::string> codes;
    for (const Json::Value& specification : specifications)
    {
        CloudFamilyTypes::Type type;
        type.name = Text(specification["name"]);
        type.uuid = Text(specification["uuid"]);
        for (const Json::Value& parameter : specification["parameters"])
        {
            const Json::Value& definition = parameter["definition"];
            type.parameters.push_back({Text(definition["code"]), Text(definition["name"]),
                                       Text(definition["unit"]), Text(definition["unitCode"]),
                                       Text(parameter["value"])});
            const Json::Value& code = definition["code"];
            if (code.isString() && !code.asString().empty() && codes.insert(code.asString()).second)
                definitions.push_back(&definition);
        }
        types.types.push_back(std::move(type));
    }
    ReadDefinitions(definitions, types);
}

void CloudComponentRecord::FillComponentTypes(const CloudFamilyTypes& types,
                                              const ornis::IOrnisCategoryInfo& category,
                                              ornis::OrnisProjectSettingComponent& component)
{
    // Geometry parameters travel in the family parameter text.
    std::map<std::wstring, const ornis::IOrnisCategoryProperty*> propertyByCode;
    // Properties without a code cannot be matched and are left out; when two share a code, emplace
    // keeps the first in the category's order.
    for (const auto& entry : category.GetProperties())
    {
        if (entry.second && !entry.second->GetCode().empty())
            propertyByCode.emplace(entry.second->GetCode(), entry.second);
    }
    if (!types.geometryDefinition.empty())
        component.SetGeometryDefinition(types.geometryDefinition);

    for (const CloudFamilyTypes::Type& typeRead : types.types)
    {
        ornis::OrnisProjectSettingComponentType type;
        type.SetName(typeRead.name);
        type.SetTypeId(typeRead.uuid);
        std::wstring familyParamText;
        for (const CloudFamilyTypes::Parameter& valueItem : typeRead.parameters)
        {
            const std::wstring& code = valueItem.code;
            const std::wstring& name = valueItem.name;
            const std::wstring& text = valueItem.value;
            const CloudFamilyTypes::Definition* pDefinition = types.FindDefinition(code);
            if (pDefinition && pDefinition->isGeometry)
            {
                // The number is parsed only as a test and the text is appended as it came, giving
                // for example "Width=1200;Height=2100;". A value that is no number, or has no
                // name, is left out, and no geometry parameter goes on to the typed parameters.
                bool ok = false;
                QString::fromStdWString(text).toDouble(&ok);
                if (ok && !name.empty())
                    familyParamText += name + L"=" + text + L";";
                continue;
            }
            const auto property = propertyByCode.find(code);
            const ornis::IOrnisCategoryProperty* pProperty =
                property == propertyByCode.end() ? nullptr : property->second;
            // The category's own storage type takes precedence over the type the cloud's
            // definition names. With neither property nor definition the empty type leads to a
            // string.
            const int storageType =
                pProperty ? pProperty->GetStorageType()
                          : StorageTypeOf(pDefinition ? pDefinition->parameterType : std::wstring());
            ornis::OrnisProjectSettingComponentTypeParameter parameter;
            parameter.SetPropertyId(pProperty ? pProperty->GetId() : std::wstring());
            parameter.SetCode(code);
            parameter.SetName(name);
            parameter.SetUnit(valueItem.unit);
            parameter.SetUnitCode(valueItem.unitCode);
            parameter.SetValueStorage(ValueOf(text, storageType, pProperty));
            // The property id is preferred as key, then the code, then the name. A parameter with
            // none of the three is dropped.
            const std::wstring key = pProperty ? pProperty->GetId() : (code.empty() ? name : code);
            if (!key.empty())
                type.SetParameter(key, std::move(parameter));
        }
        // The text is kept in two parts that readers join without separator.
        type.SetFamilyParamTextPart1(familyParamText.substr(0, kFirstTextPartLength));
        // The test is needed because substr throws when its start lies beyond the end of the text.
        if (familyParamText.size() > kFirstTextPartLength)
            type.SetFamilyParamTextPart2(familyParamText.substr(kFirstTextPartLength));
        component.AddComponentType(std::move(type));
    }
}
