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

// The product root's writer lock for the rest of the command (ornis::ProductRootLock). A command that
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

// Output. Tables go to stdout; `Fail` prints a one-line reason to stderr and returns 1.
void PrintTable(const QStringList& headers, const std::vector<QStringList>& rows);
void PrintJson(const QJsonValue& value);
void PrintLine(const QString& text);
void PrintProgress(const QString& text); // stderr
int Fail(const QString& reason);

// Exit codes of the commands that synchronise (sync, pull, push); the README's table.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
// Done, but local changes were held back (the cloud still processes them, a cloud change waits for them)
// or set aside as conflict copies: see `conflicts`.
constexpr int kExitDoneWithChangesSetAside = 3;
// The two forms of a command's result: `value` with --json, the table or the line otherwise. Return 0.
int PrintJsonOrTable(bool json, const QJsonValue& value, const QStringList& headers,
                     const std::vector<QStringList>& rows);
int PrintJsonOrLine(bool json, const QJsonValue& value, const QString& line);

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
