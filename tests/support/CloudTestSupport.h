#pragma once

#include "support/EmulatorEnvironment.h"

#include "ComponentSvcs/ProjectCloudComponentService.h"

#include <QNetworkAccessManager>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace ornisdax
{
// Test access to the client's network manager and structure endpoint base.
class ProjectCloudComponentServiceTestAccess
{
public:
    static std::shared_ptr<QNetworkAccessManager> Swap(std::shared_ptr<QNetworkAccessManager> manager)
    {
        std::swap(ProjectCloudComponentService::Get()->m_spNetworkManager, manager);
        return manager;
    }
    static QString SwapStructureEndPoint(QString endPoint)
    {
        std::swap(ProjectCloudComponentService::Get()->m_structureEndPoint, endPoint);
        return endPoint;
    }
};
} // namespace ornisdax

namespace ornistest
{
// The sample project's id and its pump component, seeded into the emulator.
inline const std::wstring kProject = L"demo-project";
inline const std::wstring kPump = L"1001";

inline ornisdax::cloudemu::CloudEmulator& Emu()
{
    return EmulatorEnvironment::Emulator();
}

inline ornisdax::ProjectCloudComponentService* Cloud()
{
    return ornisdax::ProjectCloudComponentService::Get();
}

// Takes over a reply wrapper and waits (bounded) until it has finished.
template <typename Reply> std::unique_ptr<Reply> Await(Reply* reply)
{
    EXPECT_NE(reply, nullptr);
    std::unique_ptr<Reply> owner(reply);
    if (reply)
    {
        EXPECT_TRUE(WaitForSignal(reply, &ornisdax::CustomReplyBase::Finished));
    }
    return owner;
}

// Starts each test with no faults, an empty journal and no recorded warnings.
class CloudTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Cloud();
        Emu().ClearFaults();
        Emu().ClearJournal();
        TakeDebugWarnings();
    }
    void TearDown() override { Emu().ReleaseHangs(); }
};
} // namespace ornistest
