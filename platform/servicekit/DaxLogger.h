#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <string>
#include <vector>

namespace ornisdax
{
// One log entry, made of parts kept in order.
class DaxLogObject
{
public:
    DaxLogObject(const QString& text);
    DaxLogObject(const char* text);
    DaxLogObject(const std::string& text);
    DaxLogObject(const std::wstring& text);
    DaxLogObject(const wchar_t* text);
    DaxLogObject(std::initializer_list<DaxLogObject> parts);
    virtual ~DaxLogObject();

    // The parts joined, as written to the log.
    QString ToText() const;

private:
    std::vector<QString> m_parts;
};

// A request or response body as it is logged: whole up to ORNIS_LOG_BODY_MAX_BYTES (default 8192),
// otherwise its beginning followed by its size, so that one large answer cannot flood the log.
QString LoggedBody(const QByteArray& body);
QString LoggedBody(const std::string& body);

// The process logger: writes timestamped entries with their level to the product log file.
class IDaxLogger
{
public:
    static IDaxLogger* Get();
    virtual ~IDaxLogger() = default;
    virtual void Info(const DaxLogObject& entry) = 0;
    virtual void Error(const DaxLogObject& entry) = 0;
    virtual void Warn(const DaxLogObject& entry) = 0;
    virtual void Debug(const DaxLogObject& entry) = 0;
};
} // namespace ornisdax
