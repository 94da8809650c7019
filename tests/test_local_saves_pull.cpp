// The local saves that pull from the cloud: components taken from the public library and components
// replaced by the cloud's version, against the in-process emulator and a real local store.
#include "LocalStoreSamples.h"

#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "platform/package/ProjectComponent.h"
#include "support/CloudTestSupport.h"
#include "support/ModellingTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace localtest;
using ornisdax::ProjectLocalComponentService;

ORNIS_USE_EMULATOR();

ProjectLocalComponentService* Service()
{
    return ProjectLocalComponentService::Get();
}

int32_t MarkOf(const std::wstring& id)
{
    std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>> lists;
    EXPECT_TRUE(ComponentSqlUtils::ReadChangedIdLists(DbPath(), lists));
    for (const auto& [flag, ids] : lists)
    {
        if (ids.count(id))
            return flag;
    }
    return OrnisComponentClean;
}

class PullingSaves : public ornistest::CloudTest
{
protected:
    void SetUp() override
    {
        ornistest::CloudTest::SetUp();
        ResetStore();
    }

    // Every request to the structure service fails.
    static void BreakTheCloud()
    {
        ornisdax::cloudemu::Fault fault;
        fault.pathRegex = "^/structural/";
        fault.httpStatus = 500;
        ornistest::Emu().AddFault(fault);
    }

    ornistest::CurrentDocument m_doc;
};

TEST_F(PullingSaves, TakingPublicComponentsFailsWhenThePullFails)
{
    BreakTheCloud();
    const std::vector<std::shared_ptr<dax::ProjectComponent>> taken = {
        std::make_shared<dax::ProjectComponent>(L"1002", L"循环泵", 1, L"B01", L"9001"), nullptr};

    EXPECT_FALSE(Service()->SaveAddedComponentFromPublicToProjectDb(ornistest::kProject, taken));

    int stored = -1;
    ASSERT_TRUE(ComponentSqlUtils::GetLocalComponentCount(DbPath(), stored));
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(ornistest::TakeDebugWarnings(), std::vector<std::wstring>{L"compItem为空"});
}

TEST_F(PullingSaves, AFailedReplacementKeepsTheLocalEdit)
{
    auto pump = Component(ornistest::kPump, L"Pump", L"B01", 1);
    pump.SetDirtyFlag(OrnisComponentModified);
    std::wstring error;
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), pump, &error));
    BreakTheCloud();

    EXPECT_FALSE(Service()->SaveReplacedComponentFromPublic(ornistest::kProject, ornistest::kPump, 2));

    EXPECT_EQ(MarkOf(ornistest::kPump), OrnisComponentModified);
    int version = 0;
    ASSERT_TRUE(ComponentSqlUtils::GetLocalComponentVersion(DbPath(), ornistest::kPump, version));
    EXPECT_EQ(version, 1);
}
} // namespace
