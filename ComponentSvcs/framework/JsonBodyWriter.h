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

// Writes a body member by member in WriteJsonBody's layout, without the Qt containers, for a body made for
// every one of many requests. The caller writes an object's members in the order WriteJsonBody would: a
// QJsonObject's, keys sorted.
class JsonBodyText
{
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the open object's next member, whose value follows.
    void Key(const char* name);
    void Text(const QString& text);
    void Bool(bool value);
    void Integer(int64_t value);
    void Value(const QJsonValue& value);
    // The body with its last line break.
    QByteArray Finish();

private:
    // The separator and the indentation before an element of the open array or a member of the open object.
    void NextItem();
    void BeforeValue();
    QByteArray m_out;
    std::vector<bool> m_hasItems; // one per open container
    bool m_afterKey = false;
};

// An array of 64-bit integers that keeps them exact inside Qt's JSON containers (a value
// inserted as a qint64 is stored as a double; a parsed one stays an integer).
QJsonArray JsonInt64Array(const std::vector<int64_t>& values);
} // namespace ornisdax
