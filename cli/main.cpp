/*
 * Turns the command line into one call of a registered command and returns its result as the exit
 * status. Usage, version and malformed help requests are answered first, without touching the
 * configuration. For a command, the configuration is applied before the environment is consulted,
 * the default store root is chosen from the result, warnings are printed, and only then does the
 * command run. Keep that order, since each step relies on what the one before it has settled.
 */
#include "cli/CliSupport.h"
#include "cli/Configuration.h"
#include "platform/servicekit/AppService.h"
#include "platform/servicekit/ProxySettings.h"
#include "platform/servicekit/RequestLimits.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "platform/settings/ProductRootLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <cstdio>

using ornisdax::cli::CommandRegistry;

namespace
{
// The caller picks the stream, because the same text serves as requested output and as an error
// explanation. The command list comes from the registry, so a newly registered command shows up
// here without an edit.
void PrintUsage(std::FILE* stream)
{
    QString text =
        QStringLiteral("usage: ornis-components <command> [options]\n"
                       "       ornis-components help <command> | --help | --version\n\n"
                       "Manage a project's components in the component cloud, the local component\n"
                       "database and the open document. Without ORNIS_STRUCTURE_ENDPOINT the commands\n"
                       "run against an embedded cloud seeded with a sample project.\n\ncommands:\n");
    // The negative width pads on the right to 22 characters: "sync" is followed by 18 spaces
    // before the gap. A longer name is not cut, it only pushes its summary out of line.
    for (const auto& command : CommandRegistry::All())
        text += QStringLiteral("  %1  %2\n").arg(command.name, -22).arg(command.summary);
    text +=
        QStringLiteral("\nEvery command takes --help, --quiet and --verbose. Commands on a project take\n"
                       "--project ID (default: the configured project, else the local store's only one).\n"
                       "Settings are read from $XDG_CONFIG_HOME/ornis-components/config; environment\n"
                       "variables override it, options override both. Edit files (read by local-edit\n"
                       "and modify, printed by component --json and local-show --json): see\n"
                       "docs/edit-file.md.\n\n"
                       "Run 'ornis-components help <command>' for a command's options.\n");
    std::fputs(text.toUtf8().constData(), stream);
}

// Serves both a mistyped command and a mistyped topic of help. It returns the status of UsageFail,
// which main passes on.
int UnknownCommand(const QString& name)
{
    QStringList names;
    for (const auto& command : CommandRegistry::All())
        names << command.name;
    const QString nearest = ornisdax::cli::NearestName(name, names);
    // With sync as the nearest name, the input snyc gives "unknown command 'snyc': did you mean
    // 'sync'?". Without a near name the second marker becomes empty and the sentence stays whole.
    return ornisdax::cli::UsageFail(
        QStringLiteral("unknown command '%1'%2 (see 'ornis-components --help')")
            .arg(name, nearest.isEmpty() ? QString() : QStringLiteral(": did you mean '%1'?").arg(nearest)));
}
} // namespace

int main(int argc, char** argv)
{
    // A file-size limit makes a write fail with EFBIG, reported with the path, instead of killing the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ornis-components"));
    const QString version =
        QString::fromStdWString(ornisdax::AppService::Get()->GeFormattedProductVersion(L"unknown"));
    QCoreApplication::setApplicationVersion(version);
    // Drops the program name, so the first entry is the command from here on.
    QStringList args = app.arguments().mid(1);
    // The emptiness test must stay first, because first() may not be called on an empty list. A
    // bare help counts as a request for the usage; help with a topic goes on below.
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h") ||
        (args.first() == QLatin1String("help") && args.size() == 1))
    {
        // Asked for, the usage is the output; given instead of a command, it explains an error.
        PrintUsage(args.isEmpty() ? stderr : stdout);
        // Status 2 marks the missing command as a usage error, while asking for the usage
        // succeeds.
        return args.isEmpty() ? 2 : 0;
    }
    if (args.first() == QLatin1String("--version"))
    {
        ornisdax::cli::PrintLine(QStringLiteral("ornis-components ") + version);
        return 0;
    }
    if (args.first() == QLatin1String("help"))
    {
        // The list still contains help itself, so "help a b" has size 3 and is reported as 2
        // arguments.
        if (args.size() > 2)
            return ornisdax::cli::UsageFail(
                QStringLiteral("help expects at most 1 argument (<command>), got %1 "
                               "(see 'ornis-components --help')")
                    .arg(args.size() - 1));
        if (!CommandRegistry::Find(args[1]))
            return UnknownCommand(args[1]);
        // Rewrites "help sync" as "sync --help", so each command explains its own options in one
        // place. The rewritten call takes the normal way below, configuration and warnings
        // included.
        args = QStringList{args[1], QStringLiteral("--help")};
    }
    const auto* command = CommandRegistry::Find(args.first());
    if (!command)
        return UnknownCommand(args.first());
    // A returned value is the text of a problem and ends the run; an empty optional means that the
    // settings were applied.
    if (const auto problem = ornisdax::cli::ApplyConfiguration())
        return ornisdax::cli::Fail(*problem);
    // The embedded sample cloud keeps its store apart from the one a real cloud fills, unless a root is
    // given (the configuration's endpoint counts).
    if (qEnvironmentVariable("ORNIS_STRUCTURE_ENDPOINT").isEmpty() &&
        qEnvironmentVariable("ORNIS_HOME").isEmpty())
        qputenv("ORNIS_HOME", QFile::encodeName(QString::fromStdWString(
                                  OrnisFilePathSettings::GetSampleProductHomeFolderPath())));
    // Each source may hold several warnings separated by line breaks. They are split so that every
    // one gets its own prefix, and blank lines are skipped.
    for (const QString& warnings :
         {ornisdax::RequestLimits::ConfigurationWarnings(), ornisdax::ProxySettings::ConfigurationWarnings()})
        for (const QString& warning : warnings.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            ornisdax::cli::PrintProgress(QStringLiteral("ornis-components: warning: ") + warning);
    const std::wstring lockWarning = ornis::ProductRootLock::ConfigurationWarning();
    if (!lockWarning.empty())
        ornisdax::cli::PrintProgress(QStringLiteral("ornis-components: warning: ") +
                                     QString::fromStdWString(lockWarning));
    // Needs a name: an unnamed temporary would be destroyed at the end of this statement, before
    // the command runs.
    const ornisdax::cli::CommandScope scope(command->name);
    // The command gets its own name as the first argument, not only the options after it.
    return command->run(args);
}
