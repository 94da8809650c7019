#include "platform/modelling/LogManager.h"

#include "platform/settings/OrnisFilePathSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <mutex>
#include <set>

namespace brel
{
namespace
{
std::mutex& SinkMutex()
{
    static std::mutex m;
    return m;
}

std::set<std::wstring>& Secrets()
{
    static std::set<std::wstring> s;
    return s;
}

const char* LevelName(LogSink::Level level)
{
    switch (level)
    {
    case LogSink::Level::Info:
        return "INFO";
    case LogSink::Level::Warn:
        return "WARN";
    case LogSink::Level::Error:
        return "ERROR";
    case LogSink::Level::Debug:
        return "DEBUG";
    }
    return "INFO";
}

std::wstring ScrubLocked(std::wstring text)
{
    for (const auto& secret : Secrets())
    {
        if (secret.empty())
            continue;
        for (std::size_t pos = text.find(secret); pos != std::wstring::npos; pos = text.find(secret, pos + 3))
            text.replace(pos, secret.size(), L"***");
    }
    return text;
}
} // namespace

void LogSink::RegisterSecret(const std::wstring& secret)
{
    if (secret.empty())
        return;
    std::lock_guard<std::mutex> lock(SinkMutex());
    Secrets().insert(secret);
}

std::wstring LogSink::Scrub(const std::wstring& text)
{
    std::lock_guard<std::mutex> lock(SinkMutex());
    return ScrubLocked(text);
}

void LogSink::Write(Level level, const std::wstring& text)
{
    const QString path = QString::fromStdWString(OrnisFilePathSettings::GetLogFilePath());
    std::lock_guard<std::mutex> lock(SinkMutex());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    const QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QStringLiteral(" [") +
                         QLatin1String(LevelName(level)) + QStringLiteral("] ") +
                         QString::fromStdWString(ScrubLocked(text)) + QLatin1Char('\n');
    file.write(line.toUtf8());
}

void LogFile::DumpLine(const std::wstring& line, bool, bool)
{
    LogSink::Write(LogSink::Level::Info, line);
}

LogFile* LogManager::CreateOrGetForWrite(const std::wstring&, const std::wstring&, bool)
{
    static LogFile productLog;
    return &productLog;
}
} // namespace brel
