// The command-line front end against hostile or broken input: edit files, download targets, links, and a
// cloud that answers a download with something that is not a package. Each case runs the built binary
// against an emulator of this process.
#include "cloud/CloudEmulator.h"
#include "support/CliTestSupport.h"
#include "support/EmulatorEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace
{
using ornistest::CliRun;

// Each test runs the built program as a child process against an emulator held in the test
// process, so it can check what the program printed as well as what the cloud side stored. SetUp
// starts the emulator and then builds the environment that points the program at it. Tests that
// need a broken answer add a fault to the emulator before running a command. Tests that need a
// process limit start the program through bash with the same environment.
class CliHardening : public ornistest::CliHomeTest
{
protected:
    CliHardening() : CliHomeTest(QStringLiteral("cli-hardening-home")) {}

    void SetUp() override
    {
        // The base set-up runs first because the environment built below depends on m_home.
        CliHomeTest::SetUp();
        m_emulator = ornistest::StartSampleEmulator(QStringLiteral("cli-hardening-state"), kToken);
        // A fatal check, since the next statement dereferences the pointer. When SetUp fails
        // fatally, gtest does not run the test body.
        ASSERT_TRUE(m_emulator);
        // Built only after the emulator has started, because the address comes from it. The same
        // token goes to both sides.
        m_env = ornistest::CliEnvironment(m_home, QString::fromStdString(m_emulator->BaseUrl()),
                                          QString::fromLatin1(kToken), QStringLiteral("cli-test"));
    }

    QProcessEnvironment Environment() const override { return m_env; }

    // Asks the emulator directly instead of going through the program, so a refused edit is judged
    // by what was really stored. Text that does not parse to an object gives 0, which fails a
    // comparison instead of crashing.
    int NewestVersion(const std::string& componentId)
    {
        const QJsonObject stored =
            QJsonDocument::fromJson(
                QByteArray::fromStdString(m_emulator->StoredVersionJson("demo-project", componentId)))
                .object();
        return stored.value(QStringLiteral("version")).toInt();
    }

    static constexpr const char* kToken = "cli-hardening-token-31d";
    // Owned by the fixture, and gtest makes a new fixture for each test, so faults added in one
    // test do not carry over into the next.
    std::unique_ptr<ornisdax::cloudemu::CloudEmulator> m_emulator;
    QProcessEnvironment m_env;
};

// Members without the outer braces, so that the cases can join them into whole files. The one
// parameter defined here is the one kTypes uses; a type naming another parameter is refused.
const char* const kDefinitions =
    R"("parameterDefinitions": [{"code": "flow", "name": "流量", "unit": "m³/h"}])";
const char* const kTypes =
    R"("familyTypes": [{"name": "DN100", "parameters": [{"name": "流量", "value": "66"}]}])";

QByteArray Edit(const char* members)
{
    return QByteArray("{") + members + "}";
}
} // namespace

// The cases leave out or spoil a part of an edit, and the program has to refuse before anything is
// stored. The same test ends with two accepted edits, which shows that the refusals do not come
// from the shared text.
TEST_F(CliHardening, AnIncompleteOrMistypedEditFileIsRefusedNamingTheMember)
{
    // Ends in a comma so that the next member can follow directly. Version 2 is the version the
    // emulator holds at the start.
    const QByteArray head = R"("id": "1001", "version": 2, "name": "Pump", "categoryCode": "B01", )";
    // Begins with a comma so that it can follow a member list that lacks one. Where head already
    // supplies the comma, mid(2) cuts these two characters off again.
    const QByteArray tail =
        QByteArray(", ") + kDefinitions + ", " + kTypes + R"(, "placeholderIds": {"1": "7"})";
    // The expected text is the path of the bad member with its quotes. The opening quote matters:
    // "name" in quotes is not found inside "familyTypes[0].name", so an error about the wrong
    // level does not pass. The last two cases expect other words, as no single member is missing
    // or mistyped there.
    const struct
    {
        QByteArray file;
        const char* member;
    } cases[] = {
        {R"({"id": "1001", "version": 2})", "\"name\""},
        {Edit(R"("id": "1001", "version": 2, "name": "Pump", "categoryCode": "B01")"),
         "\"parameterDefinitions\""},
        {"{" + head + kDefinitions + R"(, "familyTypes": "x", "placeholderIds": {})" + "}",
         "\"familyTypes\""},
        {"{" + head + kDefinitions +
             R"(, "familyTypes": [{"name": 5, "parameters": []}], "placeholderIds": {})" + "}",
         "\"familyTypes[0].name\""},
        {"{" + head + kDefinitions + ", " + kTypes + R"(, "placeholderIds": {"1": "abc"})" + "}",
         "\"placeholderIds.1\""},
        {"{" + head + kDefinitions + ", " + kTypes + R"(, "placeholderIds": {"4": "7"})" + "}",
         "\"placeholderIds.4\""},
        {"{" + head + kDefinitions + ", " + kTypes + "}", "\"placeholderIds\""},
        {"{" + head + kDefinitions +
             R"(, "familyTypes": [{"name": "DN100", "parameters": [{"name": "扬程", "value": "1"}]}], "placeholderIds": {})" +
             "}",
         "\"familyTypes[0].parameters[0].name\""},
        {"{" + head + kDefinitions +
             R"(, "familyTypes": [{"name": "DN100", "parameters": [{"name": "流量", "value": 66}]}], "placeholderIds": {})" +
             "}",
         "\"familyTypes[0].parameters[0].value\""},
        {"{" + head +
             R"("parameterDefinitions": [{"code": "flow", "name": "流量", "isEssential": "yes"}], )" +
             kTypes + R"(, "placeholderIds": {})" + "}",
         "\"parameterDefinitions[0].isEssential\""},
        {R"({"id": "1001", "version": "2", "name": "Pump", "categoryCode": "B01")" + tail + "}",
         "\"version\""},
        {R"({"id": "1001", "version": 2, "name": "", "categoryCode": "B01")" + tail + "}", "\"name\""},
        {R"({"id": "1001", "version": 2, "name": "Pump", "categoryCode": ["B01"])" + tail + "}",
         "\"categoryCode\""},
        {R"({"id": null, "version": 2, "name": "Pump", "categoryCode": "B01")" + tail + "}", "\"id\""},
        {"[1, 2]", "whole file"},
        {"{" + head + kDefinitions + R"(, "familyTypes": [], "placeholderIds": {})" + "}",
         "--remove-all-types"},
    };
    for (const auto& c : cases)
    {
        // Each round overwrites the same edit.json, so the file must be written before the run
        // that reads it.
        const QString path = WriteHomeFile(QStringLiteral("edit.json"), c.file);
        const CliRun run = Run({"modify", "demo-project", path});
        EXPECT_NE(run.exitCode, 0) << c.file.constData() << "\n" << run;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.member))) << c.member << "\n" << run;
        // No line break may be left after trimming, so the whole message is one line.
        EXPECT_EQ(run.err.trimmed().count(QLatin1Char('\n')), 0) << run;
    }
    // Still the starting version after all the refusals, so none of these edits was stored.
    EXPECT_EQ(NewestVersion("1001"), 2);

    // Complete files are sent; an edit without family types only when asked for explicitly.
    const CliRun complete =
        Run({"modify", "demo-project",
             WriteHomeFile(QStringLiteral("edit.json"), "{" + head + tail.mid(2) + "}"), "--remove-missing"});
    EXPECT_EQ(complete.exitCode, 0) << complete;
    EXPECT_EQ(NewestVersion("1001"), 3);
    // The same body as the last refused case. This time the option that the refusal named is
    // given.
    const QByteArray noTypes =
        "{" + head + kDefinitions + R"(, "familyTypes": [], "placeholderIds": {})" + "}";
    // The edit just accepted moved the stored version from 2 to 3, so this one has to start from
    // 3; the shared head still says 2.
    const QByteArray asThree = QByteArray(noTypes).replace("\"version\": 2", "\"version\": 3");
    const CliRun removed = Run({"modify", "demo-project", WriteHomeFile(QStringLiteral("edit.json"), asThree),
                                "--remove-all-types"});
    EXPECT_EQ(removed.exitCode, 0) << removed;
    EXPECT_EQ(NewestVersion("1001"), 4);
}

TEST_F(CliHardening, ServeHelpNamesOnlyItsOwnOptions)
{
    const CliRun help = Run({"serve", "--help"});
    ASSERT_EQ(help.exitCode, 0) << help;
    EXPECT_TRUE(help.out.contains("--token-file")) << help;
    // The lookahead matches --token only where -file does not follow. The --token-file option
    // therefore passes, while a plain --token anywhere in the help fails the test.
    EXPECT_FALSE(help.out.contains(QRegularExpression(QStringLiteral("--token(?!-file)")))) << help;
}

TEST_F(CliHardening, ADownloadThatIsNotAPackageIsNotSaved)
{
    const QString target = m_home + QStringLiteral("/Pump.kub");
    // The output path stays last in the list, because the loop below finds the file to check with
    // args.last().
    const QStringList download{"download", "demo-project", "1001", "--version", "2", "--output", target};
    // For an envelope the reason is the message the cloud sent, which must reach the user. For a
    // web page or an empty answer it is the program's own wording.
    const struct
    {
        const char* name;
        std::string rawBody;
        bool empty;
        QStringList args;
        const char* reason;
    } cases[] = {
        {"envelope", R"({"code":"file_missing","message":"文件已删除","data":null})", false, download,
         "文件已删除"},
        {"web page", "<!DOCTYPE html><html><body>maintenance</body></html>", false, download,
         "not a package"},
        {"empty", "", true, download, "not a package"},
        {"xml envelope",
         R"({"code":"error","message":"no xml","data":null})",
         false,
         {"download-xml", "demo-project", "1001", "--version", "2", "--output", m_home + "/Pump.xml"},
         "no xml"},
    };
    for (const auto& c : cases)
    {
        // The first three cases match the same path, so a fault left from the round before could
        // answer in place of the new one.
        m_emulator->ClearFaults();
        ornisdax::cloudemu::Fault fault;
        // The command decides which request is spoiled: package downloads are matched by the start
        // of the path, XML downloads by its end.
        fault.pathRegex = c.args.first() == "download" ? "^/structural/file/" : "/detail/xml$";
        fault.rawBody = c.rawBody;
        if (c.empty)
            fault.body = ornisdax::cloudemu::Fault::Body::Empty;
        m_emulator->AddFault(fault);
        const CliRun run = Run(c.args);
        EXPECT_NE(run.exitCode, 0) << c.name << "\n" << run;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.reason))) << c.name << "\n" << run;
        EXPECT_FALSE(run.out.contains("saved")) << c.name << "\n" << run;
        EXPECT_FALSE(QFileInfo::exists(c.args.last())) << c.name;
        // Looks for a leftover temporary file with a dot before the name. Hidden entries must be
        // listed for this, and a plain Pump.kub does not match the filter.
        EXPECT_EQ(QDir(m_home).entryList(QDir::Files | QDir::Hidden).filter(".Pump").size(), 0) << c.name;
    }
    // The same command succeeds once the faults are gone, so the failures above came from the
    // answers and not from the arguments.
    m_emulator->ClearFaults();
    EXPECT_EQ(Run(download).exitCode, 0);
    EXPECT_TRUE(QFileInfo(target).isFile());
}

TEST_F(CliHardening, ADownloadReplacesALinkAtTheTargetNameInsteadOfWritingThroughIt)
{
    const QString victim = WriteHomeFile(QStringLiteral("victim.txt"), "keep me");
    const QString link = m_home + QStringLiteral("/Pump.kub");
    // The link is the second name and points at the first. Writing through it would overwrite
    // victim.txt.
    ASSERT_TRUE(QFile::link(victim, link));
    const CliRun run = Run({"download", "demo-project", "1001", "--version", "2", "--output", link});
    ASSERT_EQ(run.exitCode, 0) << run;
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    const QFileInfo saved(link);
    // The link itself must be gone. Otherwise the read below would follow it and look at the
    // victim.
    EXPECT_FALSE(saved.isSymLink());
    QFile package(link);
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    // These four bytes open a ZIP archive, so the saved file is the package itself.
    EXPECT_TRUE(package.read(4) == QByteArray("PK\x03\x04", 4));
}

// A device at the target name is written into, never replaced by a file; a full one fails the download.
// Twins of /dev/full and /dev/null in the test's home, where device nodes may be made.
TEST_F(CliHardening, ADownloadToADeviceWritesIntoItAndAFullDeviceFailsIt)
{
    const QByteArray full = QFile::encodeName(m_home + QStringLiteral("/full"));
    const QByteArray null = QFile::encodeName(m_home + QStringLiteral("/null"));
    // On Linux, character device 1:7 fails writes for lack of space and 1:3 discards them. Making
    // nodes needs privileges, so the test is skipped where that is not allowed.
    if (!ornistest::MakeDeviceTwin(QString::fromLocal8Bit(full), 1, 7) ||
        !ornistest::MakeDeviceTwin(QString::fromLocal8Bit(null), 1, 3))
        GTEST_SKIP() << "no device nodes can be made and opened here";

    const CliRun toFull =
        Run({"download", "demo-project", "1001", "--version", "2", "--output", QString::fromLocal8Bit(full)});
    EXPECT_EQ(toFull.exitCode, 1) << toFull;
    EXPECT_TRUE(toFull.err.contains(QStringLiteral("No space left on device"))) << toFull;
    EXPECT_FALSE(toFull.out.contains(QStringLiteral("saved"))) << toFull;
    const CliRun toNull =
        Run({"download", "demo-project", "1001", "--version", "2", "--output", QString::fromLocal8Bit(null)});
    EXPECT_EQ(toNull.exitCode, 0) << toNull;
    // The size said is what went into the device, as for a file.
    const CliRun toFile = Run({"download", "demo-project", "1001", "--version", "2", "--output",
                               m_home + QStringLiteral("/Pump.kub")});
    ASSERT_EQ(toFile.exitCode, 0) << toFile;
    // The first digit may not be 0, so an empty result does not match. Only the size is captured,
    // which lets two outputs with different paths be compared: "saved /a/Pump.kub (120 B)" gives
    // "120 B".
    const QRegularExpression size(QStringLiteral("saved .* \\(([1-9][0-9]* B)\\)"));
    const QRegularExpressionMatch fileSize = size.match(toFile.out);
    ASSERT_TRUE(fileSize.hasMatch()) << toFile;
    EXPECT_TRUE(size.match(toNull.out).hasMatch()) << toNull;
    EXPECT_EQ(size.match(toNull.out).captured(1), fileSize.captured(1)) << toNull;
    for (const QByteArray& device : {full, null})
    {
        struct stat st
        {
        };
        // lstat does not follow links, so a link put in the device's place would be noticed as
        // well.
        ASSERT_EQ(::lstat(device.constData(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << device.constData();
    }
    // The dot in the filter leaves out the device named full and finds only a file with something
    // added to that name. Devices are listed too, through QDir::System.
    EXPECT_EQ(
        QDir(m_home).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(QStringLiteral("full.")),
        QStringList());
}

TEST_F(CliHardening, ADownloadIntoAMissingFolderIsRefused)
{
    const QString missing = m_home + QStringLiteral("/missing-folder");
    for (const char* command : {"download", "download-xml"})
    {
        const CliRun run =
            Run({command, "demo-project", "1001", "--version", "2", "--output", missing + "/x.kub"});
        EXPECT_NE(run.exitCode, 0) << run;
        EXPECT_TRUE(run.err.contains("does not exist")) << run;
        // The refusal must not create the folder on the way.
        EXPECT_FALSE(QFileInfo::exists(missing)) << command;
    }
}

TEST_F(CliHardening, AFileSizeLimitIsReportedAsAWriteFailureWithThePath)
{
    // A package-looking answer well above a 1 KB file-size limit.
    ornisdax::cloudemu::Fault fault;
    fault.pathRegex = "^/structural/file/";
    // The length is given for the signature, and the filler brings the body to 65540 bytes, far
    // beyond the limit set below.
    fault.rawBody = std::string("PK\x03\x04", 4) + std::string(64 * 1024, 'x');
    m_emulator->AddFault(fault);
    const QString target = m_home + QStringLiteral("/Big.kub");
    QProcess shell;
    shell.setProcessEnvironment(m_env);
    // The limit has to be set in a shell that then becomes the program. bash -c puts the first
    // argument after the script into $0 and the rest into $@, and exec keeps the process, so the
    // exit status is the program's own.
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), QStringLiteral("ulimit -f 1; exec \"$0\" \"$@\""),
                 QStringLiteral(ORNIS_CLI_PATH), "download", "demo-project", "1001", "--version", "2",
                 "--output", target});
    ASSERT_TRUE(shell.waitForFinished(60000));
    const QString err = QString::fromUtf8(shell.readAllStandardError());
    // Passing the file-size limit raises SIGXFSZ, which ends a process by default. A normal exit
    // shows that the program saw a failed write instead.
    EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_NE(shell.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("cannot write " + target)) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
}

// A store that cannot be written (here a file-size limit, as a full disk) is the reason a sync gives, not
// the cloud's change lists.
TEST_F(CliHardening, ASyncOnAFullDiskSaysTheStoreFailed)
{
    QProcessEnvironment env = m_env;
    // A root of its own, so the sync has to create its store under the limit.
    env.insert(QStringLiteral("ORNIS_HOME"), m_home + QStringLiteral("/full-root"));
    QProcess shell;
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), QStringLiteral("ulimit -f 4; exec \"$0\" \"$@\""),
                 QStringLiteral(ORNIS_CLI_PATH), "sync", "--project", "demo-project"});
    ASSERT_TRUE(shell.waitForFinished(60000));
    const QString err = QString::fromUtf8(shell.readAllStandardError());
    EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(shell.exitCode(), 1) << err.toStdString();
    // The expected text stops after the path and colon; the cause that follows is left open.
    EXPECT_TRUE(
        err.contains(QStringLiteral("synchronisation of demo-project incomplete: cannot open the local "
                                    "store ") +
                     m_home + QStringLiteral("/full-root/db/components.db: ")))
        << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("change lists could not be read"))) << err.toStdString();
}

TEST_F(CliHardening, ControlCharactersInNamesAreEscapedInTables)
{
    // In a raw literal the escapes stay as typed, so the file holds valid JSON and the program
    // decodes them to a real escape character and line feed. The line break before placeholderIds
    // is only white space between members.
    const QByteArray edit = R"({"id": "1001", "version": 2, "name": "Pump", "categoryCode": "B01", )" +
                            QByteArray(kDefinitions) +
                            R"(, "familyTypes": [{"name": "DN\u001b[2J100\nforged row", "parameters": []}],
                                "placeholderIds": {}})";
    // Fatal, because the table below asks for version 3, which this edit creates from version 2.
    ASSERT_EQ(
        Run({"modify", "demo-project", WriteHomeFile(QStringLiteral("edit.json"), edit), "--remove-missing"})
            .exitCode,
        0);
    const CliRun table = Run({"specifications", "demo-project", "1001", "--version", "3"});
    ASSERT_EQ(table.exitCode, 0) << table;
    EXPECT_FALSE(table.out.contains(QChar(0x1b))) << table;
    EXPECT_TRUE(table.out.contains(QStringLiteral("DN\\u001b[2J100\\u000aforged row"))) << table;
    EXPECT_FALSE(table.out.contains(QStringLiteral("\nforged row"))) << table;
}
