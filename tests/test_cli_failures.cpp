// Saying what happened and why: the cause of a failed cloud call with what to check, the user's terms
// instead of internal names, the log file named on failure, a read-only product root, the log's line of a
// run, and how much a command says (--quiet, --verbose).
#include "cloud/CloudEmulator.h"
#include "support/CliTestSupport.h"
#include "support/EmulatorEnvironment.h"
#include "support/TestSupport.h"

#include "platform/datamgmt/CrashPoint.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
using ornistest::CliEnvironment;
using ornistest::CliRun;
using ornistest::RunCli;

// A loopback port nobody listens on: taken from the system, then released.
quint16 ClosedPort()
{
    // Port 0 lets the system choose a free port. The number must be read before close(), because a
    // server that is not listening reports 0. Nothing reserves the port afterwards, so it should
    // be used soon.
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

QString LogPath(const QString& home)
{
    // Tests use this path in two ways: to read the log, and to check that an error message names
    // it.
    return home + QStringLiteral("/logs/ornis-components.log");
}

// A product root on the embedded default with a cloud change for its next sync to bring: component 1001
// uploaded again as version 3.
void MakeACloudChange(const QString& home)
{
    // An ASSERT that fails here leaves only this helper. The caller goes on unless it wraps the
    // call in ASSERT_NO_FATAL_FAILURE, as the tests below do.
    ASSERT_EQ(RunCli(home, {"local-list", "B01"}).exitCode, 0);
    // Version 2 is exported and uploaded again without a change to its content. The upload alone
    // makes version 3, which is enough for a sync to have something to bring.
    const CliRun exported = RunCli(home, {"component", "1001", "--version", "2", "--json"});
    ASSERT_EQ(exported.exitCode, 0) << exported;
    const QString edit = home + QStringLiteral("/edit.json");
    ASSERT_TRUE(ornistest::WriteFile(edit, exported.out.toUtf8()));
    ASSERT_EQ(RunCli(home, {"modify", edit}).exitCode, 0);
}
} // namespace

TEST(CliFailures, ACloudCallThatFailsSaysWhyAndWhatToCheck)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-why"));
    // The emulator is started with this token, so the second case below, with another one, gets a
    // real HTTP 401.
    const std::string token = "cli-why-good-token";
    const auto emulator = ornistest::StartSampleEmulator(QStringLiteral("cli-why-state"), token);
    ASSERT_TRUE(emulator);
    const QString base = QString::fromStdString(emulator->BaseUrl());
    // Built once and used both as the endpoint and in the expected message, because the port
    // differs from run to run.
    const QString down = QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort());
    // Each case breaks one thing: nobody listens at the address, the token is wrong, or the
    // endpoint has no scheme and so is no URL.
    const struct
    {
        const char* name;
        QString endpoint;
        QString token;
        QString said;
    } cases[] = {
        {"cloud down", down, QStringLiteral("t0ken"),
         QStringLiteral("cannot connect to %1: connection refused").arg(down)},
        {"wrong token", base, QStringLiteral("not-the-token"),
         QStringLiteral("the cloud refused the token (HTTP 401): check ORNIS_TOKEN")},
        {"no URL", QStringLiteral("cloud.example.com"), QStringLiteral("t0ken"),
         QStringLiteral("ORNIS_STRUCTURE_ENDPOINT is not a URL: 'cloud.example.com'")},
    };
    // Three cases with three commands make nine runs. The reason must read the same whether the
    // cloud is reached by a sync, a pull or a plain listing.
    for (const auto& c : cases)
        for (const QStringList& args :
             {QStringList{"sync", "--project", "demo-project"},
              QStringList{"pull", "--project", "demo-project"},
              QStringList{"specifications", "1001", "--project", "demo-project", "--version", "2"}})
        {
            const CliRun run = RunCli(CliEnvironment(home, c.endpoint, c.token, QStringLiteral("u")), args);
            const std::string what = std::string(c.name) + ": " + args.join(' ').toStdString() + "\n";
            EXPECT_EQ(run.exitCode, 1) << what << run;
            EXPECT_TRUE(run.err.contains(c.said)) << what << run;
            // This is internal wording for a failed call. The user must get the cause in its
            // place, not beside it.
            EXPECT_FALSE(run.err.contains(QStringLiteral("custom code"))) << what << run;
            // The last line is the reason, and it names the log.
            EXPECT_TRUE(
                run.err.trimmed().split('\n').last().endsWith(QStringLiteral("(log: %1)").arg(LogPath(home))))
                << what << run;
        }
}

TEST(CliFailures, InternalNamesNeverReachTheUser)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-terms"));
    const struct
    {
        QStringList args;
        QString said;
        // For the first two cases this is an internal term. For the last it is a line end, which
        // means that the error must be a single line.
        QString notSaid;
    } cases[] = {
        {{"local-list", "ZZZ"}, "no category ZZZ in the category catalogue", "pCategoryInfo"},
        {{"component", "424242", "--project", "demo-project"},
         "the cloud found no such component",
         "custom code"},
        {{"local-edit", "/nonexistent/edit.json"},
         "cannot read /nonexistent/edit.json: No such file or directory",
         "\n"},
    };
    for (const auto& c : cases)
    {
        const CliRun run = RunCli(home, c.args);
        EXPECT_EQ(run.exitCode, 1) << run;
        EXPECT_TRUE(run.err.contains(c.said)) << run;
        // The line end that closes the output is cut off first, or the case that forbids a second
        // line would fail on each message.
        EXPECT_FALSE(run.err.trimmed().contains(c.notSaid)) << run;
    }
}

// A category catalogue that cannot be parsed is named as the cause, whatever the command: the components
// were said to have an unknown category, a category to be missing.
TEST(CliFailures, AnUnreadableCategoryCatalogueIsNamedAsTheCause)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-bad-catalogue"));
    // Done while the catalogue is still good, so that the sync and the pull below have a component
    // to bring in and cannot end early with nothing to do.
    ASSERT_NO_FATAL_FAILURE(MakeACloudChange(home));

    // The test damages a copy, so the data folder the other tests read stays whole.
    const QString data = ornistest::MakeTempFolder(QStringLiteral("cli-bad-catalogue-data"));
    QProcess copy;
    // The "/." at the end copies the contents into the folder that already exists. Without it cp
    // would make a subfolder and categories.json would not be where it is overwritten below.
    copy.start(QStringLiteral("cp"), {QStringLiteral("-r"), QStringLiteral(ORNIS_TEST_DATA_DIR "/."), data});
    ASSERT_TRUE(copy.waitForFinished(30000) && copy.exitCode() == 0);
    const QString catalogue = data + QStringLiteral("/categories.json");
    // The JSON stops inside an open array, so the file is there and can be read but cannot be
    // parsed.
    ASSERT_TRUE(ornistest::WriteFile(catalogue, "{\"categories\": ["));
    QProcessEnvironment env = CliEnvironment(home);
    env.insert(QStringLiteral("ORNIS_DATA_DIR"), data);
    // Two commands that bring in cloud changes and two that only read the store: the same cause
    // has to be named by all four.
    for (const QStringList& args : {QStringList{"sync"}, QStringList{"local-list", "B01"},
                                    QStringList{"local-show", "1001"}, QStringList{"pull"}})
    {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const CliRun run = RunCli(env, args);
        EXPECT_EQ(run.exitCode, 1) << run;
        EXPECT_TRUE(run.err.contains(QStringLiteral("category catalogue"))) << run;
        // The full path is expected, so that the user knows which file to mend when ORNIS_DATA_DIR
        // points somewhere unusual.
        EXPECT_TRUE(run.err.contains(catalogue)) << run;
        EXPECT_FALSE(run.err.contains(QStringLiteral("unknown category"))) << run;
        EXPECT_FALSE(run.err.contains(QStringLiteral("pCategoryInfo"))) << run;
    }
    // With the catalogue back, the change comes in.
    const CliRun synced = RunCli(home, {"sync"});
    EXPECT_EQ(synced.exitCode, 0) << synced;
    EXPECT_TRUE(synced.out.contains(QStringLiteral("downloaded 1"))) << synced;
}

// A synchronisation killed right after its pull committed leaves its staging folder behind; the next one
// settles it, also when it has nothing to pull.
TEST(CliFailures, ASyncKilledAfterItsCommitIsSettledByTheNextOneWithNothingToPull)
{
    if (!ornis::CrashPoint::Enabled())
        GTEST_SKIP() << "the crash-at-step hook is only in test builds (ORNIS_TEST_HOOKS=ON)";
    bool committed = false;
    // The test does not know which step is the commit, so it tries them from 1 upwards until a
    // killed run reports "pull committed". If none of the first 12 does, the check after the loop
    // fails.
    for (int step = 1; step <= 12 && !committed; ++step)
    {
        SCOPED_TRACE("crash at step " + std::to_string(step));
        // A new product root for each step: leftovers of a run killed earlier would change what
        // the next one does.
        const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-settled"));
        ASSERT_NO_FATAL_FAILURE(MakeACloudChange(home));
        QProcessEnvironment env = CliEnvironment(home);
        env.insert(QStringLiteral("ORNIS_TEST_CRASH_AT_STEP"), QString::number(step));
        const CliRun killed = RunCli(env, {"sync"});
        // A step number beyond the last one would let the sync finish normally with 0, and the
        // search ends here instead of going on without a crash.
        ASSERT_NE(killed.exitCode, 0) << killed;
        committed = killed.err.contains(QStringLiteral("pull committed"));
        if (!committed)
            continue;
        const QString staging = home + QStringLiteral("/temp/pull");
        // The folder must hold something now, or finding it empty after the next run would prove
        // nothing. The filter leaves out "." and "..", which would otherwise count as entries.
        ASSERT_FALSE(QDir(staging).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) << "the killed run's";
        // Runs without the crash variable. The pull was committed before the kill, so there is
        // nothing left to bring, and the cleaning up must not depend on a download.
        const CliRun next = RunCli(home, {"sync"});
        EXPECT_EQ(next.exitCode, 0) << next;
        EXPECT_TRUE(next.out.contains(QStringLiteral("nothing to download or send"))) << next;
        EXPECT_TRUE(QDir(staging).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot))
            << QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();
    }
    EXPECT_TRUE(committed) << "no step of the sync was its commit";
}

TEST(CliFailures, AReadOnlyProductRootIsReportedAndExitsNonZero)
{
    // The permissions alone tell read-only: a run as root is run as nobody (setpriv) on a folder nobody
    // can read.
    const bool root = ::geteuid() == 0;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (root && setpriv.isEmpty())
        GTEST_SKIP() << "running as root without setpriv: permissions cannot make a folder read-only";
    QTemporaryDir parent(QDir::tempPath() + QStringLiteral("/ornis-readonly-XXXXXX"));
    ASSERT_TRUE(parent.isValid());
    const QString home = parent.path() + QStringLiteral("/home");
    // The product root is filled while it can still be written. The refusals below are then about
    // the permissions and not about a first run that found nothing.
    ASSERT_EQ(RunCli(home, {"sync"}).exitCode, 0);
    const QString edit = parent.path() + QStringLiteral("/edit.json");
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORNIS_TEST_DATA_DIR "/demo/bob-pump-edit.json"), edit));
    // The shipped data, where nobody can read it whatever the folder the sources are in.
    const QString data = parent.path() + QStringLiteral("/data");
    QProcess copy;
    // The target does not exist yet, so cp makes the copy under that very name, and ORNIS_DATA_DIR
    // can point at it directly.
    copy.start(QStringLiteral("cp"), {QStringLiteral("-r"), QStringLiteral(ORNIS_TEST_DATA_DIR), data});
    ASSERT_TRUE(copy.waitForFinished(30000) && copy.exitCode() == 0);
    QProcess chmod;
    // The capital X opens folders for everyone without making plain files executable. That matters
    // because a temporary folder is created for its owner alone, and nobody has to be able to walk
    // into it.
    chmod.start(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX,a-w"), parent.path()});
    ASSERT_TRUE(chmod.waitForFinished(30000));
    // Only the top folder gets its owner's write bit back. The home folder below it stays
    // read-only, and that is what the runs meet.
    ASSERT_TRUE(
        QFile::setPermissions(parent.path(), QFile::permissions(parent.path()) | QFileDevice::WriteOwner));
    // Runs a command as a user whom the permissions bind: directly when the test is not root,
    // otherwise through setpriv.
    const auto run = [&](const QStringList& args)
    {
        if (!root)
            return RunCli(home, args);
        QProcess process;
        QProcessEnvironment env = CliEnvironment(home);
        env.insert(QStringLiteral("ORNIS_DATA_DIR"), data);
        process.setProcessEnvironment(env);
        // Dropping the supplementary groups is part of it: a group inherited from root could still
        // grant access that the user and group ids alone do not.
        process.start(setpriv, QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                           QStringLiteral(ORNIS_CLI_PATH)} +
                                   args);
        CliRun result;
        if (process.waitForFinished(60000))
        {
            result.exitCode = process.exitCode();
            result.out = QString::fromUtf8(process.readAllStandardOutput());
            result.err = QString::fromUtf8(process.readAllStandardError());
        }
        return result;
    };
    // A build folder nobody may enter (a checkout below a private folder) leaves nothing to try.
    if (root && run({"--version"}).exitCode != 0)
    {
        // The write bits come back before the skip as well, so that QTemporaryDir can delete the
        // tree when the test returns.
        chmod.start(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), parent.path()});
        chmod.waitForFinished(30000);
        GTEST_SKIP() << "the CLI cannot be run as nobody from " << ORNIS_CLI_PATH;
    }
    // Both commands have to write below the product root. Each must say that it cannot, and the
    // sync must not claim success on standard output at the same time.
    for (const QStringList& args : {QStringList{"sync"}, QStringList{"local-edit", edit}})
    {
        const CliRun result = run(args);
        EXPECT_EQ(result.exitCode, 1) << result;
        EXPECT_TRUE(result.err.contains(QStringLiteral("is not writable (Permission denied)"))) << result;
        EXPECT_FALSE(result.out.contains(QStringLiteral("synchronised"))) << result;
    }
    // Reading still works.
    const CliRun list = run({"local-list", "B01"});
    EXPECT_EQ(list.exitCode, 0) << list;
    EXPECT_TRUE(list.out.contains(QStringLiteral("Pump"))) << list;
    // The checks since the trial run are EXPECTs, so even a failing test gets here and the
    // temporary folder can be removed.
    chmod.start(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), parent.path()});
    ASSERT_TRUE(chmod.waitForFinished(30000));
}

TEST(CliFailures, TheLogsLineOfARunAgreesWithItsResult)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-log-line"));
    // The first sync brings the store up to date, so the second has nothing to do and its log line
    // must say "no change".
    ASSERT_EQ(RunCli(home, {"sync"}).exitCode, 0);
    const CliRun again = RunCli(home, {"sync", "--json"});
    ASSERT_EQ(again.exitCode, 0) << again;
    EXPECT_TRUE(QJsonDocument::fromJson(again.out.toUtf8()).object().value("succeeded").toBool()) << again;
    QFile log(LogPath(home));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // The log holds a line for each of the two runs, and the loop keeps the last match, which
    // belongs to the second. With no match it stays empty and the check fails.
    QByteArray last;
    for (const QByteArray& line : lines)
        if (line.contains("synchronisation of project demo-project"))
            last = line;
    EXPECT_TRUE(last.contains("no change, succeeded")) << last.constData();
}

TEST(CliFailures, QuietSaysOnlyErrorsAndVerboseEachRequestWithoutTheToken)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-verbosity"));
    const CliRun quiet = RunCli(home, {"sync", "--quiet"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet;
    // An empty string equals a null QString, so this passes when nothing at all was printed. A
    // successful sync must be silent on both streams.
    EXPECT_EQ(quiet.out, QString()) << quiet;
    EXPECT_EQ(quiet.err, QString()) << quiet;

    const CliRun verbose =
        RunCli(home, {"specifications", "1001", "--project", "demo-project", "--version", "2", "--verbose"});
    EXPECT_EQ(verbose.exitCode, 0) << verbose;
    EXPECT_TRUE(verbose.out.contains(QStringLiteral("DN100"))) << verbose;
    // The requests go to standard error, so the result on standard output can still be read by a
    // script. The text stops before the port, which the test does not know.
    EXPECT_TRUE(
        verbose.err.contains(QStringLiteral("request for specifications. request url: http://127.0.0.1:")))
        << verbose;
    QFile tokenFile(home + QStringLiteral("/cloud-emulator/token"));
    ASSERT_TRUE(tokenFile.open(QIODevice::ReadOnly));
    // Trimmed, because a line end kept from the file would stop the token from matching, and the
    // check below would pass even if the token had been printed.
    const QByteArray token = tokenFile.readAll().trimmed();
    ASSERT_FALSE(token.isEmpty());
    EXPECT_FALSE(verbose.err.toUtf8().contains(token));

    // The same command without --verbose, as a cross-check that the request lines come from the
    // option.
    const CliRun normal =
        RunCli(home, {"specifications", "1001", "--project", "demo-project", "--version", "2"});
    EXPECT_FALSE(normal.err.contains(QStringLiteral("request url"))) << normal;
}

TEST(CliConfirmations, DeletingACloudComponentAsksOnATerminalAndNeedsYesOtherwise)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-delete"));
    // Has no --yes. The same arguments serve the refused run and the runs on a terminal, and --yes
    // is added only for the last one.
    const QStringList remove{"delete", "2002", "--project", "demo-project", "--version", "1"};
    const CliRun refused = RunCli(home, remove);
    EXPECT_EQ(refused.exitCode, 1) << refused;
    EXPECT_TRUE(refused.err.contains(QStringLiteral("give --yes to confirm"))) << refused;
    // Output that cannot be parsed gives false as well. The check for true right after the refused
    // run therefore also shows that the query itself works.
    const auto exists = [&]()
    {
        return QJsonDocument::fromJson(
                   RunCli(home, {"exists", "2002", "--project", "demo-project", "--json"}).out.toUtf8())
            .object()
            .value("exist")
            .toBool();
    };
    EXPECT_TRUE(exists());

    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (!script.isEmpty())
    {
        // On a terminal (script gives the command one) the answer decides.
        const auto onTerminal = [&](const QByteArray& answer)
        {
            QProcess process;
            process.setProcessEnvironment(CliEnvironment(home));
            QStringList quoted;
            for (const QString& arg : QStringList{QStringLiteral(ORNIS_CLI_PATH)} + remove)
                quoted << QLatin1Char('\'') + arg + QLatin1Char('\'');
            process.start(script, {QStringLiteral("-qec"), quoted.join(' '), QStringLiteral("/dev/null")});
            // The answer is written ahead and the input closed behind it, so the prompt finds "n"
            // or "y" waiting and then the end of input.
            process.write(answer);
            process.closeWriteChannel();
            EXPECT_TRUE(process.waitForFinished(60000));
            return QString::fromUtf8(process.readAllStandardOutput());
        };
        // Declining has to be tried first: accepting deletes the component, and there would be
        // nothing left to show that "n" keeps it.
        const QString declined = onTerminal("n\n");
        EXPECT_TRUE(declined.contains(QStringLiteral("for everyone? [y/N]"))) << declined.toStdString();
        EXPECT_TRUE(exists());
        const QString accepted = onTerminal("y\n");
        EXPECT_TRUE(accepted.contains(QStringLiteral("deleted version 1 of component 2002")))
            << accepted.toStdString();
        EXPECT_FALSE(exists());
    }
    const CliRun yes = RunCli(home, remove + QStringList{"--yes"});
    // With script installed, the accepted answer has already deleted the component, so this result
    // is checked only where no terminal run took place.
    if (script.isEmpty())
    {
        EXPECT_EQ(yes.exitCode, 0) << yes;
        EXPECT_FALSE(exists());
    }
}

TEST(CliConfiguration, TheFileSetsWhatTheEnvironmentLeavesAndOptionsOverrideBoth)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-config"));
    const std::string token = "cli-config-good-token";
    const auto emulator = ornistest::StartSampleEmulator(QStringLiteral("cli-config-state"), token);
    ASSERT_TRUE(emulator);
    // This file lies beside the config, which names it just as "wrong-token". The path in the
    // message expected below shows that such a name is looked up from the config's folder.
    ASSERT_TRUE(
        ornistest::WriteFile(home + QStringLiteral("/config/ornis-components/wrong-token"), "stale-token\n"));
    ASSERT_TRUE(ornistest::WriteFile(home + QStringLiteral("/good-token"), QByteArray::fromStdString(token)));
    const QString config = home + QStringLiteral("/config/ornis-components/config");
    ASSERT_TRUE(ornistest::WriteFile(config, "endpoint = " + QByteArray::fromStdString(emulator->BaseUrl()) +
                                                 "\nproject = demo-project\ntoken_file = wrong-token\n"));
    QProcessEnvironment env = CliEnvironment(home);
    // No project is given here, so it has to come from the config file.
    const QStringList specs{"specifications", "1001", "--version", "2"};

    // The file's endpoint, project and token: the token is refused, and the run says which file holds it.
    const CliRun stale = RunCli(env, specs);
    EXPECT_EQ(stale.exitCode, 1) << stale;
    EXPECT_TRUE(
        stale.err.contains(QStringLiteral("check the token file %1/config/ornis-components/wrong-token "
                                          "(token_file in %2)")
                               .arg(home, config)))
        << stale;
    // An option overrides the file.
    const CliRun option =
        RunCli(env, specs + QStringList{"--token-file", home + QStringLiteral("/good-token")});
    EXPECT_EQ(option.exitCode, 0) << option;
    EXPECT_TRUE(option.out.contains(QStringLiteral("DN100"))) << option;
    // The environment overrides the file.
    env.insert(QStringLiteral("ORNIS_TOKEN"), QString::fromStdString(token));
    const CliRun environment = RunCli(env, specs);
    EXPECT_EQ(environment.exitCode, 0) << environment;

    // A setting the reader does not know is refused with the nearest known one.
    ASSERT_TRUE(ornistest::WriteFile(config, "endpont = http://127.0.0.1:1\n"));
    const CliRun typo = RunCli(env, specs);
    EXPECT_EQ(typo.exitCode, 1) << typo;
    EXPECT_TRUE(typo.err.contains(QStringLiteral("unknown setting 'endpont', did you mean 'endpoint'?")))
        << typo;

    // A value that is no URL is named where it was written: the file's setting, or the variable over it.
    ASSERT_TRUE(ornistest::WriteFile(
        config, "endpoint = cloud.example.com\nstatic_endpoint = ftp://x\nproject = demo-project\n"));
    const CliRun fileEndpoint = RunCli(env, specs);
    EXPECT_EQ(fileEndpoint.exitCode, 1) << fileEndpoint;
    EXPECT_TRUE(fileEndpoint.err.contains(
        QStringLiteral("endpoint (in %1) is not a URL: 'cloud.example.com'").arg(config)))
        << fileEndpoint;
    // The variable is not set at this point, so naming it would send the user to the wrong place.
    EXPECT_FALSE(fileEndpoint.err.contains(QStringLiteral("ORNIS_STRUCTURE_ENDPOINT"))) << fileEndpoint;
    env.insert(QStringLiteral("ORNIS_STRUCTURE_ENDPOINT"), QString::fromStdString(emulator->BaseUrl()));
    const CliRun fileStatic = RunCli(env, specs);
    EXPECT_EQ(fileStatic.exitCode, 1) << fileStatic;
    EXPECT_TRUE(fileStatic.err.contains(
        QStringLiteral("static_endpoint (in %1) is not a URL: 'ftp://x'").arg(config)))
        << fileStatic;
    env.insert(QStringLiteral("ORNIS_STATIC_ENDPOINT"), QStringLiteral("also-no-url"));
    const CliRun variable = RunCli(env, specs);
    EXPECT_EQ(variable.exitCode, 1) << variable;
    EXPECT_TRUE(variable.err.contains(QStringLiteral("ORNIS_STATIC_ENDPOINT is not a URL: 'also-no-url'")))
        << variable;
}
