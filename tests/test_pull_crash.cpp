// A pull killed at each of its persistence steps: the next run settles what it left (rolled back before the
// commit, finished after it) and converges; and the command-line front end's pull.
#include "PullTestSupport.h"

#include "support/CliTestSupport.h"

#include "platform/datamgmt/CrashPoint.h"
#include "platform/datamgmt/PullRun.h"

ORNIS_USE_EMULATOR();

namespace
{
using namespace pulltest;

class PullCrash : public PullTest
{
protected:
    QProcessEnvironment Environment(const QString& home) const
    {
        QProcessEnvironment env = ornistest::CliEnvironment(home);
        env.insert(QStringLiteral("ORNIS_STRUCTURE_ENDPOINT"), QString::fromStdString(Emu().BaseUrl()));
        env.insert(QStringLiteral("ORNIS_TOKEN"),
                   QString::fromLatin1(ornistest::EmulatorEnvironment::kToken));
        env.insert(QStringLiteral("ORNIS_LOG_FILE"), ornistest::LogFilePath());
        return env;
    }

    struct State
    {
        std::string store;
        std::map<QString, QByteArray> files;
        bool operator==(const State& other) const { return store == other.store && files == other.files; }
    };

    static State Capture() { return {DumpStore(), DumpFiles()}; }

    void UseHome(const QString& home) { qputenv("ORNIS_HOME", home.toUtf8()); }

    // What one uninterrupted pull from the product root `start` ends with, pulled in a copy of it.
    State PulledOnce(const QString& start)
    {
        const QString reference = ornistest::MakeTempFolder(QStringLiteral("reference"));
        CopyTree(start, reference);
        UseHome(reference);
        EXPECT_GT(Pull(m_projectW), 0);
        return Capture();
    }

    // The command-line pull in a copy of the product root `start`, killed at `step`; the copy is the
    // current root afterwards. `settings` are added to the run's environment.
    ornistest::CliRun KilledPull(const QString& start, int step,
                                 const std::vector<std::pair<QString, QString>>& settings = {})
    {
        const QString home = ornistest::MakeTempFolder(QStringLiteral("killed"));
        CopyTree(start, home);
        QProcessEnvironment env = Environment(home);
        for (const auto& [name, value] : settings)
            env.insert(name, value);
        env.insert(QStringLiteral("ORNIS_TEST_CRASH_AT_STEP"), QString::number(step));
        const auto run = ornistest::RunCli(
            env, {QStringLiteral("pull"), QStringLiteral("--project"), QString::fromStdString(m_project)});
        UseHome(home);
        return run;
    }
};

TEST_F(PullCrash, AKilledPullIsSettledByTheNextRunAndConverges)
{
    if (!ornis::CrashPoint::Enabled())
        GTEST_SKIP() << "the crash-at-step hook is only in test builds (ORNIS_TEST_HOOKS=ON)";
    const QString start = qEnvironmentVariable("ORNIS_HOME");
    SeedProject(m_project, {{"501", "Alpha", "B01", "thumb alpha", {{1, "", "alpha v1", "10", {1707}}}},
                            {"502", "Beta", "B01", "", {{1, "", "beta v1", "20", {}}}},
                            {"503", "Gamma", "C02", "thumb gamma", {{1, "", "gamma v1", "30", {1721}}}}});
    ASSERT_GT(Pull(m_projectW), 0);
    ASSERT_EQ(EditOnCloud(m_project, "501", 1, "Alpha2", "11"), 2);
    DeleteOnCloud(m_project, "503", 1);
    ASSERT_FALSE(AddFromPublicOnCloud(m_project).empty());
    const State before = Capture();

    const State after = PulledOnce(start);
    ASSERT_FALSE(after == before);

    int crashes = 0;
    for (int step = 1; step < 40; ++step)
    {
        SCOPED_TRACE("crash at step " + std::to_string(step));
        const auto run = KilledPull(start, step);
        if (run.exitCode == 0)
        {
            // The pull has fewer steps than this: it ran to its end.
            EXPECT_TRUE(Capture() == after);
            break;
        }
        ++crashes;
        ASSERT_EQ(run.exitCode, -1) << run;
        ASSERT_TRUE(run.err.contains(QStringLiteral("crash point"))) << run;
        // What the killed run left is settled: as before the pull, or as after it, nothing in between.
        ornis::pull::RecoverInterruptedPull(m_projectW);
        const State settled = Capture();
        EXPECT_TRUE(settled == before || settled == after);
        ASSERT_GT(Pull(m_projectW), 0);
        EXPECT_TRUE(Capture() == after);
    }
    // The journal, every file moved into place and the commit are steps.
    EXPECT_GE(crashes, 4);
}

// A first pull in several batches (three components each here) commits each batch with its files; a run
// killed at any step leaves only whole batches, the sequence unmoved until the last, and the next run ends
// where one uninterrupted pull ends.
TEST_F(PullCrash, APullInBatchesKilledAtAnyStepLeavesWholeBatchesAndConverges)
{
    if (!ornis::CrashPoint::Enabled())
        GTEST_SKIP() << "the crash-at-step hook is only in test builds (ORNIS_TEST_HOOKS=ON)";
    const QString start = qEnvironmentVariable("ORNIS_HOME");
    std::vector<SeedComponent> components;
    for (int i = 0; i < 8; ++i)
    {
        const std::string n = std::to_string(i);
        components.push_back({"70" + n,
                              "Part " + n,
                              i % 3 ? "B01" : "C02",
                              i % 2 ? "thumb " + n : "",
                              {{1, "", "package " + n, "1" + n, {}}}});
    }
    SeedProject(m_project, components);
    const State after = PulledOnce(start);

    int crashes = 0;
    for (int step = 1; step < 60; ++step)
    {
        SCOPED_TRACE("crash at step " + std::to_string(step));
        const auto run =
            KilledPull(start, step, {{QStringLiteral("ORNIS_TEST_PULL_BATCH"), QStringLiteral("3")}});
        if (run.exitCode == 0)
        {
            EXPECT_TRUE(Capture() == after) << "in batches as in one";
            break;
        }
        ++crashes;
        ASSERT_EQ(run.exitCode, -1) << run;
        ornis::pull::RecoverInterruptedPull(m_projectW);
        // Whole batches of three, every row with its files, and the sequence only with all eight.
        const std::string rows = QueryRows("SELECT COUNT(*) FROM components");
        const std::string sequence = QueryRows("SELECT COALESCE(MAX(last_change_seq), 0) FROM sync_state");
        EXPECT_TRUE(rows == "0|;" || rows == "3|;" || rows == "6|;" || rows == "8|;") << rows;
        EXPECT_EQ(sequence == "0|;", rows != "8|;") << rows << " rows, sequence " << sequence;
        for (const auto& [path, bytes] : Capture().files)
            EXPECT_FALSE(path.contains(QLatin1String(".part-")) || path.startsWith(QLatin1String("temp/")))
                << path.toStdString();
        ASSERT_GT(Pull(m_projectW), 0);
        EXPECT_TRUE(Capture() == after);
    }
    // Three journals, commits and the moves of eleven files.
    EXPECT_GE(crashes, 9);
}

// A pull of many files stages them in several folders; killed while they go into place or after the
// commit, it is settled as a small one is, and the staging folder is left empty.
TEST_F(PullCrash, APullOfManyFilesKilledWhileMovingThemIsSettledAndConverges)
{
    if (!ornis::CrashPoint::Enabled())
        GTEST_SKIP() << "the crash-at-step hook is only in test builds (ORNIS_TEST_HOOKS=ON)";
    const QString start = qEnvironmentVariable("ORNIS_HOME");
    std::vector<SeedComponent> components;
    for (int i = 0; i < 40; ++i)
    {
        const std::string n = std::to_string(i);
        components.push_back({"8" + std::to_string(100 + i),
                              "Many " + n,
                              "B01",
                              "thumb " + n,
                              {{1, "", "package " + n, "2" + n, {}}}});
    }
    SeedProject(m_project, components);
    const State after = PulledOnce(start);
    ASSERT_EQ(QueryRows("SELECT COUNT(*) FROM components"), "40|;");

    // The journal, the first, a middle and the last of the 80 moves, the commit.
    for (const int step : {1, 2, 41, 81, 82})
    {
        SCOPED_TRACE("crash at step " + std::to_string(step));
        const auto run = KilledPull(start, step);
        ASSERT_EQ(run.exitCode, -1) << run;
        ornis::pull::RecoverInterruptedPull(m_projectW);
        const std::string rows = QueryRows("SELECT COUNT(*) FROM components");
        EXPECT_TRUE(rows == "0|;" || rows == "40|;") << rows;
        for (const auto& [path, bytes] : Capture().files)
        {
            EXPECT_FALSE(path.startsWith(QLatin1String("temp/"))) << path.toStdString();
        }
        if (rows == "0|;")
        {
            ASSERT_GT(Pull(m_projectW), 0);
        }
        EXPECT_TRUE(Capture() == after);
    }
}

TEST_F(PullCrash, TheCommandPrintsWhatItBroughtAndFailsWithOneLine)
{
    SeedProject(m_project, {{"501", "Alpha", "B01", "", {{1, "", "alpha v1", "10", {}}}}});
    const QString home = qEnvironmentVariable("ORNIS_HOME");
    const QStringList args{QStringLiteral("pull"), QStringLiteral("--project"),
                           QString::fromStdString(m_project), QStringLiteral("--json")};
    auto run = ornistest::RunCli(Environment(home), args);
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains(QStringLiteral("\"501\": 1"))) << run;
    EXPECT_EQ(ReadProductFile("3d/Pump/Alpha.kub"), Package("alpha v1"));

    // Progress goes to stderr as plain lines when it is not a terminal.
    run = ornistest::RunCli(Environment(home), {QStringLiteral("pull"), QStringLiteral("--project"),
                                                QString::fromStdString(m_project)});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains(QStringLiteral("is up to date"))) << run;

    ornisdax::cloudemu::Fault fault;
    fault.pathRegex = "/changes$";
    fault.httpStatus = 503;
    Emu().AddFault(fault);
    run = ornistest::RunCli(Environment(home), args);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.err.trimmed().count(QLatin1Char('\n')), 0) << run;
    EXPECT_TRUE(run.err.contains(QStringLiteral("503"))) << run;
}
} // namespace
