// The document commands of ornis-components, run as a separate process with a product root of
// their own: the document must survive between runs and failures must leave it untouched.
#include "support/CliTestSupport.h"
#include "support/ModellingTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace ornistest;

namespace
{
using ornistest::CliRun;

class CliLoadedTest : public CliHomeTest
{
protected:
    void SetUp() override
    {
        // Must come before the pack run at the end, whose environment is built from m_home.
        CliHomeTest::SetUp();
        // Kept apart from the product root, so packages and their copies do not mix with the
        // document.
        m_work = MakeTempFolder(QStringLiteral("cli-work"));
        // The package every test starts from, written by the CLI itself.
        QFile manifest(m_work + QStringLiteral("/manifest.json"));
        ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
        // One length is a number and the other a string, and pack accepts both. The order of the
        // types matters later: DN50 comes first and is the type placed when none is named.
        manifest.write(R"({
            "format": "ornis-kub", "formatVersion": 1,
            "basicInformation": {"familyName": "Pump", "categoryCode": "PUMP"},
            "application": {"name": "OrnisDesigner", "version": "2.3.1"},
            "familyTypes": [{"name": "DN50", "parameters": {"Length": 500}},
                            {"name": "DN80", "parameters": {"Length": "800"}}],
            "images": ["thumb.png"]
        })");
        // Closing writes out the buffered text. Without it the child process could read an
        // incomplete manifest.
        manifest.close();
        QFile image(m_work + QStringLiteral("/thumb.png"));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        // Not a real picture; pack does not object to the content.
        image.write("png-bytes");
        image.close();
        m_kub = m_work + QStringLiteral("/Pump.kub");
        const CliRun pack = Run({QStringLiteral("pack"), m_work + QStringLiteral("/manifest.json"), m_kub});
        // Fatal, because the tests build on this package.
        ASSERT_EQ(pack.exitCode, 0) << pack;
    }

    // Built from m_home at each call. The log is sent into the same root, away from any log
    // outside the test.
    QProcessEnvironment Environment() const override
    {
        QProcessEnvironment env = CliEnvironment(m_home);
        env.insert(QStringLiteral("ORNIS_LOG_FILE"), m_home + QStringLiteral("/logs/cli.log"));
        return env;
    }

    // Starts a new process at each call, so it shows what was saved and not what an earlier run
    // held in memory. A result that is not an array comes back as an empty one.
    QJsonArray Families() const { return Json({QStringLiteral("families")}).array(); }

    // Returns the first family with that name, or an empty object if there is none. Reading a
    // member of the empty object gives an empty string or 0, so a missing family fails the
    // comparison without a crash.
    static QJsonObject Find(const QJsonArray& families, const QString& name)
    {
        for (const QJsonValue& v : families)
            if (v.toObject().value(QStringLiteral("name")).toString() == name)
                return v.toObject();
        return QJsonObject();
    }

    // Raw bytes, so a rewrite with the same meaning but another layout would count as a change
    // too.
    QByteArray DocumentBytes() const { return ReadFile(m_home + QStringLiteral("/document/document.json")); }

    QString m_work;
    QString m_kub;
};
} // namespace

TEST_F(CliLoadedTest, EveryCommandHasHelp)
{
    for (const char* command :
         {"families", "load", "rename-family", "rename-component", "place", "place-file", "pack"})
    {
        // The commands get no other argument, so help has to win over the complaint about missing
        // ones.
        const CliRun run = Run({QString::fromLatin1(command), QStringLiteral("--help")});
        EXPECT_EQ(run.exitCode, 0) << command << "\n" << run;
        EXPECT_TRUE(run.out.contains(QStringLiteral("Usage:"))) << command << "\n" << run;
    }
}

// One long sequence in which each step relies on the document left by the one before: load as 42,
// place as 43, rename both, then place under the new names.
TEST_F(CliLoadedTest, LoadListRenameAndPlaceKeepTheDocumentBetweenRuns)
{
    EXPECT_TRUE(Families().isEmpty()); // no document yet: an empty one

    CliRun run = Run({QStringLiteral("load"), m_kub, QStringLiteral("--cloud-id"), QStringLiteral("42"),
                      QStringLiteral("--version"), QStringLiteral("3")});
    ASSERT_EQ(run.exitCode, 0) << run;
    QJsonObject pump = Find(Families(), QStringLiteral("Pump"));
    EXPECT_EQ(pump.value(QStringLiteral("cloudId")).toString(), QStringLiteral("42"));
    EXPECT_EQ(pump.value(QStringLiteral("cloudVersion")).toInt(), 3);
    EXPECT_EQ(pump.value(QStringLiteral("familyTypes")).toArray(),
              QJsonArray({QStringLiteral("DN50"), QStringLiteral("DN80")}));

    run = Run({QStringLiteral("families")});
    ASSERT_EQ(run.exitCode, 0) << run;
    // Lowercase headers, as every table has them, and the summary line last.
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("family  cloud id  version  family types\n"))) << run;
    // The leading line break proves that the summary stands on a line of its own. With one family
    // the singular form is expected.
    EXPECT_TRUE(run.out.endsWith(QStringLiteral("\n1 family in the document\n"))) << run;
    EXPECT_TRUE(run.out.contains(QStringLiteral("DN50, DN80"))) << run;

    // Placing from the same file under another component takes the next free name.
    run = Run({QStringLiteral("place-file"), m_kub, QStringLiteral("--cloud-id"), QStringLiteral("43"),
               QStringLiteral("--version"), QStringLiteral("1")});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(
        run.out.contains(QStringLiteral("posted CmdCreateFamilyInstance FamilyName=Pump_1 FamilyType=DN50")))
        << run;
    // Pump is already taken by component 42, so the family for 43 becomes Pump_1, and a copy of
    // the package under that name appears beside the source file.
    EXPECT_TRUE(QFile::exists(m_work + QStringLiteral("/Pump_1.kub")));
    EXPECT_EQ(Find(Families(), QStringLiteral("Pump_1")).value(QStringLiteral("cloudId")).toString(),
              QStringLiteral("43"));

    // This command finds the family by its name, while rename-component below finds it by cloud
    // id: 43 is the family called Pump_1 until then.
    run = Run({QStringLiteral("rename-family"), QStringLiteral("Pump"), QStringLiteral("离心泵")});
    ASSERT_EQ(run.exitCode, 0) << run;
    run = Run({QStringLiteral("rename-component"), QStringLiteral("43"), QStringLiteral("Booster")});
    ASSERT_EQ(run.exitCode, 0) << run;
    const QJsonArray families = Families();
    // Two families as before the renames, so neither rename added an entry. The checks that follow
    // show that each new name kept its cloud id.
    ASSERT_EQ(families.size(), 2);
    EXPECT_EQ(Find(families, QStringLiteral("离心泵")).value(QStringLiteral("cloudId")).toString(),
              QStringLiteral("42"));
    EXPECT_EQ(Find(families, QStringLiteral("Booster")).value(QStringLiteral("cloudId")).toString(),
              QStringLiteral("43"));

    // No type is given, so the first one, DN50, is expected in the posted command.
    run = Run({QStringLiteral("place"), QStringLiteral("离心泵")});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains(QStringLiteral("已发出创建实例命令"))) << run;
    EXPECT_TRUE(
        run.out.contains(QStringLiteral("posted CmdCreateFamilyInstance FamilyName=离心泵 FamilyType=DN50")))
        << run;
    // The name is given with the package suffix and still finds the family Booster. The type is
    // the second one, so the default cannot pass for it.
    run = Run({QStringLiteral("place"), QStringLiteral("Booster.kub"), QStringLiteral("--type"),
               QStringLiteral("DN80")});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains(QStringLiteral("FamilyName=Booster FamilyType=DN80"))) << run;
}

TEST_F(CliLoadedTest, FailuresGiveOneLineAndLeaveTheDocument)
{
    // One loaded family is needed so that the cases about names and ids already in use have
    // something to collide with.
    ASSERT_EQ(Run({QStringLiteral("load"), m_kub, QStringLiteral("--cloud-id"), QStringLiteral("42"),
                   QStringLiteral("--version"), QStringLiteral("3")})
                  .exitCode,
              0);
    const QByteArray document = DocumentBytes();
    // Without this check, two failed reads would compare as equal and the test would prove
    // nothing.
    ASSERT_FALSE(document.isEmpty());
    const QString damaged = m_work + QStringLiteral("/Damaged.kub");
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The first 64 bytes alone do not make a readable package. The inner block closes the file
        // before any command opens it.
        file.write(ReadFile(m_kub).left(64));
    }
    const QString id = QStringLiteral("--cloud-id"), version = QStringLiteral("--version");
    // Two cases differ only in what collides. Loading the same package as 44 meets the family name
    // Pump, and the message points to --reload. Placing it as 42 meets the cloud id, which a
    // numbered name cannot solve.
    const struct
    {
        const char* name;
        QStringList args;
        QString reason; // part of the one line on stderr
    } cases[] = {
        {"cloud id not a number",
         {QStringLiteral("load"), m_kub, id, QStringLiteral("4x"), version, QStringLiteral("1")},
         QStringLiteral("--cloud-id")},
        {"version 0",
         {QStringLiteral("load"), m_kub, id, QStringLiteral("44"), version, QStringLiteral("0")},
         QStringLiteral("--version")},
        {"no cloud id",
         {QStringLiteral("load"), m_kub, version, QStringLiteral("1")},
         QStringLiteral("--cloud-id is required")},
        {"no version",
         {QStringLiteral("place-file"), m_kub, id, QStringLiteral("44")},
         QStringLiteral("--version is required")},
        {"missing file",
         {QStringLiteral("load"), m_work + QStringLiteral("/None.kub"), id, QStringLiteral("44"), version,
          QStringLiteral("1")},
         QStringLiteral("no such package")},
        {"damaged package",
         {QStringLiteral("load"), damaged, id, QStringLiteral("44"), version, QStringLiteral("1")},
         QStringLiteral("damaged")},
        {"family already there",
         {QStringLiteral("load"), m_kub, id, QStringLiteral("44"), version, QStringLiteral("1")},
         QStringLiteral("--reload")},
        {"component already loaded",
         {QStringLiteral("place-file"), m_kub, id, QStringLiteral("42"), version, QStringLiteral("1")},
         QStringLiteral("already loaded")},
        {"unknown family", {QStringLiteral("place"), QStringLiteral("Valve")}, QStringLiteral("获取族失败")},
        {"unknown type",
         {QStringLiteral("place"), QStringLiteral("Pump"), QStringLiteral("--type"), QStringLiteral("X")},
         QStringLiteral("no family type X")},
        {"rename unknown family",
         {QStringLiteral("rename-family"), QStringLiteral("Valve"), QStringLiteral("V")},
         QStringLiteral("no family named Valve")},
        {"rename to an invalid name",
         {QStringLiteral("rename-family"), QStringLiteral("Pump"), QStringLiteral("a/b")},
         QStringLiteral("cannot rename")},
        {"rename unknown component",
         {QStringLiteral("rename-component"), QStringLiteral("99"), QStringLiteral("V")},
         QStringLiteral("cloud id 99")},
        {"rename component to its name",
         {QStringLiteral("rename-component"), QStringLiteral("42"), QStringLiteral("Pump")},
         QStringLiteral("cannot rename")},
        {"missing argument",
         {QStringLiteral("rename-family"), QStringLiteral("Pump")},
         QStringLiteral("expects 2")},
        {"unknown option", {QStringLiteral("families"), QStringLiteral("--bogus")}, QStringLiteral("bogus")},
    };
    // Every case runs against the same document. As each must leave it alone, the order of the
    // cases does not matter.
    for (const auto& c : cases)
    {
        const CliRun run = Run(c.args);
        EXPECT_NE(run.exitCode, 0) << c.name << "\n" << run;
        EXPECT_EQ(run.err.trimmed().count(QLatin1Char('\n')), 0) << c.name << "\n" << run;
        EXPECT_TRUE(run.err.contains(c.reason)) << c.name << "\n" << run;
        // Checked after each run and not once at the end, so a failure names the command that
        // changed the document.
        EXPECT_EQ(DocumentBytes(), document) << c.name;
    }
}

TEST_F(CliLoadedTest, AnUnreadableDocumentIsNeverReplaced)
{
    // The folder is made by hand because no command has saved a document yet, and opening a file
    // for writing does not create its folder.
    ASSERT_TRUE(QDir().mkpath(m_home + QStringLiteral("/document")));
    QFile file(m_home + QStringLiteral("/document/document.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();
    const CliRun run = Run({QStringLiteral("load"), m_kub, QStringLiteral("--cloud-id"), QStringLiteral("42"),
                            QStringLiteral("--version"), QStringLiteral("3")});
    EXPECT_NE(run.exitCode, 0) << run;
    EXPECT_TRUE(run.err.contains(QStringLiteral("cannot read the document"))) << run;
    // The broken text must still be there byte for byte. Taking it for an empty document and
    // saving over it would destroy what the user might still recover.
    EXPECT_EQ(DocumentBytes(), QByteArray("{ not json"));
}

TEST_F(CliLoadedTest, ReloadOverTheFamilyOfTheSameName)
{
    // Puts Pump into the document at version 3, so the reload has something to replace.
    ASSERT_EQ(Run({QStringLiteral("load"), m_kub, QStringLiteral("--cloud-id"), QStringLiteral("42"),
                   QStringLiteral("--version"), QStringLiteral("3")})
                  .exitCode,
              0);
    const CliRun run = Run({QStringLiteral("load"), m_kub, QStringLiteral("--cloud-id"), QStringLiteral("42"),
                            QStringLiteral("--version"), QStringLiteral("4"), QStringLiteral("--reload")});
    ASSERT_EQ(run.exitCode, 0) << run;
    const QJsonArray families = Families();
    // Still one family, so the reload replaced the entry and did not add a Pump_1 beside it.
    ASSERT_EQ(families.size(), 1);
    // The version moves from 3 to 4, which shows that the second load really took effect.
    EXPECT_EQ(Find(families, QStringLiteral("Pump")).value(QStringLiteral("cloudVersion")).toInt(), 4);
}

TEST_F(CliLoadedTest, PlacingUnderANumberedNameNeverWritesThroughALinkThere)
{
    // With Pump taken, the placing below has to look for a numbered name.
    ASSERT_EQ(Run({QStringLiteral("load"), m_kub, QStringLiteral("--cloud-id"), QStringLiteral("42"),
                   QStringLiteral("--version"), QStringLiteral("3")})
                  .exitCode,
              0);
    const QString victim = m_home + QStringLiteral("/victim.txt");
    ASSERT_TRUE(WriteFile(victim, "keep me"));
    const QString numbered = m_work + QStringLiteral("/Pump_1.kub");
    // Occupies Pump_1.kub, the first name that would be tried. Copying onto it would follow the
    // link and overwrite the victim.
    ASSERT_TRUE(QFile::link(victim, numbered));
    const CliRun run = Run({QStringLiteral("place-file"), m_kub, QStringLiteral("--cloud-id"),
                            QStringLiteral("43"), QStringLiteral("--version"), QStringLiteral("1")});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(ReadFile(victim), QByteArray("keep me"));
    // The link is somebody's file: it stays as it is and the copy takes the next free name.
    EXPECT_TRUE(QFileInfo(numbered).isSymLink());
    // The copy equals the source package byte for byte.
    EXPECT_EQ(ReadFile(m_work + QStringLiteral("/Pump_2.kub")), ReadFile(m_kub));
}

TEST_F(CliLoadedTest, PackRefusesWhatWouldNotReadBack)
{
    const QString manifestPath = m_work + QStringLiteral("/manifest.json");
    // Kept unchanged, so that each bad manifest below is made from the good one.
    const QByteArray manifest = ReadFile(manifestPath);
    const QString out = m_work + QStringLiteral("/Out.kub");

    // An image that is a link to a file outside the images folder.
    const QString outside = m_home + QStringLiteral("/secret.png");
    ASSERT_TRUE(WriteFile(outside, "not for packing"));
    const QString thumb = m_work + QStringLiteral("/thumb.png");
    // The real image has to go first, since a link cannot be made at a name that exists.
    ASSERT_TRUE(QFile::remove(thumb));
    ASSERT_TRUE(QFile::link(outside, thumb));
    CliRun run = Run({QStringLiteral("pack"), manifestPath, out});
    EXPECT_NE(run.exitCode, 0) << run;
    EXPECT_TRUE(run.err.contains(QStringLiteral("symbolic link"))) << run;
    // A refused pack leaves no output behind. This is checked after each attempt, as they all use
    // the same output path.
    EXPECT_FALSE(QFile::exists(out));

    // An image larger than the readers' per-entry bound (64 MiB).
    ASSERT_TRUE(QFile::remove(thumb));
    // The link was removed just before; opening it for writing would have changed the file it
    // points at.
    QFile big(thumb);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the bound: 67108864 + 1. Resizing sets the length without writing the content
    // out.
    ASSERT_TRUE(big.resize(64ll * 1024 * 1024 + 1));
    big.close();
    run = Run({QStringLiteral("pack"), manifestPath, out});
    EXPECT_NE(run.exitCode, 0) << run;
    EXPECT_TRUE(run.err.contains(QStringLiteral("images/thumb.png is larger than"))) << run;
    EXPECT_FALSE(QFile::exists(out));
    ASSERT_TRUE(QFile::remove(thumb));
    // A small image again, so the refusals below can only come from the type name.
    ASSERT_TRUE(WriteFile(thumb, "png-bytes"));

    // Family type names with control characters would reach tables raw.
    for (const char* name : {"DN\\u001b[31m50", "DN\\n50", "DN\\u008550"})
    {
        // Each round starts from the good manifest. The doubled backslashes put JSON escapes into
        // the file, so the reader gets an escape character, a line feed and U+0085, a control
        // character above the ASCII range.
        QByteArray bad = manifest;
        // The quotes are part of the search text, so only the whole name DN50 is replaced and DN80
        // stays as it is.
        bad.replace("\"DN50\"", QByteArray("\"") + name + "\"");
        ASSERT_TRUE(WriteFile(manifestPath, bad));
        run = Run({QStringLiteral("pack"), manifestPath, out});
        EXPECT_NE(run.exitCode, 0) << name << "\n" << run;
        EXPECT_TRUE(run.err.contains(QStringLiteral("control character"))) << run;
        EXPECT_FALSE(QFile::exists(out));
    }
}

TEST_F(CliLoadedTest, APackageWithoutBasicInformationIsRefusedWithTheReason)
{
    const QString manifestPath = m_work + QStringLiteral("/manifest.json");
    QByteArray manifest = ReadFile(manifestPath);
    manifest.replace(R"("basicInformation": {"familyName": "Pump", "categoryCode": "PUMP"},)", "");
    // The replacement does nothing when its text is not found. This check stops the test if the
    // manifest in SetUp is ever worded differently.
    ASSERT_FALSE(manifest.contains("basicInformation"));
    ASSERT_TRUE(WriteFile(manifestPath, manifest));
    const QString kub = m_work + QStringLiteral("/Bare.kub");
    // Packing succeeds without basic information; it is the commands that bring the package into
    // the document that refuse it.
    ASSERT_EQ(Run({QStringLiteral("pack"), manifestPath, kub}).exitCode, 0);
    for (const char* command : {"load", "place-file"})
    {
        const CliRun run = Run({QString::fromLatin1(command), kub, QStringLiteral("--cloud-id"),
                                QStringLiteral("42"), QStringLiteral("--version"), QStringLiteral("3")});
        EXPECT_NE(run.exitCode, 0) << run;
        EXPECT_TRUE(run.err.contains(QStringLiteral("no basic information"))) << command << "\n" << run;
    }
    // Neither command left a partly loaded family behind.
    EXPECT_TRUE(Families().isEmpty());
}
