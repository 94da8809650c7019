#include "platform/servicekit/DaxLogger.h"

#include "platform/modelling/LogManager.h"

namespace ornisdax
{
DaxLogObject::DaxLogObject(const QString& text) : m_parts{text} {}
DaxLogObject::DaxLogObject(const char* text) : m_parts{QString::fromUtf8(text)} {}
DaxLogObject::DaxLogObject(const std::string& text) : m_parts{QString::fromStdString(text)} {}
DaxLogObject::DaxLogObject(const std::wstring& text) : m_parts{QString::fromStdWString(text)} {}
DaxLogObject::DaxLogObject(const wchar_t* text) : m_parts{QString::fromWCharArray(text)} {}

DaxLogObject::DaxLogObject(std::initializer_list<DaxLogObject> parts)
{
    for (const auto& part : parts)
        m_parts.insert(m_parts.end(), part.m_parts.begin(), part.m_parts.end());
}

DaxLogObject::~DaxLogObject() = default;

QString DaxLogObject::ToText() const
{
    QString text;
    for (const auto& part : m_parts)
        text += part;
    return text;
}

namespace
{
class FileDaxLogger final : public IDaxLogger
{
public:
    void Info(const DaxLogObject& entry) override { Write(brel::LogSink::Level::Info, entry); }
    void Error(const DaxLogObject& entry) override { Write(brel::LogSink::Level::Error, entry); }
    void Warn(const DaxLogObject& entry) override { Write(brel::LogSink::Level::Warn, entry); }
    void Debug(const DaxLogObject& entry) override { Write(brel::LogSink::Level::Debug, entry); }

private:
    static void Write(brel::LogSink::Level level, const DaxLogObject& entry)
    {
        brel::LogSink::Write(level, entry.ToText().toStdWString());
    }
};
} // namespace

IDaxLogger* IDaxLogger::Get()
{
    static FileDaxLogger logger;
    return &logger;
}
} // namespace ornisdax
