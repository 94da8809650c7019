// `status`, `sync --dry-run` and `push --dry-run`: the synchronisation's plan, read without changing
// anything.
#include "cli/SyncPreview.h"

#include "cli/CliSupport.h"
#include "cli/CloudFailure.h"
#include "cli/LocalWorkspace.h"

#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "ComponentSvcs/sync/SyncPlan.h"
#include "platform/basealgo/OrnisDocumentFamilyUpdateUtils.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/StoreFileCheck.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QJsonArray>
#include <QJsonObject>

namespace ornisdax::cli
{
namespace
{
// Turns a change list into an object keyed by component id with the version as value, so id a at
// version 3 gives {"a": 3}. An empty list gives {} and not a missing key.
QJsonObject Entries(const ChangeList& list)
{
    QJsonObject entries;
    for (const auto& [id, version] : list)
        entries.insert(Q(id), version);
    return entries;
}

// The table's counterpart of Entries: ids a and b at versions 3 and 1 read "a (v3), b (v1)". An
// empty list gives a dash, so that the cell still shows the step was looked at.
QString Named(const ChangeList& list)
{
    QStringList ids;
    for (const auto& entry : list)
        ids << QStringLiteral("%1 (v%2)").arg(Q(entry.first)).arg(entry.second);
    return ids.isEmpty() ? QStringLiteral("-") : ids.join(QStringLiteral(", "));
}

QString PathName(SyncPath path)
{
    switch (path)
    {
    case SyncPath::NoChange:
        return QStringLiteral("no-change");
    case SyncPath::PullOnly:
        return QStringLiteral("pull-only");
    // Whatever is neither of the two cases above is reported as full, an enumerator added later
    // included, until it gets a case here.
    default:
        return QStringLiteral("full");
    }
}
} // namespace

// Works in three stages: checks the files and reads the local marks, asks for the cloud's part of
// the plan unless this is a push, then prints the result once, as JSON or as a table. A read that
// fails returns through Fail before any of the preview is printed. A push preview never uses the
// selection and never calls PreviewSync.
int PrintSyncPreview(PreviewOf what, const std::wstring& projectId,
                     const std::vector<IProjectComponent>& selection, bool json)
{
    // The files the store names, checked as a sync checks them (a stat each), recording nothing: a local
    // change whose file is missing or damaged stays out of the plan, as it stays out of the run.
    ornis::localdb::FileCheckResult files;
    {
        std::wstring error;
        if (!ornis::localdb::CheckProjectFiles(projectId, ornis::localdb::FileCheckDepth::Quick, false, files,
                                               error))
            return Fail(QStringLiteral("the local store cannot be read: ") + Q(error));
    }
    // Used twice below: to thin out the marks of a push, and as the list PreviewSync gets, so that
    // both previews treat damaged files alike.
    const std::set<std::wstring> damagedLocalChanges =
        ornis::localdb::ComponentsWithLocalChanges(files.problems);
    // These three lists take every mark, those of damaged files included. Status prints them as
    // they are, so it can name a component that the send lists leave out.
    ChangeList localAdded;
    ChangeList localModified;
    ChangeList localDeleted;
    const auto marks = ComponentSqlUtils::GetLocalChangedIdList(projectId);
    for (const auto& [mark, list] : marks)
    {
        // Only modified and deleted have a list of their own. Any other mark falls through to the
        // added list, which is how new and copied components end up together.
        ChangeList& into = mark == OrnisComponentModified  ? localModified
                           : mark == OrnisComponentDeleted ? localDeleted
                                                           : localAdded;
        // Inserts rather than assigns, because more than one mark can feed the same list.
        into.insert(list.begin(), list.end());
    }
    // What a push sends: every mark but those of damaged files.
    auto pushMarks = marks;
    // Works on the copy, after the three local lists were filled from the unthinned marks;
    // thinning out first would hide the damaged changes from status.
    SyncPlanner::LeaveOutChangesOfDamagedFiles(pushMarks, damagedLocalChanges);
    ChangeList pushAdded;
    // The subscript creates an empty list for a mark that no component has, so neither kind of
    // addition needs a lookup first.
    for (const OrnisComponentDirtyFlag added : {OrnisComponentAddedNew, OrnisComponentAddedCopied})
        pushAdded.insert(pushMarks[added].begin(), pushMarks[added].end());

    // Stays empty for a push. The code below relies on that: its loops over conflicts and
    // held-back components then add nothing.
    SyncPlan plan;
    ChangeList gone;
    if (what != PreviewOf::Push)
    {
        // Has to come before the request, so that ExplainCloudFailure below has no earlier failure
        // to draw on.
        ForgetCloudFailure();
        std::wstring error;
        if (!ProjectLocalComponentService::Get()->PreviewSync(
                projectId, selection,
                std::vector<std::wstring>(damagedLocalChanges.begin(), damagedLocalChanges.end()), plan, gone,
                error))
            return Fail(ExplainCloudFailure(QStringLiteral("the cloud's change lists could not be read: ") +
                                            Q(error)));
    }
    // The comparison comes first, so the document is examined for status alone. The other previews
    // keep false here and never print it.
    const bool outdated =
        what == PreviewOf::Status && ornis::OrnisDocumentFamilyUpdateUtils::HasOldFamiliesInDocument();
    // Shared by the JSON and the table, so both use the same words, such as "thumbnail missing" or
    // "package changed". Every kind other than Missing reads as changed.
    const auto problemText = [](const ornis::localdb::FileProblem& problem)
    {
        return QStringLiteral("%1 %2").arg(
            problem.thumbnail ? QStringLiteral("thumbnail") : QStringLiteral("package"),
            problem.kind == ornis::localdb::FileProblem::Kind::Missing ? QStringLiteral("missing")
                                                                       : QStringLiteral("changed"));
    };
    QJsonArray damaged;
    // Filled for all three previews, since the file check runs before they part ways. The
    // localChange value is true for any mark but clean, the same test that picks the wording of
    // the table row further down.
    for (const auto& problem : files.problems)
        damaged.append(
            QJsonObject{{QStringLiteral("id"), Q(problem.componentId)},
                        {QStringLiteral("problem"), problemText(problem)},
                        {QStringLiteral("localChange"), problem.dirtyFlag != OrnisComponentClean}});

    QJsonArray conflicts;
    std::vector<QStringList> conflictRows;
    // Each conflict is stored in both output forms in one pass, so the JSON and the table cannot
    // disagree about it.
    for (const auto& edit : plan.overridden)
    {
        // Two-way choice: any local mark other than deleted is called modified.
        const QString local =
            edit.mark == OrnisComponentDeleted ? QStringLiteral("deleted") : QStringLiteral("modified");
        const QString cloud = edit.deletedOnCloud ? QStringLiteral("deleted") : QStringLiteral("modified");
        conflicts.append(QJsonObject{{QStringLiteral("id"), Q(edit.id)},
                                     {QStringLiteral("localChange"), local},
                                     {QStringLiteral("localVersion"), edit.localVersion},
                                     {QStringLiteral("cloudChange"), cloud},
                                     {QStringLiteral("cloudVersion"), edit.cloudVersion}});
        // The columns are id, local side and cloud side. A component deleted locally at version 3
        // and modified on the cloud at version 5 gives its id, "deleted v3" and "modified v5".
        conflictRows.push_back({Q(edit.id), local + QStringLiteral(" v") + QString::number(edit.localVersion),
                                cloud + QStringLiteral(" v") + QString::number(edit.cloudVersion)});
    }
    QJsonArray heldBack;
    for (const auto& held : plan.heldBack)
        heldBack.append(
            QJsonObject{{QStringLiteral("id"), Q(held.id)}, {QStringLiteral("name"), Q(held.name)}});

    // What is sent: a push what is left above; a sync what its plan leaves after conflicts and held-back
    // ones.
    const ChangeList& sendDeleted = what == PreviewOf::Push ? localDeleted : plan.localDeleted;
    // Here too the subscript supplies an empty list when nothing is marked modified. For a push,
    // deletions come from the full local list, while modifications and additions come from the
    // thinned one.
    const ChangeList& sendModified =
        what == PreviewOf::Push ? pushMarks[OrnisComponentModified] : plan.localModified;
    const ChangeList& sendAdded = what == PreviewOf::Push ? pushAdded : plan.localAdded;
    if (json)
    {
        QJsonObject out{
            {QStringLiteral("project"), Q(projectId)},
            {QStringLiteral("send"), QJsonObject{{QStringLiteral("deletions"), Entries(sendDeleted)},
                                                 {QStringLiteral("modifications"), Entries(sendModified)},
                                                 {QStringLiteral("additions"), Entries(sendAdded)}}}};
        // For a push these keys are left out altogether instead of being written empty: the cloud
        // was not asked, and an empty pull would claim that it has nothing new.
        if (what != PreviewOf::Push)
        {
            out.insert(QStringLiteral("path"), PathName(plan.path));
            out.insert(QStringLiteral("pull"),
                       QJsonObject{{QStringLiteral("added"), Entries(plan.cloudAdded)},
                                   {QStringLiteral("modified"), Entries(plan.cloudModified)},
                                   {QStringLiteral("deleted"), Entries(plan.cloudDeleted)}});
            out.insert(QStringLiteral("conflicts"), conflicts);
            out.insert(QStringLiteral("heldBack"), heldBack);
        }
        out.insert(QStringLiteral("damagedFiles"), damaged);
        if (what == PreviewOf::Status)
        {
            // The full local lists, next to the send part above: an id found here but not there
            // was kept back by the plan, for instance because its file is damaged.
            out.insert(QStringLiteral("localChanges"),
                       QJsonObject{{QStringLiteral("deleted"), Entries(localDeleted)},
                                   {QStringLiteral("modified"), Entries(localModified)},
                                   {QStringLiteral("added"), Entries(localAdded)}});
            out.insert(QStringLiteral("outdatedFamilies"), outdated);
        }
        PrintJson(out);
        // The JSON form ends here, so standard table rows and the summary never mix with it.
        return kExitDone;
    }

    std::vector<QStringList> rows;
    if (what == PreviewOf::Status)
    {
        rows.push_back({QStringLiteral("local, not sent"), QStringLiteral("deleted"), Named(localDeleted)});
        rows.push_back({QStringLiteral("local, not sent"), QStringLiteral("modified"), Named(localModified)});
        rows.push_back({QStringLiteral("local, not sent"), QStringLiteral("added"), Named(localAdded)});
    }
    if (what != PreviewOf::Push)
    {
        rows.push_back({QStringLiteral("pull"), QStringLiteral("added"), Named(plan.cloudAdded)});
        rows.push_back({QStringLiteral("pull"), QStringLiteral("modified"), Named(plan.cloudModified)});
        rows.push_back({QStringLiteral("pull"), QStringLiteral("deleted"), Named(plan.cloudDeleted)});
    }
    // Printed in every mode, even when all three lists are empty, so the reader sees dashes and
    // not a missing step.
    rows.push_back({QStringLiteral("send"), QStringLiteral("deletions"), Named(sendDeleted)});
    rows.push_back({QStringLiteral("send"), QStringLiteral("modifications"), Named(sendModified)});
    rows.push_back({QStringLiteral("send"), QStringLiteral("additions"), Named(sendAdded)});
    // Both values go into one arg call, which replaces the two markers in a single pass, giving
    // for example "local deleted v3, cloud modified v5".
    for (const auto& row : conflictRows)
        rows.push_back({QStringLiteral("set aside as conflict copy"), row[0],
                        QStringLiteral("local %1, cloud %2").arg(row[1], row[2])});
    for (const auto& held : plan.heldBack)
        rows.push_back(
            {QStringLiteral("held back (the cloud still processes it)"), Q(held.id), Q(held.name)});
    // The mark decides the wording: a damaged file of a clean component can be fetched again,
    // while one with a local change is left alone, since fetching would overwrite that change.
    for (const auto& problem : files.problems)
        rows.push_back({problem.dirtyFlag != OrnisComponentClean
                            ? QStringLiteral("file check: left alone (local change)")
                            : QStringLiteral("file check: fetched again"),
                        Q(problem.componentId), problemText(problem)});
    if (what == PreviewOf::Status)
        rows.push_back({QStringLiteral("document"), QStringLiteral("outdated families"),
                        outdated ? QStringLiteral("yes: see families --outdated") : QStringLiteral("none")});
    PrintTable({QStringLiteral("step"), QStringLiteral("what"), QStringLiteral("components")}, rows);
    // Counts the same lists that were printed as rows: 1 deletion, 2 modifications and 1 addition
    // make 4. Conflicts and held-back components are counted apart in the summary.
    const std::size_t sending = sendDeleted.size() + sendModified.size() + sendAdded.size();
    const std::size_t pulling = plan.cloudAdded.size() + plan.cloudModified.size() + plan.cloudDeleted.size();
    // Chained arg calls fill the lowest marker left, so their order must follow the sentence:
    // pulled, sent, set aside, held back.
    PrintSummary(
        what == PreviewOf::Push
            ? QStringLiteral("would send %1 local change(s); nothing was sent").arg(sending)
            : QStringLiteral("would pull %1 and send %2 change(s), set aside %3, hold back %4; nothing "
                             "was changed")
                  .arg(pulling)
                  .arg(sending)
                  .arg(plan.overridden.size())
                  .arg(plan.heldBack.size()));
    // Conflicts, held-back components and damaged files do not change the exit status; only a
    // failed read does.
    return kExitDone;
}
} // namespace ornisdax::cli
