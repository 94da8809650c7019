// The command-line front end's cloud commands, run as a user would: the built binary,
// a fresh product root, the embedded cloud, and `serve` reached with curl.
#include "cloud/CloudEmulator.h"
#include "support/CliTestSupport.h"
#include "support/EmulatorEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using ornistest::CliEnvironment;
using ornistest::CliRun;
using ornistest::RunCli;

// Joins the logs found below `home` in whatever order the iterator gives them, so callers can
// search the result for a text but not rely on its sequence. A file that cannot be opened is
// skipped.
QByteArray AllLogs(const QString& home)
{
    QByteArray logs;
    QDirIterator it(home, {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            logs += file.readAll();
    }
    return logs;
}

// Fetches `url` with the real curl. The -w format puts a line break and the HTTP status after the
// body, so a good answer ends in "\n200". An empty token sends no Authorization header at all, and
// a given one is sent as it is, without a scheme word before it.
CliRun Curl(const QString& url, const QByteArray& token)
{
    QProcess curl;
    QStringList args{QStringLiteral("-s"), QStringLiteral("-w"), QStringLiteral("\n%{http_code}"), url};
    if (!token.isEmpty())
        args << QStringLiteral("-H") << QStringLiteral("Authorization: ") + QString::fromUtf8(token);
    curl.start(QStringLiteral("curl"), args);
    CliRun run;
    // After 30 seconds without an end the run is returned as constructed, with no output, so a
    // caller's check on the status suffix fails; the QProcess destructor then kills curl.
    if (curl.waitForFinished(30000))
    {
        run.exitCode = curl.exitCode();
        run.out = QString::fromUtf8(curl.readAllStandardOutput());
    }
    return run;
}
} // namespace

// Runs the same query twice on one home, first as a table and then as JSON, and then checks the
// token file and logs those runs left behind.
TEST(CliCloud, SpecificationsOnTheEmbeddedDefault)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-home"));
    const CliRun table = RunCli(home, {"specifications", "demo-project", "1001", "--version", "2"});
    ASSERT_EQ(table.exitCode, 0) << table;
    EXPECT_TRUE(table.out.contains("DN100")) << table;

    // A second run finds the same cloud state and token; --json is machine-readable.
    const CliRun json = RunCli(home, {"specifications", "demo-project", "1001", "--version", "2", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json;
    // Text that is not JSON parses to a null document, whose array is empty, so the emptiness
    // check below also catches malformed output.
    const QJsonArray specs = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_FALSE(specs.isEmpty()) << json;
    EXPECT_EQ(specs.at(0).toObject().value("name").toString(), "DN100");

    QFile tokenFile(home + QStringLiteral("/cloud-emulator/token"));
    ASSERT_TRUE(tokenFile.exists());
    // Mode 0600 leaves 0 here, while 0644 would leave both read bits set and fail.
    EXPECT_EQ(tokenFile.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    ASSERT_TRUE(tokenFile.open(QIODevice::ReadOnly));
    // Trimmed because a line break at the end of the file would become part of the searched text,
    // and a token logged without it would go unnoticed.
    const QByteArray token = tokenFile.readAll().trimmed();
    ASSERT_FALSE(token.isEmpty());
    ornistest::AddSecretToCheck(token);
    const QByteArray logs = AllLogs(home);
    // Shows that the logs were found and hold the request. Without this, the next check would also
    // pass on an empty text.
    EXPECT_TRUE(logs.contains("request for specifications. request url: "));
    EXPECT_FALSE(logs.contains(token));
}

TEST(CliCloud, CommandsStartedTogetherOnAFreshRootAllReachTheOneEmbeddedCloud)
{
    // Each would create and seed the cloud's state: without taking turns all but one failed on the other's
    // database lock or already seeded rows.
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-together"));
    const QStringList args{"specifications", "demo-project", "1001", "--version", "2", "--json"};
    // QProcess cannot be copied or moved, so the vector holds pointers. They also end the children
    // if an assertion leaves the test early.
    std::vector<std::unique_ptr<QProcess>> processes;
    // All four are started before the first wait; waiting inside this loop would run them one
    // after another and test no contention.
    for (int i = 0; i < 4; ++i)
    {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->setProcessEnvironment(CliEnvironment(home));
        processes.back()->start(QStringLiteral(ORNIS_CLI_PATH), args);
    }
    for (auto& process : processes)
    {
        ASSERT_TRUE(process->waitForFinished(60000));
        const QString err = QString::fromUtf8(process->readAllStandardError());
        // The exit code means something only after a normal exit, so a crash is checked for
        // separately.
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(process->exitCode(), 0) << err.toStdString();
        const QJsonArray specs = QJsonDocument::fromJson(process->readAllStandardOutput()).array();
        ASSERT_FALSE(specs.isEmpty()) << err.toStdString();
        EXPECT_EQ(specs.at(0).toObject().value("name").toString(), "DN100");
    }
    // A later command finds the state they left.
    const CliRun again = RunCli(home, args);
    EXPECT_EQ(again.exitCode, 0) << again;
}

// Covers failures found at different stages: a component the cloud does not have, a missing
// argument, a version that is no number and an unknown command.
TEST(CliCloud, FailuresExitNonZeroWithOneLine)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-home"));
    const struct
    {
        QStringList args;
        const char* reason;
    } cases[] = {
        {{"specifications", "demo-project", "424242", "--version", "1"}, "the cloud found no such component"},
        {{"specifications"}, "expects 1 argument (<component>), got 0"},
        {{"specifications", "demo-project", "1001", "--version", "two"}, "--version"},
        {{"no-such-command"}, "unknown command"},
    };
    for (const auto& c : cases)
    {
        const CliRun run = RunCli(home, c.args);
        EXPECT_NE(run.exitCode, 0) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.reason)) << run;
        // Trimming drops the final line break, so zero remaining breaks means one line. A second
        // line of explanation would count 1 and fail.
        EXPECT_EQ(run.err.trimmed().count('\n'), 0) << run;
    }
    const CliRun help = RunCli(home, {"specifications", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--version"));
}

// Starts `serve` as a child process and queries it over real HTTP with a good, a missing and a
// wrong token, then ends it and checks its exit status.
TEST(CliCloud, ServeAnswersCurlWithTheEnvelopeAnd401WithoutToken)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("serve-home"));
    const QByteArray token = "serve-test-token-31f";
    ornistest::AddSecretToCheck(token);
    QProcess serve;
    QProcessEnvironment env = CliEnvironment(home);
    env.insert(QStringLiteral("ORNIS_TOKEN"), QString::fromUtf8(token));
    QByteArray banner;
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The address in use
    // is therefore known only from what StartServe returns.
    const QString base = ornistest::StartServe(serve, env, {"--port", "0"}, &banner);
    ASSERT_TRUE(base.startsWith(QStringLiteral("http://"))) << banner.constData();
    const QString url =
        base + QStringLiteral("/structural/project/demo-project/suite/1001/family_types?version=2");

    const CliRun ok = Curl(url, token);
    ASSERT_EQ(ok.exitCode, 0);
    EXPECT_TRUE(ok.out.endsWith("\n200")) << ok;
    // Cuts at the last line break to take off the status curl appended: a body followed by "\n200"
    // leaves the body alone, even if it has line breaks of its own.
    const QJsonObject envelope =
        QJsonDocument::fromJson(ok.out.left(ok.out.lastIndexOf('\n')).toUtf8()).object();
    EXPECT_EQ(envelope.value("code").toString(), "success");
    EXPECT_TRUE(envelope.value("data").isArray());

    EXPECT_TRUE(Curl(url, QByteArray()).out.endsWith("\n401"));
    EXPECT_TRUE(Curl(url, "wrong").out.endsWith("\n401"));

    // On Unix this sends SIGTERM, and the expected status of 0 means that `serve` must handle it
    // and end in order instead of being killed by it.
    serve.terminate();
    EXPECT_TRUE(serve.waitForFinished(10000));
    EXPECT_EQ(serve.exitCode(), 0);
}

// Walks through the reading and editing commands on one home. The order matters, as each command
// works on the state the earlier ones left: version 2 is read and downloaded first, the edit then
// makes version 3, and the deletion comes near the end.
TEST(CliCloud, EditAndDownloadCommandsOnTheEmbeddedDefault)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-home"));
    auto json = [&](const QStringList& args) { return ornistest::RunCliJson(CliEnvironment(home), args); };

    const QJsonArray legends = json({"placeholders", "demo-project", "1001", "--version", "2"}).array();
    QStringList ids;
    for (const auto& l : legends)
        ids << l.toObject().value("id").toString();
    // This id is above 2^53, so a JSON number read as a double would turn it into
    // 1234567890123456768. It is compared as a string for that reason.
    EXPECT_TRUE(ids.contains("1234567890123456789")) << ids.join(',').toStdString();

    const QJsonArray definitions =
        json({"curve-definitions", "demo-project", "1001", "--version", "2"}).array();
    ASSERT_FALSE(definitions.isEmpty());
    // Takes the curve id from the listing instead of writing it down here, which also shows that
    // one command's output serves as the next one's input.
    const QString curveId = definitions.at(0).toObject().value("id").toString();
    const QJsonArray curves = json({"curve", "demo-project", "1001", "--version", "2", "--curve-id", curveId,
                                    "--family-type", "DN100"})
                                  .array();
    EXPECT_FALSE(curves.isEmpty());

    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/out")));
    const QString package = home + QStringLiteral("/out/Pump.kub");
    const CliRun download =
        RunCli(home, {"download", "demo-project", "1001", "--version", "2", "--output", package});
    ASSERT_EQ(download.exitCode, 0) << download;
    EXPECT_TRUE(download.err.contains("received")) << download; // progress on stderr
    QProcess unzip;
    // With -t unzip checks each entry's data against its stored checksum without extracting it, so
    // status 0 means the download is a whole archive and not just a file of that name.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), package});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardOutput().constData();
    const QString xml = home + QStringLiteral("/out/Pump.xml");
    EXPECT_EQ(
        RunCli(home, {"download-xml", "demo-project", "1001", "--version", "2", "--output", xml}).exitCode,
        0);
    EXPECT_TRUE(QFile::exists(xml));

    // An edit with a 64-bit legend id becomes version 3 and keeps the id (and only what it names).
    QFile edit(home + QStringLiteral("/edit.json"));
    // The edit names version 2 as its base, and the checks below expect the result as version 3.
    // Its legend id is a string, so no digits are lost on the way.
    ASSERT_TRUE(edit.open(QIODevice::WriteOnly));
    edit.write(R"({"id": "1001", "version": 2, "name": "Pump", "categoryCode": "B01",
        "parameterDefinitions": [{"code": "flow", "name": "流量", "unit": "m³/h", "valueType": "Number"}],
        "familyTypes": [{"name": "DN100", "parameters": [{"name": "流量", "value": "66"}]}],
        "placeholderIds": {"3": "1234567890123456789"}})");
    // Closing writes out QFile's buffer; the command is another process and could otherwise read
    // an incomplete file.
    edit.close();
    const QJsonArray modified = json({"modify", "demo-project", edit.fileName(), "--remove-missing"}).array();
    ASSERT_EQ(modified.size(), 1);
    EXPECT_EQ(modified.at(0).toObject().value("version").toInt(), 3);
    const QJsonArray after = json({"placeholders", "demo-project", "1001", "--version", "3"}).array();
    // With --remove-missing, the legends that the edit does not name are dropped, so one is left.
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.at(0).toObject().value("id").toString(), "1234567890123456789");

    EXPECT_TRUE(json({"add-public", "--project", "demo-project"}).array().isEmpty());
    const QJsonArray replaced = json({"replace-public", "demo-project", "1002"}).array();
    ASSERT_EQ(replaced.size(), 1);
    EXPECT_EQ(replaced.at(0).toObject().value("publicComponentId").toString(), "9001");
    EXPECT_TRUE(json({"unreleased", "demo-project"}).array().isEmpty());
    EXPECT_TRUE(json({"delete", "2002", "--project", "demo-project", "--version", "1", "--yes"})
                    .object()
                    .value("deleted")
                    .toBool());
    // Asks again through a separate command, so the deletion is confirmed by the stored state and
    // not just by the answer to the delete request.
    EXPECT_FALSE(json({"exists", "demo-project", "2002"}).object().value("exist").toBool());
}

// Checks mistakes in the command line or its input file, for which standard output must stay empty
// so that a script reading it gets nothing to misread.
TEST(CliCloud, UsageErrorsExitNonZeroWithTheReasonOnStderr)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-home"));
    QFile noId(home + QStringLiteral("/no-id.json"));
    ASSERT_TRUE(noId.open(QIODevice::WriteOnly));
    // Valid JSON that lacks just the id, so the refusal must name that field and cannot come from
    // the parser.
    noId.write(R"({"version": 2, "name": "Pump"})");
    noId.close();
    const struct
    {
        QStringList args;
        const char* reason;
    } cases[] = {
        {{"curve", "demo-project", "1001", "--version", "2", "--curve-id", "501"}, "--family-type"},
        {{"serve", "--port", "abc"}, "--port"},
        {{"serve", "--port", "70000"}, "--port"},
        {{"modify", "demo-project", noId.fileName()}, "\"id\""},
    };
    for (const auto& c : cases)
    {
        const CliRun run = RunCli(home, c.args);
        EXPECT_NE(run.exitCode, 0) << c.args.join(' ').toStdString() << "\n" << run;
        EXPECT_TRUE(run.err.contains(c.reason)) << run;
        EXPECT_EQ(run.err.trimmed().count('\n'), 0) << run;
        EXPECT_TRUE(run.out.isEmpty()) << run;
    }

    // Without a command the usage explains the error, on stderr; asked for, it is the output.
    const CliRun bare = RunCli(home, {});
    // Status 2 sets a missing command apart from a refused option, which ends with 1 in the tests
    // below.
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_TRUE(bare.out.isEmpty()) << bare;
    EXPECT_TRUE(bare.err.contains("usage: ornis-components")) << bare;
    const CliRun help = RunCli(home, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("usage: ornis-components")) << help;
}

// Every command shares one command line: --help is its output with status 0, an unknown option one line on
// stderr with status 1, both before the command touches the store, the cloud or the document.
TEST(CliCloud, EveryCommandAnswersHelpAndRefusesAnUnknownOptionInOneLine)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-home"));
    const CliRun usage = RunCli(home, {"--help"});
    ASSERT_EQ(usage.exitCode, 0) << usage;
    QStringList commands;
    // Takes names from lines with exactly two leading spaces, a lower-case name and at least two
    // spaces after it: "  local-show  text" gives local-show. A change to the usage layout has to
    // keep this shape or change the pattern.
    const QRegularExpression commandLine(QStringLiteral("^  ([a-z-]+)  "));
    for (const QString& line : usage.out.split(QLatin1Char('\n')))
    {
        const QRegularExpressionMatch match = commandLine.match(line);
        if (match.hasMatch())
            commands << match.captured(1);
    }
    // A floor on the count: if the pattern stopped matching, the loop below would run zero times
    // and the test would pass without checking a command.
    ASSERT_GE(commands.size(), 30) << usage;
    for (const QString& command : commands)
    {
        const CliRun help = RunCli(home, {command, QStringLiteral("--help")});
        EXPECT_EQ(help.exitCode, 0) << command.toStdString() << "\n" << help;
        // The usage line names the command as it is typed, not the binary's path.
        EXPECT_TRUE(
            help.out.startsWith(QStringLiteral("Usage: ornis-components ") + command + QLatin1Char(' ')))
            << command.toStdString() << "\n"
            << help;
        EXPECT_TRUE(help.out.contains(QStringLiteral("--help"))) << command.toStdString() << "\n" << help;
        // No other arguments are given, so the option must be refused before missing ones are
        // reported; otherwise the message would not name it.
        const CliRun bogus = RunCli(home, {command, QStringLiteral("--no-such-option")});
        EXPECT_EQ(bogus.exitCode, 1) << command.toStdString() << "\n" << bogus;
        EXPECT_EQ(bogus.err.trimmed().count(QLatin1Char('\n')), 0) << command.toStdString() << "\n" << bogus;
        EXPECT_TRUE(bogus.err.contains(QStringLiteral("no-such-option"))) << command.toStdString() << "\n"
                                                                          << bogus;
        EXPECT_TRUE(bogus.out.isEmpty()) << command.toStdString() << "\n" << bogus;
    }
    // Neither answer set anything up.
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/cloud-emulator"))) << home.toStdString();
}

TEST(CliCloud, EveryCommandReadsItsVersionByOneRule)
{
    // Cloud queries, local reads, document loads and local changes refuse the same versions with the same
    // reason (a local command may set up the sample workspace first).
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-versions"));
    // One command for each way a version is used. The package path does not exist, so the version
    // has to be refused before the file is opened, or the last line would give another reason.
    const std::vector<QStringList> commands = {
        {"specifications", "demo-project", "1001"},
        {"local-show", "1001"},
        {"load", "/nonexistent/Pump.kub", "--cloud-id", "1001"},
        {"local-delete", "1001"},
    };
    for (const QStringList& command : commands)
        for (const char* version : {"0", "-1", "+2", " 2", "2.0", "0x2", "99999999999", "two", ""})
        {
            const CliRun run = RunCli(home, command + QStringList{QStringLiteral("--version"), version});
            const std::string what = command.join(' ').toStdString() + " --version [" + version + "]";
            EXPECT_EQ(run.exitCode, 1) << what << "\n" << run;
            // Compares just the last line, because a local command may report setting up its
            // workspace on stderr before the refusal.
            EXPECT_EQ(run.err.trimmed().split(QLatin1Char('\n')).last().toStdString(),
                      "ornis-components: --version must be a positive whole number")
                << what;
        }
    // The versions they take.
    const CliRun cloud = RunCli(home, {"specifications", "demo-project", "1001", "--version", "2"});
    EXPECT_EQ(cloud.exitCode, 0) << cloud;
    // This also depends on the refused local-delete runs above having left version 2 of component
    // 1001 in place.
    const CliRun local = RunCli(home, {"local-show", "1001", "--version", "2"});
    EXPECT_EQ(local.exitCode, 0) << local;
}

// Runs the commands against an emulator inside the test process, because faults can be set on it
// directly between runs. StartSampleEmulator has already registered the token for the log check.
TEST(CliCloud, AnswersWithoutTheExpectedDataAreFailures)
{
    // A cloud whose envelope says "success" but whose data is no URL, or no confirmed deletion.
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-home"));
    const std::string token = "cli-fault-token-8e2";
    const auto emulator = ornistest::StartSampleEmulator(QStringLiteral("cli-cloud-state"), token);
    ASSERT_TRUE(emulator);
    // Points the commands at that emulator's address with its token, so they do not start an
    // embedded cloud of their own under `home`.
    const QProcessEnvironment env = CliEnvironment(home, QString::fromStdString(emulator->BaseUrl()),
                                                   QString::fromStdString(token), QStringLiteral("cli-test"));

    const struct
    {
        const char* pathRegex;
        const char* rawBody;
        QStringList args;
        const char* reason;
    } cases[] = {
        {"/suite/1001/2$",
         R"({"code":"success","message":"","data":5})",
         {"download-url", "demo-project", "1001", "--version", "2"},
         "no download URL"},
        {"/suite/1001/2$",
         R"({"code":"success","message":"","data":""})",
         {"download-url", "demo-project", "1001", "--version", "2", "--json"},
         "no download URL"},
        {"/suite/2002$",
         R"({"code":"success","message":"","data":false})",
         {"delete", "demo-project", "2002", "--version", "1", "--yes"},
         "did not confirm"},
        // Refusals and unreadable answers of the requests that answer through signals, and of the search
        // for unreleased components: once they printed an empty list and exited 0.
        {"/suite/1001/placeholder$",
         R"({"code":"fail","message":"没有权限","data":null})",
         {"placeholders", "demo-project", "1001", "--version", "2"},
         "the cloud refused the request: 没有权限 (fail)"},
        {"/suite/1001/placeholder$",
         R"({"code":"success","message":"","data":{"list":[]}})",
         {"placeholders", "demo-project", "1001", "--version", "2", "--json"},
         "the answer's data is no list"},
        {"/performance/curve/define$",
         R"({"code":"success","data":[)",
         {"curve-definitions", "demo-project", "1001", "--version", "2"},
         "fail to parse response body:error type - "},
        {"/performance/curve/data$",
         R"({"code":"busy","message":"稍后","data":[]})",
         {"curve", "demo-project", "1001", "--version", "2", "--curve-id", "1", "--family-type", "DN100"},
         "the cloud refused the request: 稍后 (busy)"},
        {"/suites/search$",
         R"({"code":"fail","message":"no","data":{"list":[]}})",
         {"unreleased", "demo-project"},
         "the cloud refused the search or did not answer"},
        {"/suites/search$",
         R"({"code":"success","message":"","data":[]})",
         {"unreleased", "demo-project", "--json"},
         "the cloud's answer holds no list of components"},
    };
    for (const auto& c : cases)
    {
        // Faults stay until cleared, and some cases share a path, such as the first two, so an
        // earlier body could otherwise answer a later case.
        emulator->ClearFaults();
        ornisdax::cloudemu::Fault fault;
        fault.pathRegex = c.pathRegex;
        fault.rawBody = c.rawBody;
        emulator->AddFault(fault);
        const CliRun run = ornistest::RunCli(env, c.args);
        EXPECT_NE(run.exitCode, 0) << c.args.join(' ').toStdString() << "\n" << run;
        EXPECT_TRUE(run.err.contains(c.reason)) << run;
        // Nothing on stdout means that a script cannot mistake a failed request for an empty
        // result.
        EXPECT_TRUE(run.out.trimmed().isEmpty()) << run;
    }
    emulator->ClearFaults();
    // The same command as in the first case now succeeds, which shows that the failures came from
    // the faults and not from the set-up.
    const CliRun url = ornistest::RunCli(env, {"download-url", "demo-project", "1001", "--version", "2"});
    EXPECT_EQ(url.exitCode, 0) << url;
    EXPECT_TRUE(url.out.contains("/structural/file/")) << url;
}

// Prepares a token file by hand with mode 0644 before the first command runs, then checks that
// using the embedded cloud keeps the file but takes all access from group and others.
TEST(CliCloud, AnEmbeddedTokenFileLeftOpenToOthersIsClosedToThem)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("cli-home"));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/cloud-emulator")));
    QFile token(home + QStringLiteral("/cloud-emulator/token"));
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    token.write("handwritten-token-5a7");
    token.close();
    ornistest::AddSecretToCheck("handwritten-token-5a7");
    // Set explicitly because the mode of a new file depends on the umask; under 077 the file would
    // start closed and the test would prove nothing.
    ASSERT_TRUE(token.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ReadGroup | QFileDevice::ReadOther));

    const CliRun run = RunCli(home, {"exists", "demo-project", "1001"});
    ASSERT_EQ(run.exitCode, 0) << run;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Asks the file system again by path. The mask covers reading, writing and executing for both
    // classes, so 0600 passes and 0640 does not.
    EXPECT_EQ(QFile::permissions(token.fileName()) & others, 0);
    // The folder must be closed as well: 0700 passes, while 0755 would let others list and enter
    // it.
    EXPECT_EQ(QFile::permissions(home + QStringLiteral("/cloud-emulator")) & others, 0);
    EXPECT_FALSE(run.out.contains("handwritten-token-5a7"));
    EXPECT_FALSE(run.err.contains("handwritten-token-5a7"));
}
