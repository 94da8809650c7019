/*
 * Reads components, specifications and legends of the current product from its local database and
 * turns the stored rows into the records the callers work with. A page of components is listed
 * first; a single component is then read together with its category, and its types become
 * specifications by matching stored values with geometry definitions and category properties. The
 * legend slots filled with the component details are plain id and path pairs, resolved to legend
 * records in a separate step. One operation writes: it registers a chosen legend while holding the
 * product lock. Folder and database paths are asked for at each call, so results follow the
 * current product.
 */
#include "ComponentSvcs/ProjectLocalComponentService.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/category/IOrnisCategoryInfo.h"
#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/category/ParameterVocabulary.h"
#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/ComponentHttpUtils.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/IOrnisProjectSettingComponent.h"
#include "platform/datamgmt/LegendRegistration.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/modelling/FileInfo.h"
#include "platform/modelling/FileUtility.h"
#include "platform/modelling/StringUtil.h"
#include "platform/servicekit/PropertyService.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "platform/settings/ProductRootLock.h"

#include <QJsonValue>
#include <QString>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <limits>
#include <memory>
#include <new>

namespace ornisdax
{
namespace
{
const char* const kSourceFile = "ComponentSvcs/ProjectLocalComponentService";

#define LOCAL_WARN(message) BREL_DEBUG_WARN(kSourceFile, message)
// For the workers of an operation: the warning names the operation, not the worker.
#define LOCAL_WARN_IN(function, message)                                                                     \
    brel::DebugMessageMgr::GetDebugMessageMgr()->ShowDebugWarn(kSourceFile, __LINE__, function, message,     \
                                                               L"ornis", L"2026-12-22")
// Used by GeometryParameter and TypeParameter, which work for this function. It is plain text the
// compiler doesn't check, so renaming the function means changing it here too.
const char* const kConvertFunction = "ornisdax::GetSpecificationFromOrnisCompontType";

// Records are created without throwing: a failed allocation gives null, which the callers warn about.
template <typename T> std::shared_ptr<T> NewRecord() noexcept
{
    // Only a failed allocation is turned into null. The function is noexcept, so any other
    // exception leaving the constructor of T would end the process.
    try
    {
        return std::make_shared<T>();
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

// The text without its surrounding blanks read as a decimal 64-bit integer; 0 when it is no such number
// (trailing characters or out of range), so a damaged id never passes for another legend's.
int64_t DecimalInt64(const std::wstring& text)
{
    const std::wstring trimmed = brel::StringUtil::TrimSpace(text);
    // wcstoll skips leading white space by itself, so a blank that TrimSpace left in front would
    // go unnoticed. It is refused here.
    if (trimmed.empty() || std::iswspace(static_cast<wint_t>(trimmed.front())))
        return 0;
    // wcstoll sets errno on overflow but doesn't clear it on success; without this reset an older
    // ERANGE would make a good number read as 0.
    errno = 0;
    wchar_t* end = nullptr;
    const long long value = std::wcstoll(trimmed.c_str(), &end, 10);
    // The whole text must have been consumed: "42" gives 42, "42a" stops at the letter and gives
    // 0, and "9223372036854775808", one above the largest value, gives 0 through ERANGE. A stored
    // "0" can't be told from a failure.
    if (end == trimmed.c_str() || end != trimmed.c_str() + trimmed.size() || errno == ERANGE)
        return 0;
    return static_cast<int64_t>(value);
}

// Drops the fraction towards zero instead of rounding: 2.9 becomes "2" and -2.9 becomes "-2".
std::wstring TruncatedText(double value)
{
    const double truncated = std::trunc(value);
    // The limit lies just below 2^63, about 9.223e18. Converting a larger double to long long is
    // undefined, so such values, and NaN, which fails the comparison, are written by Qt as
    // floating-point text without decimals.
    if (std::fabs(truncated) < 9.2e18)
        return std::to_wstring(static_cast<long long>(truncated));
    return QString::number(truncated, 'f', 0).toStdWString();
}

// A missing key and a value that isn't a JSON string both give empty text; a number is not
// converted.
std::wstring JsonText(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString().toStdWString();
}

// Only a JSON boolean true counts. The string "true", the number 1 and a missing key all read as
// false.
bool JsonFlag(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toBool(false);
}

// Result of one read. The types and properties taken from these two objects are raw pointers, so
// keep this record in scope for as long as they are used.
struct LocalComponent
{
    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> component;
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
};

// True only if the query succeeded and both objects were delivered, which is why the callers
// dereference them without another check. After false, `read` may be partly filled and must not be
// used.
bool ReadLocalComponent(const std::wstring& componentId, int version, LocalComponent& read)
{
    return OrnisComponentSqlUtil::GetLocalProjectDetailComponent(
               OrnisFilePathSettings::GetCurrentProductDBFilePath(), componentId, version, read.component,
               read.category) &&
           read.component && read.category;
}

// "<folder>\<relative>" into name (after the last separator, before the last dot) and the path without
// suffix.
void SplitLegendPath(const std::wstring& relativePath, std::wstring& name, std::wstring& withoutSuffix)
{
    // Both separators are accepted. For "plan\door.v2.dwg" the name is "door.v2" and the path
    // without suffix is "plan\door.v2", since only the last dot counts.
    const std::size_t separator = relativePath.find_last_of(L"\\/");
    const std::size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
    std::size_t dot = relativePath.rfind(L'.');
    // A dot inside a folder name is no suffix: in "a.b\door" the dot at 1 lies before the name,
    // which starts at 4, so the name is "door" and the path stays whole. Without this, the length
    // computed below would wrap around.
    if (dot != std::wstring::npos && dot < nameStart)
        dot = std::wstring::npos;
    name = relativePath.substr(nameStart, dot == std::wstring::npos ? std::wstring::npos : dot - nameStart);
    withoutSuffix = relativePath.substr(0, dot);
}

// Builds one geometry parameter: `object` supplies the definition, `value` the number of the type
// at hand, which is written as text according to the definition's valueType. Null comes back only
// when a record could not be created, after a warning.
std::shared_ptr<IParameter> GeometryParameter(const std::wstring& name, double value,
                                              const QJsonObject& object)
{
    auto spParameterDefinition = NewRecord<IParameterDefinition>();
    if (!spParameterDefinition)
    {
        LOCAL_WARN_IN(kConvertFunction, L"spParameterDefinition为空");
        return nullptr;
    }
    IParameterDefinition& definition = *spParameterDefinition;
    definition.name = name;
    definition.formula = JsonText(object, "formula");
    definition.groupName = JsonText(object, "groupName");
    definition.id = JsonText(object, "id");
    definition.parameterDisplayType = JsonText(object, "parameterDisplayType");
    definition.parameterType = JsonText(object, "parameterType");
    definition.unit = JsonText(object, "unit");
    definition.unitCode = JsonText(object, "unitCode");
    definition.valueType = JsonText(object, "valueType");
    definition.isDriveParameter = JsonFlag(object, "isDriveParameter");
    definition.isEssential = JsonFlag(object, "isEssential");
    definition.isInstance = JsonFlag(object, "isInstance");
    definition.isOutputParameter = JsonFlag(object, "isOutputParameter");
    definition.isStandard = JsonFlag(object, "isStandard");
    definition.isBuildIn = JsonFlag(object, "isBuildIn");
    definition.isShared = JsonFlag(object, "isShared");
    definition.isFromFile = JsonFlag(object, "isFromFile");
    const QJsonObject values = object.value(QLatin1String("values")).toObject();
    // An entry whose value isn't a string keeps its key and gets empty text.
    for (auto it = values.begin(); it != values.end(); ++it)
        definition.values[it.key().toStdWString()] = it.value().toString().toStdWString();
    // Set before the test below, which passes it on to IsValueEditable.
    definition.isGeometry = true;
    // A definition that doesn't already claim to be a drive parameter can still become one, if it
    // is neither standard nor built in, counts as editable and has one of three parameter types.
    // "Double" qualifies, "String" does not; the comparison is case-sensitive.
    if (!definition.isDriveParameter && !definition.isStandard && !definition.isBuildIn &&
        ComponentCommonUtils::IsValueEditable(definition.isGeometry, false, definition.isOutputParameter))
    {
        definition.isDriveParameter = definition.parameterType == L"Double" ||
                                      definition.parameterType == L"Integer" ||
                                      definition.parameterType == L"Bool";
    }

    auto spParameter = NewRecord<IParameter>();
    if (!spParameter)
    {
        LOCAL_WARN_IN(kConvertFunction, L"spParameter为空");
        return nullptr;
    }
    spParameter->definition = spParameterDefinition;
    std::wstring text;
    // The stored value is a double for every kind, so logic values are compared with a tolerance:
    // 1 gives "true", 0.0000001 gives "false". "Int" and "Enum" lose their fraction, so 3.7
    // becomes "3".
    if (definition.valueType == L"Logic")
        text = std::fabs(value) > 1e-06 ? L"true" : L"false";
    else if (definition.valueType == L"Int" || definition.valueType == L"Enum")
        text = TruncatedText(value);
    else
        text = brel::StringUtil::ToWString(value, 3);
    spParameter->SetValue(text);
    spParameter->SetIsValueSpecified(true);
    return spParameter;
}

// Builds one parameter from a value stored with the type and the category property describing it.
// The storage type decides how the value is read and which valueType is reported; the value list
// can then replace the number by an item key. Null comes back only when a record could not be
// created.
std::shared_ptr<IParameter> TypeParameter(const ornis::IOrnisProjectSettingComponentTypeParameter& paramValue,
                                          const ornis::IOrnisCategoryProperty& property,
                                          const brel::IParameterValueStorage& value)
{
    std::wstring valueText;
    std::wstring valueType = L"String";
    std::wstring parameterType = L"String";
    std::wstring displayType = L"Text";
    int listValue = 0;
    const auto items = property.GetValueListItems();

    const int storageType = value.GetStorageType();
    // An unknown storage type is warned about but doesn't stop the conversion: the switch below
    // falls to its default and the value text stays empty unless a list item replaces it.
    if (!ornis::ParameterStorageTypeName(storageType, parameterType))
        LOCAL_WARN_IN(kConvertFunction, L"eStorageType 不合法");
    // Each case casts to the value class it reads. If the class doesn't fit the storage type the
    // cast gives null, and the result is "false", an empty text or the text of 0.0, depending on
    // the case, instead of a null access.
    switch (storageType)
    {
    case 3:
        valueType = L"Logic";
        {
            const auto* pBool = dynamic_cast<const brel::IParameterValueBool*>(&value);
            valueText = pBool && pBool->GetValue() ? L"true" : L"false";
        }
        break;
    case 4:
        // The same integer storage serves plain numbers and choices from a list; the presence of
        // list items tells them apart.
        valueType = items.empty() ? L"Number" : L"Enum";
        if (const auto* pInt = dynamic_cast<const brel::IParameterValueInt*>(&value))
        {
            listValue = pInt->GetValue();
            valueText = std::to_wstring(listValue);
        }
        break;
    case 5:
        valueType = L"Number";
        {
            const auto* pDouble = dynamic_cast<const brel::IParameterValueDouble*>(&value);
            valueText = brel::StringUtil::ToWString(pDouble ? pDouble->GetValue() : 0.0, 3);
        }
        break;
    case 6:
        if (const auto* pText = dynamic_cast<const brel::IParameterValueString*>(&value))
            valueText = pText->GetValue();
        break;
    default:
        break;
    }
    // Here too the parameter is still built after the warning.
    if (!ornis::ParameterDisplayTypeName(property.GetDisplayType(), displayType))
        LOCAL_WARN_IN(kConvertFunction, L"ParameterDisplayType 不合法");

    auto spParameterDefinition = NewRecord<IParameterDefinition>();
    if (!spParameterDefinition)
    {
        LOCAL_WARN_IN(kConvertFunction, L"spParameterDefinition为空");
        return nullptr;
    }
    IParameterDefinition& definition = *spParameterDefinition;
    definition.code = paramValue.GetCode();
    definition.groupName = property.GetGroupName();
    definition.id = paramValue.GetPropertyId();
    definition.name = paramValue.GetName();
    definition.unit = paramValue.GetUnit();
    definition.unitCode = paramValue.GetUnitCode();
    definition.parameterDisplayType = displayType;
    definition.parameterType = parameterType;
    definition.valueType = valueType;
    definition.isDriveParameter = false;
    definition.isEssential = property.IsEssential();
    definition.isGeometry = false;
    definition.isInstance = false;
    // The property records whether it is an input, the definition whether it is an output, hence
    // the negation.
    definition.isOutputParameter = !property.IsInputParameter();
    // A parameter counts as standard exactly when it carries a code.
    definition.isStandard = !definition.code.empty();
    definition.isBuildIn = false;
    definition.isShared = false;
    definition.isFromFile = false;

    const auto texts = property.GetValueListTexts();
    // Joins two tables: an item maps a key to a number, and `texts` maps that number to the text
    // shown. With item "A" numbered 2 and text "Large" for 2, values["A"] is "Large", and a stored
    // 2 makes the parameter's value "A" rather than "2".
    for (const auto& item : items)
    {
        // An item without a text is left out of the choices and can't become the value either, so
        // a stored number matching only such an item stays as its digits.
        const auto text = texts.find(item.second);
        if (text == texts.end())
            continue;
        definition.values[item.first] = text->second;
        if (item.second == listValue)
            valueText = item.first;
    }

    auto spParameter = NewRecord<IParameter>();
    if (!spParameter)
    {
        LOCAL_WARN_IN(kConvertFunction, L"spParameter为空");
        return nullptr;
    }
    spParameter->definition = spParameterDefinition;
    spParameter->SetValue(valueText);
    spParameter->SetIsValueSpecified(true);
    return spParameter;
}
} // namespace

ProjectLocalComponentService* ProjectLocalComponentService::s_pInstance = nullptr;

// Created without a parent, so no QObject tree owns or deletes the instance.
ProjectLocalComponentService::ProjectLocalComponentService() : QObject(nullptr) {}

ProjectLocalComponentService::~ProjectLocalComponentService() = default;

// The instance is made at the first call and the same pointer is returned afterwards. Callers must
// not delete it, as s_pInstance would keep pointing to it.
ProjectLocalComponentService* ProjectLocalComponentService::Get()
{
    if (!s_pInstance)
        s_pInstance = new ProjectLocalComponentService();
    return s_pInstance;
}

// Lists one page of the components of a category. `projectId` must not be empty but doesn't narrow
// the query, which is bound to the current product's database. Invalid arguments, an unknown
// category and a failed query all return the empty result, so callers can't distinguish them from
// a page without entries.
IPagedData<std::vector<std::shared_ptr<IProjectComponent>>>
ProjectLocalComponentService::GetComponents(const std::wstring& projectId, const Major& /*major*/,
                                            const std::wstring& keyword, const std::wstring& categoryCode,
                                            const int& page, const int& pageSize, const int& /*sort*/) const
{
    IPagedData<std::vector<std::shared_ptr<IProjectComponent>>> result;
    if (projectId.empty() || categoryCode.empty() || pageSize < 1)
    {
        LOCAL_WARN(L"非法参数");
        return result;
    }
    PropertyService* pPropertyService = PropertyService::Get();
    if (!pPropertyService)
    {
        LOCAL_WARN(L"pPropertyService为空");
        return result;
    }
    const ornis::IOrnisCategoryInfo* pCategoryInfo =
        pPropertyService->GetEndOrnisCategoryByCode(categoryCode);
    if (!pCategoryInfo)
    {
        LOCAL_WARN(L"pCategoryInfo为空");
        return result;
    }

    const std::wstring dbPath = OrnisFilePathSettings::GetCurrentProductDBFilePath();
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    int total = 0;
    std::vector<brel::OwnerPtr<ornis::OrnisProjectSettingComponentGeneral>> entries;
    if (!OrnisComponentSqlUtil::GetLocalProjectComponentsByPages(dbPath, keyword, {pCategoryInfo}, page,
                                                                 pageSize, total, entries))
        return result;

    for (const auto& compItem : entries)
    {
        if (!compItem)
        {
            LOCAL_WARN(L"compItem为空");
            continue;
        }
        auto spProjectComponent = NewRecord<IProjectComponent>();
        if (!spProjectComponent)
        {
            LOCAL_WARN(L"spProjectComponent为空");
            continue;
        }
        // Rows marked as deleted still come back from the query and are dropped here, so a page
        // can hold fewer records than `pageSize`.
        if (compItem->dirtyFlag == OrnisComponentDeleted)
            continue;
        spProjectComponent->id = compItem->id;
        spProjectComponent->name = compItem->name;
        spProjectComponent->version = compItem->version;
        // Taken from the request, not from the row.
        spProjectComponent->categoryCode = categoryCode;
        spProjectComponent->status = L"RELEASED";
        spProjectComponent->storeTag = compItem->storeTag;
        spProjectComponent->extraState = 0;
        // Composed as 3D folder, component folder and file name. Nothing here checks that the file
        // exists; the same holds for the thumbnail.
        spProjectComponent->filePath = brel::StringUtil::FormatWString(
            L"%s\\%s\\%s", folder3D, compItem->folderName, compItem->fileName);
        spProjectComponent->thumbnailPath = brel::StringUtil::FormatWString(
            L"%s\\%s\\%s", folder3D, compItem->folderName, compItem->thumbnailFileName);
        spProjectComponent->publicComponentId = std::to_wstring(compItem->publicComponentId);
        result.data.push_back(spProjectComponent);
    }
    result.count = static_cast<int64_t>(result.data.size());
    return result;
}

int ProjectLocalComponentService::GetProjectComponentCountOfCategory(const std::wstring& /*projectId*/,
                                                                     const std::wstring& categoryCode)
{
    // Starts at 0 because the outcome of the query isn't examined: if it writes nothing, the
    // category is reported as having no components.
    int count = 0;
    ComponentSqlUtils::GetLocalProjectComponentCountOfCategory(
        OrnisFilePathSettings::GetCurrentProductDBFilePath(), categoryCode, count);
    return count;
}

// Variant for several categories in one query. `counts` is handed on as it comes in and isn't
// cleared here.
void ProjectLocalComponentService::GetProjectComponentCountOfCategory(
    const std::wstring& /*projectId*/, const std::vector<std::wstring>& categoryCodes,
    std::map<std::wstring, int>& counts)
{
    ComponentSqlUtils::GetLocalProjectComponentCountOfCategory(
        OrnisFilePathSettings::GetCurrentProductDBFilePath(), categoryCodes, counts);
}

// Null means that the component or its category could not be read, or that the record could not be
// created. The legends are not resolved here; pass the result to GetLegends for that.
std::shared_ptr<IDetailedProjectComponent>
ProjectLocalComponentService::GetDetailedComponent(const std::wstring& /*projectId*/,
                                                   const std::wstring& componentId, const int& version) const
{
    LocalComponent read;
    if (!ReadLocalComponent(componentId, version, read))
        return nullptr;
    auto retDetailedComp = NewRecord<IDetailedProjectComponent>();
    if (!retDetailedComp)
    {
        LOCAL_WARN(L"retDetailedComp 为空");
        return nullptr;
    }
    const ornis::IOrnisProjectSettingComponent& component = *read.component;
    retDetailedComp->id = component.GetId();
    retDetailedComp->publicComponentId = std::to_wstring(component.GetPublicComponentId());
    // The requested version, which is also the one the read was made with.
    retDetailedComp->version = version;
    retDetailedComp->name = component.GetName();
    retDetailedComp->categoryCode = component.GetCategoryCode();
    retDetailedComp->extraText = component.GetExtraText();
    // Derived from the text alone: -1 without extra text, 0 with it.
    retDetailedComp->extraState = retDetailedComp->extraText.empty() ? -1 : 0;
    retDetailedComp->status = L"RELEASED";

    for (const auto* typeItem : component.GetComponentTypes())
    {
        if (!typeItem)
        {
            LOCAL_WARN(L"typeItem 为空");
            continue;
        }
        retDetailedComp->familyTypeNames.push_back(typeItem->GetName());
    }

    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    // The key is the number as text, and its value is a list holding the single path of the
    // component file.
    retDetailedComp->files[std::to_wstring(256)] = {brel::StringUtil::FormatWString(
        L"%s\\%s\\%s", folder3D, component.GetFolderName(), component.GetFileName())};
    retDetailedComp->thumbnailPath = brel::StringUtil::FormatWString(
        L"%s\\%s\\%s", folder3D, component.GetFolderName(), component.GetThumbnailFileName());
    // Each slot is a pair of id and relative path, copied unchecked. GetLegends skips slots with
    // an empty id and tests the paths before using them.
    retDetailedComp->planLegend = {component.GetLegendId1(), component.GetLegendPath1()};
    retDetailedComp->elevationLegend = {component.GetLegendId2(), component.GetLegendPath2()};
    retDetailedComp->profileLegend = {component.GetLegendId3(), component.GetLegendPath3()};
    return retDetailedComp;
}

// Converts only the type whose name equals `name` exactly; if several share it, the first one
// wins. Null covers a failed read, a component without types, an unknown name and a failed
// conversion.
std::shared_ptr<ISpecification>
ProjectLocalComponentService::GetSpecification(const std::wstring& /*projectId*/,
                                               const std::wstring& componentId, const int& version,
                                               const std::wstring& name) const
{
    LocalComponent read;
    if (!ReadLocalComponent(componentId, version, read))
        return nullptr;
    const auto types = read.component->GetComponentTypes();
    if (types.empty())
        return nullptr;
    const auto& properties = read.category->GetProperties();
    // The geometry definition belongs to the component, not to a type, so one parse serves
    // whichever type matches.
    const auto geometry =
        ComponentCommonUtils::ParseComponentGeometryDefinition(read.component->GetGeometryDefinition());
    for (const auto* typeItem : types)
    {
        if (typeItem && typeItem->GetName() == name)
            return GetSpecificationFromOrnisCompontType(typeItem, properties, geometry);
    }
    return nullptr;
}

// Converts the types in stored order. Null types and failed conversions are left out, so a
// position in the result need not match the position of the type; use the name or uuid to relate
// them.
std::vector<std::shared_ptr<ISpecification>>
ProjectLocalComponentService::GetSpecifications(const std::wstring& /*projectId*/,
                                                const std::wstring& componentId, const int& version) const
{
    std::vector<std::shared_ptr<ISpecification>> specifications;
    LocalComponent read;
    if (!ReadLocalComponent(componentId, version, read))
        return specifications;
    const auto types = read.component->GetComponentTypes();
    if (types.empty())
        return specifications;
    const auto& properties = read.category->GetProperties();
    // Parsed once before the loop and shared by all types of the component.
    const auto geometry =
        ComponentCommonUtils::ParseComponentGeometryDefinition(read.component->GetGeometryDefinition());
    for (const auto* typeItem : types)
    {
        if (!typeItem)
            continue;
        if (auto specification = GetSpecificationFromOrnisCompontType(typeItem, properties, geometry))
            specifications.push_back(specification);
    }
    return specifications;
}

// Collects the parameters of one type in two passes, geometry first and category properties
// second. `geometry` is looked up by parameter name, `properties` by property id. The result is
// keyed by parameter name, so when both passes yield the same name the category parameter replaces
// the geometry one.
std::shared_ptr<ISpecification> GetSpecificationFromOrnisCompontType(
    const ornis::IOrnisProjectSettingComponentType* pType,
    const std::map<std::wstring, const ornis::IOrnisCategoryProperty*>& properties,
    const std::map<std::wstring, QJsonObject>& geometry)
{
    auto retSpec = NewRecord<ISpecification>();
    if (!retSpec || !pType)
    {
        LOCAL_WARN(L"retSpec或specItem为空");
        return nullptr;
    }
    retSpec->name = pType->GetName();
    retSpec->uuid = pType->GetTypeId();

    // Both parts are joined before parsing, so an entry divided between them is read whole.
    // Parsing them one by one would break it.
    const std::wstring familyParamText = pType->GetFamilyParamTextPart1() + pType->GetFamilyParamTextPart2();
    if (!familyParamText.empty())
    {
        for (const auto& entry : ornis::BaseCommonUtils::GetFamilyParamMap(familyParamText))
        {
            // The text holds only names and numbers; without a definition there is no type or unit
            // for the number, so the entry is dropped with a warning and the others go on.
            const auto definition = geometry.find(entry.first);
            if (definition == geometry.end())
            {
                LOCAL_WARN(entry.first + L" 的几何定义未找到");
                continue;
            }
            if (auto spParameter = GeometryParameter(entry.first, entry.second, definition->second))
                retSpec->parameters[spParameter->definition->name] = spParameter;
        }
    }

    for (const auto& entry : pType->GetParameters())
    {
        const ornis::IOrnisProjectSettingComponentTypeParameter* paramValue = entry.second;
        if (!paramValue)
        {
            LOCAL_WARN(L"paramValue为空");
            continue;
        }
        // Invalid values, ids the category doesn't know and instance parameters are passed over
        // silently as ordinary cases; null pointers are passed over with a warning.
        if (!paramValue->IsValid())
            continue;
        const auto found = properties.find(paramValue->GetPropertyId());
        if (found == properties.end())
            continue;
        const ornis::IOrnisCategoryProperty* pProperty = found->second;
        if (!pProperty)
        {
            LOCAL_WARN(L"pProperty为空");
            continue;
        }
        // A specification describes a type, and TypeParameter marks what it builds as not
        // belonging to an instance, so such properties must be kept out here.
        if (pProperty->IsInstanceParameter())
            continue;
        const brel::IParameterValueStorage* pValue = paramValue->GetValueStorage();
        if (!pValue)
        {
            LOCAL_WARN(L"pValue为空");
            continue;
        }
        if (auto spParameter = TypeParameter(*paramValue, *pProperty, *pValue))
            retSpec->parameters[spParameter->definition->name] = spParameter;
    }
    return retSpec;
}

// Turns one slot into a legend. The slot "42" with "plan\door.dwg" gives id 42, name "door" and as
// thumbnail "plan\door.png" below the 2D folder. An id that is no number becomes 0. The path is
// joined as given, so it has to be checked beforehand, as GetLegends does.
std::shared_ptr<ILegend>
ProjectLocalComponentService::GetLegendStructure(std::pair<std::wstring, std::wstring> legendSlot)
{
    auto pLegend = NewRecord<ILegend>();
    if (!pLegend)
    {
        LOCAL_WARN(L"pLegend 为空");
        return nullptr;
    }
    pLegend->id = DecimalInt64(legendSlot.first);
    std::wstring withoutSuffix;
    SplitLegendPath(legendSlot.second, pLegend->name, withoutSuffix);
    pLegend->thumbnail = brel::StringUtil::FormatWString(
        L"%s\\%s.png", OrnisFilePathSettings::GetCurrentProduct2DFolderPath(), withoutSuffix);
    return pLegend;
}

// Resolves the three legend slots in the order plan, elevation, profile. Skipped slots leave no
// gap, so the position in the result doesn't tell which view a legend belongs to.
std::vector<std::shared_ptr<ILegend>>
ProjectLocalComponentService::GetLegends(const IDetailedProjectComponent* pDetailedComp)
{
    std::vector<std::shared_ptr<ILegend>> legends;
    if (!pDetailedComp)
    {
        LOCAL_WARN(L"pDetailedComp 为空");
        return legends;
    }
    for (const auto* slot :
         {&pDetailedComp->planLegend, &pDetailedComp->elevationLegend, &pDetailedComp->profileLegend})
    {
        // An empty id marks a slot without a legend, which is normal and gives no warning.
        if (slot->first.empty())
            continue;
        // The path comes from the store and is joined to the 2D folder: it must stay below it.
        if (!slot->second.empty() && !ornis::BaseCommonUtils::IsPlainRelativePath(slot->second))
        {
            LOCAL_WARN(L"图例路径不合法: " + slot->second);
            continue;
        }
        auto pLegend = GetLegendStructure(*slot);
        // Null means here that a record could not be created, so the loop stops and the legends
        // gathered so far are returned.
        if (!pLegend)
        {
            LOCAL_WARN(L"pLegend 为空");
            return legends;
        }
        legends.push_back(pLegend);
    }
    return legends;
}

// Registers the chosen legend with its image for the current product and hands back the image's
// path in `targetPng`. `projectId` is only required to be non-empty; it isn't passed on.
bool ProjectLocalComponentService::AddChosenLegendToLocal(const std::wstring& projectId,
                                                          const std::wstring& categoryCode,
                                                          const ILegend* pLegend,
                                                          const std::wstring& sourcePng,
                                                          std::wstring& targetPng)
{
    // A local held until the method returns, so the checks, the registration and the final look at
    // the file all happen under the same lock.
    const ornis::ProductRootLock writer(L"AddChosenLegendToLocal");
    if (!writer.IsHeld())
    {
        LOCAL_WARN(writer.GetError());
        return false;
    }
    if (!pLegend)
    {
        LOCAL_WARN(L"pLegend为空");
        return false;
    }
    // Emptied before the remaining checks, so that a failure in them doesn't leave the caller with
    // the path of an earlier legend.
    targetPng.clear();
    // The name comes from the cloud and becomes a file name in the legend folder: it must not lead out of it.
    if (!ornis::BaseCommonUtils::IsPlainPathComponent(pLegend->name))
    {
        LOCAL_WARN(L"图例名称不合法: " + pLegend->name);
        return false;
    }
    ornis::IOrnisCategoryInfoUtils* pUtils = ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils();
    if (!pUtils)
    {
        LOCAL_WARN(L"pUtils为空");
        return false;
    }
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> opCategory;
    pUtils->GetCategoryInfo(categoryCode, opCategory);
    // The lookup's own result isn't used; whether a category was delivered decides.
    if (!opCategory)
    {
        LOCAL_WARN(L"opCategory为空");
        return false;
    }

    // The two parts are joined without a separator, so the category's legend folder has to begin
    // with one. The name below gets its separator added.
    const std::wstring legendFolder =
        OrnisFilePathSettings::GetCurrentProduct2DFolderPath() + opCategory->GetLegendFolder();
    // Kept without a suffix; ".png" is appended only once the registration is done.
    const std::wstring imageBase = legendFolder + L"\\" + pLegend->name;
    const std::wstring legendId = std::to_wstring(pLegend->id);
    OrnisComponentPlaceHolderInfo placeholder{legendId,      imageBase,    std::wstring(),
                                              pLegend->name, categoryCode, pLegend->placeholderType};
    // Image and row as one unit, under a name no other legend's image has; see LegendRegistration.
    if (projectId.empty())
    {
        LOCAL_WARN(L"非法参数");
        return false;
    }
    std::wstring error;
    if (!LegendRegistration::Register(OrnisFilePathSettings::GetCurrentProductDBFilePath(), placeholder,
                                      sourcePng, error))
    {
        // The fixed text first, then why: the front end shows both.
        LOCAL_WARN(L"png文件拷贝失败");
        LOCAL_WARN(error);
        return false;
    }
    // Read from the placeholder given to Register instead of from imageBase, so that a different
    // name set there is followed.
    targetPng = placeholder.imagePath + L".png";
    // Success also requires the image to be on disk. `targetPng` is already filled at this point,
    // so callers must go by the return value and not by whether the path is empty.
    return brel::FileInfo(targetPng).Exists();
}
} // namespace ornisdax
