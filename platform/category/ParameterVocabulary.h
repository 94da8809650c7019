#pragma once

#include <string>

namespace ornis
{
// Names of the modelling platform's parameter codes as the cloud and the component records spell them.

// Display type code (0-17, 19) to its name ("Length", "ValueList", ...). False for any other code
// (18 has no name), leaving `name` unchanged.
bool ParameterDisplayTypeName(int code, std::wstring& name);

// Storage type code (0-14) to its name ("Bool", "Double", ...). False for any other code, leaving
// `name` unchanged.
bool ParameterStorageTypeName(int code, std::wstring& name);
} // namespace ornis
