#pragma once

#include "platform/basealgo/OrnisDocumentFamilyUpdateUtils.h"

#include <QJsonArray>
#include <QString>

#include <vector>

namespace ornisdax::cli
{
// The families the document's updates could not bring to the store's version since the last call.
std::vector<ornis::FamilyUpdateFailure> TakeFamilyUpdateFailures();
// [{"family", "id", "version", "reason"}, ...]
QJsonArray FamilyFailuresJson(const std::vector<ornis::FamilyUpdateFailure>& failures);
// "Pump (reason); Valve (reason)"
QString FamilyFailuresText(const std::vector<ornis::FamilyUpdateFailure>& failures);
} // namespace ornisdax::cli
