#pragma once

#include <QString>

#include <string>

namespace ornisdax::cli
{
// Makes the category catalogue and, in the embedded default, the sample workspace available.
bool EnsureLocalWorkspace(QString& error);
// The project of the local store (the first one it records), "local" when it records none.
std::wstring DefaultProjectId();
// The debug warnings an operation left, joined, for a failure's reason; the record is cleared.
QString TakeWarnings();
// Fails with `reason` followed by the warnings the operation left.
int FailWithWarnings(const QString& reason);
} // namespace ornisdax::cli
