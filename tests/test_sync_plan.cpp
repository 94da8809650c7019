// The synchronisation's decisions, without a network or a store: a table of scenarios.
#include "ComponentSvcs/sync/SyncPlan.h"

#include <gtest/gtest.h>

#include <QString>

#include <map>
#include <string>
#include <vector>

namespace
{
using ornisdax::ChangeList;
using ornisdax::FamilyUpdate;
using ornisdax::IProjectComponent;
using ornisdax::SyncInput;
using ornisdax::SyncPath;
using ornisdax::SyncPlan;
using ornisdax::SyncPlanner;
using ornisdax::SyncPull;

// Makes one record of a selection with the fields the scenarios need. The name and the category
// code end up in the plan's pull infos, where the scenario test compares them, so changing either
// default here means changing those expectations too.
IProjectComponent Selected(const std::wstring& id, int version = 1, const std::wstring& publicId = L"",
                           const std::wstring& name = L"")
{
    IProjectComponent component;
    component.id = id;
    component.version = version;
    component.publicComponentId = publicId;
    // Without a name, one is derived from the id: Selected(L"71", 9, L"5001") is named "name-71",
    // which is what the scenario test expects of the pull info for id 71.
    component.name = name.empty() ? L"name-" + id : name;
    component.categoryCode = L"B01";
    return component;
}

// One row of the table below. Rows are filled by position, and many neighbouring fields share the
// type ChangeList, so a field that is moved or inserted shifts values into the wrong list, often
// without a compile error.
struct Scenario
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // Input.
    ChangeList cloudAdded, cloudModified, cloudDeleted;
    ChangeList localModified, localDeleted, localAddedNew, localAddedCopied;
    std::vector<IProjectComponent> selection;
    // Component id to name. The id decides whether a local modification or deletion is held back,
    // and the name is what appears in heldBackNames.
    std::map<std::wstring, std::wstring> unreleased;
    // Expected.
    bool needsUnreleased;
    SyncPath path;
    // The local changes left to send after conflicts and held-back ones are taken out, with their
    // local versions. sendAdded merges both kinds of addition and is compared on the full path
    // alone.
    ChangeList sendModified, sendDeleted, sendAdded;
    // These carry the cloud's version: id 20, at 3 locally and 4 on the cloud, is listed as 4. The
    // lists overlap, since a component deleted on both sides is in conflicts and in deletedOnBoth.
    ChangeList conflicts, deletedOnBoth, deletedOnCloudOnly;
    std::wstring heldBackNames;
    SyncPull pull;
    // Id to the cloud's version, not the version in the selection: id 72 is selected at 1 but
    // downloaded at 3.
    ChangeList pullDownloads;
    std::map<std::wstring, std::wstring> pullInfos; // id -> public component id
    // The downloads and the infos together, filled when the pull is Specified: 72 and 73 from the
    // downloads plus 71 from the infos. It stays empty when the whole project is pulled.
    ChangeList pullAll;
    bool checkDirty;
    // The full path does not imply a push. In ModifiedOnBothSides the single local change is
    // overridden by the cloud, so nothing remains to send and this is false.
    bool push;
    std::vector<std::wstring> overridden; // "id:mark:c" (c = deleted on the cloud) in walk order
};

// GoogleTest finds this overload through the type's namespace and prints the row's name in failure
// messages, instead of a dump of the struct's bytes.
void PrintTo(const Scenario& scenario, std::ostream* os)
{
    *os << scenario.name;
}

// Converts to UTF-8, so that a failed comparison prints readable text.
std::string N(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

// Flattens the overridden edits into short strings that a row can spell out. The mark is printed
// as its number, so a modification of id 20 that the cloud deleted gives "20:1:c". The order is
// kept, so comparing the vectors checks the walk order too. Versions are left out here and have a
// test of their own.
std::vector<std::wstring> Overridden(const SyncPlan& plan)
{
    std::vector<std::wstring> out;
    for (const auto& edit : plan.overridden)
        out.push_back(edit.id + L":" + std::to_wstring(edit.mark) + (edit.deletedOnCloud ? L":c" : L""));
    return out;
}

// clang-format off
const Scenario kScenarios[] = {
    {"NothingOnEitherSide", {}, {}, {}, {}, {}, {}, {}, {}, {}, false, SyncPath::NoChange,
     {}, {}, {}, {}, {}, {}, L"", SyncPull::None, {}, {}, {}, false, false, {}},
    // The families of components deleted on the cloud are marked after the pull.
    {"OnlyCloudChangesPullOnly", {{L"10", 1}}, {{L"11", 3}}, {{L"12", 2}}, {}, {}, {}, {}, {}, {}, false,
     SyncPath::PullOnly, {}, {}, {}, {}, {}, {{L"12", 2}}, L"", SyncPull::None, {}, {}, {}, false, false, {}},
    // A selection does not stop the pull-only path: the whole project is pulled then.
    {"OnlyCloudChangesWithSelectionPullOnly", {{L"10", 1}}, {{L"11", 3}}, {}, {}, {}, {}, {},
     {Selected(L"11")}, {}, false, SyncPath::PullOnly, {}, {}, {}, {}, {}, {}, L"", SyncPull::None, {}, {},
     {}, false, false, {}},
    // cloud-added makes the pull step run, but no selected component changed: nothing is pulled.
    {"SelectionCloudAddedOnlyAndLocalAdditions", {{L"10", 1}}, {}, {}, {}, {}, {{L"local-a", 1}}, {},
     {Selected(L"local-a")}, {}, false, SyncPath::Full, {}, {}, {{L"local-a", 1}}, {}, {}, {}, L"",
     SyncPull::None, {}, {}, {}, true, true, {}},
    {"LocalAdditionsOnlyFullPathWithoutPull", {}, {}, {}, {}, {}, {{L"local-a", 1}}, {{L"local-b", 1}}, {},
     {}, false, SyncPath::Full, {}, {}, {{L"local-a", 1}, {L"local-b", 1}}, {}, {}, {}, L"", SyncPull::None,
     {}, {}, {}, false, true, {}},
    // An id in both kinds of addition keeps the value of the new-package kind.
    {"AdditionKindsMergedNewPackageWins", {}, {}, {}, {}, {}, {{L"x", 2}}, {{L"x", 7}, {L"y", 1}}, {}, {},
     false, SyncPath::Full, {}, {}, {{L"x", 2}, {L"y", 1}}, {}, {}, {}, L"", SyncPull::None, {}, {}, {},
     false, true, {}},
    {"ModifiedLocallyDeletedOnCloud", {}, {}, {{L"20", 4}}, {{L"20", 3}, {L"21", 1}}, {}, {}, {}, {}, {},
     true, SyncPath::Full, {{L"21", 1}}, {}, {}, {{L"20", 4}}, {}, {{L"20", 4}}, L"", SyncPull::WholeProject,
     {}, {}, {}, true, true, {L"20:1:c"}},
    {"DeletedOnBothSides", {}, {}, {{L"30", 2}}, {}, {{L"30", 2}, {L"31", 1}}, {}, {}, {}, {}, true,
     SyncPath::Full, {}, {{L"31", 1}}, {}, {{L"30", 2}}, {{L"30", 2}}, {}, L"", SyncPull::WholeProject, {},
     {}, {}, false, true, {}},
    {"ModifiedOnBothSides", {}, {{L"40", 5}}, {}, {{L"40", 4}}, {}, {}, {}, {}, {}, true, SyncPath::Full, {},
     {}, {}, {{L"40", 5}}, {}, {}, L"", SyncPull::WholeProject, {}, {}, {}, false, false, {L"40:1"}},
    {"DeletedLocallyModifiedOnCloud", {}, {{L"41", 3}}, {}, {}, {{L"41", 2}}, {}, {}, {}, {}, true,
     SyncPath::Full, {}, {}, {}, {{L"41", 3}}, {}, {}, L"", SyncPull::WholeProject, {}, {}, {}, false, false,
     {L"41:2"}},
    // The only local change is held back: nothing is left to send, so the pull-only path runs.
    {"HeldBackOnlyChangeGivesPullOnly", {}, {}, {}, {{L"50", 2}}, {}, {}, {}, {}, {{L"50", L"Pump"}}, true,
     SyncPath::PullOnly, {}, {}, {}, {}, {}, {}, L"Pump", SyncPull::None, {}, {}, {}, false, false, {}},
    // Walked in id order of the unreleased map; a name once per removal; the others still go.
    {"HeldBackNamesInIdOrder", {}, {}, {}, {{L"52", 1}, {L"53", 1}}, {{L"51", 1}, {L"54", 1}}, {}, {}, {},
     {{L"54", L"Valve"}, {L"51", L"Tank"}, {L"52", L"Pump"}, {L"99", L"Other"}}, true, SyncPath::Full,
     {{L"53", 1}}, {}, {}, {}, {}, {}, L"Tank, Pump, Valve", SyncPull::None, {}, {}, {}, false, true, {}},
    // Only additions: the unreleased map is not consulted, additions are never held back.
    {"AdditionsNeverHeldBack", {}, {}, {}, {}, {}, {{L"60", 1}}, {}, {}, {{L"60", L"New"}}, false,
     SyncPath::Full, {}, {}, {{L"60", 1}}, {}, {}, {}, L"", SyncPull::None, {}, {}, {}, false, true, {}},
    // The selection restricts every list but cloud-added; selected components changed on the cloud are
    // pulled, version 1 with a public id through the info map, the others through the download map.
    {"SelectionSplitsInfoAndDownloadMaps", {{L"70", 1}}, {{L"71", 1}, {L"72", 3}, {L"79", 2}},
     {{L"73", 2}, {L"78", 1}}, {{L"74", 1}, {L"77", 1}}, {}, {}, {},
     {Selected(L"71", 9, L"5001"), Selected(L"72", 1, L"5002"), Selected(L"73", 1), Selected(L"74"),
      Selected(L"71", 4, L"other")},
     {}, true, SyncPath::Full, {{L"74", 1}}, {}, {}, {}, {}, {{L"73", 2}}, L"", SyncPull::Specified,
     {{L"72", 3}, {L"73", 2}}, {{L"71", L"5001"}}, {{L"71", 1}, {L"72", 3}, {L"73", 2}}, true, true, {}},
    // A cloud version 1 without a public id goes through the download map.
    {"VersionOneWithoutPublicIdDownloads", {}, {{L"80", 1}}, {}, {}, {}, {{L"local-x", 1}}, {},
     {Selected(L"80", 1, L""), Selected(L"local-x")}, {}, false, SyncPath::Full, {}, {}, {{L"local-x", 1}},
     {}, {}, {}, L"", SyncPull::Specified, {{L"80", 1}}, {}, {{L"80", 1}}, true, true, {}},
};
// clang-format on

class SyncPlanScenario : public ::testing::TestWithParam<Scenario>
{
};

TEST_P(SyncPlanScenario, DecidesAsExpected)
{
    const Scenario& s = GetParam();
    SyncInput input;
    input.cloudAdded = s.cloudAdded;
    input.cloudModified = s.cloudModified;
    input.cloudDeleted = s.cloudDeleted;
    input.localChanges[OrnisComponentModified] = s.localModified;
    input.localChanges[OrnisComponentDeleted] = s.localDeleted;
    input.localChanges[OrnisComponentAddedNew] = s.localAddedNew;
    input.localChanges[OrnisComponentAddedCopied] = s.localAddedCopied;
    // An entry under a mark the planner does not act on, added to every scenario. It must change
    // nothing: NothingOnEitherSide still expects NoChange, and no row lists "ignored" among the
    // changes to send.
    input.localChanges[static_cast<OrnisComponentDirtyFlag>(3)] = {{L"ignored", 1}};
    input.selection = s.selection;
    input.unreleased = s.unreleased;

    // Asked on the input alone, before planning. The rows expect true exactly when there is a
    // local modification or deletion, even if the unreleased map is empty.
    EXPECT_EQ(SyncPlanner::NeedsUnreleasedCheck(input), s.needsUnreleased);
    const SyncPlan plan = SyncPlanner::Plan(input);
    EXPECT_EQ(plan.path, s.path);
    EXPECT_EQ(plan.localModified, s.sendModified);
    EXPECT_EQ(plan.localDeleted, s.sendDeleted);
    if (s.path == SyncPath::Full)
    {
        EXPECT_EQ(plan.localAdded, s.sendAdded);
    }
    EXPECT_EQ(plan.conflicts, s.conflicts);
    EXPECT_EQ(plan.deletedOnBothSides, s.deletedOnBoth);
    EXPECT_EQ(plan.deletedOnCloudOnly, s.deletedOnCloudOnly);
    EXPECT_EQ(N(plan.heldBackNames), N(s.heldBackNames));
    EXPECT_EQ(plan.pull, s.pull);
    EXPECT_EQ(plan.pullDownloads, s.pullDownloads);
    std::map<std::wstring, std::wstring> infos;
    // Flattens the infos to id and public id for the comparison with the row, and checks the
    // fields copied from the selection on the way.
    for (const auto& [id, info] : plan.pullInfos)
    {
        infos.emplace(id, info.publicComponentId);
        EXPECT_EQ(N(info.name), N(L"name-" + id));
        EXPECT_EQ(N(info.categoryCode), "B01");
        // The id is the map's key and is not repeated inside the info; the version and the extra
        // field stay empty as well.
        EXPECT_TRUE(info.id.empty() && info.version.empty() && info.extra.empty());
    }
    EXPECT_EQ(infos, s.pullInfos);
    EXPECT_EQ(plan.pullAll, s.pullAll);
    EXPECT_EQ(plan.checkDirtyComponents, s.checkDirty);
    EXPECT_EQ(plan.push, s.push);
    EXPECT_EQ(Overridden(plan), s.overridden);
}

// The lambda names each test after its row, so one scenario can be run by a filter on its name
// instead of an index that moves when rows are added.
INSTANTIATE_TEST_SUITE_P(Table, SyncPlanScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

TEST(SyncPlan, HeldBackEditsKeepTheirMarkAndVersion)
{
    SyncInput input;
    input.localChanges[OrnisComponentModified] = {{L"1", 3}};
    input.localChanges[OrnisComponentDeleted] = {{L"2", 5}};
    input.unreleased = {{L"1", L"A"}, {L"2", L"B"}};
    const SyncPlan plan = SyncPlanner::Plan(input);
    // Stops the test here on a wrong size, because the lines below index both elements.
    ASSERT_EQ(plan.heldBack.size(), 2u);
    EXPECT_EQ(N(plan.heldBack[0].id), "1");
    EXPECT_EQ(plan.heldBack[0].mark, OrnisComponentModified);
    EXPECT_EQ(plan.heldBack[0].version, 3);
    EXPECT_EQ(N(plan.heldBack[1].id), "2");
    EXPECT_EQ(plan.heldBack[1].mark, OrnisComponentDeleted);
    EXPECT_EQ(plan.heldBack[1].version, 5);
    EXPECT_EQ(N(plan.heldBackNames), "A, B");
}

TEST(SyncPlan, OverriddenEditsCarryBothVersions)
{
    SyncInput input;
    input.cloudModified = {{L"7", 6}};
    input.localChanges[OrnisComponentModified] = {{L"7", 5}};
    const SyncPlan plan = SyncPlanner::Plan(input);
    ASSERT_EQ(plan.overridden.size(), 1u);
    EXPECT_EQ(plan.overridden[0].localVersion, 5);
    EXPECT_EQ(plan.overridden[0].cloudVersion, 6);
    EXPECT_FALSE(plan.overridden[0].deletedOnCloud);
}

TEST(SyncPlan, TheFirstRecordOfARepeatedSelectedIdIsKept)
{
    SyncInput input;
    input.cloudModified = {{L"7", 1}};
    // A local addition is needed to reach the full path. With cloud changes alone the planner
    // chooses the pull-only path, which leaves pullInfos empty even with a selection.
    input.localChanges[OrnisComponentAddedNew] = {{L"n", 1}};
    input.selection = {Selected(L"7", 3, L"p1", L"First"), Selected(L"7", 1, L"p2", L"Second"),
                       Selected(L"n")};
    const SyncPlan plan = SyncPlanner::Plan(input);
    // Checked with an assertion that ends the test, since at() below would throw for an absent id.
    ASSERT_EQ(plan.specified.count(L"7"), 1u);
    EXPECT_EQ(N(plan.specified.at(L"7").name), "First");
    EXPECT_EQ(plan.specified.at(L"7").version, 1); // the cloud's version
    ASSERT_EQ(plan.pullInfos.count(L"7"), 1u);
    EXPECT_EQ(N(plan.pullInfos.at(L"7").publicComponentId), "p1");
}

TEST(SyncPlan, ACopyThatCouldNotBeKeptLeavesTheLocalChangeAlone)
{
    SyncInput input;
    input.cloudModified = {{L"1", 4}};
    input.cloudDeleted = {{L"2", 3}};
    input.localChanges[OrnisComponentModified] = {{L"1", 3}, {L"2", 2}, {L"3", 1}};
    SyncPlan plan = SyncPlanner::Plan(input);
    ASSERT_EQ(plan.overridden.size(), 2u);
    // The ids passed are those whose copy failed. The plan is changed in place: id 2 leaves
    // conflicts, deletedOnCloudOnly and overridden, while id 1 stays in conflicts with the cloud's
    // version 4.
    SyncPlanner::KeepLocalChanges(plan, {L"2"});
    EXPECT_EQ(plan.conflicts, (ChangeList{{L"1", 4}}));
    EXPECT_TRUE(plan.deletedOnCloudOnly.empty());
    ASSERT_EQ(plan.overridden.size(), 1u);
    EXPECT_EQ(N(plan.overridden[0].id), "1");
    EXPECT_EQ(plan.localModified, (ChangeList{{L"3", 1}})); // still not sent in this run
}

// A change whose file is damaged stays out, whatever its kind, except a deletion, which needs no file.
TEST(SyncPlan, ChangesOfDamagedFilesAreLeftOutButDeletions)
{
    std::map<OrnisComponentDirtyFlag, ChangeList> marks = {
        {OrnisComponentModified, {{L"1", 3}, {L"2", 1}}},
        {OrnisComponentDeleted, {{L"4", 2}}},
        {OrnisComponentAddedNew, {{L"local-5", 1}}},
        {OrnisComponentAddedCopied, {{L"local-6", 1}}},
    };
    // Id 4 is damaged too but marked as deleted, so it stays. Id 9 has no mark and has no effect.
    SyncPlanner::LeaveOutChangesOfDamagedFiles(marks, {L"1", L"4", L"local-5", L"local-6", L"9"});
    EXPECT_EQ(marks[OrnisComponentModified], (ChangeList{{L"2", 1}}));
    EXPECT_EQ(marks[OrnisComponentDeleted], (ChangeList{{L"4", 2}}));
    EXPECT_TRUE(marks[OrnisComponentAddedNew].empty());
    EXPECT_TRUE(marks[OrnisComponentAddedCopied].empty());
}

TEST(SyncPlan, FamilyUpdatesInGroupOrderWithTheirForceFlags)
{
    const ChangeList adjusted{{L"b", 2}, {L"a", 1}};
    const ChangeList downloaded{{L"d", 4}, {L"c", 3}};
    // Id d is also downloaded, so it gives one update, with the downloaded value 4 instead of 9
    // and the force flag set. Each group is sorted by itself, which is why 0 comes after d.
    const ChangeList conflicts{{L"d", 9}, {L"e", 5}, {L"0", 6}};
    const std::vector<FamilyUpdate> expected{
        {L"a", 1, true},  {L"b", 2, true}, // adjusted, forced
        {L"c", 3, false}, {L"d", 4, true}, // downloaded, forced when overridden (downloaded value)
        {L"0", 6, true},  {L"e", 5, true}, // overridden, not downloaded
    };
    EXPECT_EQ(SyncPlanner::FamilyUpdates(adjusted, downloaded, conflicts), expected);
}

TEST(SyncPlan, AComponentModifiedLocallyAndDeletedOnTheCloudIsForcedInTheFamilies)
{
    SyncInput input;
    input.cloudDeleted = {{L"20", 4}};
    input.localChanges[OrnisComponentModified] = {{L"20", 3}};
    const SyncPlan plan = SyncPlanner::Plan(input);
    const std::vector<FamilyUpdate> expected{{L"20", 4, true}};
    // The conflicts of the plan feed the family updates directly, so the update carries the
    // cloud's version 4, not the local 3.
    EXPECT_EQ(SyncPlanner::FamilyUpdates({}, {}, plan.conflicts), expected);
    EXPECT_EQ(plan.deletedOnCloudOnly, (ChangeList{{L"20", 4}}));
}

TEST(SyncPlan, DeletionsGoneOnBothSidesJoinTheConfirmedOnesWhichKeepTheirValue)
{
    // Id 2 is in both lists and keeps the confirmed value 2, not 7; id 3 is added from the second
    // list.
    EXPECT_EQ(SyncPlanner::SucceededDeletions({{L"1", 1}, {L"2", 2}}, {{L"2", 7}, {L"3", 3}}),
              (ChangeList{{L"1", 1}, {L"2", 2}, {L"3", 3}}));
    EXPECT_TRUE(SyncPlanner::SucceededDeletions({}, {}).empty());
}
} // namespace
