// Synchronisation of the local store, the cloud and the saved document, and the conflict copies it keeps.
#include "cli/CliSupport.h"
#include "cli/DocumentSession.h"
#include "cli/LocalWorkspace.h"
#include "cli/ProgressOutput.h"

#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "ComponentSvcs/sync/SyncReport.h"
#include "platform/datamgmt/ComponentConflictCopies.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>
#include <optional>

namespace ornisdax::cli
{
namespace
{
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

QJsonArray IdArray(const ChangeList& list)
{
    QJsonArray ids;
    for (const auto& entry : list)
        ids.append(
            QJsonObject{{QStringLiteral("id"), Q(entry.first)}, {QStringLiteral("version"), entry.second}});
    return ids;
}

QJsonObject SummaryJson(const std::wstring& projectId, bool succeeded, const std::wstring& message,
                        const SyncReport& report)
{
    QJsonArray additions;
    for (const auto& [localId, newId, name] : report.sentAdditions)
        additions.append(QJsonObject{{QStringLiteral("localId"), Q(localId)},
                                     {QStringLiteral("id"), Q(newId)},
                                     {QStringLiteral("name"), Q(name)}});
    QJsonArray conflicts;
    for (std::size_t i = 0; i < report.conflictIds.size(); ++i)
        conflicts.append(
            QJsonObject{{QStringLiteral("id"), Q(report.conflictIds[i])},
                        {QStringLiteral("copyId"),
                         i < report.conflictCopies.size() ? Q(report.conflictCopies[i]) : QString()}});
    QJsonArray heldBack;
    for (const auto& edit : report.heldBack)
        heldBack.append(
            QJsonObject{{QStringLiteral("id"), Q(edit.id)}, {QStringLiteral("name"), Q(edit.name)}});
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
    const int at = text.lastIndexOf(QLatin1Char('@'));
    const QString id = at < 0 ? text : text.left(at);
    int version = 0;
    if (at >= 0)
    {
        const auto number = WholeNumber(text.mid(at + 1), 1, std::numeric_limits<int>::max());
        version = static_cast<int>(number.value_or(0));
        if (!number)
        {
            error = QStringLiteral("--select %1: the version must be a whole number of at least 1").arg(text);
            return std::nullopt;
        }
    }
    if (id.isEmpty())
    {
        error = QStringLiteral("--select needs a component id");
        return std::nullopt;
    }
    IProjectComponent component;
    component.id = id.toStdWString();
    component.version = version;
    const std::wstring dbPath = OrnisFilePathSettings::GetCurrentProductDBFilePath();
    int stored = 0;
    if (ComponentSqlUtils::GetLocalComponentVersion(dbPath, component.id, stored))
    {
        if (version == 0)
            component.version = stored;
        brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> local;
        brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
        if (OrnisComponentSqlUtil::GetLocalProjectDetailComponent(dbPath, component.id, stored, local,
                                                                  category) &&
            local)
        {
            component.name = local->GetName();
            component.categoryCode = local->GetCategoryCode();
            if (local->GetPublicComponentId() != 0)
                component.publicComponentId = std::to_wstring(local->GetPublicComponentId());
            component.extraText = local->GetExtraText();
        }
    }
    if (component.version == 0)
        component.version = 1;
    return component;
}

// The common options come before the command's own in the help.
std::optional<int> Parse(const QStringList& args, const QString& description,
                         const QList<QCommandLineOption>& extra, LocalCommand& out)
{
    out.line.SetDescription(description);
    out.line.AddOptions({JsonOption(), ProjectOption()});
    out.line.AddOptions(extra);
    if (auto done = out.line.Parse(args))
        return done;
    return PrepareLocalCommand(false, out);
}

void PrintMessage(const std::wstring& message)
{
    for (const QString& line : Q(message).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        PrintLine(line);
}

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
    if (auto done =
            Parse(args,
                  QStringLiteral("Synchronise the local component store and the saved document with the "
                                 "cloud: pull the cloud's changes, send local deletions, edits and "
                                 "additions, bring the document's families up to date."),
                  {select, quick}, o))
        return *done;
    if (auto done = o.line.ExpectNoArguments())
        return *done;
    if (o.line.IsSet(quick) && o.line.IsSet(select))
        return Fail(QStringLiteral("--quick synchronises the whole project; it takes no --select"));
    if (auto done = HoldProductRoot())
        return *done;
    std::vector<IProjectComponent> selection;
    for (const QString& text : o.line.Values(select))
    {
        QString error;
        const auto component = SelectedComponent(text, error);
        if (!component)
            return Fail(error);
        selection.push_back(*component);
    }
    QString error;
    if (!EnsureCloud(&error))
        return Fail(error);
    DocumentSession session;
    if (!session.Open(&error))
        return Fail(error);
    brel::DebugMessageMgr::GetDebugMessageMgr()->Clear();

    SyncReport report;
    std::wstring message;
    bool succeeded = false;
    {
        ProgressOutput progress(QStringLiteral("sync"));
        auto* service = ProjectLocalComponentService::Get();
        if (o.line.IsSet(quick))
        {
            int updated = 0;
            const int downloaded = service->SyncComponentsByOneKey(o.projectId, false, updated, report);
            succeeded = report.succeeded;
            // The short form reports counts only; the words are the front end's.
            message = report.pullFailed ? std::wstring(L"the download from the cloud failed\n")
                                        : L"downloaded " + std::to_wstring(downloaded) + L" component(s)\n";
            if (updated > 0)
                message += L"updated " + std::to_wstring(updated) + L" loaded famil" +
                           (updated == 1 ? L"y" : L"ies") + L" of the document\n";
            for (const auto& name : report.damagedKept)
                message += L"left alone, with a local change and a missing or damaged file: " + name + L"\n";
        }
        else
        {
            succeeded = service->SyncComponents(o.projectId, selection, message, report);
            // Nothing to synchronise is no failure of the command.
            succeeded = succeeded || (report.changeListsRead && report.path == SyncPath::NoChange);
        }
    }
    if (!session.Save(&error))
        return Fail(QStringLiteral("synchronised, but the document could not be saved: ") + error);

    const bool complete = succeeded && !report.pullFailed && UnsentIds(report).empty();
    if (o.json)
        PrintJson(SummaryJson(o.projectId, complete, message, report));
    else if (message.empty() && complete && report.removed.empty())
        PrintLine(QStringLiteral("synchronised: nothing to download or send"));
    else
        PrintMessage(message);
    // What the pull removed has no message of its own.
    if (!o.json && complete && !report.removed.empty())
        PrintLine(QStringLiteral("synchronised: removed %1 component(s) deleted on the cloud")
                      .arg(report.removed.size()));
    if (complete)
        return ChangesSetAside(report) ? kExitDoneWithChangesSetAside : kExitDone;
    QStringList reasons;
    if (!report.refused.empty())
        reasons << Q(report.refused);
    else if (!report.changeListsRead)
        reasons << QStringLiteral("the cloud's change lists could not be read");
    if (report.pullFailed)
        reasons << (report.pullError.empty()
                        ? QStringLiteral("the download from the cloud failed")
                        : QStringLiteral("the download from the cloud failed: ") + Q(report.pullError));
    if (!UnsentIds(report).empty())
        reasons << QStringLiteral("%1 local change(s) were not accepted by the cloud")
                       .arg(UnsentIds(report).size());
    if (reasons.isEmpty())
        reasons << QStringLiteral("see the messages above");
    for (const auto& warning : brel::DebugMessageMgr::GetDebugMessageMgr()->GetMessageTexts())
        PrintProgress(Q(warning));
    return Fail(QStringLiteral("synchronisation of %1 incomplete: %2")
                    .arg(Q(o.projectId), reasons.join(QStringLiteral("; "))));
}

QString ChangeName(int32_t mark)
{
    return mark == OrnisComponentDeleted ? QStringLiteral("deleted") : QStringLiteral("modified");
}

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

int RunConflictsList(const LocalCommand& o)
{
    std::vector<ornis::ConflictCopyInfo> copies;
    std::wstring error;
    if (!ornis::ComponentConflictCopies::List(copies, error))
        return Fail(Q(error));
    const bool allProjects = !o.line.IsSet(QStringLiteral("project"));
    QJsonArray list;
    std::vector<QStringList> rows;
    for (const auto& copy : copies)
    {
        if (!allProjects && copy.projectId != o.projectId)
            continue;
        list.append(CopyJson(copy));
        rows.push_back(
            {Q(copy.copyId), Q(copy.projectId), Q(copy.componentId), Q(copy.name),
             ChangeName(copy.localMark) + QStringLiteral(" v") + QString::number(copy.localVersion),
             (copy.deletedOnCloud ? QStringLiteral("deleted v") : QStringLiteral("modified v")) +
                 QString::number(copy.cloudVersion),
             Q(copy.keptAt), copy.restoredAt.empty() ? QStringLiteral("-") : Q(copy.restoredAs)});
    }
    return PrintJsonOrTable(o.json, list,
                            {QStringLiteral("copy"), QStringLiteral("project"), QStringLiteral("component"),
                             QStringLiteral("name"), QStringLiteral("local"), QStringLiteral("cloud"),
                             QStringLiteral("kept at"), QStringLiteral("restored as")},
                            rows);
}

int RunConflictsShow(const LocalCommand& o, const QString& copyId)
{
    ornis::ConflictCopyInfo copy;
    std::string record;
    std::wstring error;
    if (!ornis::ComponentConflictCopies::Show(copyId.toStdWString(), copy, record, error))
        return Fail(Q(error));
    if (o.json)
    {
        QJsonObject out = CopyJson(copy);
        out[QStringLiteral("record")] = QJsonDocument::fromJson(QByteArray::fromStdString(record)).object();
        PrintJson(out);
        return 0;
    }
    const QJsonObject json = CopyJson(copy);
    for (auto it = json.begin(); it != json.end(); ++it)
        PrintLine(QStringLiteral("%1: %2").arg(it.key(), it.value().toVariant().toString()));
    const QJsonObject component = QJsonDocument::fromJson(QByteArray::fromStdString(record))
                                      .object()
                                      .value(QStringLiteral("component"))
                                      .toObject();
    for (const QJsonValue& type : component.value(QStringLiteral("familyTypes")).toArray())
    {
        const QJsonObject t = type.toObject();
        QStringList values;
        for (const QJsonValue& parameter : t.value(QStringLiteral("parameters")).toArray())
        {
            const QJsonObject p = parameter.toObject();
            values << QStringLiteral("%1=%2").arg(p.value(QStringLiteral("name")).toString(),
                                                  p.value(QStringLiteral("value"))
                                                      .toObject()
                                                      .value(QStringLiteral("value"))
                                                      .toVariant()
                                                      .toString());
        }
        PrintLine(QStringLiteral("family type %1: %2")
                      .arg(t.value(QStringLiteral("name")).toString(), values.join(QStringLiteral(", "))));
    }
    return 0;
}

int RunConflictsRestore(const LocalCommand& o, const QString& copyId)
{
    if (auto done = HoldProductRoot())
        return *done;
    std::wstring restoredId;
    std::wstring error;
    if (!ornis::ComponentConflictCopies::Restore(OrnisFilePathSettings::GetCurrentProductDBFilePath(),
                                                 OrnisFilePathSettings::GetCurrentProduct3DFolderPath(),
                                                 OrnisFilePathSettings::GetCurrentProduct2DFolderPath(),
                                                 copyId.toStdWString(), restoredId, error))
        return Fail(Q(error));
    return PrintJsonOrLine(
        o.json,
        QJsonObject{{QStringLiteral("copyId"), copyId}, {QStringLiteral("restoredAs"), Q(restoredId)}},
        QStringLiteral("conflict copy %1 restored as a local change of %2; the next sync sends it")
            .arg(copyId, Q(restoredId)));
}

int RunConflicts(const QStringList& args)
{
    LocalCommand o;
    o.line.AddPositionals({{QStringLiteral("action"), QStringLiteral("list (default), show or restore")},
                           {QStringLiteral("copyId"), QStringLiteral("conflict copy (show, restore)")}});
    if (auto done =
            Parse(args,
                  QStringLiteral("Local changes that a synchronisation gave up for the cloud's version, "
                                 "kept as conflict copies: list them, show one, or restore one as a "
                                 "new local change that the next sync sends."),
                  {}, o))
        return *done;
    const QStringList rest = o.positional;
    const QString action = rest.isEmpty() ? QStringLiteral("list") : rest.first();
    if (action == QLatin1String("list") && rest.size() <= 1)
        return RunConflictsList(o);
    if ((action == QLatin1String("show") || action == QLatin1String("restore")) && rest.size() == 2)
        return action == QLatin1String("show") ? RunConflictsShow(o, rest[1])
                                               : RunConflictsRestore(o, rest[1]);
    return Fail(QStringLiteral("usage: conflicts [list] | conflicts show <id> | conflicts restore <id>"));
}

const CommandRegistrar s_sync({QStringLiteral("sync"),
                               QStringLiteral("synchronise the local store and the document with the cloud"),
                               RunSync});
const CommandRegistrar s_conflicts({QStringLiteral("conflicts"),
                                    QStringLiteral("list, show or restore kept conflict copies"),
                                    RunConflicts});
} // namespace
} // namespace ornisdax::cli
