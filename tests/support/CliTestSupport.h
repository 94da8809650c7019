#pragma once

#include "support/EmulatorEnvironment.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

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
                             "ORNIS_USER_ID", "ORNIS_LOG_FILE", "http_proxy", "https_proxy", "no_proxy",
                             "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "all_proxy", "ALL_PROXY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("ORNIS_HOME"), home);
    // No configuration file of the machine's user: one of the test's own, when it writes one.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    return env;
}

// The same product root on a running cloud instead: its base URL, a token it accepts, the user.
inline QProcessEnvironment CliEnvironment(const QString& home, const QString& endpoint, const QString& token,
                                          const QString& userId)
{
    QProcessEnvironment env = CliEnvironment(home);
    env.insert(QStringLiteral("ORNIS_STRUCTURE_ENDPOINT"), endpoint);
    env.insert(QStringLiteral("ORNIS_TOKEN"), token);
    env.insert(QStringLiteral("ORNIS_USER_ID"), userId);
    return env;
}

// The same product root on the emulator of this process, as the user of this process.
inline QProcessEnvironment EmulatorCliEnvironment(const QString& home)
{
    return CliEnvironment(home, QString::fromStdString(EmulatorEnvironment::Emulator().BaseUrl()),
                          QString::fromLatin1(EmulatorEnvironment::kToken),
                          QString::fromLatin1(EmulatorEnvironment::kUserId));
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

// On the embedded default of the product root `home`.
inline CliRun RunCli(const QString& home, const QStringList& args)
{
    return RunCli(CliEnvironment(home), args);
}

// Starts `serve` with `args` on `env` and gives the base URL its banner names ("http[s]://host:port");
// empty, with what it printed, when it does not listen within 30 s.
inline QString StartServe(QProcess& serve, const QProcessEnvironment& env, const QStringList& args,
                          QByteArray* pBanner = nullptr)
{
    serve.setProcessEnvironment(env);
    serve.start(QStringLiteral(ORNIS_CLI_PATH), QStringList{QStringLiteral("serve")} + args);
    QByteArray banner;
    WaitUntil(
        [&]()
        {
            banner += serve.readAllStandardOutput();
            return banner.contains("listening on") || serve.state() == QProcess::NotRunning;
        },
        30000);
    if (pBanner)
        *pBanner = banner;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("listening on (https?://\\S+)")).match(QString::fromUtf8(banner));
    return match.hasMatch() ? match.captured(1) : QString();
}

// Runs `args` with --json, expects success and returns what the run printed.
inline QJsonDocument RunCliJson(const QProcessEnvironment& env, const QStringList& args)
{
    const CliRun run = RunCli(env, args + QStringList{QStringLiteral("--json")});
    EXPECT_EQ(run.exitCode, 0) << args.join(QLatin1Char(' ')).toStdString() << "\n" << run;
    return QJsonDocument::fromJson(run.out.toUtf8());
}

// A test that runs the CLI as its own process on a fresh product root, by default on the embedded default.
class CliHomeTest : public ::testing::Test
{
protected:
    explicit CliHomeTest(QString homeName = QStringLiteral("cli-home")) : m_homeName(std::move(homeName)) {}

    void SetUp() override { m_home = MakeTempFolder(m_homeName); }

    virtual QProcessEnvironment Environment() const { return CliEnvironment(m_home); }
    CliRun Run(const QStringList& args) const { return RunCli(Environment(), args); }
    QJsonDocument Json(const QStringList& args) const { return RunCliJson(Environment(), args); }
    // A file of the product root; its path.
    QString WriteHomeFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = m_home + QLatin1Char('/') + name;
        EXPECT_TRUE(WriteFile(path, bytes)) << path.toStdString();
        return path;
    }

    QString m_homeName;
    QString m_home;
};
} // namespace ornistest
