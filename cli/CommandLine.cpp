/*
 * Wraps QCommandLineParser so that commands share the same built-in options, help layout and error
 * wording. A command declares its arguments and options, calls Parse, then checks the argument
 * count; values are to be read only after that. In the optional results, nothing means "carry on"
 * and a number is the exit status to end with. The class keeps its own lists of declared names,
 * from which it builds suggestions and count errors.
 */
#include "cli/CommandLine.h"

#include <algorithm>

#include "cli/CliSupport.h"

namespace ornisdax::cli
{
QCommandLineOption JsonOption(const QString& description)
{
    return QCommandLineOption(QStringLiteral("json"), description.isEmpty()
                                                          ? QStringLiteral("Machine-readable output.")
                                                          : description);
}

QCommandLineOption ProjectOption(const QString& description)
{
    // The value name "ID" is what makes the option take a value; without it Qt would treat it as a
    // flag.
    return QCommandLineOption(
        QStringLiteral("project"),
        description.isEmpty() ? QStringLiteral("Project id (default: the configured project, else the local "
                                               "store's only project).")
                              : description,
        QStringLiteral("ID"));
}

std::optional<qint64> WholeNumber(const QString& text, qint64 minimum, qint64 maximum)
{
    bool ok = false;
    // `ok` turns false for empty text, for anything but a number and for a value beyond 64 bits,
    // so the range test only decides about numbers really read.
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

std::optional<qint64> PositiveWholeNumber(const QString& text, qint64 maximum)
{
    // The test for empty text is needed because all_of is true for an empty range. Signs and
    // blanks must be stopped here, since toLongLong would accept "+5" and " 5 ". Comparing with
    // '0' to '9' also keeps out the digits of other scripts, which QChar::isDigit accepts.
    const bool digits = !text.isEmpty() &&
                        std::all_of(text.begin(), text.end(),
                                    [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    // "0" passes the digit test but fails the minimum of 1, while "007" is read as 7.
    return digits ? WholeNumber(text, 1, maximum) : std::nullopt;
}

std::optional<int> ReadVersion(const QString& text, int& version)
{
    // The int maximum as upper bound makes the cast below lossless: 2147483648 is refused rather
    // than wrapped. `version` keeps its old value on failure.
    const auto number = PositiveWholeNumber(text, std::numeric_limits<int>::max());
    if (!number)
        return UsageFail(QStringLiteral("--version must be a positive whole number"));
    version = static_cast<int>(*number);
    return std::nullopt;
}

namespace
{
// These three are built during static initialisation, so a CommandLine should not be a global
// object in another source file: its constructor could run before they exist.
const QCommandLineOption kHelp({QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("Show this help and exit."));
const QCommandLineOption kQuiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                QStringLiteral("Print only errors and the records asked for (no progress, no "
                                               "notices, no summary line)."));
const QCommandLineOption kVerbose(QStringLiteral("verbose"),
                                  QStringLiteral("Print each request and decision on stderr (as the log "
                                                 "records them; the token never)."));
} // namespace

CommandLine::CommandLine(const QString& description)
{
    m_parser.setApplicationDescription(description);
    // Qt's own help option adds --help-all, which shows Qt's options: none of them apply here.
    AddOption(kHelp);
    // The built-in options are declared ahead of the command's own. Qt refuses an option whose
    // name is already taken, so a command cannot redefine -q or --verbose.
    AddOption(kQuiet);
    AddOption(kVerbose);
}

void CommandLine::SetDescription(const QString& description)
{
    m_parser.setApplicationDescription(description);
}

void CommandLine::AddPositional(const QString& name, const QString& description)
{
    m_parser.addPositionalArgument(name, description);
    // Qt uses the declared arguments for the help text only and does not check their number, so
    // the names are kept here for ExpectArguments.
    m_positionalNames << name;
}

void CommandLine::AddPositionals(const std::vector<PositionalArgument>& positionals)
{
    for (const auto& positional : positionals)
        AddPositional(positional.name, positional.description);
}

void CommandLine::AddOption(const QCommandLineOption& option)
{
    m_parser.addOption(option);
    // Stores the aliases and one-letter names too; Parse filters them when it looks for a
    // suggestion.
    m_optionNames << option.names();
}

void CommandLine::AddOptions(const QList<QCommandLineOption>& options)
{
    for (const auto& option : options)
        AddOption(option);
}

QString CommandLine::HelpText() const
{
    // Qt's usage line names the binary by its path and leaves the command out; a user types
    // "ornis-components <command>".
    QString help = m_parser.helpText();
    const QString usage = QStringLiteral("Usage: ");
    // The search starts after "Usage: ", at position 7, and stops at the blank that follows the
    // program's path. That stretch is replaced by "ornis-components" and the command, which is
    // empty until Parse has run.
    const int programEnd = help.indexOf(QLatin1Char(' '), usage.size());
    // Help that starts differently, for instance a translated usage line, or that has no such
    // blank is left as Qt made it.
    if (help.startsWith(usage) && programEnd > 0)
        help.replace(usage.size(), programEnd - usage.size(),
                     QStringLiteral("ornis-components ") + m_command);
    return help;
}

std::optional<int> CommandLine::Parse(const QStringList& args)
{
    // value(0) gives an empty name for an empty list, where indexing would be out of range.
    m_command = args.value(0);
    // parse() reports an error to the caller, whereas Qt's process() would print its own message
    // and exit the program. It skips the first element, here the command's name, as the program
    // name.
    if (!m_parser.parse(args))
    {
        const QStringList unknown = m_parser.unknownOptionNames();
        if (!unknown.isEmpty())
        {
            const QString typed = unknown.first();
            // Qt returns unknown names without their dashes, so the length decides: "x" is shown
            // as "-x" and "jsn" as "--jsn".
            const QString dashes = typed.size() == 1 ? QStringLiteral("-") : QStringLiteral("--");
            QStringList longNames;
            // One-letter names are left out because the suggestion is printed with two dashes.
            for (const auto& name : m_optionNames)
                if (name.size() > 1)
                    longNames << name;
            const QString nearest = NearestName(typed, longNames);
            // The texts go into a single arg() call, so a "%1" typed by the user is not itself
            // taken for a placeholder.
            return UsageFail(QStringLiteral("%1: unknown option '%2%3'%4 (see 'ornis-components help %1')")
                                 .arg(m_command, dashes, typed,
                                      nearest.isEmpty()
                                          ? QString()
                                          : QStringLiteral(": did you mean '--%1'?").arg(nearest)));
        }
        // Other parse errors, such as an option lacking its value, keep Qt's own wording.
        return UsageFail(
            QStringLiteral("%1: %2 (see 'ornis-components help %1')").arg(m_command, m_parser.errorText()));
    }
    // Help comes before the count check, so --help works without the required arguments.
    if (m_parser.isSet(kHelp))
    {
        PrintLine(HelpText());
        return 0;
    }
    // Quiet wins here if both flags are given, but the check that follows then ends the command.
    SetVerbosity(m_parser.isSet(kQuiet)     ? Verbosity::Quiet
                 : m_parser.isSet(kVerbose) ? Verbosity::Verbose
                                            : Verbosity::Normal);
    if (m_parser.isSet(kQuiet) && m_parser.isSet(kVerbose))
        return UsageFail(QStringLiteral("%1: --quiet and --verbose exclude each other").arg(m_command));
    return std::nullopt;
}

std::optional<int> CommandLine::Parse(const QStringList& args,
                                      const std::vector<PositionalArgument>& positionals,
                                      const QList<QCommandLineOption>& options, Arity arity)
{
    // Both declarations must precede the parsing, or Qt would report the command's options as
    // unknown.
    AddPositionals(positionals);
    AddOptions(options);
    if (auto done = Parse(args))
        return done;
    return ExpectArguments(static_cast<int>(positionals.size()), arity);
}

bool CommandLine::HasArguments(int count, Arity arity) const
{
    const int given = static_cast<int>(m_parser.positionalArguments().size());
    return arity == Arity::AtLeast ? given >= count : given == count;
}

std::optional<int> CommandLine::ExpectArguments(int count, Arity arity) const
{
    if (HasArguments(count, arity))
        return std::nullopt;
    // Names only the first `count` arguments, so a trailing variadic name that needs no value is
    // not listed as required.
    return ArgumentCountError(m_command, m_positionalNames.mid(0, count), count, arity,
                              static_cast<int>(m_parser.positionalArguments().size()));
}

std::optional<int> CommandLine::ExpectNoArguments() const
{
    return ExpectArguments(0);
}

int ArgumentCountError(const QString& command, const QStringList& names, int expected, Arity arity, int given)
{
    QString what;
    // Zero with AtLeast would fall to the other wording, but ExpectArguments never gets here with
    // it, as no count is below zero.
    if (expected == 0 && arity == Arity::Exact)
        what = QStringLiteral("takes no arguments");
    else
        what = QStringLiteral("expects %1%2 argument%3 (%4)")
                   .arg(arity == Arity::AtLeast ? QStringLiteral("at least ") : QString())
                   .arg(expected)
                   .arg(expected == 1 ? QString() : QStringLiteral("s"))
                   .arg(names.isEmpty()
                            ? QStringLiteral("-")
                            : QStringLiteral("<") + names.join(QStringLiteral("> <")) + QStringLiteral(">"));
    // The first arg() call fills %1, in both places, and %2; %3 is left for the number given.
    return UsageFail(
        QStringLiteral("%1 %2, got %3 (see 'ornis-components help %1')").arg(command, what).arg(given));
}
} // namespace ornisdax::cli
