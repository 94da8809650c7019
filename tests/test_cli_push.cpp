// `ornis-components push` as its own process against the emulator: the three reports, the progress on
// stderr and the exit status.
#include "LocalStoreSamples.h"
#include "support/CliTestSupport.h"
#include "support/CloudTestSupport.h"

#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/CrashPoint.h"
#include "platform/modelling/KubPackage.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <cpprest/http_client.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

using namespace localtest;
using ornistest::CliRun;
using ornistest::Emu;

// Drives push in child processes and compares its reports with the requests the emulated cloud saw
// and with the rows left in the local store. A test seeds a project in the emulator, writes marked
// components under a temporary product root and then starts the command on that same root. The
// store helpers follow ORNIS_HOME of this process, so they have to run inside InCliHome, while Run
// hands the root to the child through its environment. Two tests cut the command at a numbered
// step and check what the next run makes of the half-done work.
ORNIS_USE_EMULATOR();

namespace
{
// The components added to the project since its start, as the cloud's change list tells.
Json::Value CloudAdded(const QString& project)
{
    web::http::client::http_client client(
        utility::conversions::to_string_t(qEnvironmentVariable("ORNIS_STRUCTURE_ENDPOINT").toStdString()));
    std::string response;
    // The query since=0 covers the whole history of the project, so the caller can count what it
    // ever gained. The check is an EXPECT because ASSERT returns void and cannot stand in a
    // function with a result; after a failure the parse below still runs.
    EXPECT_TRUE(ComponentCommonUtils::GetComponentDetailFromHttp(
        client, L"/structural/project/" + project.toStdWString() + L"/changes?since=0", L"", L"user-1",
        qEnvironmentVariable("ORNIS_TOKEN").toStdWString(), response, L"GET", ""));
    Json::Value root;
    std::istringstream(response) >> root;
    // A missing key gives a null value of size 0, so a caller comparing the size with 1 fails
    // there and not in this lookup.
    return root["data"]["added"];
}

// Gives each test a product root and a cloud project of its own, so the exact counts, journals and
// outputs compared below do not depend on other tests.
class CliPush : public ornistest::CloudTest
{
protected:
    void SetUp() override
    {
        ornistest::CloudTest::SetUp();
        m_home = ornistest::MakeTempFolder(QStringLiteral("push-cli-home"));
        // The running test's name becomes part of the project id: NothingToSend works on
        // cli-NothingToSend.
        m_project = QStringLiteral("cli-%1").arg(
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // The length of a versions list is the version the cloud holds: 4001 and 4002 are at
        // version 1, 4003 at version 2. A local edit based on version 1 is therefore current for
        // 4002 and out of date for 4003.
        const std::string seed = R"({"project": {"id": ")" + m_project.toStdString() +
                                 R"(", "name": "cli"}, "components": [
            {"id": "4001", "name": "Old", "categoryCode": "B01", "versions": [{"familyTypes": [{"name": "DN100"}]}]},
            {"id": "4002", "name": "Kept", "categoryCode": "B01", "versions": [{"familyTypes": [{"name": "DN100"}]}]},
            {"id": "4003", "name": "Newer", "categoryCode": "B01",
             "versions": [{"familyTypes": [{"name": "DN100"}]}, {"familyTypes": [{"name": "DN100"}]}]}]})";
        std::string error;
        ASSERT_TRUE(Emu().SeedProjectJson(seed, ORNIS_TEST_DATA_DIR, &error)) << error;
    }

    // Runs `code` with this process's product root moved to the command's, so the store written is the
    // one the command reads.
    template <typename Code> void InCliHome(Code code)
    {
        // The old root is put back after the call. A failed ASSERT inside the lambda leaves just
        // that lambda, so the root is restored and the test goes on behind InCliHome.
        const QByteArray own = qgetenv("ORNIS_HOME");
        qputenv("ORNIS_HOME", m_home.toUtf8());
        code();
        qputenv("ORNIS_HOME", own);
    }

    // Writes one row with the given change mark, which decides whether push treats it as a
    // deletion, a modification or an addition. The component is taken by value, so the added type
    // and the mark do not reach the caller's object. Call it inside InCliHome, or the row lands in
    // this process's own store.
    void Store(ornis::OrnisProjectSettingComponent component, int32_t flag)
    {
        component.AddComponentType(Type(L"DN100"));
        component.SetDirtyFlag(flag);
        std::wstring error;
        ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), component, &error));
    }

    // An addition needs a package file as well as a row, since push uploads the file before it
    // registers the component. The name serves as row name, family name and file name: Wall_01
    // gives Pump/Wall_01.kub below the 3D folder.
    void StoreAddition(const std::wstring& id, const std::wstring& name)
    {
        Store(Component(id, name), OrnisComponentAddedNew);
        brel::KubManifest manifest;
        manifest.familyName = name;
        manifest.categoryCode = L"B01";
        manifest.applicationName = L"Ornis Designer";
        manifest.applicationVersion = L"1.0";
        manifest.familyTypes.push_back({L"DN100", {}});
        const QString path = QString::fromStdWString(OrnisFilePathSettings::GetCurrentProduct3DFolderPath()) +
                             QStringLiteral("/Pump/") + QString::fromStdWString(name) +
                             QStringLiteral(".kub");
        // A fresh home need not have the Pump folder yet; mkpath also succeeds when it is already
        // there.
        QDir().mkpath(QFileInfo(path).absolutePath());
        std::wstring error;
        ASSERT_TRUE(brel::KubPackage::Write(path.toStdWString(), manifest, {}, error));
    }

    // The environment is built anew at each call, so a test that assigns m_home again has its next
    // run on the new root.
    CliRun Run(const QStringList& args) const
    {
        return ornistest::RunCli(ornistest::EmulatorCliEnvironment(m_home), args);
    }

    // The product root of the child processes; this process uses it just for the length of an
    // InCliHome call.
    QString m_home;
    QString m_project;
};

TEST_F(CliPush, HelpNamesTheProjectOption)
{
    const CliRun run = Run({QStringLiteral("push"), QStringLiteral("--help")});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains(QStringLiteral("--project"))) << run;
}

TEST_F(CliPush, WithoutAProjectItSaysHowToGiveOne)
{
    const CliRun run = Run({QStringLiteral("push")});
    EXPECT_NE(run.exitCode, 0) << run;
    EXPECT_TRUE(run.err.contains(QStringLiteral("--project"))) << run;
    // Seeding the project leaves no journal entry, so an empty journal means the command stopped
    // before its first request.
    EXPECT_TRUE(Emu().Journal().empty());
}

TEST_F(CliPush, NothingToSend)
{
    // No row was stored, so there is no marked change. That is a success with exit status 0, and
    // the sentence is the whole of stdout.
    const CliRun run = Run({QStringLiteral("push"), QStringLiteral("--project"), m_project});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out.trimmed(), QStringLiteral("nothing to send")) << run;
}

TEST_F(CliPush, SendsDeletionsModificationsAndAdditionsInThisOrder)
{
    // One row of each kind, written in the order in which push is expected to send them. The
    // addition has a local id, which the cloud's id replaces once it is registered.
    InCliHome(
        [&]()
        {
            Store(Component(L"4001", L"Old"), OrnisComponentDeleted);
            Store(Component(L"4002", L"Kept renamed"), OrnisComponentModified);
            StoreAddition(ComponentSqlUtils::NewLocalComponentId(), L"Wall_01");
        });
    const CliRun run =
        Run({QStringLiteral("push"), QStringLiteral("--project"), m_project, QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run;
    // Progress goes to stderr, so stdout can be parsed as a whole. Output that is not JSON gives
    // an empty object, and the text comparisons below then fail on empty strings.
    const QJsonObject result = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(result.value(QStringLiteral("deletions")).toString(), QStringLiteral("上传删除成功1个."));
    EXPECT_EQ(result.value(QStringLiteral("modifications")).toString(),
              QStringLiteral("上传修改成功1个构件"));
    EXPECT_EQ(result.value(QStringLiteral("additions")).toString(),
              QStringLiteral("已成功上传1个新构件：Wall_01"));
    EXPECT_EQ(result.value(QStringLiteral("notAccepted")).toInt(), 0);
    EXPECT_TRUE(run.err.contains(QStringLiteral("push:"))) << "upload progress on stderr: " << run;

    std::vector<std::string> order;
    for (const auto& entry : Emu().Journal())
    {
        // Shortens a path to the part that does not vary. From the first "/suite" on it is kept,
        // which also matches "/suites/records"; a path without it loses its last segment, so a
        // download below /structural/file is listed as "GET /structural/file".
        const std::size_t suite = entry.path.find("/suite");
        order.push_back(entry.method + " " +
                        (suite == std::string::npos ? entry.path.substr(0, entry.path.rfind('/'))
                                                    : entry.path.substr(suite)));
    }
    // The accepted modification's new version is read back before the additions go; the registered
    // addition's records and package are read back after.
    EXPECT_EQ(order, (std::vector<std::string>{"DELETE /suite/4001", "PUT /suite/4002/upgrade",
                                               "POST /suites/records", "POST /suite/file/upload",
                                               "POST /suite/batch/upload", "POST /suites/records",
                                               "GET /structural/file"}));

    // Everything was taken: a second push has nothing left to send.
    const CliRun again = Run({QStringLiteral("push"), QStringLiteral("--project"), m_project});
    EXPECT_EQ(again.exitCode, 0) << again;
    EXPECT_EQ(again.out.trimmed(), QStringLiteral("nothing to send")) << again;
}

TEST_F(CliPush, ARefusedChangeMakesTheExitStatusNonZero)
{
    // Edited on version 1 while the cloud holds version 2.
    InCliHome([&]() { Store(Component(L"4003", L"Newer edited"), OrnisComponentModified); });
    const CliRun run = Run({QStringLiteral("push"), QStringLiteral("--project"), m_project});
    EXPECT_NE(run.exitCode, 0) << run;
    // The report names the version the edit was based on, 1, and not the 2 the cloud holds. The
    // report is on stdout, the count of changes not taken on stderr.
    EXPECT_TRUE(run.out.contains(QStringLiteral("上传修改成功0个; 修改失败1个, Id: 4003,Version:1;"))) << run;
    EXPECT_TRUE(run.err.contains(QStringLiteral("1 of 1"))) << run;
}

// A change whose recorded file is damaged is not sent, as a synchronisation does not send it: the cloud would
// get a broken package. It keeps its mark and is named; the others go.
TEST_F(CliPush, AChangeWhoseFileIsDamagedIsNotSentAndNamed)
{
    // Two changes of which one will be damaged, so the test can tell leaving out one change from
    // giving up the whole push. The addition has a fixed id because its mark is looked up at the
    // end.
    InCliHome(
        [&]()
        {
            Store(Component(L"4002", L"Kept renamed"), OrnisComponentModified);
            StoreAddition(L"local-broken", L"Broken_01");
        });
    // The files' facts recorded (a repairing check records what the store never recorded), then the
    // addition's package overwritten.
    ASSERT_EQ(
        Run({QStringLiteral("check"), QStringLiteral("--repair"), QStringLiteral("--project"), m_project})
            .exitCode,
        0);
    // This is the file StoreAddition wrote, addressed through m_home because the test is outside
    // InCliHome here. Overwriting it before the repairing check would record the damaged content
    // as the right one.
    QFile package(m_home + QStringLiteral("/3d/Pump/Broken_01.kub"));
    ASSERT_TRUE(package.open(QIODevice::WriteOnly | QIODevice::Truncate));
    package.write("not a package any more");
    package.close();
    // From here on the journal holds just the requests of the preview and the push, which the loop
    // over it below depends on.
    Emu().ClearJournal();

    // The preview says the same.
    const CliRun preview = Run({QStringLiteral("push"), QStringLiteral("--dry-run"),
                                QStringLiteral("--project"), m_project, QStringLiteral("--json")});
    // A preview that leaves out a damaged change still ends with 0; the real push further down
    // does not.
    ASSERT_EQ(preview.exitCode, 0) << preview;
    const QJsonObject send =
        QJsonDocument::fromJson(preview.out.toUtf8()).object().value(QStringLiteral("send")).toObject();
    EXPECT_TRUE(send.value(QStringLiteral("additions")).toObject().isEmpty()) << preview;
    // The changes are listed as objects with the component id as key, so keys() gives the ids that
    // would be sent.
    EXPECT_EQ(send.value(QStringLiteral("modifications")).toObject().keys(),
              QStringList{QStringLiteral("4002")})
        << preview;

    const CliRun run =
        Run({QStringLiteral("push"), QStringLiteral("--project"), m_project, QStringLiteral("--json")});
    // The modification was accepted, yet one change left behind is enough for a non-zero status.
    EXPECT_NE(run.exitCode, 0) << run;
    const QJsonObject result = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(result.value(QStringLiteral("modifications")).toString(), QStringLiteral("上传修改成功1个构件"))
        << run;
    EXPECT_TRUE(result.value(QStringLiteral("additions")).toString().contains(QStringLiteral("Broken_01")))
        << run;
    EXPECT_EQ(result.value(QStringLiteral("notAccepted")).toInt(), 1) << run;
    // The text "/upload" occurs in both the package upload and the batch registration, so neither
    // was tried for the broken addition. The modification's path ends in "/upgrade" and does not
    // match.
    for (const auto& entry : Emu().Journal())
        EXPECT_EQ(entry.path.find("/upload"), std::string::npos) << entry.method << " " << entry.path;
    InCliHome(
        [&]()
        {
            // The local changes come grouped by mark, with the ids under each. The id still
            // standing under the added mark means that the addition is not lost to a later push.
            const auto marks = ComponentSqlUtils::GetLocalChangedIdList(m_project.toStdWString());
            const auto added = marks.find(OrnisComponentAddedNew);
            ASSERT_NE(added, marks.end());
            EXPECT_EQ(added->second.count(L"local-broken"), 1u);
        });
}

TEST_F(CliPush, APushKilledAtAnyStepConvergesOnTheNextRun)
{
    // Without the hook the child would run to its end, and the expected crash message would be
    // missing.
    if (!ornis::CrashPoint::Enabled())
        GTEST_SKIP() << "the crash-at-step hook is only in test builds (ORNIS_TEST_HOOKS=ON)";
    // The persistence steps of pushing one addition: its upload, the batch registration, the store's new id.
    for (int step = 1; step <= 3; ++step)
    {
        SCOPED_TRACE(step);
        // A new root and a new project for each step, so a run starts from a store and a cloud
        // that the steps before have not touched. Otherwise the counts of 1 at the end would add
        // up over the steps.
        m_home = ornistest::MakeTempFolder(QStringLiteral("push-crash-%1").arg(step));
        const QString project = m_project + QStringLiteral("-%1").arg(step);
        std::string error;
        // The project is seeded without components, so whatever the cloud lists as added came from
        // the pushes.
        ASSERT_TRUE(Emu().SeedProjectJson(R"({"project": {"id": ")" + project.toStdString() + R"("}})",
                                          ORNIS_TEST_DATA_DIR, &error))
            << error;
        InCliHome([&]() { StoreAddition(ComponentSqlUtils::NewLocalComponentId(), L"Wall_01"); });
        QProcessEnvironment env = ornistest::EmulatorCliEnvironment(m_home);
        // The variable is set for this one run. Run builds an environment of its own, so the
        // pushes after it are not cut.
        env.insert(QStringLiteral("ORNIS_TEST_CRASH_AT_STEP"), QString::number(step));
        const CliRun killed =
            ornistest::RunCli(env, {QStringLiteral("push"), QStringLiteral("--project"), project});
        EXPECT_NE(killed.exitCode, 0) << killed;
        EXPECT_TRUE(killed.err.contains(QStringLiteral("crash point %1").arg(step))) << killed;

        // A cut between the registration and the store's new id leaves the component in the cloud
        // while the row still has its local id. This push has to bring the two together;
        // registering again would make the cloud's count 2.
        const CliRun next = Run({QStringLiteral("push"), QStringLiteral("--project"), project});
        EXPECT_EQ(next.exitCode, 0) << next;
        const CliRun nothing = Run({QStringLiteral("push"), QStringLiteral("--project"), project});
        EXPECT_EQ(nothing.out.trimmed(), QStringLiteral("nothing to send")) << nothing;
        int stored = 0;
        InCliHome([&]() { ComponentSqlUtils::GetLocalComponentCount(DbPath(), stored); });
        EXPECT_EQ(stored, 1) << "one row, under the cloud's id";
        EXPECT_EQ(CloudAdded(project).size(), 1u) << "one component in the cloud, however the run was cut";
    }
}

TEST_F(CliPush, FilesOfDeletionsKilledAfterTheirRowsWentAreRemovedByTheNextPullAndNothingElse)
{
    if (!ornis::CrashPoint::Enabled())
        GTEST_SKIP() << "the crash-at-step hook is only in test builds (ORNIS_TEST_HOOKS=ON)";
    // The folder is looked up at each call and follows the current product root, so use this
    // inside InCliHome too.
    const auto pumpFile = [](const char* name)
    {
        return QString::fromStdWString(OrnisFilePathSettings::GetCurrentProduct3DFolderPath()) +
               QStringLiteral("/Pump/") + QString::fromUtf8(name);
    };
    // A package and a picture for each deleted component, and one file of the user's. Old.kub and
    // Kept_3D.png are to go; Kept.kub is rewritten later, Old_3D.png is named by a new row, and
    // Mine.kub never belonged to a row, so these three stay.
    const char* const files[] = {"Old.kub", "Old_3D.png", "Kept.kub", "Kept_3D.png", "Mine.kub"};
    InCliHome(
        [&]()
        {
            Store(Component(L"4001", L"Old"), OrnisComponentDeleted);
            Store(Component(L"4002", L"Kept"), OrnisComponentDeleted);
            // Each file holds its own name as content, so the end of the test can tell an
            // untouched file from a changed one.
            for (const char* name : files) // Mine.kub: the user's, no row ever named it
                ASSERT_TRUE(WriteFile(pumpFile(name), name));
        });
    // The endpoint, token and user of this process are handed on, so the child talks to the same
    // emulator.
    QProcessEnvironment env = ornistest::CliEnvironment(m_home);
    for (const char* name : {"ORNIS_STRUCTURE_ENDPOINT", "ORNIS_TOKEN", "ORNIS_USER_ID"})
        env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    // For deletions the third step lies after the rows are gone from the store and before their
    // files are removed.
    env.insert(QStringLiteral("ORNIS_TEST_CRASH_AT_STEP"), QStringLiteral("3"));
    const CliRun killed =
        ornistest::RunCli(env, {QStringLiteral("push"), QStringLiteral("--project"), m_project});
    ASSERT_TRUE(killed.err.contains(QStringLiteral("crash point 3: sent changes confirmed"))) << killed;

    InCliHome(
        [&]()
        {
            // Starts at -1, so the 0 expected below has to come from the store.
            int stored = -1;
            ASSERT_TRUE(ComponentSqlUtils::GetLocalComponentCount(DbPath(), stored));
            ASSERT_EQ(stored, 0) << "the deletions were committed";
            for (const char* name : files)
                ASSERT_TRUE(QFileInfo::exists(pumpFile(name))) << name << ": killed before the files went";
            // Since then the user wrote a file of their own under one name, and a row names another again.
            ASSERT_TRUE(WriteFile(pumpFile("Kept.kub"), "the user's own package"));
            auto again = Component(L"4009", L"Again");
            // The new row takes over a file name of the deleted component 4001. It is stored as
            // clean, so it is not a local change itself.
            again.SetThumbnailFileName(L"Old_3D.png");
            Store(again, OrnisComponentClean);
        });
    // The pull finishes the file removals the killed push left, judged by the present state: a
    // file that a row names again or that was rewritten has to stay.
    const CliRun pull = Run({QStringLiteral("pull"), QStringLiteral("--project"), m_project});
    EXPECT_EQ(pull.exitCode, 0) << pull;

    InCliHome(
        [&]()
        {
            EXPECT_FALSE(QFileInfo::exists(pumpFile("Old.kub")));
            EXPECT_FALSE(QFileInfo::exists(pumpFile("Kept_3D.png")));
            EXPECT_EQ(ReadFile(pumpFile("Kept.kub")), QByteArray("the user's own package"));
            EXPECT_EQ(ReadFile(pumpFile("Old_3D.png")), QByteArray("Old_3D.png")) << "a row names it";
            EXPECT_EQ(ReadFile(pumpFile("Mine.kub")), QByteArray("Mine.kub"));
            // The removals are settled: a file a row named at the time is not removed later either.
            ASSERT_TRUE(ComponentSqlUtils::RemoveComponentFromStore(DbPath(), L"4009"));
        });
    // No row names Old_3D.png any more. Had its removal stayed pending after the first pull, this
    // one would delete the file.
    const CliRun next = Run({QStringLiteral("pull"), QStringLiteral("--project"), m_project});
    EXPECT_EQ(next.exitCode, 0) << next;
    InCliHome([&]() { EXPECT_EQ(ReadFile(pumpFile("Old_3D.png")), QByteArray("Old_3D.png")); });
}

} // namespace
