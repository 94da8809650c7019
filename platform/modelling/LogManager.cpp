#include "platform/modelling/LogManager.h"

#include "platform/settings/OrnisFilePathSettings.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brel
{
namespace
{
constexpr std::size_t kDefaultMaxBytes = 10u * 1024u * 1024u;
constexpr std::size_t kDefaultKeptFiles = 3;
constexpr std::size_t kFileBufferBytes = 64 * 1024;

// One open, buffered, rotating file per process. The state is never destroyed, so that entries
// written while other statics are torn down still find it; exit() flushes the stdio buffer.
struct SinkState
{
    std::mutex mutex;
    std::set<std::wstring> secrets;
    std::vector<QString> maskedSecrets;   // the same, ready for QString texts
    std::vector<std::string> utf8Secrets; // the same in UTF-8, for UTF-8 texts
    // False once a secret holds a lone surrogate: its UTF-8 form would not match as its UTF-16 form does.
    bool utf8SecretsExact = true;
    std::string line;           // the entry being written, kept to reuse its buffer
    QByteArray logFileVariable; // ORNIS_LOG_FILE and ORNIS_HOME when the file was opened
    QByteArray homeVariable;
    std::shared_ptr<spdlog::logger> logger;
    LogSink::Echo echo = nullptr;
};

SinkState& State()
{
    static SinkState* state = new SinkState();
    return *state;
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

spdlog::level::level_enum SpdLevel(LogSink::Level level)
{
    switch (level)
    {
    case LogSink::Level::Warn:
        return spdlog::level::warn;
    case LogSink::Level::Error:
        return spdlog::level::err;
    case LogSink::Level::Debug:
        return spdlog::level::debug;
    case LogSink::Level::Info:
        break;
    }
    return spdlog::level::info;
}

std::size_t PositiveEnv(const char* name, std::size_t fallback)
{
    bool ok = false;
    const qlonglong value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? static_cast<std::size_t>(value) : fallback;
}

// Log files are the owner's alone: they hold URLs, ids and (bounded) bodies of the user's requests.
void CreateOwnerOnly(const spdlog::filename_t& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        ::close(fd);
}

std::shared_ptr<spdlog::logger> OpenLogger(const QString& path)
{
    // A buffer that holds several entries with their bodies: one write for many requests. It is the
    // sink's own (glibc ignores the size when setvbuf allocates, and takes the block size, 4 KiB): the
    // sink closes its file before it opens the next one (rotation), and the handlers that hold the
    // buffer outlive the file.
    auto buffer = std::make_shared<std::vector<char>>(kFileBufferBytes);
    spdlog::file_event_handlers handlers;
    handlers.before_open = [](const spdlog::filename_t& file) { CreateOwnerOnly(file); };
    handlers.after_open = [buffer](const spdlog::filename_t&, std::FILE* file)
    {
        if (!file)
            return;
        ::fchmod(::fileno(file), S_IRUSR | S_IWUSR);
        std::setvbuf(file, buffer->data(), _IOFBF, buffer->size());
    };
    try
    {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            QFile::encodeName(path).toStdString(), PositiveEnv("ORNIS_LOG_MAX_BYTES", kDefaultMaxBytes),
            PositiveEnv("ORNIS_LOG_KEEP", kDefaultKeptFiles), false, handlers);
        auto logger = std::make_shared<spdlog::logger>("ornis", std::move(sink));
        logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %v");
        logger->set_level(spdlog::level::trace);
        // Failures reach the disk at once; the rest stays buffered.
        logger->flush_on(spdlog::level::err);
        return logger;
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

// The file follows ORNIS_LOG_FILE / ORNIS_HOME, which a process may change before it logs again.
spdlog::logger* LoggerLocked(SinkState& state)
{
    QByteArray logFile = qgetenv("ORNIS_LOG_FILE");
    QByteArray home = qgetenv("ORNIS_HOME");
    if (!state.logger || logFile != state.logFileVariable || home != state.homeVariable)
    {
        if (state.logger)
            state.logger->flush();
        state.logger = OpenLogger(QString::fromStdWString(OrnisFilePathSettings::GetLogFilePath()));
        state.logFileVariable = std::move(logFile);
        state.homeVariable = std::move(home);
    }
    return state.logger.get();
}

// "[LEVEL] text" through spdlog, which adds the time stamp.
void WriteLineLocked(SinkState& state, spdlog::logger& logger, LogSink::Level level, std::string_view text)
{
    state.line.assign("[").append(LevelName(level)).append("] ").append(text);
    logger.log(SpdLevel(level), spdlog::string_view_t(state.line.data(), state.line.size()));
    if (state.echo)
        state.echo(state.line.data(), state.line.size());
    // A rare long entry does not keep its buffer for the rest of the run.
    if (state.line.capacity() > 256 * 1024)
        std::string().swap(state.line);
}

std::wstring ScrubLocked(const SinkState& state, std::wstring text)
{
    for (const auto& secret : state.secrets)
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
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.secrets.insert(secret).second)
    {
        const QString text = QString::fromStdWString(secret);
        state.maskedSecrets.push_back(text);
        state.utf8SecretsExact = state.utf8SecretsExact && text.isValidUtf16();
        state.utf8Secrets.push_back(text.toStdString());
    }
}

std::wstring LogSink::Scrub(const std::wstring& text)
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return ScrubLocked(state, text);
}

void LogSink::Write(Level level, const std::wstring& text)
{
    Write(level, QString::fromStdWString(text));
}

void LogSink::Write(Level level, const QString& text)
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    spdlog::logger* logger = LoggerLocked(state);
    if (!logger)
        return;
    QString scrubbed = text;
    for (const QString& secret : state.maskedSecrets)
    {
        if (scrubbed.contains(secret))
            scrubbed.replace(secret, QStringLiteral("***"));
    }
    const QByteArray utf8 = scrubbed.toUtf8();
    WriteLineLocked(state, *logger, level,
                    std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void LogSink::WriteUtf8(Level level, const QByteArray& text)
{
    SinkState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!state.utf8SecretsExact)
    {
        lock.unlock();
        Write(level, QString::fromUtf8(text.constData(), text.size()));
        return;
    }
    spdlog::logger* logger = LoggerLocked(state);
    if (!logger)
        return;
    // Valid UTF-8 is matched byte for byte exactly where its UTF-16 form is matched unit for unit.
    std::string_view view(text.constData(), static_cast<std::size_t>(text.size()));
    std::string scrubbed;
    for (const std::string& secret : state.utf8Secrets)
    {
        std::size_t pos = view.find(secret);
        if (pos == std::string_view::npos)
            continue;
        std::string replaced;
        std::size_t from = 0;
        for (; pos != std::string_view::npos; pos = view.find(secret, from))
        {
            replaced.append(view.substr(from, pos - from)).append("***");
            from = pos + secret.size();
        }
        replaced.append(view.substr(from));
        scrubbed = std::move(replaced);
        view = scrubbed;
    }
    WriteLineLocked(state, *logger, level, view);
}

void LogSink::SetEcho(Echo echo)
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.echo = echo;
}

void LogSink::Flush()
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.logger)
        state.logger->flush();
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
