/*
 * Turns the failures met while the document's families were updated into command output: the take
 * hands over the list, and the two formatters render such a vector as JSON or as one line of text.
 */
#include "cli/FamilyUpdateFailures.h"

#include "cli/CliSupport.h"

#include <QJsonObject>
#include <QStringList>

namespace ornisdax::cli
{
std::vector<ornis::FamilyUpdateFailure> TakeFamilyUpdateFailures()
{
    return ornis::OrnisDocumentFamilyUpdateUtils::TakeUpdateFailures();
}

QJsonArray FamilyFailuresJson(const std::vector<ornis::FamilyUpdateFailure>& failures)
{
    QJsonArray list;
    for (const auto& failure : failures)
        list.append(QJsonObject{{QStringLiteral("family"), Q(failure.familyName)},
                                {QStringLiteral("id"), Q(failure.componentId)},
                                {QStringLiteral("version"), failure.version},
                                {QStringLiteral("reason"), Q(failure.reason)}});
    return list;
}

QString FamilyFailuresText(const std::vector<ornis::FamilyUpdateFailure>& failures)
{
    QStringList parts;
    // The two-argument arg() fills both places in one pass, so a "%2" inside a family name stays
    // as text.
    for (const auto& failure : failures)
        parts << QStringLiteral("%1 (%2)").arg(Q(failure.familyName), Q(failure.reason));
    return parts.join(QStringLiteral("; "));
}
} // namespace ornisdax::cli
