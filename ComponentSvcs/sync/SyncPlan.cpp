/*
 * Turns the change lists of both sides into a plan without carrying out any of it. Plan copies the
 * lists, narrows them to the selection, takes over the cloud's versions for selected components,
 * removes held-back edits and picks a path; only the full path goes on to conflicts, pull and
 * push. These steps share one SyncPlan and shrink its local lists as they go, so their order
 * decides the result. The remaining static functions adjust the input or a finished plan, or
 * derive family lists from results.
 */
#include "ComponentSvcs/sync/SyncPlan.h"

namespace ornisdax
{
namespace
{
// Returns a reference in both cases: to the shared empty list when the flag has no entry,
// otherwise into `changes`, which must then outlive it.
const ChangeList& Entry(const std::map<OrnisComponentDirtyFlag, ChangeList>& changes,
                        OrnisComponentDirtyFlag flag)
{
    static const ChangeList s_empty;
    const auto found = changes.find(flag);
    return found == changes.end() ? s_empty : found->second;
}

void Restrict(ChangeList& list, const ChangeList& selection)
{
    // The loop header has no increment because erase already yields the next valid iterator.
    for (auto it = list.begin(); it != list.end();)
        it = selection.count(it->first) ? std::next(it) : list.erase(it);
}

bool Take(ChangeList& list, const std::wstring& id)
{
    return list.erase(id) > 0;
}

// The local lists and the cloud lists as the selection leaves them. cloud-added is never restricted.
void ReadLists(const SyncInput& input, SyncPlan& plan, ChangeList& selection)
{
    plan.cloudAdded = input.cloudAdded;
    plan.cloudModified = input.cloudModified;
    plan.cloudDeleted = input.cloudDeleted;
    plan.localAdded = Entry(input.localChanges, OrnisComponentAddedNew);
    const ChangeList& copied = Entry(input.localChanges, OrnisComponentAddedCopied);
    plan.localAdded.insert(copied.begin(), copied.end()); // entry 5 wins for an id in both
    plan.localModified = Entry(input.localChanges, OrnisComponentModified);
    plan.localDeleted = Entry(input.localChanges, OrnisComponentDeleted);
    // Without this return an empty selection would make Restrict erase every entry instead of
    // keeping the whole project.
    if (input.selection.empty())
        return;
    for (const auto& component : input.selection)
        selection.emplace(component.id, component.version);
    Restrict(plan.cloudModified, selection);
    Restrict(plan.cloudDeleted, selection);
    Restrict(plan.localAdded, selection);
    Restrict(plan.localModified, selection);
    Restrict(plan.localDeleted, selection);
}

bool AnyCloud(const SyncPlan& plan)
{
    return !plan.cloudAdded.empty() || !plan.cloudModified.empty() || !plan.cloudDeleted.empty();
}

bool AnyLocal(const SyncPlan& plan)
{
    return !plan.localAdded.empty() || !plan.localModified.empty() || !plan.localDeleted.empty();
}

// Moves modifications and deletions of unreleased components out of the local lists; local
// additions are not touched. An id found in both lists gives two heldBack entries, and its name
// then appears twice in the notice text.
void HoldBackUnreleased(const SyncInput& input, SyncPlan& plan)
{
    for (const auto& entry : input.unreleased)
    {
        // Named, not bound: a lambda may not capture a structured binding before C++20.
        const auto& id = entry.first;
        const auto& name = entry.second;
        const auto add = [&](ChangeList& list, OrnisComponentDirtyFlag mark)
        {
            const auto found = list.find(id);
            if (found == list.end())
                return;
            // The version is copied before the erase, which invalidates `found`.
            plan.heldBack.push_back(HeldBackEdit{id, name, mark, found->second});
            list.erase(found);
            plan.heldBackNames += (plan.heldBackNames.empty() ? L"" : L", ") + name;
        };
        add(plan.localModified, OrnisComponentModified);
        add(plan.localDeleted, OrnisComponentDeleted);
    }
}

// Drops each local modification or deletion that meets a cloud change and records it. With C
// locally modified at version 5 and at 7 in cloudModified, overridden gets (C, modified, 5, 7,
// false), conflicts gets C with 7, and C leaves localModified, so it is not pushed.
void WalkConflicts(SyncPlan& plan)
{
    const auto overridden = [&](const std::wstring& id, OrnisComponentDirtyFlag mark, int localVersion,
                                int cloudVersion, bool deletedOnCloud) {
        plan.overridden.push_back(OverriddenEdit{id, mark, localVersion, cloudVersion, deletedOnCloud});
    };
    for (const auto& [id, value] : plan.cloudDeleted)
    {
        // Deleted on both sides is agreement, so it counts as a conflict but adds no overridden
        // edit. A component modified locally and deleted on the cloud ends up in
        // deletedOnCloudOnly as well as in conflicts.
        if (Take(plan.localDeleted, id))
        {
            plan.deletedOnBothSides.emplace(id, value);
            plan.conflicts.emplace(id, value);
        }
        else
        {
            plan.deletedOnCloudOnly.emplace(id, value);
        }
        const auto modified = plan.localModified.find(id);
        if (modified != plan.localModified.end())
        {
            overridden(id, OrnisComponentModified, modified->second, value, true);
            plan.localModified.erase(modified);
            plan.conflicts.emplace(id, value);
        }
    }
    for (const auto& [id, value] : plan.cloudModified)
    {
        const auto deleted = plan.localDeleted.find(id);
        if (deleted != plan.localDeleted.end())
        {
            overridden(id, OrnisComponentDeleted, deleted->second, value, false);
            plan.localDeleted.erase(deleted);
            plan.conflicts.emplace(id, value);
        }
        const auto modified = plan.localModified.find(id);
        if (modified != plan.localModified.end())
        {
            overridden(id, OrnisComponentModified, modified->second, value, false);
            plan.localModified.erase(modified);
            plan.conflicts.emplace(id, value);
        }
    }
}

void PlanPull(SyncPlan& plan, bool hasSelection)
{
    if (!AnyCloud(plan))
        return;
    // With a selection, cloud additions alone leave pull at None, because they are not filtered by
    // the selection and never enter `specified`.
    if (!hasSelection)
        plan.pull = SyncPull::WholeProject;
    else if (!plan.specified.empty())
        plan.pull = SyncPull::Specified;
    for (const auto& [id, component] : plan.specified)
    {
        // The version tested here is the cloud's, which Plan has already written in. Version 1
        // with a public id goes to pullInfos; the same component at version 2 goes to
        // pullDownloads instead. Both kinds are entered in pullAll.
        if (component.version == 1 && !component.publicComponentId.empty())
        {
            ComponentInfos infos;
            infos.publicComponentId = component.publicComponentId;
            infos.name = component.name;
            infos.categoryCode = component.categoryCode;
            plan.pullInfos.emplace(id, infos);
            plan.pullAll.emplace(id, 1);
        }
        else
        {
            plan.pullDownloads.emplace(id, component.version);
            plan.pullAll.emplace(id, component.version);
        }
    }
    // Looks at the local lists after WalkConflicts, so overridden modifications no longer count.
    plan.checkDirtyComponents = !plan.localModified.empty() || !plan.localAdded.empty();
}
} // namespace

// Reads the lists just as Plan does, so both see the same selection. Additions do not count, since
// HoldBackUnreleased never looks at them.
bool SyncPlanner::NeedsUnreleasedCheck(const SyncInput& input)
{
    SyncPlan plan;
    ChangeList selection;
    ReadLists(input, plan, selection);
    return !plan.localModified.empty() || !plan.localDeleted.empty();
}

SyncPlan SyncPlanner::Plan(const SyncInput& input)
{
    SyncPlan plan;
    ChangeList selection;
    ReadLists(input, plan, selection);
    for (const auto& component : input.selection)
    {
        const ChangeList* cloud = plan.cloudModified.count(component.id)  ? &plan.cloudModified
                                  : plan.cloudDeleted.count(component.id) ? &plan.cloudDeleted
                                                                          : nullptr;
        if (!cloud)
            continue;
        // A component selected twice keeps one entry. If it was selected at version 2 and the
        // cloud lists it at 4, the entry says 4.
        auto& entry = plan.specified.emplace(component.id, component).first->second;
        entry.version = cloud->at(component.id);
    }

    if (plan.localModified.empty() && plan.localDeleted.empty())
    {
        plan.path = !plan.localAdded.empty() ? SyncPath::Full
                    : AnyCloud(plan)         ? SyncPath::PullOnly
                                             : SyncPath::NoChange;
    }
    else
    {
        // Has to come before the path is chosen: when it takes away the last local change, the
        // path becomes PullOnly, even if the cloud lists are empty.
        HoldBackUnreleased(input, plan);
        plan.path = AnyLocal(plan) ? SyncPath::Full : SyncPath::PullOnly;
    }
    if (plan.path == SyncPath::PullOnly)
    {
        // The pull removes these components; their families must stop naming them, as on the full path.
        plan.deletedOnCloudOnly = plan.cloudDeleted;
        // PlanPull is not reached on this path, so pull stays None and push stays false.
        return plan;
    }
    if (plan.path != SyncPath::Full)
        return plan;

    // Conflicts come first because PlanPull and the push flag both judge by the local changes that
    // are left.
    WalkConflicts(plan);
    PlanPull(plan, !input.selection.empty());
    plan.push = AnyLocal(plan);
    return plan;
}

void SyncPlanner::LeaveOutChangesOfDamagedFiles(std::map<OrnisComponentDirtyFlag, ChangeList>& localChanges,
                                                const std::set<std::wstring>& components)
{
    // Changes the input lists, so it affects a plan only when applied before Plan copies them.
    for (auto& [mark, list] : localChanges)
    {
        if (mark == OrnisComponentDeleted) // a deletion needs no file
            continue;
        for (const auto& id : components)
            list.erase(id);
    }
}

// The edits are not put back into localModified or localDeleted, so the plan's lists still do not
// offer them to the push.
void SyncPlanner::KeepLocalChanges(SyncPlan& plan, const std::set<std::wstring>& ids)
{
    if (ids.empty())
        return;
    for (const auto& id : ids)
    {
        plan.conflicts.erase(id);
        plan.deletedOnCloudOnly.erase(id);
    }
    std::vector<OverriddenEdit> kept;
    for (const auto& edit : plan.overridden)
        if (!ids.count(edit.id))
            kept.push_back(edit);
    plan.overridden = std::move(kept);
}

std::vector<FamilyUpdate> SyncPlanner::FamilyUpdates(const ChangeList& adjusted, const ChangeList& downloaded,
                                                     ChangeList conflicts)
{
    std::vector<FamilyUpdate> updates;
    for (const auto& [id, value] : adjusted)
        updates.emplace_back(id, value, true);
    // Take removes the id from the by-value conflicts, so the last loop does not repeat it.
    // Downloaded {A:3, B:2} with conflicts {B:2, C:4} gives (A,3,false), (B,2,true), (C,4,true).
    for (const auto& [id, value] : downloaded)
        updates.emplace_back(id, value, Take(conflicts, id));
    for (const auto& [id, value] : conflicts)
        updates.emplace_back(id, value, true);
    return updates;
}

ChangeList SyncPlanner::SucceededDeletions(ChangeList confirmed, const ChangeList& deletedOnBothSides)
{
    // insert does not overwrite, so an id in both lists keeps the confirmed version.
    confirmed.insert(deletedOnBothSides.begin(), deletedOnBothSides.end());
    return confirmed;
}
} // namespace ornisdax
