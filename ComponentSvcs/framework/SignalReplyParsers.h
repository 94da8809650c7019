#pragma once

#include "ComponentSvcs/model/Legend.h"
#include "ComponentSvcs/model/PerformanceCurve.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ornisdax
{
// Parsers of the answers that the cloud client delivers through its signals. They accept
// only a body whose "code" is exactly "success" and whose "data" is an array; anything else
// gives an empty list, and `problem`, when given, says why (unreadable JSON, the cloud's code and
// message, data that is no list; left empty for a body they read). The records are created with new and
// belong to the signal's receivers.

// Ids: an integral JSON number is read exactly (ids above 2^53 stay intact), another number
// is rounded to the nearest integer, anything else gives 0.
int64_t ReadIdNumber(const QJsonValue& value);

// Legends sorted by placeholder type; thumbnails are put under the static endpoint base.
std::vector<ILegend*> ParseLegends(const QByteArray& body, const QString& staticEndPoint,
                                   std::wstring* problem = nullptr);
// A record that cannot be created is skipped with a debug warning naming `function`.
std::vector<IPerformanceCurveDefinition*> ParseCurveDefinitions(const QByteArray& body,
                                                                const std::string& function = std::string(),
                                                                std::wstring* problem = nullptr);

// Curves; `nullValue` turns true (and the list comes back empty) when an element lacks its data.
std::vector<IPerformanceCurve*> ParseCurves(const QByteArray& body, bool& nullValue,
                                            const std::string& function = std::string(),
                                            std::wstring* problem = nullptr);
} // namespace ornisdax
