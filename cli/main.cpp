#include "cli/CliSupport.h"
#include "platform/servicekit/RequestLimits.h"

#include <QCoreApplication>
#include <QStringList>

#include <pplx/threadpool.h>

#include <csignal>
#include <cstdio>

using ornisdax::cli::CommandRegistry;

namespace
{
void PrintUsage(std::FILE* stream)
{
    QString text =
        QStringLiteral("usage: ornis-components <command> [options]\n\n"
                       "Manage a project's components in the component cloud, the local component\n"
                       "database and the open document. Without ORNIS_STRUCTURE_ENDPOINT the commands\n"
                       "run against an embedded cloud seeded with a sample project.\n\ncommands:\n");
    for (const auto& command : CommandRegistry::All())
        text += QStringLiteral("  %1  %2\n").arg(command.name, -22).arg(command.summary);
    text += QStringLiteral("\nRun 'ornis-components <command> --help' for a command's options.\n");
    std::fputs(text.toUtf8().constData(), stream);
}
} // namespace

int main(int argc, char** argv)
{
    // A file-size limit makes a write fail with EFBIG, reported with the path, instead of killing the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    // The blocking requests run one at a time: cpprestsdk's default pool of 40 threads only hands each
    // request's steps from thread to thread. The pool is the application's to size, before any request.
    crossplat::threadpool::initialize_with_threads(2);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ornis-components"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h") ||
        args.first() == QLatin1String("help"))
    {
        // Asked for, the usage is the output; given instead of a command, it explains an error.
        PrintUsage(args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }
    const QString warnings = ornisdax::RequestLimits::ConfigurationWarnings();
    if (!warnings.isEmpty())
        ornisdax::cli::PrintProgress(QStringLiteral("ornis-components: warning: ") + warnings);
    const auto* command = CommandRegistry::Find(args.first());
    if (!command)
        return ornisdax::cli::Fail(QStringLiteral("unknown command '%1' (see --help)").arg(args.first()));
    return command->run(args);
}
