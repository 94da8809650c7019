#pragma once

#include <QString>

#include <optional>

namespace ornisdax::cli
{
// What is wrong with ORNIS_STRUCTURE_ENDPOINT or ORNIS_STATIC_ENDPOINT ("... is not a URL: ..."); nothing
// when both are unset or usable.
std::optional<QString> EndpointProblem();

// A failed cloud call in its user's terms: the cause the transport noted (the token refused, the address
// unreachable, the cloud failing) with what to check, else the library's text without its internal words.
// Takes the noted failure, so that the next call starts afresh.
QString ExplainCloudFailure(const QString& libraryText);

// Forgets a failure noted before the call a command is about to make.
void ForgetCloudFailure();
} // namespace ornisdax::cli
