/*
 * Gives the sub-commands their common ground: one list of commands, the process-wide cloud
 * emulator and product root lock, and the helpers that print, ask and wait. Commands join the list
 * through Register, and Find or All read it back. EnsureCloud either accepts the configured
 * endpoint or starts an emulator inside this process, then publishes it through environment
 * variables, so code that reads those variables has to run after it. Results pass through one
 * shared stdout stream and failures through UsageFail to stderr; the verbosity setting holds back
 * notices, summaries and progress, but not records or errors.
 */
#include "cli/CliSupport.h"
#include "cli/LocalWorkspace.h"

#include "cli/CloudFailure.h"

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
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

namespace ornisdax::cli
{
namespace
{
// How long a command waits for another one starting the embedded cloud on the same product root.
constexpr int kEmbeddedStartWaitMs = 60000;

// A static inside a function is built on first use, so a CommandRegistrar in another translation
// unit can register before the namespace-scope objects of this one are initialised. A plain global
// vector here would depend on the link order.
std::vector<CliCommand>& Commands()
{
    static std::vector<CliCommand> commands;
    return commands;
}

// One stream, and so one buffer, serves every helper that prints to stdout, which keeps their
// lines in order. Text stays in the buffer until it is flushed; PrintTable, PrintJson and
// PrintLine each flush before they return.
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
    // An empty result means failure, with the reason in *error. EnsureCloud calls this while it
    // holds start.lock, so two processes starting together cannot each generate a token and
    // overwrite the other's.
    const QString folder = home + QStringLiteral("/cloud-emulator");
    const QString path = folder + QStringLiteral("/token");
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QDir().mkpath(folder);
    // The folder as well, so that no one else can open the file in the moment before its own
    // permissions are set.
    QFile::setPermissions(folder, ownerOnly | QFileDevice::ExeOwner);
    QFile file(path);
    // A token file that is empty or cannot be opened is no error: control falls through to the
    // generator below, and the new token replaces it.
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
    // Four 64-bit values of 16 hex digits each make a token of 64 characters. The padding keeps
    // that length fixed: a value of 0x1f is written as fourteen zeros and "1f".
    for (int i = 0; i < 4; ++i)
        token += QString::number(QRandomGenerator::system()->generate64(), 16)
                     .rightJustified(16, QLatin1Char('0'));
    // Through a temporary file renamed into place: a run killed while writing leaves no half token.
    QSaveFile saved(path);
    const QByteArray bytes = token.toUtf8();
    // The order matters: the permissions are narrowed while the temporary file is still empty, so
    // the token's bytes are never in a file others can read. If a step fails, commit is not
    // reached or does not rename, and a file already at the path stays as it was.
    if (!saved.open(QIODevice::WriteOnly) || !saved.setPermissions(ownerOnly) ||
        saved.write(bytes) != bytes.size() || !saved.commit())
    {
        *error = QStringLiteral("cannot write %1").arg(path);
        return QString();
    }
    return token;
}

// Null until EnsureCloud has started and seeded an emulator, so the pointer also serves as the
// "already running" flag for EnsureCloud and EmbeddedCloud.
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

// An empty optional means the lock is held and the command may go on; a value is the exit status
// to return. Calling it again in the same process is harmless, as the lock already held is kept.
std::optional<int> HoldProductRoot()
{
    auto& lock = CommandLock();
    if (lock)
        return std::nullopt;
    // A writer needs a root it can write: said so before it waits for another writer.
    if (auto readOnly = CheckStoreWritable())
        return readOnly;
    auto taken = std::make_unique<ornis::ProductRootLock>(std::wstring());
    if (!taken->IsHeld())
        return Fail(Q(taken->GetError()));
    // Stored only once it is known to be held. A failed attempt is destroyed with the local
    // pointer, so a later call tries again instead of taking it for a held lock.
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

// The destructor releases the lock explicitly, not leaving it to the destruction of statics at
// exit, and then removes the notice callback that the constructor installed.
CommandScope::~CommandScope()
{
    CommandLock().reset();
    ornis::ProductRootLock::SetWaitNotice(nullptr);
}

void CommandRegistry::Register(CliCommand command)
{
    Commands().push_back(std::move(command));
}

// Sorts the shared vector itself, not a copy. A pointer obtained from Find before this call may
// therefore refer to a different command after it.
const std::vector<CliCommand>& CommandRegistry::All()
{
    auto& commands = Commands();
    std::sort(commands.begin(), commands.end(),
              [](const CliCommand& a, const CliCommand& b) { return a.name < b.name; });
    return commands;
}

// The match is exact and case-sensitive, and null means no such command; NearestName is the helper
// for near misses. The pointer leads into the shared vector, so a later Register may leave it
// dangling.
const CliCommand* CommandRegistry::Find(const QString& name)
{
    for (const auto& command : Commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

// The first match wins: ORNIS_DATA_DIR is taken as given, without a check that it exists; the
// installed folder counts only if it holds the sample project's project.json; otherwise the path
// compiled in from the source tree is used.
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

bool EmbeddedCloud()
{
    // The pointer has to be tested as well as the variable, because EnsureCloud sets
    // ORNIS_STRUCTURE_ENDPOINT itself once the emulator runs. By the variable alone, an embedded
    // cloud would look like a configured one from then on.
    return Embedded() || qEnvironmentVariable("ORNIS_STRUCTURE_ENDPOINT").isEmpty();
}

bool EnsureCloud(QString* error)
{
    // Comes before the look at the environment, since after a first successful call the endpoint
    // variable names the emulator and would be checked as if the user had set it.
    if (Embedded())
        return true;
    if (!qEnvironmentVariable("ORNIS_STRUCTURE_ENDPOINT").isEmpty())
    {
        if (const auto problem = EndpointProblem())
        {
            *error = *problem;
            return false;
        }
        return true;
    }
    const QString home = QString::fromStdWString(OrnisFilePathSettings::GetProductHomeFolderPath());
    // Commands started together on a fresh product root would each create the cloud's state and seed it,
    // and all but one fail on the other's lock or rows: they take turns, each for its start and seed.
    const QString folder = home + QStringLiteral("/cloud-emulator");
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable())
    {
        *error = QStringLiteral("cannot start the embedded cloud: the product root %1 is not writable (%2)")
                     .arg(home, QString::fromLocal8Bit(std::strerror(EACCES)));
        return false;
    }
    const QString lockPath = folder + QStringLiteral("/start.lock");
    // Held by a local object, so every return below releases it, and on success it covers the
    // token, the start and the seeding together.
    QLockFile startLock(lockPath);
    if (!startLock.tryLock(kEmbeddedStartWaitMs))
    {
        *error = startLock.error() == QLockFile::LockFailedError
                     ? QStringLiteral("cannot start the embedded cloud: another ornis-components on %1 has "
                                      "been starting it for %2 s")
                           .arg(home)
                           .arg(kEmbeddedStartWaitMs / 1000)
                     : QStringLiteral("cannot start the embedded cloud: cannot write in %1").arg(folder);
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
    // The embedded cloud is this process's own, on loopback: its requests never go through the user's proxy.
    const QByteArray lower = qgetenv("no_proxy");
    // A non-empty lowercase list wins, otherwise the uppercase one is copied. Either way the
    // user's own exclusions are kept and the loopback address is added at the end: "intranet"
    // becomes "intranet," followed by that address.
    const QByteArray noProxy = lower.isEmpty() ? qgetenv("NO_PROXY") : lower;
    qputenv("no_proxy", noProxy.isEmpty() ? QByteArray("127.0.0.1") : noProxy + ",127.0.0.1");
    qputenv("ORNIS_STRUCTURE_ENDPOINT", QByteArray::fromStdString(emulator->BaseUrl()));
    ornis::CloudBinding::SetEmbeddedEndpoint(QString::fromStdString(emulator->BaseUrl()).toStdWString());
    qunsetenv("ORNIS_STATIC_ENDPOINT");
    qputenv("ORNIS_TOKEN", token.toUtf8());
    if (qEnvironmentVariable("ORNIS_USER_ID").isEmpty())
        qputenv("ORNIS_USER_ID", "local-user");
    brel::LogSink::RegisterSecret(token.toStdWString());
    // Done last, after every step that can fail, so a failed start or seed leaves the pointer null
    // and the environment as the user set it. The emulator then lives on past this call.
    Embedded() = std::move(emulator);
    return true;
}

QString PrintableText(const QString& text)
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

void PrintTable(const QStringList& headers, const std::vector<QStringList>& shownRows)
{
    std::vector<QStringList> rows;
    rows.reserve(shownRows.size());
    for (const auto& row : shownRows)
    {
        QStringList cells;
        for (const auto& cell : row)
            cells << PrintableText(cell);
        rows.push_back(cells);
    }
    // One rule for every table: lowercase headers.
    QStringList shownHeaders;
    for (const auto& h : headers)
        shownHeaders << h.toLower();
    // The headers decide how many columns there are. Cells beyond the last header are not printed,
    // and a row that is too short is filled with empty cells.
    std::vector<int> widths;
    for (const auto& h : shownHeaders)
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
            // Pads to the column's width plus a gap of two: in a column 6 wide, a cell of width 4
            // is followed by 4 spaces. The last column needs no padding.
            if (i + 1 < static_cast<int>(widths.size()))
                line += QString(widths[static_cast<std::size_t>(i)] - Width(cell) + 2, QLatin1Char(' '));
        }
        Out() << line.trimmed() << '\n';
    };
    printRow(shownHeaders);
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
    // Meant for arrays and objects. Any other kind of value goes through toObject and is printed
    // as an empty object.
    QJsonDocument document;
    if (value.isArray())
        document = QJsonDocument(value.toArray());
    else
        document = QJsonDocument(value.toObject());
    Out() << QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    Out().flush();
}

int PrintJsonOrTable(bool json, const QJsonValue& value, const QStringList& headers,
                     const std::vector<QStringList>& rows, const QString& summary)
{
    if (json)
        PrintJson(value);
    else
    {
        PrintTable(headers, rows);
        PrintSummary(summary);
    }
    return 0;
}

int PrintJsonOrLine(bool json, const QJsonValue& value, const QString& summary)
{
    if (json)
        PrintJson(value);
    else
        PrintSummary(summary);
    return 0;
}

QString Counted(qint64 count, const QString& one, const QString& many)
{
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

namespace
{
Verbosity s_verbosity = Verbosity::Normal;

// Entries of the log, echoed on stderr with --verbose: their first line, cut at a readable length.
void EchoLogEntry(const char* data, std::size_t size)
{
    constexpr std::size_t kShown = 400;
    std::string_view entry(data, size);
    // With no line break `end` is npos, so the length limit alone decides. An entry of 500
    // characters on one line shows its first 400 and " ..."; a two-line entry shows its first line
    // and " ...".
    const std::size_t end = entry.find_first_of("\r\n");
    const bool cut = end != std::string_view::npos || entry.size() > kShown;
    entry = entry.substr(0, std::min(end, kShown));
    std::fwrite(entry.data(), 1, entry.size(), stderr);
    std::fputs(cut ? " ...\n" : "\n", stderr);
}
} // namespace

void SetVerbosity(Verbosity verbosity)
{
    s_verbosity = verbosity;
    brel::LogSink::SetEcho(verbosity == Verbosity::Verbose ? &EchoLogEntry : nullptr);
}

Verbosity CurrentVerbosity()
{
    return s_verbosity;
}

void PrintLine(const QString& text)
{
    Out() << text << '\n';
    Out().flush();
}

void PrintNotice(const QString& text)
{
    if (s_verbosity != Verbosity::Quiet)
        PrintLine(text);
}

void PrintSummary(const QString& text)
{
    if (s_verbosity != Verbosity::Quiet)
        PrintLine(text);
}

void PrintProgress(const QString& text)
{
    if (s_verbosity == Verbosity::Quiet)
        return;
    Err() << text << '\n';
    Err().flush();
}

QString LogFilePath()
{
    return QString::fromStdWString(OrnisFilePathSettings::GetLogFilePath());
}

// Both kinds of failure end here, Fail after adding the log's path, so each reason passes through
// Scrub before it is printed. Verbosity is not consulted: errors appear with --quiet too.
int UsageFail(const QString& reason)
{
    Err() << "ornis-components: " << QString::fromStdWString(brel::LogSink::Scrub(reason.toStdWString()))
          << '\n';
    Err().flush();
    return 1;
}

int Fail(const QString& reason)
{
    // What the log holds of the failure (the requests, the answers, the warnings) reaches the file first.
    brel::LogSink::Flush();
    const QString log = LogFilePath();
    return UsageFail(QFileInfo(log).isFile() ? reason + QStringLiteral(" (log: %1)").arg(log) : reason);
}

QString NearestName(const QString& typed, const QStringList& names)
{
    // Edits between the two names, a swap of two neighbouring letters counting as one.
    const auto distance = [](const QString& a, const QString& b)
    {
        const int n = static_cast<int>(a.size());
        const int m = static_cast<int>(b.size());
        // d[i][j] is the cost of turning the first i letters of one name into the first j of the
        // other, hence the extra row and column for the empty prefix.
        std::vector<std::vector<int>> d(static_cast<std::size_t>(n) + 1,
                                        std::vector<int>(static_cast<std::size_t>(m) + 1));
        const auto at = [&d](int i, int j) -> int&
        { return d[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]; };
        for (int i = 0; i <= n; ++i)
            at(i, 0) = i;
        for (int j = 0; j <= m; ++j)
            at(0, j) = j;
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= m; ++j)
            {
                at(i, j) = std::min(
                    {at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1)});
                // Two crossed letters cost one step from the state before both: "psuh" against
                // "push" gives 1 here, where substitutions alone would give 2.
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                    at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        return at(n, m);
    };
    // A slip of one letter in a short name, of two in a longer one; only when one name alone is that close.
    const int allowed = typed.size() > 5 ? 2 : 1;
    QString best;
    // Starts one above the limit, so a name that is too far away can never be returned, even if it
    // is the nearest.
    int bestDistance = allowed + 1;
    int atBest = 0;
    for (const QString& name : names)
    {
        const int d = distance(typed, name);
        if (d < bestDistance)
        {
            best = name;
            bestDistance = d;
            atBest = 1;
        }
        else if (d == bestDistance)
            ++atBest;
    }
    // A tie gives no suggestion: with "pull" and "full" both one edit from "bull", neither is
    // chosen, and the search goes on to the prefixes.
    if (bestDistance <= allowed && atBest == 1)
        return best;
    // "loc" for "local-list" is no slip: only a start that names one command alone.
    QStringList starting;
    for (const QString& name : names)
        if (typed.size() >= 3 && name.startsWith(typed))
            starting << name;
    return starting.size() == 1 ? starting.first() : QString();
}

// Steps are powers of 1024 with one decimal, and plain bytes have none: 1536 becomes "1.5 KiB" and
// 1023 stays "1023 B".
QString FormatBytes(qint64 bytes)
{
    const double kib = 1024.0;
    if (bytes >= 1024LL * 1024 * 1024)
        return QString::number(static_cast<double>(bytes) / (kib * kib * kib), 'f', 1) +
               QStringLiteral(" GiB");
    if (bytes >= 1024 * 1024)
        return QString::number(static_cast<double>(bytes) / (kib * kib), 'f', 1) + QStringLiteral(" MiB");
    if (bytes >= 1024)
        return QString::number(static_cast<double>(bytes) / kib, 'f', 1) + QStringLiteral(" KiB");
    return QString::number(bytes) + QStringLiteral(" B");
}

QString NumberText(const QString& text)
{
    // Works on the text, never through a double, so no digit is changed by rounding. Text without
    // a point is returned at once; otherwise the loop below would turn "500" into "5".
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,15}(\\.[0-9]{1,15})?$"));
    if (!decimal.match(text).hasMatch() || !text.contains(QLatin1Char('.')))
        return text;
    QString shown = text;
    // The point stops the loop before it reaches the whole part: "100.00" shrinks to "100." and
    // then to "100".
    while (shown.endsWith(QLatin1Char('0')))
        shown.chop(1);
    if (shown.endsWith(QLatin1Char('.')))
        shown.chop(1);
    // "-0.00" has been cut down to "-0" by now, and is shown without its sign.
    return shown == QLatin1String("-0") ? QStringLiteral("0") : shown;
}

bool StdinIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool StdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

bool StderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

bool Confirm(const QString& question)
{
    Err() << question << " [y/N] ";
    Err().flush();
    std::string answer;
    // End of input or a read error counts as "no", so a command run without anyone to answer does
    // not go ahead.
    if (!std::getline(std::cin, answer))
        return false;
    const QString text = QString::fromStdString(answer).trimmed().toLower();
    return text == QLatin1String("y") || text == QLatin1String("yes");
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
    // `done` is tested before the deadline, so a condition met in the same round of events as the
    // time-out still counts as success. If it holds at the start, no event is processed at all.
    while (!done())
    {
        if (expired)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
} // namespace ornisdax::cli
