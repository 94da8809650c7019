#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <limits>
#include <optional>
#include <vector>

namespace ornisdax::cli
{
struct PositionalArgument
{
    QString name;
    QString description;
};

// How many positional arguments a command takes: exactly those declared, or at least as many.
enum class Arity
{
    Exact,
    AtLeast
};

// --json, "Machine-readable output." unless the command words it otherwise.
QCommandLineOption JsonOption(const QString& description = QString());
// --project ID, "the project of the local store" by default unless the command words it otherwise.
QCommandLineOption ProjectOption(const QString& description = QString());

// A whole number in [minimum, maximum], as QString::toLongLong reads it; nothing otherwise.
std::optional<qint64> WholeNumber(const QString& text, qint64 minimum = std::numeric_limits<qint64>::min(),
                                  qint64 maximum = std::numeric_limits<qint64>::max());

// Decimal digits only (no sign, no blanks), 1 to `maximum`; nothing otherwise.
std::optional<qint64> PositiveWholeNumber(const QString& text,
                                          qint64 maximum = std::numeric_limits<qint64>::max());

// A component version as every command takes it: decimal digits only, 1 or more, within int. Returns the
// failure status (one line on stderr) for anything else, an absent --version (empty text) included.
std::optional<int> ReadVersion(const QString& text, int& version);

// The command line of one command: -h/--help, -q/--quiet and --verbose first, then what the command
// declares. Each Parse and Expect step returns the exit status when the command ends there: 0 after the
// help (stdout), 1 after a usage error (one line on stderr, with the nearest option of a mistyped one).
class CommandLine
{
public:
    explicit CommandLine(const QString& description = QString());
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    void SetDescription(const QString& description);
    void AddPositional(const QString& name, const QString& description);
    void AddPositionals(const std::vector<PositionalArgument>& positionals);
    void AddOption(const QCommandLineOption& option);
    void AddOptions(const QList<QCommandLineOption>& options);

    // `args` starts with the command's name.
    std::optional<int> Parse(const QStringList& args);
    // Declares the positionals and options, parses and checks the number of positional arguments.
    std::optional<int> Parse(const QStringList& args, const std::vector<PositionalArgument>& positionals,
                             const QList<QCommandLineOption>& options, Arity arity = Arity::Exact);

    bool HasArguments(int count, Arity arity = Arity::Exact) const;
    // "<command> expects [at least ]N argument(s) (<names>), got M (see 'ornis-components help <command>')".
    std::optional<int> ExpectArguments(int count, Arity arity = Arity::Exact) const;
    // The same for a command without positional arguments: "<command> takes no arguments, got M (...)".
    std::optional<int> ExpectNoArguments() const;
    // The command's help text as --help prints it.
    QString HelpText() const;

    QString Command() const { return m_command; }
    QStringList Arguments() const { return m_parser.positionalArguments(); }
    bool IsSet(const QCommandLineOption& option) const { return m_parser.isSet(option); }
    bool IsSet(const QString& name) const { return m_parser.isSet(name); }
    QString Value(const QCommandLineOption& option) const { return m_parser.value(option); }
    QString Value(const QString& name) const { return m_parser.value(name); }
    QStringList Values(const QCommandLineOption& option) const { return m_parser.values(option); }

private:
    QCommandLineParser m_parser;
    QString m_command;
    QStringList m_optionNames;
    QStringList m_positionalNames;
};

// The one form of an argument-count error; `names` are the expected arguments' names.
int ArgumentCountError(const QString& command, const QStringList& names, int expected, Arity arity,
                       int given);
} // namespace ornisdax::cli
