#pragma once

#include <QJsonParseError>
#include <QString>

namespace ornisdax
{
// The error texts of a cloud answer that cannot be used, as every reader of answers words them.

// The envelope's code is not "success".
inline QString EnvelopeRefusalText(const QString& code, const QString& message)
{
    return QStringLiteral("internal request error: custom code - %1, message - %2").arg(code, message);
}

// The body is no JSON that QJsonDocument reads.
inline QString ParseErrorText(QJsonParseError::ParseError error)
{
    return QStringLiteral("fail to parse response body:error type - %1").arg(static_cast<int>(error));
}
} // namespace ornisdax
