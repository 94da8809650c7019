#include "cli/CloudQuery.h"

#include <QCommandLineParser>

namespace ornisdax::cli
{
bool ParseQuery(const QStringList& args, const QString& description, const QStringList& extraNames,
                bool withVersion, QueryArgs& out, int& exitCode, const QList<QCommandLineOption>& options,
                bool withComponent)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("project"), QStringLiteral("Project id in the cloud."));
    if (withComponent)
        parser.addPositionalArgument(QStringLiteral("component"),
                                     QStringLiteral("Component id in the cloud."));
    for (const auto& name : extraNames)
        parser.addPositionalArgument(name, name);
    QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Component version (default 1)."),
                               QStringLiteral("N"), QStringLiteral("1"));
    if (withVersion)
        parser.addOption(version);
    QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Machine-readable output."));
    parser.addOption(json);
    for (const auto& option : options)
        parser.addOption(option);
    if (!parser.parse(args))
    {
        exitCode = Fail(parser.errorText());
        return false;
    }
    if (parser.isSet(QStringLiteral("help")))
    {
        PrintLine(parser.helpText());
        exitCode = 0;
        return false;
    }
    const QStringList positional = parser.positionalArguments();
    const int fixed = withComponent ? 2 : 1;
    // A last argument name ending in "..." takes any number of values, none included.
    const bool variadic = !extraNames.isEmpty() && extraNames.last().endsWith(QLatin1String("..."));
    const int required = fixed + extraNames.size() - (variadic ? 1 : 0);
    if (variadic ? positional.size() < required : positional.size() != required)
    {
        exitCode = Fail(QStringLiteral("wrong number of arguments for %1 (see --help)").arg(args.first()));
        return false;
    }
    out.projectId = positional[0].toStdWString();
    if (withComponent)
        out.componentId = positional[1].toStdWString();
    out.rest = positional.mid(fixed);
    out.json = parser.isSet(json);
    for (const auto& option : options)
    {
        const QString name = option.names().first();
        if (parser.isSet(name))
            out.set << name;
        if (!option.valueName().isEmpty())
            out.values[name] = parser.value(name);
    }
    if (withVersion)
    {
        bool ok = false;
        out.version = parser.value(version).toInt(&ok);
        if (!ok)
        {
            exitCode = Fail(QStringLiteral("--version must be a whole number"));
            return false;
        }
    }
    QString error;
    if (!EnsureCloud(&error))
    {
        exitCode = Fail(error);
        return false;
    }
    return true;
}
} // namespace ornisdax::cli
