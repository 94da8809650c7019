/*
 * Translates numeric display and storage type codes into names by indexing two fixed tables. Both
 * public functions share one lookup, which writes the name only on a hit.
 */
#include "platform/category/ParameterVocabulary.h"

#include <iterator>

namespace ornis
{
namespace
{
// Index = code; null = no name for that code.
const wchar_t* const kDisplayTypeNames[] = {
    L"Invalid", L"FollowUnitType", L"NoDisplay", L"Custom",   L"Length",    L"Area",
    L"Volume",  L"Angle",          L"Slope",     L"Number",   L"Text",      L"Geometry",
    L"Density", L"YesOrNo",        L"Float",     L"Material", L"ValueList", L"StandardCodeReference",
    nullptr,    L"Count"};

// The position is the code, so inserting a name in the middle would shift all names after it.
const wchar_t* const kStorageTypeNames[] = {
    L"Invalid",  L"None",        L"Custom",    L"Bool",           L"Int",   L"Double",
    L"String",   L"Coordinates", L"ElementId", L"BuildingStorey", L"Color", L"StandardCodeReference",
    L"Geometry", L"Guid",        L"Count"};

// N is deduced from the array, so the bound follows the table. For display types, 18 hits the null
// entry and fails, 19 gives "Count", and 20 is out of range.
template <std::size_t N> bool Lookup(const wchar_t* const (&names)[N], int code, std::wstring& name)
{
    if (code < 0 || static_cast<std::size_t>(code) >= N || names[code] == nullptr)
        return false;
    name = names[code];
    return true;
}
} // namespace

bool ParameterDisplayTypeName(int code, std::wstring& name)
{
    return Lookup(kDisplayTypeNames, code, name);
}

bool ParameterStorageTypeName(int code, std::wstring& name)
{
    return Lookup(kStorageTypeNames, code, name);
}
} // namespace ornis
