#pragma once

#include <string>

namespace ornisdax::cloudemu
{
// The category code a component package declares (manifest.json, basicInformation.categoryCode), as the cloud
// learns it when it parses an uploaded package. Empty when the bytes are no package or declare none.
std::string PackageCategoryCode(const std::string& packageBytes);
} // namespace ornisdax::cloudemu
