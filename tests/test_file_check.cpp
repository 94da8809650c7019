// Files the store names are checked: a package or thumbnail deleted, cut short or replaced by other bytes is
// fetched again by the next sync or pull when its component has no local change, and named (and left alone)
// when it has one; `check` lists what is wrong and `check --repair` fetches it. The command line runs as real
// processes against the in-process emulator.
#include "SyncTestSupport.h"
#include "support/CliTestSupport.h"

#include "platform/datamgmt/ComponentHttpUtils.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/datamgmt/StoreFileCheck.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>

ORNIS_USE_EMULATOR();

namespace
{
using namespace synctest;
using ornis::localdb::FileCheckDepth;
using ornis::localdb::FileCheckResult;
using ornistest::CliRun;

// Applied through `local-edit`, this edit leaves component 1001 (Pump) in the modified state, so
// it stands for an unsent local change in the tests below.
const QString kBobEdit = QStringLiteral(ORNIS_TEST_DATA_DIR "/demo/bob-pump-edit.json");

// The damages a file may suffer; `sameTime` keeps the recorded write time, which only a full check sees
// through.
struct Damage
{
    // Goes into SCOPED_TRACE, so a failure inside a loop says which damage was being tried.
    const char* name;
    // Returns void because the bodies use ASSERT_TRUE, which leaves the lambda with a plain
    // return. A failed assertion there ends the lambda, not the calling test.
    std::function<void(const QString& path)> apply;
};

// Moves a file's write time without touching its content. ReadWrite is used because setFileTime
// needs an open file and, unlike WriteOnly, this mode does not truncate it.
void SetTime(const QString& path, const QDateTime& time)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Each entry expects a whole file at the path, so a test that applies them in turn must have the
// file restored between two rounds.
const Damage kDamages[] = {
    {"deleted", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }},
    {"cut in half",
     [](const QString& path)
     {
         const QByteArray bytes = ornistest::ReadFile(path);
         // Half the bytes means another size, so the damage shows without reading the content. An
         // empty file would come out unchanged.
         ASSERT_TRUE(ornistest::WriteFile(path, bytes.left(bytes.size() / 2)));
     }},
    {"other bytes of the same size",
     [](const QString& path)
     {
         // Read before the overwrite, because writing the file moves its time.
         const QDateTime before = QFileInfo(path).lastModified();
         QByteArray bytes = ornistest::ReadFile(path);
         // XOR with a non-zero value changes each byte and keeps the length, for example 0x50
         // becomes 0x0a. The size alone therefore gives nothing away.
         for (char& c : bytes)
             c = static_cast<char>(c ^ 0x5a);
         ASSERT_TRUE(ornistest::WriteFile(path, bytes));
         // A time set seven seconds on differs for certain, however coarse the file system's clock
         // is. The quick check reads a file of unchanged size only when its time moved, so this is
         // what leads it to the content.
         SetTime(path, before.addSecs(7));
     }},
};

// Starts each test from a home folder of its own whose store has been filled by one real sync. The
// tests then damage files under that home and look at the command's exit code and JSON, the
// emulator's journal, the files and the store.
class FileCheck : public ornistest::CloudTest
{
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        m_home = ornistest::MakeTempFolder(QStringLiteral("check-home"));
        // Run hands the home to the child processes; this sets it for the test process itself,
        // where some tests call the store functions directly.
        qputenv("ORNIS_HOME", m_home.toUtf8());
        // The running test's name is passed on, so the tests of this fixture do not share a
        // project name.
        m_project = SeedSampleProject(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // This first sync downloads the files and records them: a quick check right after it finds
        // five files and needs no digest.
        const CliRun sync = Run({QStringLiteral("sync")});
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // half-filled store.
        ASSERT_EQ(sync.exitCode, 0) << sync;
        // The first sync's own downloads would otherwise be counted by the request checks in the
        // tests.
        ornistest::Emu().ClearJournal();
    }
    // Runs the command line to its end in a process of its own and returns its exit code and
    // output. The arguments are taken by value, so adding the project leaves the caller's list as
    // it was.
    CliRun Run(QStringList args) const
    {
        args << QStringLiteral("--project") << QString::fromStdWString(m_project);
        return ornistest::RunCli(ornistest::EmulatorCliEnvironment(m_home), args);
    }
    QString Pump() const { return m_home + QStringLiteral("/3d/Pump/Pump.kub"); }
    QString PumpThumbnail() const { return m_home + QStringLiteral("/3d/Pump/Pump_3D.png"); }
    // The file name lies outside ASCII, so the tests on this component also take such a name
    // through the command line, the store and the download.
    QString GateValve() const { return m_home + QStringLiteral("/3d/Valve/闸阀.kub"); }

    // Kept as QString for building paths, while the project is a wide string because the store
    // functions take it that way; Run converts it.
    QString m_home;
    std::wstring m_project;
};

// Goes through six rounds, two files with three damages each. The sync under test is also what
// restores the file, so every round begins with the file the round before brought back.
TEST_F(FileCheck, ADamagedFileOfAComponentWithoutLocalChangeIsFetchedAgainByTheNextSync)
{
    const QString files[] = {Pump(), PumpThumbnail()};
    for (const QString& path : files)
    {
        for (const auto& damage : kDamages)
        {
            SCOPED_TRACE(path.toStdString() + ": " + damage.name);
            const QByteArray whole = ornistest::ReadFile(path);
            // With an empty file the cut and the XOR would change nothing, and the round would
            // prove nothing.
            ASSERT_FALSE(whole.isEmpty());
            damage.apply(path);
            // Cleared in each round, since the expected count is one request per sync; without it
            // the second round would count two.
            ornistest::Emu().ClearJournal();
            const CliRun sync = Run({QStringLiteral("sync"), QStringLiteral("--json")});
            EXPECT_EQ(sync.exitCode, 0) << sync;
            // The exit code alone would not show that the right bytes came back, so the content is
            // compared with what was read before the damage.
            EXPECT_EQ(ornistest::ReadFile(path), whole);
            // The component is fetched again: its package and its thumbnail, nothing else.
            EXPECT_EQ(Requests("GET", "/structural/file/"), 1);
            // Both requests are expected whichever of the two files was damaged, because the fetch
            // works by component and not by file.
            EXPECT_EQ(Requests("GET", "/static/"), 1);
            const QJsonObject summary = QJsonDocument::fromJson(sync.out.toUtf8()).object();
            EXPECT_EQ(summary.value(QStringLiteral("downloaded")).toArray().size(), 1) << sync;
        }
    }
    // Nothing damaged: nothing fetched.
    ornistest::Emu().ClearJournal();
    // Guards against a sync that keeps fetching: after the last repair the store's records must
    // match the files again.
    const CliRun quiet = Run({QStringLiteral("sync")});
    EXPECT_EQ(quiet.exitCode, 0) << quiet;
    EXPECT_EQ(Requests("GET", "/structural/file/") + Requests("GET", "/static/"), 0);
}

// The edit is made once and stays unsent through all three damages. Each round damages the
// package, expects previews, sync and pull to name it without touching it, and then puts the bytes
// back by hand, as no fetch will do it.
TEST_F(FileCheck, ADamagedFileOfAComponentWithALocalEditIsNamedAndLeftAloneAndTheEditNotSent)
{
    const CliRun edit = Run({QStringLiteral("local-edit"), kBobEdit});
    ASSERT_EQ(edit.exitCode, 0) << edit;
    for (const auto& damage : kDamages)
    {
        SCOPED_TRACE(damage.name);
        // The test holds the sole copy of the good package here, because a component with a local
        // change is not fetched again.
        const QByteArray whole = ornistest::ReadFile(Pump());
        damage.apply(Pump());
        // Compared again after the sync: equal reads mean the sync wrote nothing to the file.
        // After the deletion, a fetched package would show up as a difference.
        const QByteArray damaged = ornistest::ReadFile(Pump());
        // The previews say what the run does: the edit is not among what would be sent.
        for (const QStringList& preview :
             {QStringList{QStringLiteral("status"), QStringLiteral("--json")},
              QStringList{QStringLiteral("sync"), QStringLiteral("--dry-run"), QStringLiteral("--json")}})
        {
            const CliRun run = Run(preview);
            // The previews succeed with 0 although the real sync ends with 3: they report the plan
            // and leave nothing undone.
            ASSERT_EQ(run.exitCode, 0) << run;
            const QJsonObject plan = QJsonDocument::fromJson(run.out.toUtf8()).object();
            EXPECT_TRUE(plan.value(QStringLiteral("send"))
                            .toObject()
                            .value(QStringLiteral("modifications"))
                            .toObject()
                            .isEmpty())
                << run;
            const QJsonArray files = plan.value(QStringLiteral("damagedFiles")).toArray();
            // Fatal, because the next two lines index into the array.
            ASSERT_EQ(files.size(), 1) << run;
            EXPECT_EQ(files[0].toObject().value(QStringLiteral("id")).toString(), QStringLiteral("1001"));
            EXPECT_TRUE(files[0].toObject().value(QStringLiteral("localChange")).toBool());
        }
        // Drops whatever the edit and the previews asked, so the counts below belong to the runs
        // that follow.
        ornistest::Emu().ClearJournal();
        const CliRun sync = Run({QStringLiteral("sync"), QStringLiteral("--json")});
        // Exit code 3 says that the run finished but left a local change unsent; a script can tell
        // it from 0 without reading the output.
        EXPECT_EQ(sync.exitCode, 3) << sync;
        const QJsonObject summary = QJsonDocument::fromJson(sync.out.toUtf8()).object();
        EXPECT_EQ(summary.value(QStringLiteral("damagedKept")).toArray(),
                  QJsonArray{QStringLiteral("Pump (1001)")})
            << sync;
        EXPECT_TRUE(
            summary.value(QStringLiteral("message")).toString().contains(QStringLiteral("Pump (1001)")))
            << sync;
        // Neither direction may touch the component: sending would pair the edit with a damaged
        // package, and fetching would overwrite local work.
        EXPECT_EQ(Requests("PUT", "/suite/1001/upgrade"), 0);
        EXPECT_EQ(Requests("GET", "/structural/file/"), 0);
        EXPECT_EQ(ornistest::ReadFile(Pump()), damaged);
        // The summary line says so too, instead of "nothing to download or send".
        const CliRun words = Run({QStringLiteral("sync")});
        EXPECT_EQ(words.exitCode, 3) << words;
        EXPECT_TRUE(
            words.out.contains(QStringLiteral(": 1 local change(s) left unsent (missing or damaged file)")))
            << words;
        // The component must stay marked modified, or a later sync would no longer know that there
        // is an edit to send.
        EXPECT_EQ(StoreState()[L"1001"].second, OrnisComponentModified);

        // A pull sends nothing, yet it also ends with 3 and names the component, since it could
        // not bring the file back either.
        const CliRun pull = Run({QStringLiteral("pull")});
        EXPECT_EQ(pull.exitCode, 3) << pull;
        EXPECT_TRUE(pull.out.contains(QStringLiteral("Pump (1001)"))) << pull;
        // The file put back, the edit goes out with the next sync.
        ASSERT_TRUE(ornistest::WriteFile(Pump(), whole));
        // The time is moved away from the recorded one, so the restored file has to be accepted by
        // its content and not by a matching time.
        SetTime(Pump(), QFileInfo(Pump()).lastModified().addSecs(3));
    }
    const CliRun sync = Run({QStringLiteral("sync")});
    EXPECT_EQ(sync.exitCode, 0) << sync;
    // The journal was last cleared in the third round, before its two syncs and its pull. A count
    // of one therefore also shows that none of those sent the edit.
    EXPECT_EQ(Requests("PUT", "/suite/1001/upgrade"), 1);
}

// The cloud has nothing newer here, so the missing file alone must make the pull fetch the
// component, which it then reports under `modified`.
TEST_F(FileCheck, APullFetchesADeletedPackageOfAComponentWithoutLocalChangeAgain)
{
    const QByteArray whole = ornistest::ReadFile(GateValve());
    ASSERT_TRUE(QFile::remove(GateValve()));
    const CliRun pull = Run({QStringLiteral("pull"), QStringLiteral("--json")});
    EXPECT_EQ(pull.exitCode, 0) << pull;
    EXPECT_EQ(
        QJsonDocument::fromJson(pull.out.toUtf8()).object().value(QStringLiteral("modified")).toObject(),
        (QJsonObject{{QStringLiteral("2001"), 1}}))
        << pull;
    EXPECT_EQ(ornistest::ReadFile(GateValve()), whole);
}

TEST_F(FileCheck, CheckListsWhatIsWrongAndRepairFetchesWhatHasNoLocalChange)
{
    // Other bytes under the recorded size and time: only reading the file tells.
    const QByteArray valve = ornistest::ReadFile(GateValve());
    // Taken before the overwrite and put back after it, so that size and time both match the
    // record.
    const QDateTime valveTime = QFileInfo(GateValve()).lastModified();
    QByteArray other = valve;
    // Flips the lowest bit of the middle byte, the smallest change a file can suffer; the length
    // stays the same.
    other[other.size() / 2] = static_cast<char>(other[other.size() / 2] ^ 0x01);
    ASSERT_TRUE(ornistest::WriteFile(GateValve(), other));
    SetTime(GateValve(), valveTime);
    // The edit comes before the deletion, so Pump is first a component with a local change and
    // then loses its package.
    ASSERT_EQ(Run({QStringLiteral("local-edit"), kBobEdit}).exitCode, 0);
    ASSERT_TRUE(QFile::remove(Pump()));

    const CliRun check = Run({QStringLiteral("check"), QStringLiteral("--json")});
    // Exit code 1 stands for problems found, with or without a local change behind them.
    EXPECT_EQ(check.exitCode, 1) << check;
    const QJsonArray problems =
        QJsonDocument::fromJson(check.out.toUtf8()).object().value(QStringLiteral("problems")).toArray();
    ASSERT_EQ(problems.size(), 2) << check;
    // The checks below rely on the order of the list: the deleted Pump package first, the altered
    // valve package second.
    EXPECT_EQ(problems[0].toObject().value(QStringLiteral("id")).toString(), QStringLiteral("1001"));
    EXPECT_EQ(problems[0].toObject().value(QStringLiteral("problem")).toString(), QStringLiteral("missing"));
    EXPECT_TRUE(problems[0].toObject().value(QStringLiteral("localChange")).toBool());
    EXPECT_EQ(problems[1].toObject().value(QStringLiteral("id")).toString(), QStringLiteral("2001"));
    EXPECT_EQ(problems[1].toObject().value(QStringLiteral("problem")).toString(),
              QStringLiteral("not the file recorded"));
    EXPECT_FALSE(problems[1].toObject().value(QStringLiteral("localChange")).toBool());
    // The journal has been empty since SetUp, so this covers the local edit as well as the check.
    EXPECT_EQ(ornistest::Emu().Journal().size(), 0u) << "a check asks the cloud nothing";

    const CliRun repair =
        Run({QStringLiteral("check"), QStringLiteral("--repair"), QStringLiteral("--json")});
    // Still 1 after a repair that worked for the valve, because the Pump package remains missing.
    EXPECT_EQ(repair.exitCode, 1) << repair;
    const QJsonObject repaired = QJsonDocument::fromJson(repair.out.toUtf8()).object();
    EXPECT_EQ(repaired.value(QStringLiteral("repaired")).toArray(), QJsonArray{QStringLiteral("2001")})
        << repair;
    // What was repaired leaves the list, so the one entry left is Pump.
    EXPECT_EQ(repaired.value(QStringLiteral("problems")).toArray().size(), 1) << repair;
    EXPECT_TRUE(repair.err.contains(QStringLiteral("left alone"))) << repair;
    EXPECT_EQ(ornistest::ReadFile(GateValve()), valve);
    EXPECT_FALSE(QFileInfo::exists(Pump()));
    // The repair must not drop the edit in order to bring the package back.
    EXPECT_EQ(StoreState()[L"1001"].second, OrnisComponentModified);
}

// Calls CheckStoreFiles in this process to see its counters. One result object serves all the
// calls, and the expected 0, 1, 0 and 5 digests show that each call starts its counts afresh.
TEST_F(FileCheck, TheQuickCheckReadsAFileOnlyWhenItsTimeMovedAndThenRecordsTheTime)
{
    const std::wstring dbPath = DbPath();
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    FileCheckResult result;
    std::wstring error;
    // The flag after the depth lets the check write to the store; with it, a file whose time moved
    // but whose digest still fits gets its new time recorded.
    ASSERT_TRUE(ornis::localdb::CheckStoreFiles(dbPath, folder3D, m_project, FileCheckDepth::Quick, true,
                                                result, error))
        << N(error);
    EXPECT_EQ(result.filesChecked, 5);
    EXPECT_EQ(result.digestsComputed, 0);
    EXPECT_TRUE(result.problems.empty());

    SetTime(Pump(), QFileInfo(Pump()).lastModified().addSecs(11)); // touched, content as it was
    ASSERT_TRUE(ornis::localdb::CheckStoreFiles(dbPath, folder3D, m_project, FileCheckDepth::Quick, true,
                                                result, error));
    // One digest for the touched file; the other four pass on size and time alone.
    EXPECT_EQ(result.digestsComputed, 1);
    EXPECT_TRUE(result.problems.empty());
    ASSERT_TRUE(ornis::localdb::CheckStoreFiles(dbPath, folder3D, m_project, FileCheckDepth::Quick, true,
                                                result, error));
    EXPECT_EQ(result.digestsComputed, 0) << "the new time was recorded";

    // A full check reads all five files even though their times match, and it needs no write
    // access to the store for that.
    ASSERT_TRUE(ornis::localdb::CheckStoreFiles(dbPath, folder3D, m_project, FileCheckDepth::Full, false,
                                                result, error));
    EXPECT_EQ(result.digestsComputed, 5);
    EXPECT_TRUE(result.problems.empty());
}

TEST_F(FileCheck, AFileTheStoreNeverRecordedIsRecordedAsFoundAndCheckedFromThenOn)
{
    // What a store of an earlier layout (or the sample workspace) knows of its files: nothing.
    std::wstring error;
    {
        // The inner block destroys this Database before the checks open the same store.
        ornis::localdb::Database db;
        ASSERT_TRUE(db.Open(DbPath(), false, error)) << N(error);
        // A size of -1 marks a file as never recorded, so there is nothing to compare it with. The
        // files on disk stay untouched.
        ASSERT_TRUE(
            db.Exec("UPDATE components SET package_size = -1, package_mtime = 0, package_sha256 = '', "
                    "thumbnail_size = -1, thumbnail_mtime = 0, thumbnail_sha256 = ''"));
    }
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    FileCheckResult result;
    // A reader records nothing and finds nothing wrong.
    ASSERT_TRUE(ornis::localdb::CheckStoreFiles(DbPath(), folder3D, m_project, FileCheckDepth::Quick, false,
                                                result, error));
    // Without a record and without leave to write one, a digest would serve no purpose, so none is
    // computed.
    EXPECT_EQ(result.digestsComputed, 0);
    EXPECT_TRUE(result.problems.empty());
    // A writer's check records every file as it finds it, once.
    ASSERT_TRUE(ornis::localdb::CheckStoreFiles(DbPath(), folder3D, m_project, FileCheckDepth::Quick, true,
                                                result, error));
    // Five digests, one per file, go into the store; the next check finds sizes and times to
    // compare and computes none.
    EXPECT_EQ(result.digestsComputed, 5);
    ASSERT_TRUE(ornis::localdb::CheckStoreFiles(DbPath(), folder3D, m_project, FileCheckDepth::Quick, true,
                                                result, error));
    EXPECT_EQ(result.digestsComputed, 0);
    // From then on a cut file is found.
    const QByteArray bytes = ornistest::ReadFile(Pump());
    // Cuts the package to ten bytes, which differs from the recorded size as long as the whole
    // file is longer than that.
    ASSERT_TRUE(ornistest::WriteFile(Pump(), bytes.left(10)));
    ASSERT_TRUE(ornis::localdb::CheckStoreFiles(DbPath(), folder3D, m_project, FileCheckDepth::Quick, true,
                                                result, error));
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(N(result.problems[0].componentId), "1001");
    EXPECT_FALSE(result.problems[0].thumbnail);
}
// A large store is read in rowid ranges side by side while other threads stat the files: every file is
// checked once, and a damage is found wherever its row falls (the first and last rows, and either side of the
// ranges' bounds for up to four readers).
TEST(FileCheckAtScale, EveryFileOfALargeStoreIsCheckedOnceAndEveryDamageIsFound)
{
    // Two files per row make 16000 files. The rows damaged below are chosen for this number, so
    // changing it means choosing them again.
    constexpr int kRows = 8000;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.path() + QStringLiteral("/3d/Pump");
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::wstring dbPath = (root.path() + QStringLiteral("/db/components.db")).toStdWString();
    // Row 0 becomes "500000" and row 7999 "507999". All ids have six digits, so their text order
    // is also the order of the rows.
    const auto idOf = [](int row) { return std::to_wstring(500000 + row); };
    // Sized up front because `records` keeps pointers to the elements; a vector growing in the
    // loop would move them and leave the pointers dangling.
    std::vector<ornis::OrnisProjectSettingComponent> components(kRows);
    std::vector<const ornis::IOrnisProjectSettingComponent*> records;
    for (int row = 0; row < kRows; ++row)
    {
        auto& component = components[static_cast<std::size_t>(row)];
        component.SetId(idOf(row));
        component.SetName(L"Pump " + idOf(row));
        component.SetCategoryCode(L"B01");
        component.SetVersion(1);
        component.SetFolderName(L"Pump");
        component.SetFileName(idOf(row) + L".kub");
        component.SetThumbnailFileName(idOf(row) + L"_3D.png");
        records.push_back(&component);
        const QString base = folder + QLatin1Char('/') + QString::fromStdWString(idOf(row));
        ASSERT_TRUE(
            ornistest::WriteFile(base + QStringLiteral(".kub"), "package " + QByteArray::number(row)));
        ASSERT_TRUE(ornistest::WriteFile(base + QStringLiteral("_3D.png"), "thumbnail"));
    }
    std::wstring error;
    // Stores the rows without anything about their files' content, which is why the first check
    // below has to compute every digest.
    ASSERT_TRUE(ComponentSqlUtils::StoreComponents(dbPath, records, &error)) << N(error);
    const std::wstring folder3D = (root.path() + QStringLiteral("/3d")).toStdWString();
    FileCheckResult result;
    // The first writer's check records the files as found.
    ASSERT_TRUE(
        ornis::localdb::CheckStoreFiles(dbPath, folder3D, L"p1", FileCheckDepth::Quick, true, result, error))
        << N(error);
    EXPECT_EQ(result.filesChecked, 2 * kRows);
    // One digest per file: a row read by two ranges would raise the count, and a row skipped
    // between them would lower it.
    EXPECT_EQ(result.digestsComputed, 2 * kRows);
    EXPECT_TRUE(result.problems.empty());

    using Found = std::tuple<std::string, bool, ornis::localdb::FileProblem::Kind>;
    const auto Missing = ornis::localdb::FileProblem::Kind::Missing;
    const auto Changed = ornis::localdb::FileProblem::Kind::Changed;
    const auto pathOf = [&](int row, bool thumbnail)
    {
        return folder + QLatin1Char('/') + QString::fromStdWString(idOf(row)) +
               (thumbnail ? QStringLiteral("_3D.png") : QStringLiteral(".kub"));
    };
    std::set<Found> expected;
    // Damages one file and notes the problem expected for it, so the two cannot drift apart. "cut"
    // has three bytes while the files written above have at least nine, so a changed file shows by
    // its size and needs no digest.
    const auto damage = [&](int row, bool thumbnail, ornis::localdb::FileProblem::Kind kind)
    {
        const QString path = pathOf(row, thumbnail);
        if (kind == Missing)
            ASSERT_TRUE(QFile::remove(path));
        else
            ASSERT_TRUE(ornistest::WriteFile(path, "cut"));
        expected.insert({N(idOf(row)), thumbnail, kind});
    };
    damage(0, false, Missing);
    // Two readers would split 8000 rows at 4000, and four at 2000, 4000 and 6000. The pairs 1999
    // and 2000, 3999 and 4000, 5999 and 6000 stand on both sides of those bounds.
    damage(1999, true, Changed);
    damage(2000, false, Changed);
    damage(3999, true, Missing);
    damage(4000, false, Missing);
    damage(5999, false, Changed);
    damage(6000, true, Changed);
    damage(kRows - 1, false, Missing);
    // Same size, other bytes, another time: only its digest tells.
    {
        const QString path = pathOf(2667, false);
        QByteArray bytes = ornistest::ReadFile(path);
        // "package 2667" becomes "Package 2667": twelve bytes before and after.
        bytes[0] = 'P';
        const QDateTime before = QFileInfo(path).lastModified();
        ASSERT_TRUE(ornistest::WriteFile(path, bytes));
        SetTime(path, before.addSecs(5));
        expected.insert({N(idOf(2667)), false, Changed});
    }

    // Checked without recording, so the store keeps what the first check wrote.
    ASSERT_TRUE(
        ornis::localdb::CheckStoreFiles(dbPath, folder3D, L"p1", FileCheckDepth::Quick, false, result, error))
        << N(error);
    // Missing files count as checked too, so the number stays at 16000.
    EXPECT_EQ(result.filesChecked, 2 * kRows);
    // The one digest belongs to row 2667; the other eight damages show by absence or size.
    EXPECT_EQ(result.digestsComputed, 1);
    std::set<Found> found;
    for (const auto& problem : result.problems)
        found.insert({N(problem.componentId), problem.thumbnail, problem.kind});
    // The set would swallow a problem reported twice, so the list's length is compared as well:
    // nine entries for nine damages.
    EXPECT_EQ(result.problems.size(), expected.size());
    EXPECT_EQ(found, expected);
}
} // namespace
