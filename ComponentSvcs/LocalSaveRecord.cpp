/*
 * Turns an edited component into the flat record that a local save stores. One entry point
 * overwrites the record's plain fields and sets its legend slots; the other appends one entry for
 * each family type that is not null. The second first indexes the category's properties by code,
 * and the value conversion then looks up that index for each coded parameter. The two write
 * different fields of the record, so neither needs the other to have run first.
 */
#include "ComponentSvcs/LocalSaveRecord.h"

#include "platform/category/IOrnisCategoryInfo.h"

#include <cwctype>
#include <map>

namespace ornisdax
{
namespace
{
std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return text;
}

// Slots without a matching placeholder keep what the record already held, so the record is
// expected to arrive with its slots empty.
void FillLegendSlotsOf(const IEditingProjectComponent& component, OrnisComponent& record)
{
    for (const auto& [type, legend] : component.placeholders)
    {
        // Types count from 1 and slots from 0, so type 3 lands in slot 2. The range check must
        // stay ahead of the subtraction, because type 0 would wrap to a huge index.
        if (!legend || type < 1 || type > 4)
            continue;
        record.legendSlots[static_cast<std::size_t>(type) - 1] = {std::to_wstring(legend->id), legend->name};
    }
    for (const auto& slot : record.legendSlots)
    {
        // Only the id decides whether a slot is filled, so a legend without a name still counts.
        // With types 2 and 4 present, the id of type 2 becomes the primary one.
        if (!slot.first.empty())
        {
            record.primaryLegendId = slot.first;
            break;
        }
    }
}

// Parameter code to category property; the first property of a code wins.
std::map<std::wstring, const ornis::IOrnisCategoryProperty*>
PropertiesByCode(const ornis::IOrnisCategoryInfo& category)
{
    std::map<std::wstring, const ornis::IOrnisCategoryProperty*> byCode;
    for (const auto& entry : category.GetProperties())
    {
        const ornis::IOrnisCategoryProperty* property = entry.second;
        if (property && !property->GetCode().empty())
            byCode.emplace(property->GetCode(), property);
    }
    return byCode;
}

// The value text as the store keeps it: a value-list item as its integer, a logic value as "1" or "0".
std::wstring StoredValue(const IParameterDefinition& definition, const std::wstring& value,
                         const std::map<std::wstring, const ornis::IOrnisCategoryProperty*>& byCode)
{
    if (!definition.code.empty())
    {
        const auto found = byCode.find(definition.code);
        if (found != byCode.end() && found->second && found->second->GetDisplayType() == 16)
        {
            const auto items = found->second->GetValueListItems();
            // The lookup needs the exact item text. A text that is not in the list is kept as it
            // is instead of being dropped.
            const auto item = items.find(value);
            if (item != items.end())
                return std::to_wstring(item->second);
        }
        return value;
    }
    // Case does not matter: "True" gives "1". Any other text, the empty one included, gives "0".
    if (definition.valueType == L"Logic")
        return Upper(value) == L"TRUE" ? L"1" : L"0";
    return value;
}

OrnisComponentFamilyType
FamilyTypeEntry(const ISpecification& type,
                const std::map<std::wstring, const ornis::IOrnisCategoryProperty*>& byCode)
{
    OrnisComponentFamilyType entry;
    entry.name = type.name;
    entry.uuid = type.uuid;
    for (const auto& item : type.parameters)
    {
        const std::shared_ptr<IParameter>& parameter = item.second;
        if (!parameter || !parameter->definition)
            continue;
        const IParameterDefinition& definition = *parameter->definition;
        // Instance parameters with a code belong to the instances, not to the family type.
        if (!definition.code.empty() && definition.isInstance)
            continue;
        OrnisComponentParameter record;
        record.name = definition.name;
        record.code = definition.code;
        record.value = StoredValue(definition, parameter->value, byCode);
        record.unit = definition.unit;
        record.unitCode = definition.unitCode;
        record.isDriveParameter = definition.isDriveParameter;
        // Codes and names share one key space, so an uncoded parameter whose name equals a code
        // already entered is not added.
        entry.parameters.emplace(definition.code.empty() ? definition.name : definition.code, record);
    }
    return entry;
}

} // namespace

void FillLocalSaveRecord(const IEditingProjectComponent& component, OrnisComponent& record)
{
    record.categoryCode = component.categoryCode;
    record.id = component.id;
    record.firstLocalText = component.firstLocalText;
    record.secondLocalText = component.secondLocalText;
    record.name = component.name;
    record.version = component.version;
    record.firstLocalTextEmpty = component.firstLocalText.empty() ? 1 : 0;
    record.flag = true;
    record.text.clear();
    FillLegendSlotsOf(component, record);
}

void FillLocalSaveFamilyTypes(const IEditingProjectComponent& component,
                              const ornis::IOrnisCategoryInfo& category, OrnisComponent& record)
{
    // Built once for all family types. It points to properties held by the category, which must
    // stay alive until the loop ends.
    const auto byCode = PropertiesByCode(category);
    for (const auto& item : component.familyTypes)
    {
        // Entries are appended, so a second call on the same record would list the family types
        // twice.
        if (item.second)
            record.familyTypes.push_back(FamilyTypeEntry(*item.second, byCode));
    }
}
} // namespace ornisdax
