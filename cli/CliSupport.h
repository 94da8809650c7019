#pragma once

#include <QDir>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace ornisdax::cli
{
// One sub-command of `ornis-components`. `run` receives the arguments after the
// program name (args[0] is the command name) and returns the exit status.
struct CliCommand
{
    QString name;
    QString summary;
    std::function<int(const QStringList& args)> run;
};

class CommandRegistry
{
public:
    static void Register(CliCommand command);
    static const std::vector<CliCommand>& All();
    static const CliCommand* Find(const QString& name);
};

// Registers a command from a translation unit of its own at start-up.
struct CommandRegistrar
{
    explicit CommandRegistrar(CliCommand command) { CommandRegistry::Register(std::move(command)); }
};

// Makes the cloud reachable: with ORNIS_STRUCTURE_ENDPOINT set it does nothing; otherwise it
// starts the embedded emulator (state and token kept under ORNIS_HOME, seeded with the sample
// project) and points the process environment at it. Call before the cloud client is created.
bool EnsureCloud(QString* error);

// Whether the commands run on the embedded cloud (no ORNIS_STRUCTURE_ENDPOINT, or the embedded one started).
bool EmbeddedCloud();

// The product root's writer lock for the rest of the command (ornis::ProductRootLock), once the root is
// known to be writable (CheckStoreWritable). A command that
// writes the store, the product folders or the saved document takes it once its arguments are read, so two
// commands never write one root at once; readers never take it. Returns the exit status when it cannot be
// taken (the reason printed).
std::optional<int> HoldProductRoot();

// The run of one command in main: names this process to the writers that wait for it ("ornis-components
// <command>"), sends their notices to stderr, and releases the lock HoldProductRoot took when it ends.
class CommandScope
{
public:
    explicit CommandScope(const QString& command);
    ~CommandScope();
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;
};

// The folder of shipped data (categories, sample project).
QString DataFolder();

// How much a command says: --quiet keeps errors and the records asked for, --verbose adds every entry of
// the log on stderr (masked as in the log).
enum class Verbosity
{
    Quiet,
    Normal,
    Verbose
};
void SetVerbosity(Verbosity verbosity);
Verbosity CurrentVerbosity();

// Output. Tables, records and notices go to stdout, progress to stderr.
void PrintTable(const QStringList& headers, const std::vector<QStringList>& rows);
// Texts from the cloud, the store, a package or an edit file reach the terminal: control characters (line
// breaks, escape sequences) are shown as \uXXXX so that a text can neither forge lines nor drive the
// terminal. Tables apply it to every cell.
QString PrintableText(const QString& text);
void PrintJson(const QJsonValue& value);
void PrintLine(const QString& text);
// What happened along the way (the library's report texts among them); not with --quiet.
void PrintNotice(const QString& text);
// The one English line that ends a command's output, saying what it did; not with --quiet or --json.
void PrintSummary(const QString& text);
void PrintProgress(const QString& text); // stderr, not with --quiet
// A failure: a one-line reason on stderr, naming the log file when there is one; returns 1.
int Fail(const QString& reason);
// A command line that cannot be run: a one-line reason on stderr; returns 1.
int UsageFail(const QString& reason);
// The log file of this run.
QString LogFilePath();

// The name of `names` closest to `typed` (a slip of one or two letters, or the start of one name);
// empty when none is close.
QString NearestName(const QString& typed, const QStringList& names);
// "750535661" as "715.8 MiB": one rule for every byte count a person reads.
QString FormatBytes(qint64 bytes);
// A decimal number as its shortest form ("7.500" as "7.5", "501.000" as "501"): one rule for every number a
// person reads, whichever side stored it with trailing zeros. Other texts are returned as they are.
QString NumberText(const QString& text);
bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();
// Asks `question` on the terminal ("[y/N]"); true only for "y" or "yes".
bool Confirm(const QString& question);

// Exit codes of the commands that synchronise (sync, pull, push); the README's table.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
// Done, but local changes were held back (the cloud still processes them, a cloud change waits for them)
// or set aside as conflict copies: see `conflicts`.
constexpr int kExitDoneWithChangesSetAside = 3;
// The two forms of a command's result: `value` with --json; otherwise the table (its headers lowercase)
// followed by the command's summary line, or the summary line alone. Return 0.
int PrintJsonOrTable(bool json, const QJsonValue& value, const QStringList& headers,
                     const std::vector<QStringList>& rows, const QString& summary);
int PrintJsonOrLine(bool json, const QJsonValue& value, const QString& summary);
// "1 family type", "2 family types": the one form of a count in a summary.
QString Counted(qint64 count, const QString& one, const QString& many);

// Runs the Qt event loop until `done` holds or `timeoutMs` passes (no bound when negative).
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

// Text of a wide string for output.
inline QString Q(const std::wstring& s)
{
    return QString::fromStdWString(s);
}

// A stored path as a person reads and copies it: the records keep "\\" between their parts, the
// output uses the native separator throughout. URLs are left as they are.
inline QString NativePath(const std::wstring& path)
{
    QString text = QString::fromStdWString(path);
    if (text.contains(QStringLiteral("://")))
        return text;
    return QDir::toNativeSeparators(text.replace(QLatin1Char('\\'), QLatin1Char('/')));
}
} // namespace ornisdax::cli
