// The command-line front end against hostile or broken input: edit files, download targets, links, and a
// cloud that answers a download with something that is not a package. Each case runs the built binary
// against an emulator of this process.
#include "cloud/CloudEmulator.h"
#include "support/CliTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace
{
using ornistest::CliRun;

class CliHardening : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_home = ornistest::MakeTempFolder(QStringLiteral("cli-hardening-home"));
        ornisdax::cloudemu::Options options;
        options.stateDir = ornistest::MakeTempFolder(QStringLiteral("cli-hardening-state")).toStdString();
        options.tokens = {kToken};
        ornistest::AddSecretToCheck(kToken);
        m_emulator = std::make_unique<ornisdax::cloudemu::CloudEmulator>(options);
        std::string error;
        ASSERT_TRUE(m_emulator->Start(&error)) << error;
        ASSERT_TRUE(
            m_emulator->SeedFromDirectory(std::string(ORNIS_TEST_DATA_DIR) + "/sample-project", &error))
            << error;
        m_env = ornistest::CliEnvironment(m_home);
        m_env.insert(QStringLiteral("ORNIS_STRUCTURE_ENDPOINT"),
                     QString::fromStdString(m_emulator->BaseUrl()));
        m_env.insert(QStringLiteral("ORNIS_TOKEN"), QString::fromLatin1(kToken));
        m_env.insert(QStringLiteral("ORNIS_USER_ID"), QStringLiteral("cli-test"));
    }

    CliRun Run(const QStringList& args) { return ornistest::RunCli(m_env, args); }

    QString Write(const QString& name, const QByteArray& bytes)
    {
        QFile file(m_home + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return file.fileName();
    }

    int NewestVersion(const std::string& componentId)
    {
        const QJsonObject stored =
            QJsonDocument::fromJson(
                QByteArray::fromStdString(m_emulator->StoredVersionJson("demo-project", componentId)))
                .object();
        return stored.value(QStringLiteral("version")).toInt();
    }

    static constexpr const char* kToken = "cli-hardening-token-31d";
    QString m_home;
    std::unique_ptr<ornisdax::cloudemu::CloudEmulator> m_emulator;
    QProcessEnvironment m_env;
};

const char* const kDefinitions =
    R"("parameterDefinitions": [{"code": "flow", "name": "流量", "unit": "m³/h"}])";
const char* const kTypes =
    R"("familyTypes": [{"name": "DN100", "parameters": [{"name": "流量", "value": "66"}]}])";

QByteArray Edit(const char* members)
{
    return QByteArray("{") + members + "}";
}
} // namespace

TEST_F(CliHardening, AnIncompleteOrMistypedEditFileIsRefusedNamingTheMember)
{
    const QByteArray head = R"("id": "1001", "version": 2, "name": "Pump", "categoryCode": "B01", )";
    const QByteArray tail =
        QByteArray(", ") + kDefinitions + ", " + kTypes + R"(, "placeholderIds": {"1": "7"})";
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
        const QString path = Write(QStringLiteral("edit.json"), c.file);
        const CliRun run = Run({"modify", "demo-project", path});
        EXPECT_NE(run.exitCode, 0) << c.file.constData() << "\n" << run;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.member))) << c.member << "\n" << run;
        EXPECT_EQ(run.err.trimmed().count(QLatin1Char('\n')), 0) << run;
    }
    EXPECT_EQ(NewestVersion("1001"), 2);

    // Complete files are sent; an edit without family types only when asked for explicitly.
    const CliRun complete =
        Run({"modify", "demo-project", Write(QStringLiteral("edit.json"), "{" + head + tail.mid(2) + "}")});
    EXPECT_EQ(complete.exitCode, 0) << complete;
    EXPECT_EQ(NewestVersion("1001"), 3);
    const QByteArray noTypes =
        "{" + head + kDefinitions + R"(, "familyTypes": [], "placeholderIds": {})" + "}";
    const QByteArray asThree = QByteArray(noTypes).replace("\"version\": 2", "\"version\": 3");
    const CliRun removed =
        Run({"modify", "demo-project", Write(QStringLiteral("edit.json"), asThree), "--remove-all-types"});
    EXPECT_EQ(removed.exitCode, 0) << removed;
    EXPECT_EQ(NewestVersion("1001"), 4);
}

TEST_F(CliHardening, ServeHelpNamesOnlyItsOwnOptions)
{
    const CliRun help = Run({"serve", "--help"});
    ASSERT_EQ(help.exitCode, 0) << help;
    EXPECT_TRUE(help.out.contains("--token-file")) << help;
    EXPECT_FALSE(help.out.contains(QRegularExpression(QStringLiteral("--token(?!-file)")))) << help;
}
