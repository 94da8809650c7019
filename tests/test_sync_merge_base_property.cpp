// The synchronisation's decisions on the merge base, over random states from printed seeds, without a network
// or a store: a model of the cloud (versions, change log) and of one client's store (versions, merge bases,
// change marks, held-back cloud changes) goes through the change lists (the store's agreement rule), the
// planner, and the effects the synchronisation applies. On every seed:
//   - a component whose cloud changes since the last synchronisation are all the client's own is never in
//     conflict;
//   - every local change reaches the cloud or a conflict copy, none disappears;
//   - planning again from the effects reaches "nothing to synchronise" within two rounds, with the store
//     equal to the cloud.
// ORNIS_PROPERTY_SEEDS=N runs N seeds (default 3000); ORNIS_PROPERTY_SEED=S replays one.
#include "ComponentSvcs/sync/SyncPlan.h"
#include "platform/datamgmt/PullStore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ornis::pull::ChangeKind;
using ornis::pull::ChangeMap;
using ornis::pull::CloudChange;
using ornisdax::ChangeList;
using ornisdax::SyncInput;
using ornisdax::SyncPath;
using ornisdax::SyncPlan;
using ornisdax::SyncPlanner;
using ornisdax::SyncPull;

// The cloud's side of one component. A deleted component stays in the map with exists false and
// keeps the contents of all its versions, so the final check can still find an edit that was sent
// and later deleted.
struct CloudComponent
{
    bool exists = true;
    int version = 1;
    std::map<int, int> contents; // version -> content token
};

// One entry of the cloud's change log. The seq values grow by one per entry, so comparing them
// with the cursor is enough to tell new entries from old ones.
struct LogEntry
{
    int64_t seq = 0;
    std::wstring id;
    ChangeKind kind = ChangeKind::Modified;
    int version = 0;
};

// One component as the client stores it. A fetched or sent component has base equal to version;
// one added locally has version 1 and base 0, since no cloud version stands behind it. The content
// is a token that stands for the component's data.
struct Row
{
    int version = 0;
    int base = 0;
    int mark = OrnisComponentClean;
    int content = 0;
};

// A local change set aside before the cloud's state replaces it. It keeps the mark as well as the
// content, because a local deletion has no content of its own to recognise it by.
struct Copy
{
    std::wstring id;
    int mark = 0;
    int content = 0;
};

// One local change as it was made, to find it again at the end.
struct LocalChange
{
    std::wstring id;
    int mark = 0;
    int content = 0;
};

// The cloud and one client's store in one object, so that a round can be applied to both without a
// network. The cursor is the seq of the last log entry the client has dealt with, and pending
// holds the cloud changes that the cursor has passed but the store has not taken.
struct World
{
    std::map<std::wstring, CloudComponent> cloud;
    std::vector<LogEntry> log;
    int64_t nextSeq = 1;
    std::map<std::wstring, Row> store;
    int64_t cursor = 0;
    ChangeMap pending;
    std::set<std::wstring> unreleased;
    std::vector<Copy> copies;
    int nextCloudId = 500000;
    int nextContent = 1;

    // An empty log gives 0, which can move a cursor such as 99 backwards. Nothing is repeated or
    // skipped by that: no entry existed before, and each later one has a seq above 0.
    int64_t LogEnd() const { return log.empty() ? 0 : log.back().seq; }
    void Log(const std::wstring& id, ChangeKind kind, int version)
    {
        log.push_back({nextSeq++, id, kind, version});
    }

    void CloudModify(const std::wstring& id, int content)
    {
        // The reference and the later write reach the same map element, so a component at version
        // 2 gets its new content as version 3 while the content of version 2 stays readable.
        auto& component = cloud[id];
        ++component.version;
        component.contents[component.version] = content;
        Log(id, ChangeKind::Modified, component.version);
    }
    void CloudDelete(const std::wstring& id)
    {
        cloud[id].exists = false;
        Log(id, ChangeKind::Deleted, cloud[id].version);
    }
    // A new component gets its id from the cloud, counted from 500000 and so apart from the
    // scenario's starting ids, which lie between 1000 and 1298.
    std::wstring CloudAdd(int content)
    {
        const std::wstring id = std::to_wstring(nextCloudId++);
        CloudComponent component;
        component.contents[1] = content;
        cloud[id] = component;
        Log(id, ChangeKind::Added, 1);
        return id;
    }

    // Builds the form the store's agreement rule takes. The id must be in the store, since at()
    // throws otherwise; both callers check that first.
    ornis::pull::StoredRow Stored(const std::wstring& id) const
    {
        ornis::pull::StoredRow row;
        const Row& r = store.at(id);
        row.id = id;
        row.version = r.version;
        row.baseVersion = r.base;
        row.dirtyFlag = r.mark;
        return row;
    }

    // The cloud's changes since the cursor folded per component, with the held-back ones, as the store reads
    // them.
    ChangeMap Changes() const
    {
        ChangeMap changes;
        for (const auto& entry : log)
        {
            if (entry.seq <= cursor)
                continue;
            // The last entry wins, with one exception: an addition followed by an edit stays an
            // addition at the newer version. Added 1 then Modified 2 gives Added 2, while Added 1
            // then Deleted gives Deleted.
            auto found = changes.find(entry.id);
            if (found != changes.end() && found->second.kind == ChangeKind::Added &&
                entry.kind == ChangeKind::Modified)
                found->second.version = entry.version;
            else
                changes[entry.id] = CloudChange{entry.kind, entry.version, false};
        }
        for (const auto& entry : pending)
        {
            // A logged change takes precedence over a held-back one for the same component. Only
            // the need to fetch again is carried over, as refetch, because the log entry alone
            // does not tell that the stored content is a given-up local edit.
            auto found = changes.find(entry.first);
            if (found == changes.end())
                changes.emplace(entry.first, entry.second);
            else if (entry.second.kind == ChangeKind::Refresh)
                found->second.refetch = true;
        }
        return changes;
    }

    // The change lists the synchronisation starts from: what the store already agrees with left out, the
    // cursor moved when nothing is left.
    void ChangeLists(SyncInput& input)
    {
        ChangeMap changes = Changes();
        for (auto it = changes.begin(); it != changes.end();)
        {
            // A component the store lacks agrees with the cloud only when the change is a
            // deletion, as there is nothing left to remove. An addition or edit of such a
            // component still has to be fetched.
            const bool agreed = store.count(it->first)
                                    ? ornis::pull::IsAgreedChange(Stored(it->first), it->second)
                                    : it->second.kind == ChangeKind::Deleted;
            it = agreed ? changes.erase(it) : std::next(it);
        }
        // The cursor may move only when no change is left over. Moving it earlier would drop the
        // remaining log entries from the next Changes() before a pull has taken them.
        if (changes.empty())
            cursor = LogEnd();
        for (const auto& [id, change] : changes)
        {
            // A held-back Refresh has no list of its own and falls to the last branch, so the
            // planner sees it as a cloud edit.
            if (change.kind == ChangeKind::Added)
                input.cloudAdded[id] = change.version;
            else if (change.kind == ChangeKind::Deleted)
                input.cloudDeleted[id] = change.version;
            else
                input.cloudModified[id] = change.version;
        }
        // The version handed over is the one the local change was made from. Push compares it with
        // the cloud's current version to decide whether an edit is accepted.
        for (const auto& [id, row] : store)
            if (row.mark != OrnisComponentClean)
                input.localChanges[static_cast<OrnisComponentDirtyFlag>(row.mark)][id] = row.version;
    }

    // Drops a held-back change once the store has reached its version: a held version 4 goes when
    // the row is at 4 or 5 and stays when it is at 3. A held-back deletion stays, since no version
    // of the row can satisfy it.
    void RemovePendingCoveredBy(const std::wstring& id, int version)
    {
        const auto found = pending.find(id);
        if (found != pending.end() && found->second.kind != ChangeKind::Deleted &&
            found->second.version <= version)
            pending.erase(found);
    }

    // The whole-project pull.
    void Pull()
    {
        // The loop runs over a folded copy, so erasing from pending and the store inside it does
        // not disturb the iteration.
        for (const auto& [id, change] : Changes())
        {
            const bool found = store.count(id) > 0;
            // A row with a local change is never overwritten here. The cloud's change goes to
            // pending instead, because the cursor passes its log entry at the end of the pull and
            // the change would otherwise be forgotten.
            if (found && store[id].mark != OrnisComponentClean)
            {
                if (!ornis::pull::IsAgreedChange(Stored(id), change))
                {
                    CloudChange held = change;
                    // The need to fetch again survives in pending only as the kind Refresh, which
                    // is what Changes() looks for, so the flag is turned into the kind and then
                    // reset. A deletion keeps its kind, as there is nothing to fetch.
                    if (held.refetch && held.kind != ChangeKind::Deleted)
                        held.kind = ChangeKind::Refresh;
                    held.refetch = false;
                    pending[id] = held;
                }
                continue;
            }
            if (change.kind == ChangeKind::Deleted)
            {
                store.erase(id);
                pending.erase(id);
                continue;
            }
            // Typically the client's own send coming back through the log: the store already has
            // that version, so only a held-back change it covers has to go.
            if (found && ornis::pull::IsAgreedChange(Stored(id), change))
            {
                RemovePendingCoveredBy(id, store[id].version);
                continue;
            }
            const CloudComponent& component = cloud.at(id);
            // A fatal assertion leaves only this method, with the cursor unmoved. A change that is
            // not a deletion must concern a living component, because a later deletion in the log
            // would have replaced it in the fold.
            ASSERT_TRUE(component.exists)
                << "the pull fetched a deleted component " << std::string(id.begin(), id.end());
            ASSERT_TRUE(component.contents.count(change.version)) << "no such version";
            store[id] = Row{change.version, change.version, OrnisComponentClean,
                            component.contents.at(change.version)};
            RemovePendingCoveredBy(id, change.version);
        }
        cursor = LogEnd();
    }

    // Clears the marks of the conflicting rows so that the following Pull may overwrite them. The
    // row still holds the edited content under its old version, so a Refresh entry asks for a
    // fetch. With a row at 3 and a logged edit to 4, Changes() gives Modified 4 with refetch set.
    // Locally added rows are left alone, and an existing pending entry is not replaced.
    void GiveUp(const ChangeList& conflicts)
    {
        for (const auto& [id, value] : conflicts)
        {
            (void)value;
            auto found = store.find(id);
            if (found == store.end() ||
                (found->second.mark != OrnisComponentModified && found->second.mark != OrnisComponentDeleted))
                continue;
            found->second.mark = OrnisComponentClean;
            if (!pending.count(id))
                pending[id] = CloudChange{ChangeKind::Refresh, found->second.version, false};
        }
    }

    // Sends the planned local changes and brings the store in line with each accepted one. The
    // cursor is not moved: the entries logged here come back in the next round, where ChangeLists
    // has to recognise them as the client's own.
    void Push(const SyncPlan& plan)
    {
        for (const auto& [id, version] : plan.localDeleted)
        {
            (void)version;
            auto& component = cloud[id];
            if (!component.exists)
                continue; // refused: the mark stays
            CloudDelete(id);
            store.erase(id);
            pending.erase(id);
        }
        for (const auto& [id, version] : plan.localModified)
        {
            Row& row = store.at(id);
            CloudComponent& component = cloud[id];
            // The cloud takes an edit made from its current version only.
            if (!component.exists || component.version != version)
                continue;
            CloudModify(id, row.content);
            // The reference already shows the raised version after CloudModify. An edit made from
            // version 2 therefore leaves the row clean with version and base both at 3.
            row = Row{component.version, component.version, OrnisComponentClean,
                      component.contents.at(component.version)};
            RemovePendingCoveredBy(id, component.version);
        }
        for (const auto& [id, version] : plan.localAdded)
        {
            (void)version;
            // The row is copied because its entry is erased before the content is used again. The
            // component moves from its local id to the one the cloud gave it, so afterwards the
            // addition can be found by its content only.
            const Row row = store.at(id);
            const std::wstring newId = CloudAdd(row.content);
            store.erase(id);
            store[newId] = Row{1, 1, OrnisComponentClean, row.content};
        }
    }

    // One synchronisation as the service runs it. Returns its plan.
    SyncPlan Synchronise(bool& failed)
    {
        failed = false;
        SyncInput input;
        ChangeLists(input);
        // The names of unreleased components are supplied only when the planner asks for them, so
        // a scenario also exercises the plans made without that information.
        if (SyncPlanner::NeedsUnreleasedCheck(input))
            for (const auto& id : unreleased)
                input.unreleased[id] = L"name of " + id;
        SyncPlan plan = SyncPlanner::Plan(input);
        if (plan.path == SyncPath::NoChange)
            return plan;
        if (plan.path == SyncPath::PullOnly)
        {
            Pull();
            return plan;
        }
        // The copies must be taken before the pull, which may replace the row's content or erase
        // the row altogether. After that the local change would exist nowhere.
        for (const auto& edit : plan.overridden)
            copies.push_back(Copy{edit.id, edit.mark, store.at(edit.id).content});
        // The order matters: Pull skips marked rows, so the conflicts must lose their marks first.
        // The push comes last and works on the rows the pull left marked.
        GiveUp(plan.conflicts);
        if (plan.pull == SyncPull::WholeProject)
            Pull();
        if (plan.push)
            Push(plan);
        failed = ::testing::Test::HasFatalFailure();
        return plan;
    }
};

// A starting world together with what the checks need to know about it: which components somebody
// else changed, and each local change as it was before any synchronisation.
struct Scenario
{
    World world;
    std::set<std::wstring> touchedByOthers; // ids another client changed on the cloud since the cursor
    std::vector<LocalChange> localChanges;
};

// Builds the same world for the same seed: the engine's sequence is fixed by the C++ standard and
// no library distribution is used. Adding, removing or reordering a draw changes the scenario
// behind every seed, so a seed noted earlier then replays something else.
Scenario MakeScenario(uint32_t seed)
{
    std::mt19937 random(seed);
    auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
    Scenario s;
    World& w = s.world;
    // About one seed in twenty gets a large project of 150 to 299 components; the others have 1 to
    // 40.
    const int count =
        chance(5) ? 150 + static_cast<int>(random() % 150) : 1 + static_cast<int>(random() % 40);

    // A synchronised start: every component on the cloud and in the store at its version.
    std::vector<std::wstring> ids;
    for (int i = 0; i < count; ++i)
    {
        const std::wstring id = std::to_wstring(1000 + i);
        CloudComponent component;
        component.version = 1 + static_cast<int>(random() % 4);
        // Each version gets a token of its own. The final check relies on tokens being unique,
        // since it finds a local change on the cloud by its content alone.
        for (int v = 1; v <= component.version; ++v)
            component.contents[v] = w.nextContent++;
        w.cloud[id] = component;
        w.store[id] = Row{component.version, component.version, OrnisComponentClean,
                          component.contents[component.version]};
        ids.push_back(id);
    }
    // The starting versions have no log entries. The first change made from here on gets seq 100,
    // just after the cursor, so all of them count as new.
    w.nextSeq = 100;
    w.cursor = 99;

    for (const auto& id : ids)
    {
        // The client's own sends since the last pull: the cloud's entry is at the version the store agreed
        // with.
        if (chance(25))
        {
            const int sends = 1 + static_cast<int>(random() % 2);
            for (int i = 0; i < sends; ++i)
            {
                // The offset keeps these tokens apart from those of nextContent, which stay far
                // below 100000 in a scenario of this size.
                w.CloudModify(id, w.store[id].content + 100000);
                w.store[id] = Row{w.cloud[id].version, w.cloud[id].version, OrnisComponentClean,
                                  w.cloud[id].contents[w.cloud[id].version]};
            }
        }
        // Somebody else.
        if (chance(15))
        {
            // This comes after the client's own sends, so the other client's entry is the last one
            // in the log. From version 2, one own send gives 3 and the foreign edit 4: the fold
            // yields Modified 4 against a row at 3.
            s.touchedByOthers.insert(id);
            if (chance(25))
                w.CloudDelete(id);
            else
                w.CloudModify(id, w.nextContent++);
        }
        // This client, locally.
        if (chance(30))
        {
            // The mark and content change but version and base stay, which leaves the row as an
            // edit made from the version the store last agreed on.
            Row& row = w.store[id];
            if (chance(70))
            {
                row.mark = OrnisComponentModified;
                row.content = w.nextContent++;
            }
            else
            {
                row.mark = OrnisComponentDeleted;
            }
            s.localChanges.push_back({id, row.mark, row.content});
            if (chance(15))
                w.unreleased.insert(id);
        }
    }
    // Additions by other clients, at most five. They need no entry in touchedByOthers, because no
    // local change can exist for an id the client has never seen.
    for (int i = 0; chance(30) && i < 5; ++i)
        w.CloudAdd(w.nextContent++);
    for (int i = 0; chance(20) && i < 3; ++i)
    {
        const std::wstring id = L"local-" + std::to_wstring(seed) + L"-" + std::to_wstring(i);
        w.store[id] = Row{1, 0, OrnisComponentAddedNew, w.nextContent++};
        s.localChanges.push_back({id, OrnisComponentAddedNew, w.store[id].content});
    }
    return s;
}

// Cuts each wide character to one byte, which is enough here because the ids consist of ASCII
// letters, digits and hyphens.
std::string Text(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Runs one seed; false with the reason when an invariant breaks.
bool RunSeed(uint32_t seed, std::string& why)
{
    Scenario s = MakeScenario(seed);
    World& w = s.world;
    std::ostringstream out;
    int round = 0;
    // Two rounds may do work and the third must find nothing. The loop breaks on that with round
    // at 2 or less, so a round of 3 afterwards means it never settled.
    for (; round < 3; ++round)
    {
        bool failed = false;
        const SyncPlan plan = w.Synchronise(failed);
        if (failed)
        {
            why = "an effect failed in round " + std::to_string(round);
            return false;
        }
        for (const auto& edit : plan.overridden)
        {
            if (!s.touchedByOthers.count(edit.id))
            {
                why = "component " + Text(edit.id) +
                      " nobody else touched came back as a conflict in round " + std::to_string(round);
                return false;
            }
        }
        // Prints the plan's lists in a fixed order, each closed by a bar, so an empty list still
        // shows its place.
        if (std::getenv("ORNIS_PROPERTY_TRACE"))
        {
            std::fprintf(stderr, "round %d path %d pull %d push %d\n", round, static_cast<int>(plan.path),
                         static_cast<int>(plan.pull), plan.push ? 1 : 0);
            for (const auto& list :
                 {&plan.cloudAdded, &plan.cloudModified, &plan.cloudDeleted, &plan.localAdded,
                  &plan.localModified, &plan.localDeleted, &plan.conflicts})
            {
                for (const auto& [id, v] : *list)
                    std::fprintf(stderr, " %s:%d", Text(id).c_str(), v);
                std::fprintf(stderr, " |");
            }
            std::fprintf(stderr, " held %zu\n", plan.heldBack.size());
        }
        if (plan.path == SyncPath::NoChange)
            break;
        // The cloud has processed what it held back.
        w.unreleased.clear();
    }
    if (round == 3)
    {
        why = "still something to synchronise after two rounds";
        return false;
    }

    // The store equals the cloud, and holds only versions the cloud has.
    std::map<std::wstring, int> cloudContent;
    for (const auto& [id, component] : w.cloud)
        if (component.exists)
            cloudContent[id] = component.contents.at(component.version);
    // Each stored row must match a living component. The lookup in cloudContent adds no entry,
    // since existence is checked just before, so its size stays usable for the comparison below.
    for (const auto& [id, row] : w.store)
    {
        const auto found = w.cloud.find(id);
        if (found == w.cloud.end() || !found->second.exists)
        {
            why = "the store holds " + Text(id) + ", which the cloud does not have";
            return false;
        }
        if (row.mark != OrnisComponentClean || row.version != found->second.version ||
            row.base != row.version || row.content != cloudContent[id])
        {
            why = "the store's " + Text(id) + " is not the cloud's (version " + std::to_string(row.version) +
                  " base " + std::to_string(row.base) + " mark " + std::to_string(row.mark) +
                  ", cloud version " + std::to_string(found->second.version) + ")";
            return false;
        }
    }
    // All rows have been matched to different living components by now, so equal sizes mean that
    // the two sets of ids are the same.
    if (w.store.size() != cloudContent.size())
    {
        why = "the cloud has components the store does not";
        return false;
    }
    // Every local change reached the cloud or a conflict copy.
    std::set<int> contentsOnCloud;
    // All versions count, not just the current one, and deleted components too: an edit has
    // reached the cloud even if a later version replaced it.
    for (const auto& [id, component] : w.cloud)
        for (const auto& [version, content] : component.contents)
            contentsOnCloud.insert(content);
    for (const auto& change : s.localChanges)
    {
        bool kept = false;
        for (const auto& copy : w.copies)
            kept = kept || (copy.id == change.id && copy.mark == change.mark &&
                            (change.mark == OrnisComponentDeleted || copy.content == change.content));
        // A deletion counts as reached when the component is gone from the cloud, whoever deleted
        // it. Edits and additions are looked up by token, which also covers additions whose id
        // changed when they were sent.
        const bool reached = change.mark == OrnisComponentDeleted ? !w.cloud.at(change.id).exists
                                                                  : contentsOnCloud.count(change.content) > 0;
        if (!kept && !reached)
        {
            why = "the local change of " + Text(change.id) + " (mark " + std::to_string(change.mark) +
                  ") reached neither the cloud nor a conflict copy";
            return false;
        }
    }
    return true;
}

TEST(SyncMergeBaseProperty, RandomStatesConvergeWithoutLosingOrInventingConflicts)
{
    // A seed to replay takes precedence over a number of seeds; otherwise the seeds run from 1 up
    // to the number given.
    const char* replay = std::getenv("ORNIS_PROPERTY_SEED");
    const char* many = std::getenv("ORNIS_PROPERTY_SEEDS");
    std::vector<uint32_t> seeds;
    if (replay)
        seeds.push_back(static_cast<uint32_t>(std::strtoul(replay, nullptr, 10)));
    else
        for (uint32_t seed = 1, n = many ? static_cast<uint32_t>(std::strtoul(many, nullptr, 10)) : 3000;
             seed <= n; ++seed)
            seeds.push_back(seed);
    int failures = 0;
    for (const uint32_t seed : seeds)
    {
        std::string why;
        if (!RunSeed(seed, why))
        {
            // A non-fatal failure lets the loop go on, so one run can show several failing seeds.
            // It stops after five to keep the output readable.
            ADD_FAILURE() << "seed " << seed << " (replay with ORNIS_PROPERTY_SEED=" << seed << "): " << why;
            if (++failures >= 5)
                break;
        }
    }
}

// The one-client sequence of the example, as a fixed case: edit, send, edit again, send again.
TEST(SyncMergeBaseProperty, AClientsOwnSendIsNoConflictForItsNextEdit)
{
    World w;
    CloudComponent pump;
    pump.version = 2;
    pump.contents = {{1, 1}, {2, 2}};
    w.cloud[L"1001"] = pump;
    // The client's edit of version 2, not yet sent. The log is empty, so the first round has only
    // this change to handle, and the push makes it version 3 with seq 10.
    w.store[L"1001"] = Row{2, 2, OrnisComponentModified, 10};
    w.nextSeq = 10;
    w.cursor = 9;
    bool failed = false;
    SyncPlan first = w.Synchronise(failed);
    EXPECT_EQ(first.localModified, (ChangeList{{L"1001", 2}}));
    EXPECT_EQ(w.cloud[L"1001"].version, 3);
    EXPECT_EQ(w.store[L"1001"].base, 3);

    // The second edit starts from version 3 while the log entry of the first send is still ahead
    // of the cursor. That entry must be recognised as agreed, or the edit would meet its own
    // predecessor as a cloud change.
    w.store[L"1001"].mark = OrnisComponentModified;
    w.store[L"1001"].content = 11;
    const SyncPlan second = w.Synchronise(failed);
    EXPECT_TRUE(second.overridden.empty());
    EXPECT_TRUE(second.cloudModified.empty()) << "the cloud's entry for version 3 is the client's own";
    EXPECT_EQ(second.localModified, (ChangeList{{L"1001", 3}}));
    EXPECT_EQ(w.cloud[L"1001"].version, 4);
    EXPECT_EQ(w.cloud[L"1001"].contents[4], 11);
}
} // namespace
