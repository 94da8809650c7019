#pragma once

#include "cloud/CloudEmulator.h"
#include "support/TestSupport.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ornistest
{
// One emulator per test process, started before the cloud client reads its endpoint
// bases (they are read once per process), seeded with the sample project.
class EmulatorEnvironment : public ::testing::Environment
{
public:
    static constexpr const char* kToken = "test-token-5f1c9a77e2";

    void SetUp() override
    {
        ornisdax::cloudemu::Options options;
        options.stateDir = MakeTempFolder(QStringLiteral("cloud-state")).toStdString();
        options.tokens = {kToken};
        AddSecretToCheck(kToken);
        s_emulator = std::make_unique<ornisdax::cloudemu::CloudEmulator>(options);
        std::string error;
        ASSERT_TRUE(s_emulator->Start(&error)) << error;
        ASSERT_TRUE(
            s_emulator->SeedFromDirectory(std::string(ORNIS_TEST_DATA_DIR) + "/sample-project", &error))
            << error;
        qputenv("ORNIS_STRUCTURE_ENDPOINT", QByteArray::fromStdString(s_emulator->BaseUrl()));
        qunsetenv("ORNIS_STATIC_ENDPOINT");
        qputenv("ORNIS_TOKEN", kToken);
        qputenv("ORNIS_USER_ID", "user-1");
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
