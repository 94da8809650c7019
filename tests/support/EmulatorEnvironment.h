#pragma once

#include "cloud/CloudEmulator.h"
#include "support/TestSupport.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ornistest
{
// An emulator of its own on loopback, its state in a new folder named after `stateName`, accepting `token`
// (checked to stay out of every log) and seeded with the sample project. Null, with the failure reported,
// when it does not start. The other `options` (HTTPS, deadlines) are used as given.
inline std::unique_ptr<ornisdax::cloudemu::CloudEmulator>
StartSampleEmulator(const QString& stateName, const std::string& token,
                    ornisdax::cloudemu::Options options = {})
{
    options.stateDir = MakeTempFolder(stateName).toStdString();
    options.tokens = {token};
    AddSecretToCheck(QByteArray::fromStdString(token));
    auto emulator = std::make_unique<ornisdax::cloudemu::CloudEmulator>(options);
    std::string error;
    if (!emulator->Start(&error) ||
        !emulator->SeedFromDirectory(std::string(ORNIS_TEST_DATA_DIR) + "/sample-project", &error))
    {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return emulator;
}

// One emulator per test process, started before the cloud client reads its endpoint
// bases (they are read once per process), seeded with the sample project.
class EmulatorEnvironment : public ::testing::Environment
{
public:
    static constexpr const char* kToken = "test-token-5f1c9a77e2";
    static constexpr const char* kUserId = "user-1";

    void SetUp() override
    {
        s_emulator = StartSampleEmulator(QStringLiteral("cloud-state"), kToken);
        ASSERT_TRUE(s_emulator);
        qputenv("ORNIS_STRUCTURE_ENDPOINT", QByteArray::fromStdString(s_emulator->BaseUrl()));
        qunsetenv("ORNIS_STATIC_ENDPOINT");
        qputenv("ORNIS_TOKEN", kToken);
        qputenv("ORNIS_USER_ID", kUserId);
    }

    void TearDown() override
    {
        if (s_emulator)
            s_emulator->Stop();
        s_emulator.reset();
    }

    static ornisdax::cloudemu::CloudEmulator& Emulator() { return *s_emulator; }

private:
    static inline std::unique_ptr<ornisdax::cloudemu::CloudEmulator> s_emulator;
};

// Registers the environment; use once per test file: `ORNIS_USE_EMULATOR();`
#define ORNIS_USE_EMULATOR()                                                                                 \
    static ::testing::Environment* const s_ornisEmulatorEnvironment =                                        \
        ::testing::AddGlobalTestEnvironment(new ::ornistest::EmulatorEnvironment)
} // namespace ornistest
