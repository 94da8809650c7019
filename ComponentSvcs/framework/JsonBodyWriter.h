#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <vector>

namespace ornisdax
{
// Serialises request bodies in the indented layout of QJsonDocument::toJson() (keys in the
// object's order, four-space indents, the same escapes) but writes integral numbers exactly:
// Qt's writer goes through a double and turns 1234567890123456789 into another id.
// Every request that sends JSON goes through this writer.
QByteArray WriteJsonBody(const QJsonObject& body);
QByteArray WriteJsonBody(const QJsonArray& body);

// An array of 64-bit integers that keeps them exact inside Qt's JSON containers (a value
// inserted as a qint64 is stored as a double; a parsed one stays an integer).
QJsonArray JsonInt64Array(const std::vector<int64_t>& values);
} // namespace ornisdax
