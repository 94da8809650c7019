// Synchronisation of the local store, the cloud and the saved document, and the conflict copies it keeps.
#include "cli/CliSupport.h"
#include "cli/CloudFailure.h"
#include "cli/Configuration.h"
#include "cli/DocumentSession.h"
#include "cli/FamilyUpdateFailures.h"
#include "cli/LocalWorkspace.h"
#include "cli/ProgressOutput.h"
#include "cli/SyncPreview.h"

#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "ComponentSvcs/sync/SyncReport.h"
#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/datamgmt/ComponentConflictCopies.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "platform/datamgmt/StoreErrorNote.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QDir>

#include <limits>
#include <map>
#include <optional>
#include <set>

namespace ornisdax::cli
{
namespace
{
// The strings are the values of the "path" field in --json output, so scripts may depend on them.
// The switch has no default and the empty string after it covers a value outside the listed
// enumerators.
QString PathName(SyncPath path)
{
    switch (path)
    {
    case SyncPath::NoChange:
        return QStringLiteral("no-change");
    case SyncPath::PullOnly:
        return QStringLiteral("pull-only");
    case SyncPath::Full:
        return QStringLiteral("full");
    }
    return QString();
}

// Each entry is a pair of component id and version, written in the order of the list. An empty
// list gives an empty array, so the field stays present in the output.
QJsonArray IdArray(const ChangeList& list)
{
    QJsonArray ids;
    for (const auto& entry : list)
        ids.append(
            QJsonObject{{QStringLiteral("id"), Q(entry.first)}, {QStringLiteral("version"), entry.second}});
    return ids;
}

// Turns a report into the JSON result of a sync. The caller passes succeeded instead of having it
// read from the report, because RunSync applies a stricter test than the service does; it also
// inserts further keys into the returned object before printing.
QJsonObject SummaryJson(const std::wstring& projectId, bool succeeded, const std::wstring& message,
                        const SyncReport& report)
{
    QJsonArray additions;
    for (const auto& [localId, newId, name] : report.sentAdditions)
        additions.append(QJsonObject{{QStringLiteral("localId"), Q(localId)},
                                     {QStringLiteral("id"), Q(newId)},
                                     {QStringLiteral("name"), Q(name)}});
    QJsonArray conflicts;
    // conflictIds and conflictCopies are matched by index. The copies list may be shorter, so the
    // bound is checked: with two ids and one copy, the second entry gets an empty copyId instead
    // of a read past the end.
    for (std::size_t i = 0; i < report.conflictIds.size(); ++i)
        conflicts.append(
            QJsonObject{{QStringLiteral("id"), Q(report.conflictIds[i])},
                        {QStringLiteral("copyId"),
                         i < report.conflictCopies.size() ? Q(report.conflictCopies[i]) : QString()}});
    QJsonArray heldBack;
    for (const auto& edit : report.heldBack)
        heldBack.append(
            QJsonObject{{QStringLiteral("id"), Q(edit.id)}, {QStringLiteral("name"), Q(edit.name)}});
    // UnsentIds works the list out from the report. RunSync uses the same function to decide
    // whether the run was complete, so "notAccepted" and "succeeded" agree.
    QJsonArray unsent;
    for (const auto& id : UnsentIds(report))
        unsent.append(Q(id));
    QJsonArray left;
    for (const auto& id : report.keptForNextRun)
        left.append(Q(id));
    QJsonArray damaged;
    for (const auto& name : report.damagedKept)
        damaged.append(Q(name));
    return QJsonObject{{QStringLiteral("project"), Q(projectId)},
                       {QStringLiteral("succeeded"), succeeded},
                       {QStringLiteral("path"), PathName(report.path)},
                       {QStringLiteral("message"), Q(message)},
                       {QStringLiteral("pullFailed"), report.pullFailed},
                       {QStringLiteral("downloaded"), IdArray(report.downloaded)},
                       {QStringLiteral("sent"),
                        QJsonObject{{QStringLiteral("deletions"), IdArray(report.sentDeletions)},
                                    {QStringLiteral("modifications"), IdArray(report.sentModifications)},
                                    {QStringLiteral("additions"), additions}}},
                       {QStringLiteral("notAccepted"), unsent},
                       {QStringLiteral("conflicts"), conflicts},
                       {QStringLiteral("conflictsLeftMarked"), left},
                       {QStringLiteral("heldBack"), heldBack},
                       {QStringLiteral("damagedKept"), damaged},
                       {QStringLiteral("familiesUpdated"), report.familiesUpdated}};
}

// "ID" or "ID@VERSION": the selected component as the local store describes it.
std::optional<IProjectComponent> SelectedComponent(const QString& text, QString& error)
{
    // The last @ separates the version, so an id may itself contain one: "a@b@3" gives id "a@b"
    // and version 3. Without an @ the whole text is the id.
    const int at = text.lastIndexOf(QLatin1Char('@'));
    const QString id = at < 0 ? text : text.left(at);
    int version = 0;
    if (at >= 0)
    {
        // The lower bound of 1 keeps 0 free to mean "no version given", which the code below tests
        // for. "A12@0" is therefore an error and not a request for the stored version.
        const auto number = WholeNumber(text.mid(at + 1), 1, std::numeric_limits<int>::max());
        version = static_cast<int>(number.value_or(0));
        if (!number)
        {
            error = QStringLiteral("--select %1: the version must be a whole number of at least 1").arg(text);
            return std::nullopt;
        }
    }
    // Reached for "@3", where the @ stands at position 0 and nothing precedes it, and for an empty
    // argument.
    if (id.isEmpty())
    {
        error = QStringLiteral("--select %1: a component id is needed before the @").arg(text);
        return std::nullopt;
    }
    IProjectComponent component;
    component.id = id.toStdWString();
    component.version = version;
    const std::wstring dbPath = OrnisFilePathSettings::GetCurrentProductDBFilePath();
    int stored = 0;
    // A component the store does not hold is still accepted when a version was given, since it may
    // exist on the cloud only. In that case just id and version are filled in.
    if (ComponentSqlUtils::GetLocalComponentVersion(dbPath, component.id, stored))
    {
        // An explicit version wins over the stored one. With version 4 in the store, "A12" selects
        // 4 while "A12@7" stays at 7.
        if (version == 0)
            component.version = stored;
        brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> local;
        brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
        // The details are read at the stored version even when another was asked for, as that is
        // the row the store has. If they cannot be read, the component is still returned with its
        // id and version.
        if (OrnisComponentSqlUtil::GetLocalProjectDetailComponent(dbPath, component.id, stored, local,
                                                                  category) &&
            local)
        {
            component.name = local->GetName();
            component.categoryCode = local->GetCategoryCode();
            // Zero counts as no public id, so the field is left at its default and does not become
            // the text "0".
            if (local->GetPublicComponentId() != 0)
                component.publicComponentId = std::to_wstring(local->GetPublicComponentId());
            component.extraText = local->GetExtraText();
        }
    }
    else if (version == 0)
    {
        // Without a version the store's component is meant: a typing slip would synchronise nothing.
        error = QStringLiteral("--select %1: the local store holds no component %1; give ID@VERSION for one "
                               "of the cloud's")
                    .arg(id);
        return std::nullopt;
    }
    return component;
}

// The common options come before the command's own in the help.
std::optional<int> Parse(const QStringList& args, const QString& description,
                         const QList<QCommandLineOption>& extra, LocalCommand& out, bool needsCloud = false)
{
    // Shared start of the commands here: sets up the options, parses, then lets
    // PrepareLocalCommand complete out. A returned value is the exit status to end with; nullopt
    // means the command goes on. Positionals must be added to out.line before this call, as
    // RunConflicts does.
    out.line.SetDescription(description);
    out.line.AddOptions({JsonOption(), ProjectOption()});
    out.line.AddOptions(extra);
    if (needsCloud)
        AddTokenFileOption(out.line);
    if (auto done = out.line.Parse(args))
        return done;
    return PrepareLocalCommand(needsCloud, out);
}

// The message can hold several lines, each printed as its own notice. Empty parts are skipped, so
// the newline that ends a message does not produce a blank notice.
void PrintMessage(const std::wstring& message)
{
    for (const QString& line : Q(message).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        PrintNotice(line);
}

// Each conflict copy the run kept, with where to look at it.
void PrintConflictCopies(const SyncReport& report)
{
    // Runs over the copies, not the ids, because the copy id is what the user needs for the
    // suggested command. A copy without an id at the same index shows "?" for the component.
    for (std::size_t i = 0; i < report.conflictCopies.size(); ++i)
        PrintNotice(
            QStringLiteral("conflict: your edit of component %1 was kept as copy %2; see: ornis-components "
                           "conflicts show %2")
                .arg(i < report.conflictIds.size() ? Q(report.conflictIds[i]) : QStringLiteral("?"),
                     Q(report.conflictCopies[i])));
}

// The run's one English line, the same for every path: what came down, what went up, what was set aside.
QString SummaryLine(const std::wstring& projectId, const SyncReport& report)
{
    // Deletions, modifications and additions are summed for the total and then listed singly: 1, 2
    // and 0 read as "sent 3 (1 deletions, 2 modifications, 0 additions)".
    const std::size_t sent =
        report.sentDeletions.size() + report.sentModifications.size() + report.sentAdditions.size();
    // Only counts above zero add a part, and the parts are joined with commas, as in "synchronised
    // P: downloaded 4, 1 held back". With no parts the line says that there was nothing to
    // download or send.
    QStringList parts;
    if (!report.downloaded.empty())
        parts << QStringLiteral("downloaded %1").arg(report.downloaded.size());
    // What the pull removed has no message of its own.
    if (!report.removed.empty())
        parts << QStringLiteral("removed %1 deleted on the cloud").arg(report.removed.size());
    if (sent > 0)
        parts << QStringLiteral("sent %1 (%2 deletions, %3 modifications, %4 additions)")
                     .arg(sent)
                     .arg(report.sentDeletions.size())
                     .arg(report.sentModifications.size())
                     .arg(report.sentAdditions.size());
    if (!report.heldBack.empty())
        parts << QStringLiteral("%1 held back").arg(report.heldBack.size());
    if (!report.damagedKept.empty())
        parts << QStringLiteral("%1 local change(s) left unsent (missing or damaged file)")
                     .arg(report.damagedKept.size());
    if (!report.conflictCopies.empty())
        parts << QStringLiteral("%1 conflict copies kept").arg(report.conflictCopies.size());
    if (report.familiesUpdated > 0)
        parts << (report.familiesUpdated == 1
                      ? QStringLiteral("1 family updated")
                      : QStringLiteral("%1 families updated").arg(report.familiesUpdated));
    return QStringLiteral("synchronised %1: %2")
        .arg(Q(projectId), parts.isEmpty() ? QStringLiteral("nothing to download or send")
                                           : parts.join(QStringLiteral(", ")));
}

// Runs in a fixed order: check the arguments, hold the product root, reach the cloud, open the
// document, clear old failure notes, synchronise, save the document, then report. Output comes
// after the save so that a document that could not be saved is not reported as a finished run.
int RunSync(const QStringList& args)
{
    LocalCommand o;
    const QCommandLineOption select(
        QStringLiteral("select"),
        QStringLiteral("Synchronise only this component (repeatable); VERSION defaults to the stored one."),
        QStringLiteral("ID[@VERSION]"));
    const QCommandLineOption quick(
        QStringLiteral("quick"),
        QStringLiteral("Only pull every cloud change and update outdated families; nothing is sent."));
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"),
        QStringLiteral("Show what the synchronisation would pull, send, set aside and hold back, every "
                       "component named; nothing is sent or written."));
    if (auto done = Parse(
            args,
            QStringLiteral("Synchronise the local component store and the saved document with the "
                           "cloud: pull the cloud's changes, send local deletions, edits and "
                           "additions, bring the document's families up to date. Exit status: 0 done; "
                           "1 failed; 3 done, but local changes were held back or set aside as conflict "
                           "copies (see: ornis-components conflicts)."),
            {select, quick, dryRun}, o, true))
        return *done;
    if (auto done = o.line.ExpectNoArguments())
        return *done;
    // Checked before the selection is resolved, so the contradiction is reported as a usage error
    // without a look at the store.
    if (o.line.IsSet(quick) && o.line.IsSet(select))
        return UsageFail(QStringLiteral("--quick synchronises the whole project; it takes no --select"));
    std::vector<IProjectComponent> selection;
    // The first --select that cannot be resolved ends the command before anything is written; a
    // run with part of the selection does not take place. Without --select the list stays empty.
    for (const QString& text : o.line.Values(select))
    {
        QString error;
        const auto component = SelectedComponent(text, error);
        if (!component)
            return Fail(error);
        selection.push_back(*component);
    }
    // A preview only reads: it neither needs a writable root nor waits for another writer.
    if (o.line.IsSet(dryRun))
    {
        // The preview needs the cloud but opens no document session, and it returns before the
        // product root is held.
        QString error;
        if (!EnsureCloud(&error))
            return Fail(error);
        return PrintSyncPreview(PreviewOf::Sync, o.projectId, selection, o.json);
    }
    // Held before the document is opened and the service is called, because from here on the run
    // writes. The returned status ends the command if the root cannot be held.
    if (auto done = HoldProductRoot())
        return *done;
    QString error;
    if (!EnsureCloud(&error))
        return Fail(error);
    // The session must outlive the service call, which updates the document's families, and lasts
    // until Save below. A document that cannot be opened stops the run before anything is sent.
    DocumentSession session;
    if (!session.Open(&error))
        return Fail(error);
    // These three calls drop messages and errors noted before the run. The report at the end reads
    // the same places, and would otherwise blame this synchronisation for an earlier failure, such
    // as one met while opening the document.
    brel::DebugMessageMgr::GetDebugMessageMgr()->Clear();
    ForgetCloudFailure();
    ornis::localdb::TakeStoreError();

    SyncReport report;
    std::wstring message;
    bool succeeded = false;
    // The result is discarded on purpose: it removes failures recorded earlier, so the second call
    // after the save returns those of this run.
    TakeFamilyUpdateFailures();
    {
        // The enclosing block ends the life of the progress object before the document is saved
        // and the results are printed.
        ProgressOutput progress(QStringLiteral("sync"));
        auto* service = ProjectLocalComponentService::Get();
        // Both branches fill report, succeeded and message, so the code after the block need not
        // know which form ran. Only the full form passes on the selection, which is why --quick
        // refuses --select above.
        if (o.line.IsSet(quick))
        {
            int updated = 0;
            const int downloaded = service->SyncComponentsByOneKey(o.projectId, false, updated, report);
            succeeded = report.succeeded;
            // The short form reports counts only; the words are the front end's.
            message = report.pullFailed ? std::wstring(L"the download from the cloud failed\n")
                                        : L"downloaded " + std::to_wstring(downloaded) + L" component(s)\n";
            // The ending follows the count: 1 gives "updated 1 loaded family of the document", 3
            // gives "updated 3 loaded families of the document". Zero adds no line.
            if (updated > 0)
                message += L"updated " + std::to_wstring(updated) + L" loaded famil" +
                           (updated == 1 ? L"y" : L"ies") + L" of the document\n";
            for (const auto& name : report.damagedKept)
                message += L"left alone, with a local change and a missing or damaged file: " + name + L"\n";
        }
        else
        {
            // The service writes the message itself here. Its result may be false when there was
            // nothing to do, which the next step turns into success, but only if the change lists
            // were read: without them, NoChange proves nothing about the cloud.
            succeeded = service->SyncComponents(o.projectId, selection, message, report);
            // Nothing to synchronise is no failure of the command.
            succeeded = succeeded || (report.changeListsRead && report.path == SyncPath::NoChange);
        }
    }
    // Saved even when the synchronisation failed, since part of it may already have changed the
    // document. A failed save ends the command with its own error and without the JSON result. The
    // wording depends on the report: if nothing was downloaded or sent, it does not claim that the
    // store was synchronised.
    if (!session.Save(&error))
        return Fail(
            (report.downloaded.empty() && report.sentDeletions.empty() && report.sentModifications.empty() &&
                     report.sentAdditions.empty()
                 ? QStringLiteral("the document could not be saved: ")
                 : QStringLiteral("the store was synchronised, but the document could not be saved: ")) +
            error);

    const auto familyFailures = TakeFamilyUpdateFailures();
    // Stricter than the service's own result: a failed pull, an unsent change, a family not
    // updated or a refused cloud change each make the run incomplete. Held-back edits and conflict
    // copies do not; they are left to the exit status. Refused legends are listed in the output
    // but do not count here either.
    const bool complete = succeeded && !report.pullFailed && UnsentIds(report).empty() &&
                          familyFailures.empty() && report.pullRefused.empty();
    // The JSON is printed for complete and incomplete runs alike, with complete as its "succeeded"
    // value. An incomplete run still goes on to Fail below, so a script gets both the details and
    // a failing exit status.
    if (o.json)
    {
        QJsonObject summary = SummaryJson(o.projectId, complete, message, report);
        summary.insert(QStringLiteral("familiesNotUpdated"), FamilyFailuresJson(familyFailures));
        QJsonObject refused;
        for (const auto& entry : report.pullRefused)
            refused.insert(Q(entry.first), Q(entry.second));
        // The keys of this object are the first members of the refused entries and the values
        // their reasons. The reasons appear again, without the keys, in the error text further
        // down.
        summary.insert(QStringLiteral("pullRefused"), refused);
        QJsonArray legends;
        for (const auto& legend : report.pullRefusedLegends)
            legends.append(Q(legend));
        summary.insert(QStringLiteral("pullRefusedLegends"), legends);
        PrintJson(summary);
    }
    else
    {
        PrintMessage(message);
        PrintConflictCopies(report);
        for (const auto& legend : report.pullRefusedLegends)
            PrintLine(QStringLiteral("left out: ") + Q(legend));
    }
    // With --json the summary line is left out, as the object above already holds the result.
    // Changes set aside give the separate exit status that the help text describes, so scripts can
    // tell them from a plain success.
    if (complete)
    {
        if (!o.json)
            PrintSummary(SummaryLine(o.projectId, report));
        return ChangesSetAside(report) ? kExitDoneWithChangesSetAside : kExitDone;
    }
    // Several things can go wrong in one run, so the reasons are collected and joined with
    // semicolons into a single error.
    QStringList reasons;
    // The cause the transport noted, in the user's terms, once: it explains the first failure.
    QString cause = ExplainCloudFailure(QString());
    // Adds the cause to the first reason that asks for it, then clears it, so the order of the
    // checks below matters. If both the change lists and the download failed, only the change list
    // reason carries the cause in brackets.
    const auto withCause = [&cause](const QString& what)
    {
        const QString text =
            cause.isEmpty() ? what : what + QStringLiteral(" (") + cause + QStringLiteral(")");
        cause.clear();
        return text;
    };
    // A store that failed is the reason, not the cloud: a full disk reads as no change list otherwise.
    const QString storeError = Q(ornis::localdb::TakeStoreError());
    // At most one of these three is given. A refusal comes first, then a store error, then the
    // cloud. The store error is considered only when the change lists were not read, and it takes
    // no cloud cause, so the cause stays available for a later reason.
    if (!report.refused.empty())
        reasons << Q(report.refused);
    else if (!report.changeListsRead && !storeError.isEmpty())
        reasons << storeError;
    else if (!report.changeListsRead)
        reasons << withCause(QStringLiteral("the cloud's change lists could not be read"));
    // The pull's own error text is appended when there is one; the noted cause may still follow it
    // in brackets if no earlier reason used it.
    if (report.pullFailed)
        reasons << withCause(report.pullError.empty()
                                 ? QStringLiteral("the download from the cloud failed")
                                 : QStringLiteral("the download from the cloud failed: ") +
                                       Q(report.pullError));
    if (!UnsentIds(report).empty())
        reasons << withCause(QStringLiteral("%1 local change(s) were not accepted by the cloud")
                                 .arg(UnsentIds(report).size()));
    // Names each refused change by its reason, so two entries read as "2 cloud change(s) left out
    // and kept pending: first; second".
    if (!report.pullRefused.empty())
    {
        QStringList left;
        for (const auto& entry : report.pullRefused)
            left << Q(entry.second);
        reasons << QStringLiteral("%1 cloud change(s) left out and kept pending: %2")
                       .arg(report.pullRefused.size())
                       .arg(left.join(QStringLiteral("; ")));
    }
    if (!familyFailures.empty())
        reasons << QStringLiteral("families not updated: %1").arg(FamilyFailuresText(familyFailures));
    // The service can report failure without setting one of the fields tested above. The error
    // then points to the message already printed, so that it does not end after the colon.
    if (reasons.isEmpty())
        reasons << QStringLiteral("see the messages above");
    // Messages gathered since the Clear before the run. They are shown for an incomplete run only,
    // ahead of the final error.
    for (const auto& warning : brel::DebugMessageMgr::GetDebugMessageMgr()->GetMessageTexts())
        PrintProgress(Q(warning));
    return Fail(QStringLiteral("synchronisation of %1 incomplete: %2")
                    .arg(Q(o.projectId), reasons.join(QStringLiteral("; "))));
}

// Two outcomes only: a mark other than OrnisComponentDeleted reads as "modified".
QString ChangeName(int32_t mark)
{
    return mark == OrnisComponentDeleted ? QStringLiteral("deleted") : QStringLiteral("modified");
}

// The shape shared by "conflicts list" and "conflicts show", the latter adding more keys to it.
// The local change is read from a mark and the cloud's from a flag, but both use the same two
// words.
QJsonObject CopyJson(const ornis::ConflictCopyInfo& copy)
{
    return QJsonObject{{QStringLiteral("copyId"), Q(copy.copyId)},
                       {QStringLiteral("project"), Q(copy.projectId)},
                       {QStringLiteral("componentId"), Q(copy.componentId)},
                       {QStringLiteral("name"), Q(copy.name)},
                       {QStringLiteral("categoryCode"), Q(copy.categoryCode)},
                       {QStringLiteral("localChange"), ChangeName(copy.localMark)},
                       {QStringLiteral("localVersion"), copy.localVersion},
                       {QStringLiteral("cloudChange"),
                        copy.deletedOnCloud ? QStringLiteral("deleted") : QStringLiteral("modified")},
                       {QStringLiteral("cloudVersion"), copy.cloudVersion},
                       {QStringLiteral("keptAt"), Q(copy.keptAt)},
                       {QStringLiteral("restoredAt"), Q(copy.restoredAt)},
                       {QStringLiteral("restoredAs"), Q(copy.restoredAs)},
                       {QStringLiteral("familyTypes"), copy.familyTypeCount},
                       {QStringLiteral("package"), Q(copy.packagePath)}};
}

// Reads the kept copies once and builds the JSON list and the table rows in the same loop, so both
// forms show the same copies in the same order.
int RunConflictsList(const LocalCommand& o)
{
    std::vector<ornis::ConflictCopyInfo> copies;
    std::wstring error;
    if (!ornis::ComponentConflictCopies::List(copies, error))
        return Fail(Q(error));
    // Tests whether the option was given and not whether projectId has a value. Without --project
    // the copies of all projects are listed, whatever project the command was prepared for.
    const bool allProjects = !o.line.IsSet(QStringLiteral("project"));
    QJsonArray list;
    std::vector<QStringList> rows;
    for (const auto& copy : copies)
    {
        if (!allProjects && copy.projectId != o.projectId)
            continue;
        list.append(CopyJson(copy));
        // Change and version share a column: a local edit of version 3 that the cloud deleted in
        // version 5 reads "modified v3" and "deleted v5". The last column goes by restoredAt, so a
        // copy not yet restored shows "-".
        rows.push_back(
            {Q(copy.copyId), Q(copy.projectId), Q(copy.componentId), Q(copy.name),
             ChangeName(copy.localMark) + QStringLiteral(" v") + QString::number(copy.localVersion),
             (copy.deletedOnCloud ? QStringLiteral("deleted v") : QStringLiteral("modified v")) +
                 QString::number(copy.cloudVersion),
             Q(copy.keptAt), copy.restoredAt.empty() ? QStringLiteral("-") : Q(copy.restoredAs)});
    }
    // The count is taken from the filtered list, and the project is named only when the filter was
    // applied.
    return PrintJsonOrTable(
        o.json, list,
        {QStringLiteral("copy"), QStringLiteral("project"), QStringLiteral("component"),
         QStringLiteral("name"), QStringLiteral("local"), QStringLiteral("cloud"), QStringLiteral("kept at"),
         QStringLiteral("restored as")},
        rows,
        Counted(list.size(), QStringLiteral("conflict copy"), QStringLiteral("conflict copies")) +
            (allProjects ? QString() : QStringLiteral(" of project %1").arg(Q(o.projectId))));
}

// The fields a person compares, by a readable name: the record's own, then each family type's parameters,
// those of its geometry (held as "name=value;" text) among them. The kept copy and the store's current row
// are both read by this one rule, so that only what differs is shown.
using FieldValues = std::map<QString, QString>;

// Flattens a component record into one map. The name, category and extra text are entered even if
// the record lacks them, as empty text. Type fields carry the type's name as a prefix, so equal
// parameter names in two types stay apart; two types of the same name would share their entries.
FieldValues RecordFields(const QJsonObject& component)
{
    FieldValues fields;
    fields[QStringLiteral("name")] = component.value(QStringLiteral("name")).toString();
    fields[QStringLiteral("category")] = component.value(QStringLiteral("categoryCode")).toString();
    fields[QStringLiteral("extra text")] = component.value(QStringLiteral("extraText")).toString();
    for (const QJsonValue& type : component.value(QStringLiteral("familyTypes")).toArray())
    {
        const QJsonObject t = type.toObject();
        const QString typeName = t.value(QStringLiteral("name")).toString();
        // Marks the type itself, so that a type without parameters which exists on one side only
        // still shows as a difference.
        fields[QStringLiteral("family type ") + typeName] = QStringLiteral("present");
        // The two texts are joined before parsing, so a "name=value;" entry that begins in the
        // first and ends in the second is read whole.
        const std::wstring geometry = (t.value(QStringLiteral("familyParamText1")).toString() +
                                       t.value(QStringLiteral("familyParamText2")).toString())
                                          .toStdWString();
        // Values are written with six decimals and then passed through NumberText, as the
        // parameters below are. Values that differ beyond the sixth decimal therefore compare as
        // equal.
        for (const auto& [name, value] : ornis::BaseCommonUtils::GetFamilyParamMap(geometry))
            fields[typeName + QStringLiteral(": ") + Q(name)] = NumberText(QString::number(value, 'f', 6));
        // Entered after the geometry, so a parameter with the same type and name replaces the
        // geometry's value. The number sits one level deeper than the name, in the "value" object
        // of the parameter's "value".
        for (const QJsonValue& parameter : t.value(QStringLiteral("parameters")).toArray())
        {
            const QJsonObject p = parameter.toObject();
            fields[typeName + QStringLiteral(": ") + p.value(QStringLiteral("name")).toString()] =
                NumberText(p.value(QStringLiteral("value"))
                               .toObject()
                               .value(QStringLiteral("value"))
                               .toVariant()
                               .toString());
        }
    }
    return fields;
}

// The same fields of what the store holds now; empty when it holds no version of the component.
FieldValues CurrentFields(const std::wstring& componentId, int& version)
{
    // Reset first because version is also a result: the caller shows it in the column header and
    // treats 0 as nothing in the store.
    version = 0;
    const std::wstring dbPath = OrnisFilePathSettings::GetCurrentProductDBFilePath();
    std::string record;
    std::wstring error;
    // The version must be found first, as it is needed to read the record. The error text is not
    // passed on; the caller just gets an empty map and can still show the kept copy.
    if (!ComponentSqlUtils::GetLocalComponentVersion(dbPath, componentId, version) ||
        !ornis::ComponentConflictCopies::StoredRecord(dbPath, componentId, version, record, error))
        return FieldValues();
    return RecordFields(QJsonDocument::fromJson(QByteArray::fromStdString(record)).object());
}

// Compares the kept copy with what the store holds now, not with the cloud version that caused the
// conflict; a later sync or restore changes the result. It writes nothing.
int RunConflictsShow(const LocalCommand& o, const QString& copyId)
{
    ornis::ConflictCopyInfo copy;
    std::string record;
    std::wstring error;
    if (!ornis::ComponentConflictCopies::Show(copyId.toStdWString(), copy, record, error))
        return Fail(Q(error));
    // The copy's record wraps the component in a "component" object, whereas StoredRecord gives
    // the component itself. It is unwrapped here so that RecordFields can read both. Text that is
    // not valid JSON yields an empty object.
    const QJsonObject component = QJsonDocument::fromJson(QByteArray::fromStdString(record))
                                      .object()
                                      .value(QStringLiteral("component"))
                                      .toObject();
    int currentVersion = 0;
    const FieldValues kept = RecordFields(component);
    const FieldValues current = CurrentFields(copy.componentId, currentVersion);
    // The union of both sides' names, so that fields present on one side only are compared too.
    // The set also fixes the order of the rows.
    std::set<QString> names;
    for (const auto& field : kept)
        names.insert(field.first);
    for (const auto& field : current)
        names.insert(field.first);
    QJsonArray differences;
    std::vector<QStringList> rows;
    for (const QString& name : names)
    {
        const auto k = kept.find(name);
        const auto c = current.find(name);
        // A field missing on one side reads "-", which keeps it apart from a field that is there
        // but empty. If the store has no such component, the kept fields stand against "-".
        const QString keptValue = k == kept.end() ? QStringLiteral("-") : k->second;
        const QString currentValue = c == current.end() ? QStringLiteral("-") : c->second;
        if (keptValue == currentValue)
            continue;
        differences.append(QJsonObject{{QStringLiteral("field"), name},
                                       {QStringLiteral("kept"), keptValue},
                                       {QStringLiteral("current"), currentValue}});
        rows.push_back({name, keptValue, currentValue});
    }
    // The JSON form returns here. It carries the whole kept record, wrapper included, besides the
    // differences, so a script can get at more than the compared fields.
    if (o.json)
    {
        QJsonObject out = CopyJson(copy);
        out[QStringLiteral("record")] = QJsonDocument::fromJson(QByteArray::fromStdString(record)).object();
        out[QStringLiteral("currentVersion")] = currentVersion;
        out[QStringLiteral("differences")] = differences;
        PrintJson(out);
        return 0;
    }
    PrintNotice(
        QStringLiteral("conflict copy %1 of component %2 (%3), project %4, kept %5: your %6 of version %7; "
                       "the cloud %8 it in version %9")
            .arg(copyId, Q(copy.componentId), Q(copy.name), Q(copy.projectId), Q(copy.keptAt),
                 copy.localMark == OrnisComponentDeleted ? QStringLiteral("deletion")
                                                         : QStringLiteral("edit"))
            .arg(copy.localVersion)
            .arg(copy.deletedOnCloud ? QStringLiteral("deleted") : QStringLiteral("changed"))
            .arg(copy.cloudVersion));
    if (!copy.restoredAt.empty())
        PrintNotice(QStringLiteral("restored at %1 as %2").arg(Q(copy.restoredAt), Q(copy.restoredAs)));
    // Tells an absent component from one whose fields differ: both can fill the column with "-",
    // but only the first has version 0.
    const QString currentHeader = currentVersion > 0
                                      ? QStringLiteral("current (version %1)").arg(currentVersion)
                                      : QStringLiteral("current (none in the store)");
    if (!rows.empty())
        PrintTable({QStringLiteral("field"), QStringLiteral("kept edit (version %1)").arg(copy.localVersion),
                    currentHeader},
                   rows);
    PrintSummary(rows.empty() ? QStringLiteral("the kept edit and the current version do not differ")
                              : QStringLiteral("%1 field(s) differ").arg(rows.size()));
    return 0;
}

// Asks on a terminal unless --yes; without a terminal --yes is needed. Returns the exit status when the
// command ends here.
std::optional<int> Confirmed(const LocalCommand& o, const QString& what)
{
    if (o.line.IsSet(QStringLiteral("yes")))
        return std::nullopt;
    // Without a terminal nobody can answer, so this is a usage error and not a silent yes or no.
    if (!StdinIsTerminal())
        return UsageFail(QStringLiteral("%1: give --yes to confirm when not run from a terminal").arg(what));
    if (Confirm(what + QLatin1Char('?')))
        return std::nullopt;
    // Declining returns 1, so a script or shell can tell it from a drop that was carried out.
    PrintSummary(QStringLiteral("nothing changed"));
    return 1;
}

// Show comes first for two reasons: an unknown copy id fails before the question is asked, and the
// question can name the change that would be lost.
int RunConflictsDrop(const LocalCommand& o, const QString& copyId)
{
    ornis::ConflictCopyInfo copy;
    std::string record;
    std::wstring error;
    if (!ornis::ComponentConflictCopies::Show(copyId.toStdWString(), copy, record, error))
        return Fail(Q(error));
    if (auto done = Confirmed(
            o, QStringLiteral("drop conflict copy %1 (your %2 of component %3, version %4) for good")
                   .arg(copyId,
                        copy.localMark == OrnisComponentDeleted ? QStringLiteral("deletion")
                                                                : QStringLiteral("edit"),
                        Q(copy.componentId))
                   .arg(copy.localVersion)))
        return *done;
    if (!ornis::ComponentConflictCopies::Drop(copyId.toStdWString(), error))
        return Fail(Q(error));
    if (o.json)
        PrintJson(QJsonObject{{QStringLiteral("copyId"), copyId}, {QStringLiteral("dropped"), true}});
    else
        PrintSummary(
            QStringLiteral("dropped conflict copy %1 of component %2").arg(copyId, Q(copy.componentId)));
    return 0;
}

// Puts a kept copy back into the local store as a local change. It says what will be replaced,
// asks if it can, and then restores; sending is left to the next sync.
int RunConflictsRestore(const LocalCommand& o, const QString& copyId)
{
    // Held before the store is read, so that the version named in the question belongs to the
    // store this command is about to write.
    if (auto done = HoldProductRoot())
        return *done;
    std::wstring restoredId;
    std::wstring error;
    {
        ornis::ConflictCopyInfo copy;
        std::string record;
        if (!ornis::ComponentConflictCopies::Show(copyId.toStdWString(), copy, record, error))
            return Fail(Q(error));
        int currentVersion = 0;
        const bool stored = ComponentSqlUtils::GetLocalComponentVersion(
            OrnisFilePathSettings::GetCurrentProductDBFilePath(), copy.componentId, currentVersion);
        // If the cloud deleted the component or the store no longer holds it, there is nothing to
        // write over and the copy comes back as a new component. Otherwise the text names the
        // stored version that the restore replaces.
        const QString what =
            copy.deletedOnCloud || !stored
                ? QStringLiteral("restore conflict copy %1 as a new local component (the cloud deleted %2)")
                      .arg(copyId, Q(copy.componentId))
                : QStringLiteral(
                      "restore conflict copy %1 over component %2 version %3 of the local store (see "
                      "'ornis-components conflicts show %1')")
                      .arg(copyId, Q(copy.componentId))
                      .arg(currentVersion);
        PrintNotice(what);
        // The notice above is printed in each case, but the question needs a terminal and no
        // --yes. Without a terminal the restore goes ahead unasked, unlike a drop, which goes
        // through Confirmed.
        if (StdinIsTerminal() && !o.line.IsSet(QStringLiteral("yes")) && !Confirm(what + QLatin1Char('?')))
        {
            PrintSummary(QStringLiteral("nothing changed"));
            return 1;
        }
    }
    // Takes the store's database and both model folders. The id under which the copy was restored
    // comes back in restoredId and is the one reported, since it need not be the component's
    // former id.
    if (!ornis::ComponentConflictCopies::Restore(OrnisFilePathSettings::GetCurrentProductDBFilePath(),
                                                 OrnisFilePathSettings::GetCurrentProduct3DFolderPath(),
                                                 OrnisFilePathSettings::GetCurrentProduct2DFolderPath(),
                                                 copyId.toStdWString(), restoredId, error))
        return Fail(Q(error));
    if (o.json)
        PrintJson(
            QJsonObject{{QStringLiteral("copyId"), copyId}, {QStringLiteral("restoredAs"), Q(restoredId)}});
    else
        PrintSummary(
            QStringLiteral("conflict copy %1 restored as a local change of %2; the next sync sends it")
                .arg(copyId, Q(restoredId)));
    return 0;
}

// Chooses the action from the positionals after the shared parsing. --yes is declared here for all
// actions, though only drop and restore look at it.
int RunConflicts(const QStringList& args)
{
    LocalCommand o;
    o.line.AddPositionals(
        {{QStringLiteral("action"), QStringLiteral("list (default), show, drop or restore")},
         {QStringLiteral("copy-id"), QStringLiteral("conflict copy (show, drop, restore)")}});
    if (auto done =
            Parse(args,
                  QStringLiteral("Local changes that a synchronisation gave up for the cloud's version, "
                                 "kept as conflict copies: list them, show one (the kept edit beside the "
                                 "current version, what differs), drop one, or restore one as a new local "
                                 "change that the next sync sends. drop and restore ask on a terminal; drop "
                                 "needs --yes otherwise."),
                  {QCommandLineOption(QStringLiteral("yes"), QStringLiteral("Do not ask."))}, o))
        return *done;
    const QStringList rest = o.positional;
    const QString action = rest.isEmpty() ? QStringLiteral("list") : rest.first();
    // No positional at all means list. The number of positionals is checked along with the action,
    // so "list x", "show" without an id and an unknown action all fall through to the usage error.
    if (action == QLatin1String("list") && rest.size() <= 1)
        return RunConflictsList(o);
    if (action == QLatin1String("show") && rest.size() == 2)
        return RunConflictsShow(o, rest[1]);
    if (action == QLatin1String("drop") && rest.size() == 2)
        return RunConflictsDrop(o, rest[1]);
    if (action == QLatin1String("restore") && rest.size() == 2)
        return RunConflictsRestore(o, rest[1]);
    return UsageFail(
        QStringLiteral("usage: conflicts [list] | conflicts show <copy-id> | conflicts drop <copy-id> "
                       "| conflicts restore <copy-id> (see 'ornis-components help conflicts')"));
}

// Shares PrintSyncPreview with "sync --dry-run" but asks for the Status form. It does not hold the
// product root, as it only reads.
int RunStatus(const QStringList& args)
{
    LocalCommand o;
    if (auto done =
            Parse(args,
                  QStringLiteral("Show what the next synchronisation would do, without changing anything: "
                                 "local changes not yet sent, cloud changes not yet pulled (one request "
                                 "for the change list), conflicts it would set aside, changes it would "
                                 "hold back, and whether the document holds outdated families."),
                  {}, o, true))
        return *done;
    if (auto done = o.line.ExpectNoArguments())
        return *done;
    QString error;
    if (!EnsureCloud(&error))
        return Fail(error);
    // Opened so that outdated families in the document can be found. The session is not saved,
    // which keeps the command free of changes to the document.
    DocumentSession session;
    if (!session.Open(&error))
        return Fail(error);
    // The empty list is the selection: status takes no --select.
    return PrintSyncPreview(PreviewOf::Status, o.projectId, {}, o.json);
}

// These three objects are constructed during static initialisation, and each ties a command name
// and its help line to a Run function. Nothing else here calls those functions, so a command
// without such an object would not be reachable.
const CommandRegistrar s_status({QStringLiteral("status"),
                                 QStringLiteral("what the next sync would do, without changing anything"),
                                 RunStatus});
const CommandRegistrar s_sync({QStringLiteral("sync"),
                               QStringLiteral("synchronise the local store and the document with the cloud"),
                               RunSync});
const CommandRegistrar s_conflicts({QStringLiteral("conflicts"),
                                    QStringLiteral("list, show or restore kept conflict copies"),
                                    RunConflicts});
} // namespace
} // namespace ornisdax::cli
