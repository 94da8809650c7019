// The local saves that pull from the cloud: components taken from the public library and components
// replaced by the cloud's version, against the in-process emulator and a real local store.
#include "LocalStoreSamples.h"

#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "platform/datamgmt/ComponentHttpUtils.h"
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
    // Nothing waits to overwrite the edit: the next synchronisation sends it rather than dropping it.
    ComponentSqlUtils::LocalChangeState state;
    ASSERT_TRUE(ComponentSqlUtils::ReadLocalChangeState(ornistest::kProject, ornistest::kPump, state));
    EXPECT_EQ(state.pendingKind, 0);
    // The cloud holds a newer version than the edit's: the change lists name it as a modification, so the
    // next synchronisation meets the edit as a conflict (and keeps it as a copy) instead of sending it stale.
    ornistest::Emu().ClearFaults();
    std::map<std::wstring, int> added, modified, deleted;
    ASSERT_TRUE(ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(ornistest::kProject, added, modified,
                                                                         deleted));
    EXPECT_EQ(added.count(ornistest::kPump), 0u);
    EXPECT_EQ(modified[ornistest::kPump], 2);
}

TEST_F(PullingSaves, AReplacementTakesTheCloudsVersionAndClearsTheMark)
{
    auto pump = Component(ornistest::kPump, L"Pump", L"B01", 1);
    pump.SetDirtyFlag(OrnisComponentModified);
    std::wstring error;
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), pump, &error));

    EXPECT_TRUE(Service()->SaveReplacedComponentFromPublic(ornistest::kProject, ornistest::kPump, 2));

    EXPECT_EQ(MarkOf(ornistest::kPump), OrnisComponentClean);
    int version = 0;
    ASSERT_TRUE(ComponentSqlUtils::GetLocalComponentVersion(DbPath(), ornistest::kPump, version));
    EXPECT_EQ(version, 2);
}

TEST_F(PullingSaves, PublicComponentsOfAFirstVersionAreTakenOverAndOthersDownloadedAtTheirVersion)
{
    // The cloud adds the public butterfly valve to the project as a new component of version 1.
    auto reply = ornistest::Await(ornistest::Cloud()->AddComponentFromPublic(ornistest::kProject, {L"9002"}));
    ASSERT_TRUE(reply->GetErrorMessage().empty())
        << QString::fromStdWString(reply->GetErrorMessage()).toStdString();
    ASSERT_EQ(reply->GetData().size(), 1u);
    const auto added = reply->GetData().front();
    ASSERT_EQ(added->version, 1);

    const std::vector<std::shared_ptr<dax::ProjectComponent>> taken = {
        std::make_shared<dax::ProjectComponent>(added->id, added->name, 1, added->categoryCode, L"9002"),
        // A public id with a later version is downloaded at that version, not taken over as version 1.
        std::make_shared<dax::ProjectComponent>(ornistest::kPump, L"Pump", 2, L"B01", L"9001"),
        // The first entry of an id wins.
        std::make_shared<dax::ProjectComponent>(ornistest::kPump, L"Pump", 1, L"B01", L"")};
    ASSERT_TRUE(Service()->SaveAddedComponentFromPublicToProjectDb(ornistest::kProject, taken));

    int version = 0;
    ASSERT_TRUE(ComponentSqlUtils::GetLocalComponentVersion(DbPath(), added->id, version));
    EXPECT_EQ(version, 1);
    ASSERT_TRUE(ComponentSqlUtils::GetLocalComponentVersion(DbPath(), ornistest::kPump, version));
    EXPECT_EQ(version, 2);
    const auto page = Service()->GetComponents(ornistest::kProject, ornisdax::Major::All, L"",
                                               added->categoryCode, 1, 20, 0);
    bool listed = false;
    for (const auto& component : page.data)
        listed = listed || component->id == added->id;
    EXPECT_TRUE(listed);
}
} // namespace
