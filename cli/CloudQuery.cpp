/*
 * Gets a cloud command ready to send its request and supplies the table layout for what comes
 * back. ParseQuery reads the command line into QueryArgs, then settles the version, the project,
 * the token and the cloud connection in that order, stopping at the first failure with its exit
 * status. On false, `out` may be partly filled and should not be used. The header and row
 * functions must keep their columns in the same order.
 */
#include "cli/CloudQuery.h"

#include "cli/CommandLine.h"
#include "cli/Configuration.h"
#include "cli/LocalWorkspace.h"
#include "cli/RecordOutput.h"

#include "platform/modelling/LogManager.h"

#include <limits>

namespace ornisdax::cli
{
bool ParseQuery(const QStringList& args, const QString& description, const QStringList& extraNames,
                bool withVersion, QueryArgs& out, int& exitCode, const QList<QCommandLineOption>& options,
                bool withComponent)
{
    CommandLine line(description);
    if (withComponent)
        line.AddPositional(QStringLiteral("component"), QStringLiteral("Component id in the cloud."));
    // An extra argument's name also serves as its description in the help.
    for (const auto& name : extraNames)
        line.AddPositional(name, name);
    const QCommandLineOption project = ProjectOption();
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Component version (default 1)."), QStringLiteral("N"),
                                     QStringLiteral("1"));
    line.AddOption(project);
    if (withVersion)
        line.AddOption(version);
    const QCommandLineOption json = JsonOption();
    line.AddOption(json);
    line.AddOptions(options);
    AddTokenFileOption(line);
    if (auto done = line.Parse(args))
    {
        exitCode = *done;
        return false;
    }
    // Also the index at which the extra arguments start, as the component id comes first.
    const int fixed = withComponent ? 1 : 0;
    // A last argument name ending in "..." takes any number of values, none included.
    const bool variadic = !extraNames.isEmpty() && extraNames.last().endsWith(QLatin1String("..."));
    // The variadic name itself requires no value: a component with the extras "name" and
    // "files..." gives 1 + 2 - 1 = 2 required.
    const int required = fixed + extraNames.size() - (variadic ? 1 : 0);
    QStringList positional = line.Arguments();
    QString projectText = line.Value(project);
    // The project as the first argument, as these commands took it before --project: still understood.
    if (!variadic && positional.size() == required + 1 && !line.IsSet(project))
    {
        // With one argument required, the values "7 42" make 7 the project and leave 42 as the
        // component. A variadic command is excluded because a surplus value there is simply one
        // more list item. The count check sits in the else branch since it counts the parser's own
        // list, which still holds the project.
        projectText = positional.takeFirst();
        // Scripts keep working on it, and keep their one line of stderr; a person is told.
        const QString notice =
            QStringLiteral("the project as first argument is deprecated; use --project %1").arg(projectText);
        brel::LogSink::Write(brel::LogSink::Level::Warn, notice);
        if (StderrIsTerminal())
            PrintProgress(QStringLiteral("ornis-components: warning: ") + notice);
    }
    else if (auto failed = line.ExpectArguments(required, variadic ? Arity::AtLeast : Arity::Exact))
    {
        exitCode = *failed;
        return false;
    }
    // One of the two branches above has made sure that the first element exists.
    if (withComponent)
        out.componentId = positional[0].toStdWString();
    out.rest = positional.mid(fixed);
    out.json = line.IsSet(json);
    for (const auto& option : options)
    {
        // Results are filed under the option's first name only, so a command must look them up by
        // that name, not by an alias.
        const QString name = option.names().first();
        if (line.IsSet(name))
            out.set << name;
        // A flag has no value name and so appears in `set` alone, never in `values`.
        if (!option.valueName().isEmpty())
            out.values[name] = line.Value(name);
    }
    if (withVersion)
    {
        if (auto failed = ReadVersion(line.Value(version), out.version))
        {
            exitCode = *failed;
            return false;
        }
    }
    // An empty text here means that no project was given on the command line.
    if (auto failed = ResolveProject(projectText, out.projectId))
    {
        exitCode = *failed;
        return false;
    }
    // Replaces ORNIS_TOKEN before the cloud is set up, so that the option's token is already in
    // place by then.
    if (auto failed = ApplyTokenFileOption(line))
    {
        exitCode = *failed;
        return false;
    }
    QString error;
    if (!EnsureCloud(&error))
    {
        exitCode = Fail(error);
        return false;
    }
    // Done last, so that a failure noted during the steps above is not blamed on the command's own
    // request.
    ForgetCloudFailure();
    return true;
}

QStringList CloudLegendHeaders()
{
    return {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("type"),
            QStringLiteral("thumbnail")};
}

// Four cells, in the order of CloudLegendHeaders; change both together.
QStringList CloudLegendRow(const ILegend& legend)
{
    return {QString::number(legend.id), Q(legend.name), PlaceholderTypeName(legend.placeholderType),
            Q(legend.thumbnail)};
}

QStringList CloudParameterHeaders()
{
    return {QStringLiteral("specification"), QStringLiteral("parameter"), QStringLiteral("value"),
            QStringLiteral("unit"), QStringLiteral("type")};
}
} // namespace ornisdax::cli
