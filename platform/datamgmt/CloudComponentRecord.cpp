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

constexpr std::size_t kFirstTextPartLength = 1000;

brel::OwnerPtr<brel::IParameterValueStorage> ValueOf(const std::wstring& text, int storageType,
                                                     const ornis::IOrnisCategoryProperty* pProperty)
{
    const QString value = QString::fromStdWString(text).trimmed();
    bool ok = false;
    switch (storageType)
    {
    case 3:
        return brel::ParameterValueStorageFactory::CreateBool(
            value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || value == QLatin1String("1"));
    case 4:
    {
        if (pProperty)
        {
            const auto items = pProperty->GetValueListItems();
            const auto item = items.find(text);
            if (item != items.end())
                return brel::ParameterValueStorageFactory::CreateInt(item->second);
        }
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

// A family type as both layouts give it: pointers into the records, nothing copied.
struct ValueView
{
    const Json::Value* pName = nullptr;
    const Json::Value* pCode = nullptr;
    const Json::Value* pUnit = nullptr;
    const Json::Value* pUnitCode = nullptr;
    const Json::Value* pValue = nullptr;
};

struct TypeView
{
    const Json::Value* pName = nullptr;
    const Json::Value* pUuid = nullptr;
    std::vector<ValueView> values;
};

void FillFromViews(const std::vector<const Json::Value*>& definitionList, const std::vector<TypeView>& types,
                   const ornis::IOrnisCategoryInfo& category, ornis::OrnisProjectSettingComponent& component);
} // namespace

std::wstring CloudComponentRecord::Text(const Json::Value& value)
{
    if (value.isString())
        return StringUtil::ToWString(value.asString());
    if (value.isInt64())
        return std::to_wstring(value.asInt64());
    if (value.isUInt64())
        return std::to_wstring(value.asUInt64());
    return std::wstring();
}

int CloudComponentRecord::LegendSlotOf(const Json::Value& type)
{
    if (type.isIntegral())
    {
        const auto value = type.asInt64();
        return value >= 0 && value <= 2 ? static_cast<int>(value) + 1 : 0;
    }
    const QString text = QString::fromStdWString(Text(type)).trimmed().toUpper();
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

std::wstring CloudComponentRecord::NameRefusal(const std::wstring& id, const std::wstring& name)
{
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
    if (!ornis::BaseCommonUtils::IsPlainPathComponent(legendName + suffix))
        return std::wstring();
    std::wstring legendFolder = category.GetLegendFolder();
    while (!legendFolder.empty() && (legendFolder.front() == L'\\' || legendFolder.front() == L'/'))
        legendFolder.erase(0, 1);
    return (legendFolder.empty() ? std::wstring() : legendFolder + L"\\") + legendName + suffix + L".png";
}

void CloudComponentRecord::FillComponentTypes(const Json::Value& version,
                                              const ornis::IOrnisCategoryInfo& category,
                                              ornis::OrnisProjectSettingComponent& component)
{
    std::vector<const Json::Value*> definitions;
    for (const Json::Value& definition : version["parameterDefinitions"])
        definitions.push_back(&definition);
    std::vector<TypeView> types;
    for (const Json::Value& typeValue : version["familyTypes"])
    {
        TypeView type;
        type.pName = &typeValue["name"];
        type.pUuid = &typeValue["uuid"];
        for (const Json::Value& valueItem : typeValue["parameterValues"])
            type.values.push_back({&valueItem["name"], &valueItem["parameterCode"], &valueItem["unit"],
                                   &valueItem["unitCode"], &valueItem["value"]});
        types.push_back(std::move(type));
    }
    FillFromViews(definitions, types, category, component);
}

void CloudComponentRecord::FillComponentTypesFromSpecifications(
    const Json::Value& specifications, const ornis::IOrnisCategoryInfo& category,
    ornis::OrnisProjectSettingComponent& component)
{
    // The definitions are those of the parameters, the first of each code, in the order they come.
    std::vector<const Json::Value*> definitions;
    std::set<std::string> codes;
    std::vector<TypeView> types;
    for (const Json::Value& specification : specifications)
    {
        TypeView type;
        type.pName = &specification["name"];
        type.pUuid = &specification["uuid"];
        for (const Json::Value& parameter : specification["parameters"])
        {
            const Json::Value& definition = parameter["definition"];
            type.values.push_back({&definition["name"], &definition["code"], &definition["unit"],
                                   &definition["unitCode"], &parameter["value"]});
            const Json::Value& code = definition["code"];
            if (code.isString() && !code.asString().empty() && codes.insert(code.asString()).second)
                definitions.push_back(&definition);
        }
        types.push_back(std::move(type));
    }
    FillFromViews(definitions, types, category, component);
}

namespace
{
void FillFromViews(const std::vector<const Json::Value*>& definitionList, const std::vector<TypeView>& types,
                   const ornis::IOrnisCategoryInfo& category, ornis::OrnisProjectSettingComponent& component)
{
    const auto Text = [](const Json::Value& value) { return CloudComponentRecord::Text(value); };
    // Definitions by code; geometry parameters travel in the family parameter text.
    std::map<std::wstring, const Json::Value*> definitions;
    Json::Value geometry(Json::objectValue);
    for (const Json::Value* pDefinition : definitionList)
    {
        const Json::Value& definition = *pDefinition;
        definitions.emplace(Text(definition["code"]), &definition);
        if (definition["isGeometry"].asBool() && !Text(definition["name"]).empty())
            geometry[definition["name"].asString()] = definition;
    }
    std::map<std::wstring, const ornis::IOrnisCategoryProperty*> propertyByCode;
    for (const auto& entry : category.GetProperties())
    {
        if (entry.second && !entry.second->GetCode().empty())
            propertyByCode.emplace(entry.second->GetCode(), entry.second);
    }
    if (!geometry.empty())
    {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        component.SetGeometryDefinition(StringUtil::ToWString(Json::writeString(writer, geometry)));
    }

    for (const TypeView& typeView : types)
    {
        ornis::OrnisProjectSettingComponentType type;
        type.SetName(Text(*typeView.pName));
        type.SetTypeId(Text(*typeView.pUuid));
        std::wstring familyParamText;
        for (const ValueView& valueItem : typeView.values)
        {
            const std::wstring code = Text(*valueItem.pCode);
            const std::wstring name = Text(*valueItem.pName);
            const std::wstring text = Text(*valueItem.pValue);
            const auto definition = definitions.find(code);
            const bool isGeometry =
                definition != definitions.end() && (*definition->second)["isGeometry"].asBool();
            if (isGeometry)
            {
                bool ok = false;
                QString::fromStdWString(text).toDouble(&ok);
                if (ok && !name.empty())
                    familyParamText += name + L"=" + text + L";";
                continue;
            }
            const auto property = propertyByCode.find(code);
            const ornis::IOrnisCategoryProperty* pProperty =
                property == propertyByCode.end() ? nullptr : property->second;
            const int storageType = pProperty
                                        ? pProperty->GetStorageType()
                                        : StorageTypeOf(definition == definitions.end()
                                                            ? std::wstring()
                                                            : Text((*definition->second)["parameterType"]));
            ornis::OrnisProjectSettingComponentTypeParameter parameter;
            parameter.SetPropertyId(pProperty ? pProperty->GetId() : std::wstring());
            parameter.SetCode(code);
            parameter.SetName(name);
            parameter.SetUnit(Text(*valueItem.pUnit));
            parameter.SetUnitCode(Text(*valueItem.pUnitCode));
            parameter.SetValueStorage(ValueOf(text, storageType, pProperty));
            const std::wstring key = pProperty ? pProperty->GetId() : (code.empty() ? name : code);
            if (!key.empty())
                type.SetParameter(key, std::move(parameter));
        }
        // The text is kept in two parts that readers join without separator.
        type.SetFamilyParamTextPart1(familyParamText.substr(0, kFirstTextPartLength));
        if (familyParamText.size() > kFirstTextPartLength)
            type.SetFamilyParamTextPart2(familyParamText.substr(kFirstTextPartLength));
        component.AddComponentType(std::move(type));
    }
}
} // namespace
