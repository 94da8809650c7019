#pragma once

#include "support/EmulatorEnvironment.h"

#include "ComponentSvcs/ProjectCloudComponentService.h"

#include <gtest/gtest.h>

#include <memory>

namespace ornistest
{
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
