#include "platform/servicekit/DaxLogger.h"

#include "platform/modelling/LogManager.h"

#include <QtGlobal>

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
constexpr int kDefaultLoggedBodyBytes = 8192;

int LoggedBodyBound()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ORNIS_LOG_BODY_MAX_BYTES", &ok);
    return ok && value >= 0 ? value : kDefaultLoggedBodyBytes;
}
} // namespace

QString LoggedBody(const QByteArray& body)
{
    const int bound = LoggedBodyBound();
    if (body.size() <= bound)
        return QString::fromUtf8(body);
    // Cut before a UTF-8 continuation byte, so the kept beginning stays valid text.
    int cut = bound;
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80)
        --cut;
    return QString::fromUtf8(body.constData(), cut) +
           QStringLiteral("... (%1 bytes, the first %2 logged)").arg(body.size()).arg(cut);
}

QString LoggedBody(const std::string& body)
{
    return LoggedBody(QByteArray::fromRawData(body.data(), static_cast<int>(body.size())));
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
        brel::LogSink::Write(level, entry.ToText());
    }
};
} // namespace

IDaxLogger* IDaxLogger::Get()
{
    static FileDaxLogger logger;
    return &logger;
}
} // namespace ornisdax
