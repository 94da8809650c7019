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
    return QCommandLineOption(QStringLiteral("project"),
                              description.isEmpty()
                                  ? QStringLiteral("Project id (default: the project of the local store).")
                                  : description,
                              QStringLiteral("ID"));
}

std::optional<qint64> WholeNumber(const QString& text, qint64 minimum, qint64 maximum)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

std::optional<qint64> PositiveWholeNumber(const QString& text, qint64 maximum)
{
    const bool digits = !text.isEmpty() &&
                        std::all_of(text.begin(), text.end(),
                                    [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    return digits ? WholeNumber(text, 1, maximum) : std::nullopt;
}

std::optional<int> ReadVersion(const QString& text, int& version)
{
    const auto number = PositiveWholeNumber(text, std::numeric_limits<int>::max());
    if (!number)
        return Fail(QStringLiteral("--version must be a positive whole number"));
    version = static_cast<int>(*number);
    return std::nullopt;
}

CommandLine::CommandLine(const QString& description)
{
    m_parser.setApplicationDescription(description);
    m_parser.addHelpOption();
}

void CommandLine::SetDescription(const QString& description)
{
    m_parser.setApplicationDescription(description);
}

void CommandLine::AddPositional(const QString& name, const QString& description)
{
    m_parser.addPositionalArgument(name, description);
}

void CommandLine::AddPositionals(const std::vector<PositionalArgument>& positionals)
{
    for (const auto& positional : positionals)
        AddPositional(positional.name, positional.description);
}

void CommandLine::AddOption(const QCommandLineOption& option)
{
    m_parser.addOption(option);
}

void CommandLine::AddOptions(const QList<QCommandLineOption>& options)
{
    m_parser.addOptions(options);
}

std::optional<int> CommandLine::Parse(const QStringList& args)
{
    m_command = args.value(0);
    if (!m_parser.parse(args))
        return Fail(m_parser.errorText());
    if (m_parser.isSet(QStringLiteral("help")))
    {
        // Qt's usage line names the binary by its path and leaves the command out; a user types
        // "ornis-components <command>".
        QString help = m_parser.helpText();
        const QString usage = QStringLiteral("Usage: ");
        const int programEnd = help.indexOf(QLatin1Char(' '), usage.size());
        if (help.startsWith(usage) && programEnd > 0)
            help.replace(usage.size(), programEnd - usage.size(),
                         QStringLiteral("ornis-components ") + m_command);
        PrintLine(help);
        return 0;
    }
    return std::nullopt;
}

std::optional<int> CommandLine::Parse(const QStringList& args,
                                      const std::vector<PositionalArgument>& positionals,
                                      const QList<QCommandLineOption>& options, Arity arity)
{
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
    return Fail(QStringLiteral("%1 expects %2%3 argument(s) (see --help)")
                    .arg(m_command, arity == Arity::AtLeast ? QStringLiteral("at least ") : QString())
                    .arg(count));
}

std::optional<int> CommandLine::ExpectNoArguments() const
{
    if (HasArguments(0))
        return std::nullopt;
    return Fail(QStringLiteral("%1 takes no arguments (see --help)").arg(m_command));
}
} // namespace ornisdax::cli
