// The local commands of ornis-components, each run as its own process on a fresh product root: the embedded
// default sets up the sample workspace, and every command answers with a table, JSON or a one-line reason.
#include "support/CliTestSupport.h"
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

namespace
{
using ornistest::CliRun;

// The fixture hands the base one folder name for the product root. The tests below use m_home, Run
// and Json without declaring them: m_home is that root, Run returns exit code, stdout and stderr
// of one process, and Json gives the parsed document, so it fits commands that are expected to
// succeed.
class LocalCli : public ornistest::CliHomeTest
{
protected:
    LocalCli() : CliHomeTest(QStringLiteral("local-cli-home")) {}
};

// The first command on an empty root both creates the workspace and answers from it, so no
// separate setup step comes before the listing. Later runs in the same test work on the store that
// first run left behind.
TEST_F(LocalCli, AFreshProductRootGetsTheSampleWorkspace)
{
    const QJsonObject page = Json({QStringLiteral("local-list"), QStringLiteral("B01")}).object();
    const QJsonArray components = page.value(QStringLiteral("components")).toArray();
    // This is an ASSERT because components[0] is indexed right after it.
    ASSERT_EQ(components.size(), 2);
    EXPECT_EQ(page.value(QStringLiteral("count")).toInt(), 2);
    const QJsonObject pump = components[0].toObject();
    EXPECT_EQ(pump.value(QStringLiteral("id")).toString(), QStringLiteral("1001"));
    EXPECT_EQ(pump.value(QStringLiteral("version")).toInt(), 2);
    // What a person reads or copies is a native path, whatever separators the record keeps.
    const QString package = pump.value(QStringLiteral("filePath")).toString();
    // The expected path goes through toNativeSeparators as well. On a platform with forward
    // slashes that call changes nothing, so a backslash carried over from the record would make
    // the two strings differ.
    EXPECT_EQ(package, QDir::toNativeSeparators(m_home + QStringLiteral("/3d/Pump/Pump.kub")));
    EXPECT_TRUE(QFileInfo::exists(package)) << package.toStdString();
    const CliRun table = Run({QStringLiteral("local-list"), QStringLiteral("B01")});
    ASSERT_EQ(table.exitCode, 0) << table;
    EXPECT_TRUE(table.out.contains(package)) << table;
    // The table has to follow the same path rule as the JSON. The check covers the whole output,
    // so a backslash in any other column fails it too.
    EXPECT_FALSE(table.out.contains(QLatin1Char('\\'))) << table;

    // One call takes several category codes and answers with a single object keyed by code.
    const QJsonObject counts = Json({QStringLiteral("local-count"), QStringLiteral("B01"),
                                     QStringLiteral("C02"), QStringLiteral("E01")})
                                   .object();
    EXPECT_EQ(counts.value(QStringLiteral("B01")).toInt(), 2);
    EXPECT_EQ(counts.value(QStringLiteral("C02")).toInt(), 2);
    EXPECT_EQ(counts.value(QStringLiteral("E01")).toInt(), 0);

    // A second run finds the store filled and keeps it as it is.
    const CliRun again = Run({QStringLiteral("local-list"), QStringLiteral("C02")});
    ASSERT_EQ(again.exitCode, 0) << again;
    // C02 was not listed before, yet its sample component is there: the first run filled the whole
    // workspace, not just the category it was asked for.
    EXPECT_TRUE(again.out.contains("闸阀"));
    // The notice about the sample workspace belongs to the run that creates it. Its absence from
    // stderr shows that this run did not set the workspace up again.
    EXPECT_FALSE(again.err.contains("sample local workspace"));
}

TEST_F(LocalCli, ShowsDetailsSpecificationsAndLegendsOfALocalComponent)
{
    // --json is the component as an edit file.
    const QJsonObject detailed = Json({QStringLiteral("local-show"), QStringLiteral("1001")}).object();
    EXPECT_EQ(detailed.value(QStringLiteral("name")).toString(), QStringLiteral("Pump"));
    EXPECT_EQ(detailed.value(QStringLiteral("familyTypes")).toArray().size(), 2);
    // The id is larger than 2^53 (9007199254740992), beyond which a double no longer holds every
    // integer. Written as a JSON number it could lose its last digits, so it must be a string;
    // toString() on a number would return an empty text and fail here.
    EXPECT_EQ(
        detailed.value(QStringLiteral("placeholderIds")).toObject().value(QStringLiteral("3")).toString(),
        QStringLiteral("1234567890123456789"));

    const QJsonArray specifications = Json({QStringLiteral("local-specs"), QStringLiteral("1001"),
                                            QStringLiteral("--version"), QStringLiteral("2")})
                                          .array();
    ASSERT_EQ(specifications.size(), 2);
    // Values are collected by definition name, so the checks do not depend on the order of the
    // parameters in the array. A missing name yields an empty string through operator[] and fails
    // its comparison.
    std::map<QString, QString> values;
    for (const auto& parameter : specifications[1].toObject().value(QStringLiteral("parameters")).toArray())
    {
        const QJsonObject p = parameter.toObject();
        values[p.value(QStringLiteral("definition")).toObject().value(QStringLiteral("name")).toString()] =
            p.value(QStringLiteral("value")).toString();
    }
    // The value is text with its three decimals kept. A JSON number would come back empty from
    // toString().
    EXPECT_EQ(values[QStringLiteral("流量")], QStringLiteral("120.000"));
    EXPECT_EQ(values[QStringLiteral("材质")], QStringLiteral("不锈钢"));
    EXPECT_EQ(values[QStringLiteral("Nominal diameter")], QStringLiteral("150"));

    const QJsonArray legends = Json({QStringLiteral("local-legends"), QStringLiteral("1001")}).array();
    ASSERT_EQ(legends.size(), 3);
    for (const auto& legend : legends)
    {
        const QString image = legend.toObject().value(QStringLiteral("thumbnail")).toString();
        // Thumbnails are given as full paths below the 2d folder of the product root, so a caller
        // can open them without knowing where the root is.
        EXPECT_TRUE(image.startsWith(QDir::toNativeSeparators(m_home + QStringLiteral("/2d/"))))
            << image.toStdString();
        EXPECT_FALSE(image.contains(QLatin1Char('\\'))) << image.toStdString();
        EXPECT_TRUE(QFileInfo::exists(image)) << image.toStdString();
    }
    // The same path rule is checked for the plain output of both commands, which is formatted
    // separately from --json.
    for (const char* command : {"local-show", "local-legends"})
    {
        const CliRun shown = Run({QString::fromLatin1(command), QStringLiteral("1001")});
        ASSERT_EQ(shown.exitCode, 0) << shown;
        EXPECT_TRUE(shown.out.contains(QDir::toNativeSeparators(m_home + QStringLiteral("/")))) << shown;
        EXPECT_FALSE(shown.out.contains(QLatin1Char('\\'))) << shown;
    }

    // Without --version the command still finds the component, which the store holds as version 2.
    const CliRun table = Run({QStringLiteral("local-specs"), QStringLiteral("1001")});
    ASSERT_EQ(table.exitCode, 0) << table;
    EXPECT_TRUE(table.out.contains("DN150")) << table;
}

// The same source file is used for both calls, so the second one can be refused for its name
// alone.
TEST_F(LocalCli, AddsALegendAndRefusesOneThatWouldLeaveTheLegendFolder)
{
    const QString source =
        ornistest::MakeTempFolder(QStringLiteral("local-cli-src")) + QStringLiteral("/l.png");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length 8 covers exactly the PNG signature: one byte 0x89, three letters, CR, LF, 0x1A,
    // LF. The text after it is no real image data, so the command has to accept a file on its
    // signature without decoding it.
    file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + "image");
    // Closing flushes the buffered bytes. The command runs in another process and would otherwise
    // possibly read an empty file.
    file.close();
    const QJsonObject added =
        Json({QStringLiteral("local-add-legend"), QStringLiteral("C02"), QStringLiteral("--id"),
              QStringLiteral("31"), QStringLiteral("--name"), QStringLiteral("阀门剖面图例"),
              QStringLiteral("--type"), QStringLiteral("PROFILE"), source})
            .object();
    // The stored file is named after --name, not after the source l.png.
    EXPECT_TRUE(QFileInfo::exists(m_home + QStringLiteral("/2d/Valve/阀门剖面图例.png")));
    // The type is accepted as a word here and as a number in the next call; PROFILE comes back as
    // 3.
    EXPECT_EQ(added.value(QStringLiteral("placeholderType")).toInt(), 3);

    const CliRun refused =
        Run({QStringLiteral("local-add-legend"), QStringLiteral("C02"), QStringLiteral("--id"),
             QStringLiteral("32"), QStringLiteral("--name"), QStringLiteral("../../escaped"),
             QStringLiteral("--type"), QStringLiteral("1"), source});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains("图例名称不合法")) << refused;
    // From 2d/Valve the two steps up lead to the product root: 2d/Valve/../../escaped.png is
    // escaped.png in m_home.
    EXPECT_FALSE(QFileInfo::exists(m_home + QStringLiteral("/escaped.png")));
    // Joined to 2d itself, the same name would end one level higher, beside the product root, so
    // that place is checked as well.
    EXPECT_FALSE(QFileInfo::exists(QDir(m_home).filePath(QStringLiteral("../escaped.png"))));
}

TEST_F(LocalCli, FailuresExitNonZeroWithOneLineReasons)
{
    // Each case pairs a command line with a fragment that must appear in stderr. For bad options
    // the fragment is just the option's name, so the rest of the wording may change freely.
    struct Case
    {
        QStringList args;
        QByteArray reason;
    } cases[] = {
        {{QStringLiteral("local-show"), QStringLiteral("404")}, "no local component 404"},
        {{QStringLiteral("local-show"), QStringLiteral("1001"), QStringLiteral("--version"),
          QStringLiteral("1")},
         "no local component 1001 of version 1"},
        {{QStringLiteral("local-list"), QStringLiteral("NOPE")},
         "no category NOPE in the category catalogue"},
        {{QStringLiteral("local-list"), QStringLiteral("B01"), QStringLiteral("--page-size"),
          QStringLiteral("0")},
         "--page-size"},
        {{QStringLiteral("local-count")}, "at least 1"},
        {{QStringLiteral("local-add-legend"), QStringLiteral("B01"), QStringLiteral("x.png")}, "required"},
        {{QStringLiteral("local-legends"), QStringLiteral("1001"), QStringLiteral("--version"),
          QStringLiteral("x")},
         "--version"},
    };
    for (const auto& c : cases)
    {
        // The trace names the failing command line, since all cases share the same checks.
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliRun run = Run(c.args);
        EXPECT_NE(run.exitCode, 0) << run;
        EXPECT_TRUE(run.err.contains(c.reason)) << run;
        // A failure leaves stdout empty, so a script that reads the output never takes an error
        // for data.
        EXPECT_TRUE(run.out.isEmpty()) << run;
    }
    // Asking for help is a success: exit code 0, with the text on stdout instead of stderr.
    const CliRun help = Run({QStringLiteral("local-list"), QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--page-size")) << help;
}
} // namespace

TEST_F(LocalCli, ABrokenStoreFailsWithTheReasonInsteadOfLookingEmpty)
{
    // The store file exists only after a first command has run, so this has to come before the
    // copy below.
    ASSERT_EQ(Run({QStringLiteral("local-list"), QStringLiteral("B01")}).exitCode, 0); // sets up the store
    const QString db = m_home + QStringLiteral("/db/components.db");
    ASSERT_TRUE(QFileInfo::exists(db)) << db.toStdString();
    // Every case damages the store in its own way. Starting each from this copy keeps the damage
    // of one case out of the next.
    const QString pristine = m_home + QStringLiteral("/pristine.db");
    ASSERT_TRUE(QFile::copy(db, pristine));
    // Each case pairs a piece of SQL with a command that needs what it breaks. The last one leaves
    // all tables in place and changes only the layout number, which the reason must then mention.
    const struct
    {
        const char* name;
        const char* sql;
        QStringList args;
        const char* reason;
    } cases[] = {
        {"dropped components",
         "DROP TABLE components;",
         {QStringLiteral("local-list"), QStringLiteral("B01")},
         "no such table"},
        {"dropped totals",
         "DROP TABLE category_totals;",
         {QStringLiteral("local-count"), QStringLiteral("B01")},
         "no such table"},
        {"dropped family types",
         "DROP TABLE family_types;",
         {QStringLiteral("local-specs"), QStringLiteral("1001")},
         "no such table"},
        {"dropped type parameters",
         "DROP TABLE type_parameters;",
         {QStringLiteral("local-show"), QStringLiteral("1001")},
         "no such table"},
        {"newer layout",
         "PRAGMA user_version = 99;",
         {QStringLiteral("local-list"), QStringLiteral("B01")},
         "99"},
    };
    for (const auto& c : cases)
    {
        // QFile::copy does not overwrite an existing file, so the damaged store must be removed
        // first.
        ASSERT_TRUE(QFile::remove(db));
        ASSERT_TRUE(QFile::copy(pristine, db));
        QProcess sqlite;
        // Python's sqlite3 module does the damage, so python3 must be on the path. With -c,
        // argv[1] is the database file and argv[2] the SQL.
        sqlite.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral(
                          "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.executescript(sys.argv[2]); "
                          "c.commit()"),
                      db, QString::fromLatin1(c.sql)});
        ASSERT_TRUE(sqlite.waitForFinished(30000));
        ASSERT_EQ(sqlite.exitCode(), 0) << c.name << sqlite.readAllStandardError().constData();
        const CliRun run = Run(c.args);
        EXPECT_NE(run.exitCode, 0) << c.name << "\n" << run;
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.reason))) << c.name << "\n" << run;
        // trimmed() drops the final line break, so a count of zero means the reason fits on one
        // line.
        EXPECT_EQ(run.err.trimmed().count(QLatin1Char('\n')), 0) << c.name << "\n" << run;
        // The closing line of a normal listing must not appear: "0 component(s)" would make a
        // broken store look like an empty category.
        EXPECT_FALSE(run.out.contains(QStringLiteral("component(s)"))) << c.name << "\n" << run;
    }
}

TEST_F(LocalCli, ALegendWhoseSourceIsNotAPngIsRefusedWithTheReason)
{
    // The name ends in .png while the content is HTML, so the refusal has to come from reading the
    // bytes, not from the suffix.
    const QString source =
        ornistest::MakeTempFolder(QStringLiteral("local-cli-src")) + QStringLiteral("/not-a.png");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html>not an image</html>");
    file.close();
    const CliRun run = Run({QStringLiteral("local-add-legend"), QStringLiteral("C02"), QStringLiteral("--id"),
                            QStringLiteral("33"), QStringLiteral("--name"), QStringLiteral("假图例"),
                            QStringLiteral("--type"), QStringLiteral("1"), source});
    EXPECT_NE(run.exitCode, 0) << run;
    EXPECT_TRUE(run.err.contains(QStringLiteral("not a PNG image"))) << run;
    // The check comes before anything is placed in the legend folder, so no file is left under the
    // requested name.
    EXPECT_FALSE(QFileInfo::exists(m_home + QStringLiteral("/2d/Valve/假图例.png")));
}
