#pragma once

#include <QString>

#include <string>

namespace ornisdax::cli
{
// Makes the category catalogue and, in the embedded default, the sample workspace available.
bool EnsureLocalWorkspace(QString& error);

// The project of the local store (the first one it keeps), "local" when it keeps none.
std::wstring DefaultProjectId();
} // namespace ornisdax::cli
