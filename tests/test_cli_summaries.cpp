// Every command ends with one English line that says what it did; --quiet and --json leave it out. Each
// command runs as its own process on one product root with the embedded default, in the order of a day's
// work.
#include "support/CliTestSupport.h"
#include "support/TestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace
{
using ornistest::CliRun;

// Runs a table of commands plainly, with --quiet and with --json, and compares the closing line of
// the output with the expected summary. The runs share one product root, so a row can depend on
// what the rows before it left in the store. Because a command is repeated, a repetition has to
// succeed as well and, under --json, print something that parses. No row names a project; the
// summaries show that demo-project is used then.
class CliSummaries : public ornistest::CliHomeTest
{
protected:
    CliSummaries() : CliHomeTest(QStringLiteral("cli-summaries")) {}
};

// Trimming first matters: the output ends in a line break, and splitting "a\nb\n" as it stands
// would give an empty last part instead of "b". Empty output gives one empty string, so last()
// always has an element.
QString LastLine(const QString& out)
{
    return out.trimmed().split(QLatin1Char('\n')).last();
}

TEST_F(CliSummaries, EveryCommandEndsWithOneLineOfWhatItDidButNotWithQuietOrJson)
{
    const struct
    {
        QStringList args;
        // The complete last line, compared as a whole and not as a fragment.
        const char* summary;
    } cases[] = {
        {{"specifications", "1001", "--version", "2"}, "2 family types of component 1001 version 2"},
        {{"specification", "1001", "DN100", "--version", "2"},
         "family type DN100 of component 1001 version 2: 5 parameters"},
        {{"component", "1001", "--version", "2"}, "component 1001 version 2 of project demo-project"},
        {{"legends", "1001", "--version", "2"}, "3 legends of component 1001 version 2"},
        {{"placeholders", "1001", "--version", "2"}, "3 placeholder legends of component 1001 version 2"},
        {{"curve-definitions", "1001", "--version", "2"}, "2 curve definitions of component 1001 version 2"},
        {{"download-url", "1001", "--version", "2"}, "the download URL of component 1001 version 2"},
        {{"exists", "2002"}, "component 2002 exists in project demo-project; its newest version is 1"},
        {{"unreleased"}, "0 components of project demo-project not released yet"},
        {{"local-list", "B01"}, "2 components of category B01, page 1"},
        {{"local-count", "B01", "C02"}, "4 components in 2 categories"},
        {{"local-show", "1001"}, "local component 1001 version 2"},
        {{"local-specs", "1001"}, "2 family types of local component 1001 version 2"},
        {{"local-legends", "1001"}, "3 legends of local component 1001 version 2"},
        {{"families"}, "0 families in the document"},
        {{"conflicts"}, "0 conflict copies"},
        {{"push"}, "nothing to send"},
        {{"sync"}, "synchronised demo-project: nothing to download or send"},
        {{"sync", "--quick"}, "synchronised demo-project: nothing to download or send"},
        {{"pull"}, "0 added, 0 modified, 0 deleted, 0 held back by local changes; 0 files, 0 B"},
    };
    for (const auto& c : cases)
    {
        const std::string what = c.args.join(QLatin1Char(' ')).toStdString();
        const CliRun run = Run(c.args);
        // A failed command ends the test, since the rows after it work on the same root.
        ASSERT_EQ(run.exitCode, 0) << what << "\n" << run;
        EXPECT_EQ(LastLine(run.out).toStdString(), c.summary) << what << "\n" << run;
        // Exactly once: for push the summary is also the whole result, and it must not be printed
        // a second time as the closing line.
        EXPECT_EQ(run.out.count(QString::fromUtf8(c.summary)), 1) << what << "\n" << run;

        const CliRun quiet = Run(c.args + QStringList{QStringLiteral("--quiet")});
        ASSERT_EQ(quiet.exitCode, 0) << what << "\n" << quiet;
        EXPECT_FALSE(quiet.out.contains(QString::fromUtf8(c.summary))) << what << "\n" << quiet;
    }
    // With --json the output is JSON alone.
    for (const auto& c : cases)
    {
        if (c.args.first() == QLatin1String("push"))
            continue; // push --json is tested with push
        const CliRun json = Run(c.args + QStringList{QStringLiteral("--json")});
        // The parser also reports text that follows a complete document, so a summary line after
        // the JSON would be found here.
        QJsonParseError error;
        QJsonDocument::fromJson(json.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << c.args.join(' ').toStdString() << "\n" << json;
    }
}
} // namespace
