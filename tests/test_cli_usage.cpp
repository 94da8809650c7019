// Finding one's way in the command-line front end: its version, the help of each command, the nearest
// name of a mistyped command or option, and the completion and man page written from the help texts.
#include "support/CliTestSupport.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace
{
using ornistest::CliRun;

// Checks what the command line tells a user who asks for help or makes a mistake, and the two
// documents written beside the program at build time. The CliUsage tests start the program and
// look at its exit status, stdout and stderr. The CliDocs tests do not start it: they read the man
// page and source the completion script in a real bash, so they need both files built and bash to
// be found.
class CliUsage : public ornistest::CliHomeTest
{
};

// The generated files lie in the program's own folder: for a program /b/ornis-components the man
// page is /b/ornis-components.1.
QString BuiltFile(const QString& name)
{
    return QFileInfo(QStringLiteral(ORNIS_CLI_PATH)).absolutePath() + QLatin1Char('/') + name;
}

// What bash completes for the words typed so far, with the completion written at build time.
QString Complete(const QString& line)
{
    // Does by hand what bash does on Tab: it fills the COMP_ variables, calls the completion
    // function and prints the candidates with spaces between. COMP_CWORD is the index of the last
    // word, 1 for "ornis-components syn". Because read drops a trailing space, an empty word is
    // added for a line that ends in one, so the next word is completed and not the last one typed.
    const QString script =
        QStringLiteral("source '%1'; read -ra COMP_WORDS <<< \"$LINE\"; [[ \"$LINE\" == *' ' ]] && "
                       "COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _ornis_components; "
                       "echo \"${COMPREPLY[*]}\"")
            .arg(BuiltFile(QStringLiteral("ornis-components.bash")));
    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The line travels in the environment and not in the script text, so quotes or dollar signs in
    // it need no escaping.
    env.insert(QStringLiteral("LINE"), line);
    bash.setProcessEnvironment(env);
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    // The text returned instead is no possible completion, so a comparison fails with the reason
    // in its message.
    if (!bash.waitForFinished(30000))
        return QStringLiteral("(bash did not finish)");
    return QString::fromUtf8(bash.readAllStandardOutput()).trimmed();
}
} // namespace

TEST_F(CliUsage, VersionIsTheLibrarysVersion)
{
    const CliRun run = Run({"--version"});
    EXPECT_EQ(run.exitCode, 0) << run;
    // The macro is joined to the texts around it as a literal, so it has to be defined as a quoted
    // string. The line break is part of the comparison.
    EXPECT_EQ(run.out, QStringLiteral("ornis-components " ORNIS_TEST_PRODUCT_VERSION "\n")) << run;
}

TEST_F(CliUsage, HelpOfACommandIsItsOwnHelpWithoutDeadOptions)
{
    const CliRun help = Run({"help", "sync"});
    ASSERT_EQ(help.exitCode, 0) << help;
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: ornis-components sync [options]"))) << help;
    EXPECT_TRUE(help.out.contains(QStringLiteral("--select"))) << help;
    // Both ways of asking must print exactly the same text.
    EXPECT_EQ(help.out, Run({"sync", "--help"}).out);
    for (const char* common : {"--quiet", "--verbose", "--help"})
        EXPECT_TRUE(help.out.contains(QLatin1String(common))) << common << "\n" << help;
    EXPECT_FALSE(help.out.contains(QStringLiteral("--help-all"))) << help;

    // An option missing from the help must also be refused when it is typed, as any unknown one
    // is.
    const CliRun dead = Run({"sync", "--help-all"});
    EXPECT_NE(dead.exitCode, 0) << dead;
    EXPECT_TRUE(dead.err.contains(QStringLiteral("unknown option '--help-all'"))) << dead;

    const CliRun general = Run({"help"});
    EXPECT_EQ(general.exitCode, 0) << general;
    EXPECT_TRUE(general.out.contains(QStringLiteral("help <command>"))) << general;
}

TEST_F(CliUsage, AMistypedNameGetsTheNearestOne)
{
    // The rows cover swapped letters (sycn), a missing last letter (conflict, --outdate) and words
    // too far from every name (xyzzy, --frobnicate), for which no guess may be offered.
    const struct
    {
        QStringList args;
        QString said; // empty: no suggestion is made
    } cases[] = {
        {{"sycn"}, "unknown command 'sycn': did you mean 'sync'?"},
        {{"local-lsit", "B01"}, "did you mean 'local-list'?"},
        {{"help", "conflict"}, "did you mean 'conflicts'?"},
        {{"xyzzy"}, ""},
        {{"sync", "--selct", "1001"}, "unknown option '--selct': did you mean '--select'?"},
        {{"families", "--outdate"}, "did you mean '--outdated'?"},
        {{"sync", "--frobnicate"}, ""},
    };
    for (const auto& c : cases)
    {
        const CliRun run = Run(c.args);
        EXPECT_NE(run.exitCode, 0) << run;
        // After trimming no line break is left, so the error is a single line without a usage text
        // behind it.
        EXPECT_EQ(run.err.trimmed().count(QLatin1Char('\n')), 0) << run;
        if (c.said.isEmpty())
            EXPECT_FALSE(run.err.contains(QStringLiteral("did you mean"))) << run;
        else
            EXPECT_TRUE(run.err.contains(c.said)) << run;
    }
}

TEST_F(CliUsage, ArgumentCountsAreReportedOneWay)
{
    // One row for each kind of rule: an exact number, none at all, and a minimum. The command's
    // own name is not counted, so "rename-family Pump" has 1 argument.
    const struct
    {
        QStringList args;
        QString said;
    } cases[] = {
        {{"rename-family", "Pump"}, "rename-family expects 2 arguments (<old> <new>), got 1"},
        {{"sync", "extra"}, "sync takes no arguments, got 1"},
        {{"local-count"}, "local-count expects at least 1 argument (<category-code>), got 0"},
    };
    for (const auto& c : cases)
    {
        const CliRun run = Run(c.args);
        EXPECT_NE(run.exitCode, 0) << run;
        EXPECT_TRUE(run.err.contains(c.said)) << run;
        EXPECT_TRUE(run.err.contains(QStringLiteral("see 'ornis-components help"))) << run;
    }
}

// A number out of range says the range, also when it is too large for the counter rather than too small.
TEST_F(CliUsage, PageNumbersOutOfRangeNameTheRange)
{
    // The upper limit is the largest signed 32-bit number. 99999999999 is a proper number beyond
    // it and "ten" is none at all, yet both get the same sentence as 0 and -3.
    const struct
    {
        QStringList args;
        QString said;
    } cases[] = {
        {{"local-list", "B01", "--page", "0"}, "--page must be a whole number from 1 to 2147483647"},
        {{"local-list", "B01", "--page", "99999999999"},
         "--page must be a whole number from 1 to 2147483647"},
        {{"local-list", "B01", "--page-size", "-3"},
         "--page-size must be a whole number from 1 to 2147483647"},
        {{"local-list", "B01", "--page-size", "ten"},
         "--page-size must be a whole number from 1 to 2147483647"},
    };
    for (const auto& c : cases)
    {
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.exitCode, 1) << run;
        EXPECT_TRUE(run.err.contains(c.said)) << run;
    }
}

TEST_F(CliUsage, TheGeneralHelpNamesTheCommandsThatReadAndPrintEditFiles)
{
    const CliRun help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0) << help;
    // The line break in the expected text is the one in the help, so wrapping that paragraph
    // differently needs a change here too.
    EXPECT_TRUE(help.out.contains(QStringLiteral("Edit files (read by local-edit\nand modify, printed by "
                                                 "component --json and local-show --json)")))
        << help;
}

TEST(CliDocs, CompletionOffersCommandsAndEachCommandsOptions)
{
    EXPECT_EQ(Complete(QStringLiteral("ornis-components syn")), QStringLiteral("sync"));
    // Two candidates fit, and their order is part of the expectation.
    EXPECT_EQ(Complete(QStringLiteral("ornis-components sync --qu")), QStringLiteral("--quick --quiet"));
    EXPECT_EQ(Complete(QStringLiteral("ornis-components help local-s")),
              QStringLiteral("local-show local-specs"));
    // Options are the command's own: --select is sync's, not local-list's.
    EXPECT_FALSE(
        Complete(QStringLiteral("ornis-components local-list --")).contains(QStringLiteral("--select")));
    // This also shows that options were offered at all for this line; an empty answer would
    // satisfy the check before it.
    EXPECT_TRUE(
        Complete(QStringLiteral("ornis-components local-list --")).contains(QStringLiteral("--page-size")));
}

TEST(CliDocs, TheManPageHoldsEveryCommandsHelp)
{
    QFile page(BuiltFile(QStringLiteral("ornis-components.1")));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << page.fileName().toStdString();
    const QString text = QString::fromUtf8(page.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral(".TH ORNIS-COMPONENTS \"1\""))) << text.left(400).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(ORNIS_TEST_PRODUCT_VERSION)));
    // In a man page .SS opens a subsection, and each command has its own. Four commands stand as
    // samples for the rest.
    for (const char* command : {"sync", "local-edit", "conflicts", "serve"})
        EXPECT_TRUE(text.contains(QStringLiteral(".SS ") + QLatin1String(command))) << command;
    EXPECT_TRUE(text.contains(QStringLiteral("--select <ID[@VERSION]>"))) << "sync's options are in the page";
}
