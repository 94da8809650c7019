// A store bound to its cloud: the first synchronisation records the cloud's origin, and sync, pull and push
// against another cloud (or the embedded sample cloud) are refused before any request, the local edit kept.
// The command line runs as real processes against two emulators of this process.
#include "SyncTestSupport.h"
#include "support/CliTestSupport.h"

#include "platform/datamgmt/CloudBinding.h"

#include <QFileInfo>

#include <gtest/gtest.h>

// Compares the origin a store has recorded for a project with the cloud a command is pointed at,
// mostly by running the command line and then reading the store and the emulators' journals. SetUp
// gives this process the same product root as the children, so DbPath() and StoreState() read the
// store the commands write. Which cloud a child uses depends on its environment alone: On() makes
// one for a given emulator, and an environment without an endpoint leads to the embedded cloud.
ORNIS_USE_EMULATOR();

namespace
{
using namespace synctest;
using ornis::CloudBinding;
using ornistest::CliRun;

// Applying this file leaves component 1001 at version 2 and marked as modified, the state that has
// to survive the refused commands.
const QString kBobEdit = QStringLiteral(ORNIS_TEST_DATA_DIR "/demo/bob-pump-edit.json");

// The journal entries of `emulator` (admin routes are not journaled).
std::size_t RequestCount(const ornisdax::cloudemu::CloudEmulator& emulator)
{
    return emulator.Journal().size();
}

class CloudBindingTest : public ornistest::CloudTest
{
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        m_home = ornistest::MakeTempFolder(QStringLiteral("bound-home"));
        // Set after the base class's SetUp, so this root is the one that stays in force for the
        // test.
        qputenv("ORNIS_HOME", m_home.toUtf8());
    }
    // Every emulator gets the same token and user, so two environments made here differ in the
    // endpoint alone.
    QProcessEnvironment On(const ornisdax::cloudemu::CloudEmulator& emulator) const
    {
        return ornistest::CliEnvironment(m_home, QString::fromStdString(emulator.BaseUrl()),
                                         QString::fromLatin1(ornistest::EmulatorEnvironment::kToken),
                                         QString::fromLatin1(ornistest::EmulatorEnvironment::kUserId));
    }
    QString m_home;
};

TEST_F(CloudBindingTest, TheOriginIsTheEndpointsSchemeHostAndPort)
{
    // The endpoint is shared by the whole test process and is put back at the end.
    const QByteArray kept = qgetenv("ORNIS_STRUCTURE_ENDPOINT");
    struct Case
    {
        const char* endpoint;
        std::wstring origin;
    };
    const Case cases[] = {{"http://Cloud.Example.COM/vosk/", L"http://cloud.example.com:80"},
                          {"https://cloud.example.com/vosk", L"https://cloud.example.com:443"},
                          {"https://cloud.example.com:8443/a/b", L"https://cloud.example.com:8443"},
                          {"http://[::1]:9000", L"http://[::1]:9000"},
                          {"", L""}};
    for (const auto& c : cases)
    {
        qputenv("ORNIS_STRUCTURE_ENDPOINT", c.endpoint);
        EXPECT_EQ(CloudBinding::CurrentOrigin(), c.origin) << c.endpoint;
    }
    // The embedded cloud is one cloud whatever port it listens on.
    qputenv("ORNIS_STRUCTURE_ENDPOINT", "http://127.0.0.1:41234");
    // The trailing slash is missing in the variable above, so the two must be matched as origins
    // and not as text.
    CloudBinding::SetEmbeddedEndpoint(L"http://127.0.0.1:41234/");
    EXPECT_EQ(CloudBinding::CurrentOrigin(), L"embedded");
    // Without the registration the same address is an ordinary cloud again. This also clears state
    // that would otherwise reach the tests after this one.
    CloudBinding::SetEmbeddedEndpoint(L"");
    EXPECT_EQ(CloudBinding::CurrentOrigin(), L"http://127.0.0.1:41234");
    qputenv("ORNIS_STRUCTURE_ENDPOINT", kept);
}

TEST_F(CloudBindingTest, AnotherCloudOrTheEmbeddedOneIsRefusedBeforeAnyRequestAndTheEditKept)
{
    const std::wstring project = SeedSampleProject("bound-project");
    const QString p = QString::fromStdWString(project);
    // The second cloud accepts the same token, so a refusal cannot come from a failed sign-in.
    auto other =
        ornistest::StartSampleEmulator(QStringLiteral("other-cloud"), ornistest::EmulatorEnvironment::kToken);
    ASSERT_TRUE(other);
    ASSERT_EQ(
        ornistest::RunCli(On(ornistest::Emu()), {QStringLiteral("sync"), QStringLiteral("--project"), p})
            .exitCode,
        0);
    // The form an origin is stored in, without the path of the endpoint.
    const std::wstring bound = L"http://127.0.0.1:" + std::to_wstring(ornistest::Emu().Port());
    EXPECT_EQ(CloudBinding::StoredOrigin(DbPath(), project), bound);
    const CliRun edit = ornistest::RunCli(
        On(ornistest::Emu()), {QStringLiteral("local-edit"), kBobEdit, QStringLiteral("--project"), p});
    ASSERT_EQ(edit.exitCode, 0) << edit;
    // The first synchronisation made requests of its own. With them cleared, a count of 0 below
    // means that the refused commands sent nothing.
    ornistest::Emu().ClearJournal();

    const QString otherOrigin = QStringLiteral("http://127.0.0.1:%1").arg(other->Port());
    struct Case
    {
        QString name;
        QProcessEnvironment env;
        QString given;
    };
    // The second environment names no endpoint; its refusal has to call the cloud by a
    // description, since there is no address the user has set.
    const Case clouds[] = {{QStringLiteral("another cloud"), On(*other), otherOrigin},
                           {QStringLiteral("no endpoint"), ornistest::CliEnvironment(m_home),
                            QStringLiteral("the embedded sample cloud")}};
    const QStringList commands[] = {
        {QStringLiteral("sync"), QStringLiteral("--project"), p},
        {QStringLiteral("sync"), QStringLiteral("--quick"), QStringLiteral("--project"), p},
        {QStringLiteral("pull"), QStringLiteral("--project"), p},
        {QStringLiteral("push"), QStringLiteral("--project"), p},
        {QStringLiteral("replace-local"), QStringLiteral("1001"), QStringLiteral("--version"),
         QStringLiteral("2"), QStringLiteral("--project"), p}};
    for (const auto& cloud : clouds)
    {
        for (const auto& command : commands)
        {
            SCOPED_TRACE((cloud.name + QStringLiteral(": ") + command.join(QLatin1Char(' '))).toStdString());
            const CliRun run = ornistest::RunCli(cloud.env, command);
            EXPECT_NE(run.exitCode, 0) << run;
            // The message names both sides, the recorded origin with its project and the cloud
            // given now. The three values are filled in by one call, so a percent sign in one of
            // them is not taken for a placeholder.
            EXPECT_TRUE(run.err.contains(QStringLiteral("synchronises with %1 (project %2), not with %3")
                                             .arg(QString::fromStdWString(bound), p, cloud.given)))
                << run;
            EXPECT_TRUE(run.err.contains(QStringLiteral("set ORNIS_STRUCTURE_ENDPOINT to ") +
                                         QString::fromStdWString(bound)))
                << run;
            // Neither cloud may be asked: not the wrong one, and not the one the store is bound
            // to.
            EXPECT_EQ(RequestCount(*other), 0u);
            EXPECT_EQ(RequestCount(ornistest::Emu()), 0u);
            // The pair is version and change mark.
            EXPECT_EQ(StoreState()[L"1001"], std::make_pair(2, static_cast<int>(OrnisComponentModified)));
            // A refused command must not bind the store anew, or the next one would be let
            // through.
            EXPECT_EQ(CloudBinding::StoredOrigin(DbPath(), project), bound);
        }
    }

    // Back on its own cloud the edit goes out.
    const CliRun sync =
        ornistest::RunCli(On(ornistest::Emu()), {QStringLiteral("sync"), QStringLiteral("--project"), p});
    EXPECT_EQ(sync.exitCode, 0) << sync;
    // Exactly one upgrade, although ten commands were refused before: two clouds with five
    // commands each.
    EXPECT_EQ(Requests("PUT", "/suite/1001/upgrade"), 1);
    EXPECT_EQ(StoreState()[L"1001"].second, OrnisComponentClean);
}

TEST_F(CloudBindingTest, ACloudThatNeverAnsweredBindsNothing)
{
    const std::wstring project = SeedSampleProject("bound-after-answer");
    const QString p = QString::fromStdWString(project);
    QString deadEndpoint;
    {
        auto gone = ornistest::StartSampleEmulator(QStringLiteral("gone-cloud"),
                                                   ornistest::EmulatorEnvironment::kToken);
        ASSERT_TRUE(gone);
        // The address belonged to a real emulator that is stopped in the next step, so it is well
        // formed but nobody answers there.
        deadEndpoint = QString::fromStdString(gone->BaseUrl());
        gone->Stop();
    }
    QProcessEnvironment dead = On(ornistest::Emu());
    dead.insert(QStringLiteral("ORNIS_STRUCTURE_ENDPOINT"), deadEndpoint);
    const CliRun failed = ornistest::RunCli(dead, {QStringLiteral("sync"), QStringLiteral("--project"), p});
    EXPECT_NE(failed.exitCode, 0) << failed;
    // An empty origin means not bound. Had the failed run recorded its address, the
    // synchronisation below would be refused.
    EXPECT_EQ(CloudBinding::StoredOrigin(DbPath(), project), L"");

    const CliRun sync =
        ornistest::RunCli(On(ornistest::Emu()), {QStringLiteral("sync"), QStringLiteral("--project"), p});
    EXPECT_EQ(sync.exitCode, 0) << sync;
    EXPECT_EQ(CloudBinding::StoredOrigin(DbPath(), project),
              L"http://127.0.0.1:" + std::to_wstring(ornistest::Emu().Port()));
}

TEST_F(CloudBindingTest, TheEmbeddedDefaultKeepsAProductRootOfItsOwnUnlessOneIsGiven)
{
    const QString dataHome = ornistest::MakeTempFolder(QStringLiteral("xdg-data"));
    QProcessEnvironment env = ornistest::CliEnvironment(m_home);
    // With no product root given the command has to choose one itself. XDG_DATA_HOME is moved to a
    // temporary folder so that the choice does not fall into the user's real data.
    env.remove(QStringLiteral("ORNIS_HOME"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    const CliRun list = ornistest::RunCli(env, {QStringLiteral("local-list"), QStringLiteral("B01")});
    EXPECT_EQ(list.exitCode, 0) << list;
    EXPECT_TRUE(list.out.contains(QStringLiteral("Pump"))) << list;
    // The sample data gets a folder with its own suffix, and the ordinary one is not even created,
    // so the two stores stay apart.
    EXPECT_TRUE(QFileInfo::exists(dataHome + QStringLiteral("/ornis-components-sample/db/components.db")));
    EXPECT_FALSE(QFileInfo::exists(dataHome + QStringLiteral("/ornis-components")));

    // Its first synchronisation binds that store to the embedded cloud, and a second run is served again.
    for (int run = 0; run < 2; ++run)
    {
        // Each run is a new process with an embedded cloud of its own. The second succeeds because
        // the store recorded the word "embedded" and not an address.
        const CliRun sync = ornistest::RunCli(env, {QStringLiteral("sync")});
        EXPECT_EQ(sync.exitCode, 0) << sync;
    }
    // The path is written out because DbPath() in this process still points below m_home.
    EXPECT_EQ(CloudBinding::StoredOrigin(
                  (dataHome + QStringLiteral("/ornis-components-sample/db/components.db")).toStdWString(),
                  L"demo-project"),
              L"embedded");
}
} // namespace
