#include "cli/CliSupport.h"

#include "cloud/CloudEmulator.h"
#include "platform/datamgmt/CloudBinding.h"
#include "platform/modelling/LogManager.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "platform/settings/ProductRootLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace ornisdax::cli
{
namespace
{
// How long a command waits for another one starting the embedded cloud on the same product root.
constexpr int kEmbeddedStartWaitMs = 60000;

std::vector<CliCommand>& Commands()
{
    static std::vector<CliCommand> commands;
    return commands;
}

QTextStream& Out()
{
    static QTextStream out(stdout);
    out.setCodec("UTF-8");
    return out;
}

QTextStream& Err()
{
    static QTextStream err(stderr);
    err.setCodec("UTF-8");
    return err;
}

// Display width of a text: CJK characters take two columns.
int Width(const QString& text)
{
    int width = 0;
    for (const QChar c : text)
        width += (c.unicode() >= 0x1100 &&
                  (c.unicode() <= 0x115f || (c.unicode() >= 0x2e80 && c.unicode() <= 0xffdc)))
                     ? 2
                     : 1;
    return width;
}

// The token of the embedded cloud: generated once, kept in a file only the user can read.
QString EmbeddedToken(const QString& home, QString* error)
{
    const QString folder = home + QStringLiteral("/cloud-emulator");
    const QString path = folder + QStringLiteral("/token");
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QDir().mkpath(folder);
    // The folder as well, so that no one else can open the file in the moment before its own
    // permissions are set.
    QFile::setPermissions(folder, ownerOnly | QFileDevice::ExeOwner);
    QFile file(path);
    if (file.exists() && file.open(QIODevice::ReadOnly))
    {
        const QString token = QString::fromUtf8(file.readAll()).trimmed();
        file.close();
        if (!token.isEmpty())
        {
            // A file left readable by others (copied, or written by hand) is closed to them now.
            if (!file.setPermissions(ownerOnly))
            {
                *error = QStringLiteral("cannot make %1 readable by its owner alone").arg(path);
                return QString();
            }
            return token;
        }
    }
    QString token;
    for (int i = 0; i < 4; ++i)
        token += QString::number(QRandomGenerator::system()->generate64(), 16)
                     .rightJustified(16, QLatin1Char('0'));
    // Through a temporary file renamed into place: a run killed while writing leaves no half token.
    QSaveFile saved(path);
    const QByteArray bytes = token.toUtf8();
    if (!saved.open(QIODevice::WriteOnly) || !saved.setPermissions(ownerOnly) ||
        saved.write(bytes) != bytes.size() || !saved.commit())
    {
        *error = QStringLiteral("cannot write %1").arg(path);
        return QString();
    }
    return token;
}

std::unique_ptr<cloudemu::CloudEmulator>& Embedded()
{
    static std::unique_ptr<cloudemu::CloudEmulator> emulator;
    return emulator;
}

// The lock a command holds; released by the CommandScope of main, before the process winds down.
std::unique_ptr<ornis::ProductRootLock>& CommandLock()
{
    static std::unique_ptr<ornis::ProductRootLock> lock;
    return lock;
}
} // namespace

std::optional<int> HoldProductRoot()
{
    auto& lock = CommandLock();
    if (lock)
        return std::nullopt;
    auto taken = std::make_unique<ornis::ProductRootLock>(std::wstring());
    if (!taken->IsHeld())
        return Fail(Q(taken->GetError()));
    lock = std::move(taken);
    return std::nullopt;
}

CommandScope::CommandScope(const QString& command)
{
    ornis::ProductRootLock::SetHolderName(
        (QCoreApplication::applicationName() + QLatin1Char(' ') + command).toStdWString());
    ornis::ProductRootLock::SetWaitNotice([](const std::wstring& text)
                                          { PrintProgress(QStringLiteral("ornis-components: ") + Q(text)); });
}

CommandScope::~CommandScope()
{
    CommandLock().reset();
    ornis::ProductRootLock::SetWaitNotice(nullptr);
}

void CommandRegistry::Register(CliCommand command)
{
    Commands().push_back(std::move(command));
}

const std::vector<CliCommand>& CommandRegistry::All()
{
    auto& commands = Commands();
    std::sort(commands.begin(), commands.end(),
              [](const CliCommand& a, const CliCommand& b) { return a.name < b.name; });
    return commands;
}

const CliCommand* CommandRegistry::Find(const QString& name)
{
    for (const auto& command : Commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

QString DataFolder()
{
    const QString explicitDir = qEnvironmentVariable("ORNIS_DATA_DIR");
    if (!explicitDir.isEmpty())
        return explicitDir;
    const QString installed =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/ornis-components");
    if (QFileInfo::exists(installed + QStringLiteral("/sample-project/project.json")))
        return QDir::cleanPath(installed);
    return QStringLiteral(ORNIS_SOURCE_DATA_DIR);
}

bool EnsureCloud(QString* error)
{
    if (!qEnvironmentVariable("ORNIS_STRUCTURE_ENDPOINT").isEmpty() || Embedded())
        return true;
    const QString home = QString::fromStdWString(OrnisFilePathSettings::GetProductHomeFolderPath());
    // Commands started together on a fresh product root would each create the cloud's state and seed it,
    // and all but one fail on the other's lock or rows: they take turns, each for its start and seed.
    const QString folder = home + QStringLiteral("/cloud-emulator");
    QDir().mkpath(folder);
    const QString lockPath = folder + QStringLiteral("/start.lock");
    QLockFile startLock(lockPath);
    if (!startLock.tryLock(kEmbeddedStartWaitMs))
    {
        *error =
            QStringLiteral("cannot start the embedded cloud: %1 is held by another process").arg(lockPath);
        return false;
    }
    const QString token = EmbeddedToken(home, error);
    if (token.isEmpty())
        return false;
    cloudemu::Options options;
    options.stateDir = (home + QStringLiteral("/cloud-emulator/state")).toStdString();
    options.tokens = {token.toStdString()};
    auto emulator = std::make_unique<cloudemu::CloudEmulator>(options);
    std::string message;
    if (!emulator->Start(&message))
    {
        *error = QStringLiteral("cannot start the embedded cloud: ") + QString::fromStdString(message);
        return false;
    }
    if (!emulator->SeedFromDirectory((DataFolder() + QStringLiteral("/sample-project")).toStdString(),
                                     &message))
    {
        *error = QStringLiteral("cannot seed the embedded cloud: ") + QString::fromStdString(message);
        return false;
    }
    qputenv("ORNIS_STRUCTURE_ENDPOINT", QByteArray::fromStdString(emulator->BaseUrl()));
    ornis::CloudBinding::SetEmbeddedEndpoint(QString::fromStdString(emulator->BaseUrl()).toStdWString());
    qunsetenv("ORNIS_STATIC_ENDPOINT");
    qputenv("ORNIS_TOKEN", token.toUtf8());
    if (qEnvironmentVariable("ORNIS_USER_ID").isEmpty())
        qputenv("ORNIS_USER_ID", "local-user");
    brel::LogSink::RegisterSecret(token.toStdWString());
    Embedded() = std::move(emulator);
    return true;
}

namespace
{
// Texts from the cloud, the store or a package reach the terminal: control characters (line breaks,
// escape sequences) are shown as \uXXXX so that a cell can neither forge rows nor drive the terminal.
QString Printable(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text)
    {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            shown += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}
} // namespace

void PrintTable(const QStringList& headers, const std::vector<QStringList>& shownRows)
{
    std::vector<QStringList> rows;
    rows.reserve(shownRows.size());
    for (const auto& row : shownRows)
    {
        QStringList cells;
        for (const auto& cell : row)
            cells << Printable(cell);
        rows.push_back(cells);
    }
    std::vector<int> widths;
    for (const auto& h : headers)
        widths.push_back(Width(h));
    for (const auto& row : rows)
        for (int i = 0; i < row.size() && i < static_cast<int>(widths.size()); ++i)
            widths[static_cast<std::size_t>(i)] =
                std::max(widths[static_cast<std::size_t>(i)], Width(row[i]));
    auto printRow = [&](const QStringList& cells)
    {
        QString line;
        for (int i = 0; i < static_cast<int>(widths.size()); ++i)
        {
            const QString cell = i < cells.size() ? cells[i] : QString();
            line += cell;
            if (i + 1 < static_cast<int>(widths.size()))
                line += QString(widths[static_cast<std::size_t>(i)] - Width(cell) + 2, QLatin1Char(' '));
        }
        Out() << line.trimmed() << '\n';
    };
    printRow(headers);
    QStringList rule;
    for (int w : widths)
        rule << QString(w, QLatin1Char('-'));
    printRow(rule);
    for (const auto& row : rows)
        printRow(row);
    Out().flush();
}

void PrintJson(const QJsonValue& value)
{
    QJsonDocument document;
    if (value.isArray())
        document = QJsonDocument(value.toArray());
    else
        document = QJsonDocument(value.toObject());
    Out() << QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    Out().flush();
}

int PrintJsonOrTable(bool json, const QJsonValue& value, const QStringList& headers,
                     const std::vector<QStringList>& rows)
{
    if (json)
        PrintJson(value);
    else
        PrintTable(headers, rows);
    return 0;
}

int PrintJsonOrLine(bool json, const QJsonValue& value, const QString& line)
{
    if (json)
        PrintJson(value);
    else
        PrintLine(line);
    return 0;
}

void PrintLine(const QString& text)
{
    Out() << text << '\n';
    Out().flush();
}

void PrintProgress(const QString& text)
{
    Err() << text << '\n';
    Err().flush();
}

int Fail(const QString& reason)
{
    Err() << "ornis-components: " << QString::fromStdWString(brel::LogSink::Scrub(reason.toStdWString()))
          << '\n';
    Err().flush();
    return 1;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    // Blocks in the event loop: every event (a reply's data, its end, the deadline) wakes it to check
    // `done` again. processEvents with a time-out would return at once when nothing is pending, and
    // spin.
    QTimer deadline;
    deadline.setSingleShot(true);
    bool expired = false;
    QObject::connect(&deadline, &QTimer::timeout, [&expired]() { expired = true; });
    if (timeoutMs >= 0)
        deadline.start(timeoutMs);
    while (!done())
    {
        if (expired)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
} // namespace ornisdax::cli
