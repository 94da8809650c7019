// `ornis-components push` as its own process against the emulator: the three reports, the progress on
// stderr and the exit status.
#include "LocalStoreSamples.h"
#include "support/CliTestSupport.h"
#include "support/CloudTestSupport.h"

#include "platform/modelling/KubPackage.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace localtest;
using ornistest::CliRun;
using ornistest::Emu;

ORNIS_USE_EMULATOR();

namespace
{
class CliPush : public ornistest::CloudTest
{
protected:
    void SetUp() override
    {
        ornistest::CloudTest::SetUp();
        m_home = ornistest::MakeTempFolder(QStringLiteral("push-cli-home"));
        m_project = QStringLiteral("cli-%1").arg(
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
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
        const QByteArray own = qgetenv("ORNIS_HOME");
        qputenv("ORNIS_HOME", m_home.toUtf8());
        code();
        qputenv("ORNIS_HOME", own);
    }

    void Store(ornis::OrnisProjectSettingComponent component, int32_t flag)
    {
        component.AddComponentType(Type(L"DN100"));
        component.SetDirtyFlag(flag);
        std::wstring error;
        ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), component, &error));
    }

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
        QDir().mkpath(QFileInfo(path).absolutePath());
        std::wstring error;
        ASSERT_TRUE(brel::KubPackage::Write(path.toStdWString(), manifest, {}, error));
    }

    CliRun Run(const QStringList& args) const
    {
        QProcessEnvironment env = ornistest::CliEnvironment(m_home);
        for (const char* name : {"ORNIS_STRUCTURE_ENDPOINT", "ORNIS_TOKEN", "ORNIS_USER_ID"})
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        return ornistest::RunCli(env, args);
    }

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
    EXPECT_TRUE(Emu().Journal().empty());
}

TEST_F(CliPush, NothingToSend)
{
    const CliRun run = Run({QStringLiteral("push"), QStringLiteral("--project"), m_project});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out.trimmed(), QStringLiteral("nothing to send")) << run;
}

} // namespace
