#pragma once

#include "ComponentSvcs/model/EditingProjectComponent.h"
#include "platform/datamgmt/OrnisSyncRecords.h"

namespace ornis
{
class IOrnisCategoryInfo;
}

namespace ornisdax
{
// The store record of a local save, built from the edited component.

// Texts, version and legend slots (placeholder types 1 to 4), with the primary legend id: the first
// filled slot in the order of the types.
void FillLocalSaveRecord(const IEditingProjectComponent& component, OrnisComponent& record);

// One family type entry per non-null family type, in key order. Parameters are keyed by their code, or by
// their name when the code is empty (first entry wins); instance parameters with a code are left out. A
// value-list item of a coded parameter becomes its integer, a logic value of an uncoded one "1" or "0".
void FillLocalSaveFamilyTypes(const IEditingProjectComponent& component,
                              const ornis::IOrnisCategoryInfo& category, OrnisComponent& record);
} // namespace ornisdax
