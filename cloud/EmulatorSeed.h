#pragma once

// Reads the seed layout (docs/cloud-api.md, "Seed format") into the store's records.

#include "cloud/EmulatorModel.h"

#include <string>

namespace ornisdax::cloudemu
{

// filesDir: the folder that the relative file names of the seed ("package", "image", "thumbnail") are
// resolved against; names that leave it are refused.
// Only the project id of a seed, without reading any of its files.
bool ReadSeedProjectId(const std::string& json, std::string* pProjectId, std::string* error);

bool ParseSeed(const std::string& json, const std::string& filesDir, SeedProject* pSeed, std::string* error);

} // namespace ornisdax::cloudemu
