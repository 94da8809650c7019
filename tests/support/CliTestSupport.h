#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <ostream>

namespace ornistest
{
// One run of the built ornis-components.
struct CliRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

inline std::ostream& operator<<(std::ostream& os, const CliRun& run)
{
    return os << "exit " << run.exitCode << "\nstdout: " << run.out.toStdString()
              << "\nstderr: " << run.err.toStdString();
}

// The caller's environment without the product's variables, on the product root `home`:
// the embedded default, as on a user's fresh machine.
inline QProcessEnvironment CliEnvironment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"ORNIS_STRUCTURE_ENDPOINT", "ORNIS_STATIC_ENDPOINT", "ORNIS_TOKEN",
                             "ORNIS_USER_ID", "ORNIS_LOG_FILE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("ORNIS_HOME"), home);
    return env;
}

// Runs the CLI to its end (at most a minute; a run that takes longer is killed and reported).
inline CliRun RunCli(const QProcessEnvironment& env, const QStringList& args)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ORNIS_CLI_PATH), args);
    CliRun run;
    if (!process.waitForFinished(60000))
    {
        process.kill();
        process.waitForFinished(5000);
        run.err = QStringLiteral("timed out");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
} // namespace ornistest
