#pragma once

#include "OrnisComponentServiceExport.h"

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <string>
#include <vector>

namespace ornisdax
{
// One log entry, made of parts kept in order.
class ORNIS_EXPORT DaxLogObject
{
public:
    DaxLogObject(const QString& text);
    DaxLogObject(const char* text);
    DaxLogObject(const std::string& text);
    DaxLogObject(const std::wstring& text);
    DaxLogObject(const wchar_t* text);
    DaxLogObject(std::initializer_list<DaxLogObject> parts);
    virtual ~DaxLogObject();

    // A part already in UTF-8, byte for byte as it is to be written (LoggedBodyUtf8 gives such text).
    static DaxLogObject Utf8(const QByteArray& text);

    // The parts joined, as written to the log.
    QString ToText() const;
    // The same text in UTF-8, without a round trip through UTF-16 for the UTF-8 parts. False when a part
    // holds a lone surrogate, which UTF-8 cannot carry: ToText() then gives the text.
    bool ToUtf8(QByteArray* text) const;

private:
    struct Part
    {
        QString text;
        QByteArray utf8;
        bool isUtf8 = false;
    };
    std::vector<Part> m_parts;
};

// A request or response body as it is logged: whole up to ORNIS_LOG_BODY_MAX_BYTES (default 8192),
// otherwise its beginning followed by its size, so that one large answer cannot flood the log.
ORNIS_EXPORT QString LoggedBody(const QByteArray& body);
ORNIS_EXPORT QString LoggedBody(const std::string& body);
// LoggedBody(body) in UTF-8; a body within the bound that is already exact UTF-8 is given back as it is.
ORNIS_EXPORT QByteArray LoggedBodyUtf8(const QByteArray& body);

// The process logger: writes timestamped entries with their level to the product log file.
class ORNIS_EXPORT IDaxLogger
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
