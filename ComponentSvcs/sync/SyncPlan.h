#pragma once

#include "ComponentSvcs/model/Component.h"
#include "OrnisComponentServiceExport.h"
#include "platform/datamgmt/IOrnisProjectSettingComponent.h"
#include "platform/datamgmt/OrnisSyncRecords.h"

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace ornisdax
{
// Component id to version, in id order.
using ChangeList = std::map<std::wstring, int>;
// (component id, version to reach, force).
using FamilyUpdate = std::tuple<std::wstring, int, bool>;

// What a synchronisation starts from: the two sides' change lists, the user's selection (empty: the
// whole project) and the cloud's unreleased components (id to name; read only when NeedsUnreleasedCheck).
struct ORNIS_EXPORT SyncInput
{
    ChangeList cloudAdded;
    ChangeList cloudModified;
    ChangeList cloudDeleted;
    std::map<OrnisComponentDirtyFlag, ChangeList> localChanges;
    std::vector<IProjectComponent> selection;
    std::map<std::wstring, std::wstring> unreleased;
};

enum class SyncPath
{
    NoChange, // nothing changed on either side: only outdated families are brought up to date
    PullOnly, // nothing local to send: the whole project is pulled
    Full      // conflicts, pull, push, family updates
};

enum class SyncPull
{
    None,
    WholeProject,
    Specified
};

// A local change left out of this run because the cloud still processes the component.
struct ORNIS_EXPORT HeldBackEdit
{
    std::wstring id;
    std::wstring name;
    OrnisComponentDirtyFlag mark = OrnisComponentModified;
    int version = 0;
};

// A local change that the cloud's version overrides; it is kept as a conflict copy before its mark goes.
struct ORNIS_EXPORT OverriddenEdit
{
    std::wstring id;
    OrnisComponentDirtyFlag mark = OrnisComponentModified; // modified or deleted locally
    int localVersion = 0;
    int cloudVersion = 0;
    bool deletedOnCloud = false;
};

// The decisions of one synchronisation, made before any effect. The local lists are what is left to send.
struct ORNIS_EXPORT SyncPlan
{
    SyncPath path = SyncPath::NoChange;

    ChangeList cloudAdded;
    ChangeList cloudModified;
    ChangeList cloudDeleted;
    ChangeList localAdded;
    ChangeList localModified;
    ChangeList localDeleted;

    std::vector<HeldBackEdit> heldBack; // in the order the notice names them
    std::wstring heldBackNames;         // "A, B": the list of the unreleased notice

    ChangeList conflicts; // id to cloud version: local change dropped, the cloud's version wins
    ChangeList deletedOnBothSides;
    ChangeList deletedOnCloudOnly;          // also on the pull-only path: families to mark after the pull
    std::vector<OverriddenEdit> overridden; // in id order of the walk

    SyncPull pull = SyncPull::None;
    std::map<std::wstring, IProjectComponent> specified; // version overwritten with the cloud's
    std::map<std::wstring, ComponentInfos> pullInfos;    // taken over from the public library
    ChangeList pullDownloads;
    ChangeList pullAll; // what the specified pull writes when it succeeds

    bool checkDirtyComponents = false; // CheckAndRenameDirtyComponents after the pull step
    bool push = false;
};

class ORNIS_EXPORT SyncPlanner
{
public:
    // True when the plan depends on the cloud's unreleased components (something in the selection was
    // modified or deleted locally); only then must SyncInput::unreleased be filled.
    static bool NeedsUnreleasedCheck(const SyncInput& input);
    static SyncPlan Plan(const SyncInput& input);

    // Local changes whose conflict copy could not be kept stay marked and are left alone in this run: the
    // cloud's change stays pending and the next run tries again.
    static void KeepLocalChanges(SyncPlan& plan, const std::set<std::wstring>& ids);
    // Leaves out of `localChanges` the changes of `components` that need their files (all but deletions):
    // a change whose package or thumbnail is missing or damaged is neither sent nor replaced.
    static void LeaveOutChangesOfDamagedFiles(std::map<OrnisComponentDirtyFlag, ChangeList>& localChanges,
                                              const std::set<std::wstring>& components);

    // The family updates after the pull: adjusted components (forced), downloaded components (forced when
    // their local change was overridden), then the remaining overridden ones (forced), each group in id
    // order.
    static std::vector<FamilyUpdate> FamilyUpdates(const ChangeList& adjusted, const ChangeList& downloaded,
                                                   ChangeList conflicts);
    // Families whose component is gone on both sides: the confirmed deletions and those deleted on both.
    static ChangeList SucceededDeletions(ChangeList confirmed, const ChangeList& deletedOnBothSides);
};
} // namespace ornisdax
