#pragma once

#include <string>
#include <vector>

namespace ornisdax::syncnotices
{
// The user's notice naming the components ("Pump (1001)") whose local change stays unsent because a file
// it names is missing or damaged: a synchronisation and a push say it alike.
std::wstring DamagedFiles(const std::vector<std::wstring>& names);
} // namespace ornisdax::syncnotices
