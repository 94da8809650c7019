// Commands that change the local store and bring the document's families along: local edits and
// deletions, the name check, components taken from the public library or replaced by the cloud's
// version, and the update of outdated families.
#include "cli/CliSupport.h"
#include "cli/CloudQuery.h"
#include "cli/DocumentSession.h"
#include "cli/EditFileContent.h"
#include "cli/EditFileReader.h"
#include "cli/FamilyUpdateFailures.h"
#include "cli/LocalWorkspace.h"

#include "ComponentSvcs/ProjectCloudComponentService.h"
#include "ComponentSvcs/ProjectLoadedComponentService.h"
#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "platform/datamgmt/CloudBinding.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/modelling/Family.h"
#include "platform/modelling/FamilyUtils.h"
#include "platform/package/ProjectComponent.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <limits>
#include <memory>
#include <optional>

namespace ornisdax::cli
{
namespace
{
// Shared by the commands that go through ParseComponentVersion, which both hands it to the parser
// and looks it up afterwards. The parser does not insist on it, so that function tests for its
// presence itself.
const QCommandLineOption kVersion(QStringLiteral("version"),
                                  QStringLiteral("The component's version (required: the change is made to "
                                                 "that version only)."),
                                  QStringLiteral("N"));

// "<componentId> --version V" of a command that changes the document: parsed, checked, the document opened.
std::optional<int> ParseComponentVersion(const QStringList& args, const QString& description,
                                         const QString& idDescription, bool needsCloud, LocalCommand& a,
                                         std::wstring& id, int& version, DocumentSession& session)
{
    // An engaged optional means the command is over and holds its exit status; an empty one means
    // go on. This function passes the same convention to its callers, which return the held value
    // at once.
    if (auto done = ParseLocalCommand(args, description, {{QStringLiteral("component-id"), idDescription}},
                                      Arity::Exact, {kVersion}, needsCloud, a))
        return done;
    // Tested before the value is read, so that a forgotten option gets a message naming the
    // component instead of a complaint about an unreadable number.
    if (!a.line.IsSet(kVersion))
        return UsageFail(QStringLiteral("--version is required: the version of component %1 to change "
                                        "(local-show %1 names the stored one)")
                             .arg(a.positional[0]));
    if (auto done = ReadVersion(a.line.Value(kVersion), version))
        return done;
    id = a.positional[0].toStdWString();
    // Stands after the pure argument checks and before the document is opened, so a mistyped
    // command line ends without touching either. The callers reach the store only after this
    // function has returned empty.
    if (auto done = HoldProductRoot())
        return *done;
    // The last step decides the result: empty when the session is open and the caller may work,
    // otherwise the status to exit with.
    return OpenDocument(session);
}

// The component as the store holds it now, as an edit; nothing when the store has no such component (the
// save then says why).
std::optional<IEditingProjectComponent> StoredEdit(const std::wstring& projectId, const std::wstring& id)
{
    // The caller knows only the id, while the service calls below ask for id and version together,
    // so the stored version is looked up in the database first.
    int version = 0;
    if (!ComponentSqlUtils::GetLocalComponentVersion(OrnisFilePathSettings::GetCurrentProductDBFilePath(), id,
                                                     version))
        return std::nullopt;
    auto* service = ProjectLocalComponentService::Get();
    const auto detailed = service->GetDetailedComponent(projectId, id, version);
    if (!detailed)
        return std::nullopt;
    // Details and specifications come from two separate calls; both get the version found above,
    // so that the resulting edit describes one and the same version.
    return EditOfComponent(*detailed, service->GetSpecifications(projectId, id, version));
}

// Reads the edit file, compares it with what the store holds, and only then saves. The comparison
// can refuse the edit, so no save is attempted until CheckEdit has passed.
int RunLocalEdit(const QStringList& args)
{
    LocalCommand a;
    const QCommandLineOption removeAllTypes(
        QStringLiteral("remove-all-types"),
        QStringLiteral("Accept an edit without any family type: the component keeps none."));
    const QCommandLineOption removeMissing(
        QStringLiteral("remove-missing"),
        QStringLiteral("Accept an edit that leaves out family types the component has: they are "
                       "removed."));
    if (auto done = ParseLocalCommand(
            args,
            QStringLiteral("Save an edited component in the local store, marked for the next "
                           "synchronisation. The edit file's format: docs/edit-file.md; `local-show ID "
                           "--json` writes one to start from. An edit that leaves out a family type the "
                           "component has is refused unless --remove-missing is given; parameters it leaves "
                           "out of a family type keep their stored values. On a terminal, what the edit "
                           "changes is printed before it is saved."),
            {{QStringLiteral("edit.json"), QStringLiteral("The edit file.")}}, Arity::Exact,
            {removeAllTypes, removeMissing}, false, a))
        return *done;
    if (auto done = HoldProductRoot())
        return *done;
    IEditingProjectComponent edit;
    EditReadOptions options;
    // The reader has to know this option as well: without it, an edit with no family types is not
    // allowed at reading, before any comparison with the stored component.
    options.allowNoFamilyTypes = a.line.IsSet(removeAllTypes);
    QString reason;
    if (!ReadEditFile(a.positional[0], options, edit, &reason))
        return Fail(reason);
    // Without a stored component there is nothing to compare with: the checks are skipped and the
    // save itself accepts or refuses the edit.
    if (const auto stored = StoredEdit(a.projectId, edit.id))
    {
        // A local save merges the edit's parameters over the stored ones: those it leaves out are not lost.
        QStringList kept;
        // A preview of the result, used for the check only; the save further down is given the
        // edit as read. AsLocalSave also fills kept with what the edit left out and the store
        // retains.
        const IEditingProjectComponent saved = AsLocalSave(*stored, edit, kept);
        // Giving --remove-all-types with an edit that has no types counts as consent to the
        // removal, so --remove-missing is not needed too. The option alone is not enough: if the
        // component has types A, B and C and the edit lists only A, allRemoved is false and
        // --remove-missing is still required.
        const bool allRemoved = options.allowNoFamilyTypes && edit.familyTypes.empty();
        if (auto refused = CheckEdit(*stored, saved, a.line.IsSet(removeMissing) || allRemoved, a.json))
            return *refused;
        // Left out with --json, like other text meant for a reader, and printed only after the
        // check has let the edit through.
        if (!kept.isEmpty() && !a.json)
            PrintNotice(QStringLiteral("kept at their stored values (not in the edit): ") +
                        kept.join(QStringLiteral(", ")));
    }
    int version = 0;
    std::wstring message;
    // On success version holds the number reported below. On failure the service may leave message
    // empty; then the collected warnings are shown with a general sentence instead.
    if (!ProjectLocalComponentService::Get()->SaveModifiedComponent(a.projectId, edit, version, message))
        return message.empty()
                   ? FailWithWarnings(QStringLiteral("component %1 was not saved").arg(Q(edit.id)))
                   : Fail(Q(message));
    return PrintJsonOrLine(
        a.json,
        QJsonObject{{QStringLiteral("id"), Q(edit.id)},
                    {QStringLiteral("name"), Q(edit.name)},
                    {QStringLiteral("version"), version}},
        QStringLiteral("saved component %1 (%2, version %3) locally; the next synchronisation sends it")
            .arg(Q(edit.id), Q(edit.name))
            .arg(version));
}

// The store comes first and the document second: when the store deletes nothing, the command ends
// before any family is marked. The document is written only if a family was in fact marked.
int RunLocalDelete(const QStringList& args)
{
    LocalCommand a;
    std::wstring id;
    int version = 0;
    DocumentSession session;
    if (auto done = ParseComponentVersion(
            args,
            QStringLiteral("Delete a component in the local store; the next synchronisation "
                           "deletes it on the cloud. Its family in the document is marked."),
            QStringLiteral("Id of the local component."), false, a, id, version, session))
        return *done;
    auto* service = ProjectLocalComponentService::Get();
    if (!service->DeleteComponentFromLocal(a.projectId, id, version))
        return FailWithWarnings(
            QStringLiteral("no local component %1 of version %2 was deleted").arg(Q(id)).arg(version));
    const bool marked = service->UpdateSoftDeletedFamilyInDocument(id, version);
    if (marked)
    {
        // The deletion in the store has already happened here and is not undone, so a non-zero
        // status from this point does not mean that the component is still present.
        if (const int status = SaveDocument(session))
            return status;
    }
    PrintSummary(QStringLiteral("deleted component %1 locally%2")
                     .arg(Q(id), marked ? QStringLiteral("; its family is marked deleted") : QString()));
    return 0;
}

// Asks the local store only, so it opens no document. Taken and free are both successful answers;
// only a check that could not be made is a failure.
int RunLocalNameExists(const QStringList& args)
{
    LocalCommand a;
    if (auto done = ParseLocalCommand(
            args, QStringLiteral("Tell whether a component of the category bears the name."),
            {{QStringLiteral("category-code"), QStringLiteral("Category code.")},
             {QStringLiteral("name"), QStringLiteral("Component name.")}},
            Arity::Exact, {}, false, a))
        return *done;
    // Only the category and the name are filled in, as they are what the question is about; the
    // other fields keep their defaults.
    IComponent component;
    component.categoryCode = a.positional[0].toStdWString();
    component.name = a.positional[1].toStdWString();
    const bool exists =
        ProjectLocalComponentService::Get()->SearchComponentNameIsExistFromLocal(a.projectId, component);
    // The search returns a plain bool, which cannot tell a failed lookup from a free name. The
    // warnings are therefore examined before the answer is used, and any warning turns the command
    // into a failure.
    const QString warnings = TakeWarnings();
    if (!warnings.isEmpty())
        return Fail(QStringLiteral("cannot check the name: ") + warnings);
    // The line text can be empty because this branch is entered only with JSON output.
    if (a.json)
        return PrintJsonOrLine(a.json, QJsonObject{{QStringLiteral("exists"), exists}}, QString());
    // The answer is the record asked for (the exit status does not tell it): it stays with --quiet, and it is
    // the summary line as well.
    PrintLine(
        exists
            ? QStringLiteral("taken: a component of %1 is named %2").arg(a.positional[0], a.positional[1])
            : QStringLiteral("free: no component of %1 is named %2").arg(a.positional[0], a.positional[1]));
    return 0;
}

// Brings the component's family into the document: loaded from the stored package when the document has
// none yet, otherwise brought to the stored version.
bool BringFamily(const std::wstring& projectId, const std::wstring& id, int version, QString& familyName)
{
    auto* local = ProjectLocalComponentService::Get();
    auto* loaded = ProjectLoadedComponentService::Get();
    // A family already in the document is updated in place rather than loaded a second time. The
    // name reported is the one the loaded component had when it was found, before the update.
    if (const auto present = loaded->FindLoadedComponentByCloudId(id))
    {
        local->UpdateFamiliesInDocument({{id, version, false}});
        familyName = Q(present->name);
        return true;
    }
    // The package is read from the local store, so the component must have been saved there before
    // this function is called; RunTakePublic keeps that order.
    const auto detailed = local->GetDetailedComponent(projectId, id, version);
    if (!detailed)
        return false;
    const auto package = detailed->files.find(kPackageFileKey);
    // The key may be absent or its file list empty. Both are ruled out before front() below, which
    // is undefined on an empty list; the comparison with end() must stay first, because the second
    // test dereferences the iterator.
    if (package == detailed->files.end() || package->second.empty())
        return false;
    brel::FamilyLoadOptionsDefaultImpl options(brel::FamilyFoundStrategy::KeepExisting);
    // Only the first package file is loaded. The options object is passed by address and lives on
    // the stack until this function returns.
    brel::IFamily* family = loaded->LoadComponentIntoProject(package->second.front(), id, version, &options);
    if (!family)
        return false;
    familyName = Q(family->GetName());
    return true;
}

// Works from the outside inwards: the cloud adds the components, the store receives them, then
// their families go into the document, which is saved once at the end. Each stage uses the result
// of the one before, so the order cannot be changed.
int RunTakePublic(const QStringList& args)
{
    LocalCommand a;
    if (auto done = ParseLocalCommand(
            args,
            QStringLiteral("Add public-library components to the project in the cloud, bring "
                           "them into the local store and their families into the document."),
            {{QStringLiteral("public-id"), QStringLiteral("Ids of public-library components.")}},
            Arity::AtLeast, {}, true, a))
        return *done;
    if (auto done = HoldProductRoot())
        return *done;
    // The components come into the store: a store bound to another cloud is refused before the cloud adds
    // them.
    std::wstring refusal;
    if (!ornis::CloudBinding::CheckCurrent(a.projectId, refusal))
        return Fail(Q(refusal));
    std::vector<std::wstring> publicIds;
    for (const auto& id : a.positional)
        publicIds.push_back(id.toStdWString());
    // The unique_ptr owns the reply, so every early return below releases it. It stays alive until
    // its data has been copied into taken.
    std::unique_ptr<CustomReply<std::vector<std::shared_ptr<IProjectComponent>>>> reply(
        ProjectCloudComponentService::Get()->AddComponentFromPublic(a.projectId, publicIds));
    if (!reply)
        return Fail(QStringLiteral("the request could not be issued"));
    PrintProgress(QStringLiteral("adding %1 public component(s) to project %2")
                      .arg(publicIds.size())
                      .arg(Q(a.projectId)));
    // The reply's data is read only after this wait has ended with status 0; any other status ends
    // the command.
    if (const int status = AwaitReply(*reply))
        return status;
    std::vector<std::shared_ptr<dax::ProjectComponent>> taken;
    // Null entries are dropped and the rest are rebuilt as the type that the store call expects.
    // The list can thus be shorter than the ids asked for: three entries with one null leave two.
    for (const auto& c : reply->GetData())
    {
        if (c)
            taken.push_back(std::make_shared<dax::ProjectComponent>(c->id, c->name, c->version,
                                                                    c->categoryCode, c->publicComponentId));
    }
    // Tested after the filtering, so a reply holding nothing but null entries also counts as no
    // component added.
    if (taken.empty())
        return Fail(QStringLiteral("the cloud added no component"));

    // From here on the cloud already has the components. A failure in a later step ends the
    // command but does not take them back.
    DocumentSession session;
    if (auto done = OpenDocument(session))
        return *done;
    PrintProgress(QStringLiteral("bringing %1 component(s) into the local store").arg(taken.size()));
    // Must come before the loop, since BringFamily fetches each component's package from the store
    // by id and version.
    if (!ProjectLocalComponentService::Get()->SaveAddedComponentFromPublicToProjectDb(a.projectId, taken))
        return FailWithWarnings(QStringLiteral("the components were added in the cloud but not brought into "
                                               "the local store (a synchronisation brings them later)"));
    QJsonArray list;
    std::vector<QStringList> rows;
    for (const auto& component : taken)
    {
        QString familyName;
        // One family that fails does not stop the others. The component is in the cloud and the
        // store by now, so it is still listed, with an empty family name: of three components with
        // one failure, three rows appear and one has a blank last column.
        if (!BringFamily(a.projectId, component->Id(), component->Version(), familyName))
            PrintProgress(
                QStringLiteral("the family of component %1 could not be loaded").arg(Q(component->Id())));
        list.append(QJsonObject{{QStringLiteral("id"), Q(component->Id())},
                                {QStringLiteral("name"), Q(component->Name())},
                                {QStringLiteral("version"), component->Version()},
                                {QStringLiteral("publicComponentId"), Q(component->PublicComponentId())},
                                {QStringLiteral("family"), familyName}});
        rows.push_back({Q(component->Id()), Q(component->Name()), QString::number(component->Version()),
                        Q(component->PublicComponentId()), familyName});
    }
    // One save covers all the families brought in by the loop. It precedes the output, so the
    // result is listed only when the document has been written.
    if (const int status = SaveDocument(session))
        return status;
    return PrintJsonOrTable(
        a.json, list,
        {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("version"), QStringLiteral("public id"),
         QStringLiteral("family")},
        rows,
        QStringLiteral("took %1 into project %2, the local store and the document")
            .arg(Counted(static_cast<qint64>(taken.size()), QStringLiteral("public component"),
                         QStringLiteral("public components")),
                 Q(a.projectId)));
}

// The store takes the cloud's version first, and the family is then updated from the store. If the
// first step fails, the document is left as it was.
int RunReplaceLocal(const QStringList& args)
{
    LocalCommand a;
    std::wstring id;
    int version = 0;
    DocumentSession session;
    if (auto done = ParseComponentVersion(
            args,
            QStringLiteral("Replace a local component by the cloud's version, giving up its local "
                           "edit, and bring its family in the document along."),
            QStringLiteral("Id of the component."), true, a, id, version, session))
        return *done;
    auto* service = ProjectLocalComponentService::Get();
    if (!service->SaveReplacedComponentFromPublic(a.projectId, id, version))
        return FailWithWarnings(
            QStringLiteral(
                "component %1 of version %2 could not be brought from the cloud; its local edit is kept")
                .arg(Q(id))
                .arg(version));
    // Returns how many families were updated. Zero is not an error: the document may hold no
    // family of this component, and then it is not saved and the summary does not mention a
    // family.
    const int updated = service->UpdateFamiliesInDocument({{id, version, true}});
    if (updated > 0)
    {
        if (const int status = SaveDocument(session))
            return status;
    }
    PrintSummary(QStringLiteral("replaced component %1 by version %2 of the cloud%3")
                     .arg(Q(id))
                     .arg(version)
                     .arg(updated > 0 ? QStringLiteral("; its family is updated") : QString()));
    return 0;
}

int RunUpdateFamilies(const QStringList& args)
{
    LocalCommand a;
    if (auto done = ParseLocalCommand(
            args,
            QStringLiteral("Bring every family of the document whose component the local store holds "
                           "in a newer version up to that version."),
            {}, Arity::Exact, {}, false, a))
        return *done;
    if (auto done = HoldProductRoot())
        return *done;
    DocumentSession session;
    if (auto done = OpenDocument(session))
        return *done;
    // Empties the list of failures and drops the result, so that the second call after the update
    // returns only what this update has reported.
    TakeFamilyUpdateFailures();
    const int updated = ProjectLocalComponentService::Get()->UpdateAllOldFamiliesInDocument();
    const auto failures = TakeFamilyUpdateFailures();
    // Runs before the failures are looked at: families that were updated are saved even when
    // others were not.
    if (updated > 0)
    {
        if (const int status = SaveDocument(session))
            return status;
    }
    // The word is completed by count: 1 gives "updated 1 family", while 0 and 2 give "families".
    const QString line = QStringLiteral("updated %1 famil%2")
                             .arg(updated)
                             .arg(updated == 1 ? QStringLiteral("y") : QStringLiteral("ies"));
    if (failures.empty())
        return PrintJsonOrLine(a.json, QJsonObject{{QStringLiteral("updated"), updated}}, line);
    // With failures the result is still printed before the error. If two families were updated and
    // one failed, the document is saved, the output says 2 updated, and the command then ends
    // through Fail with the one failure named.
    if (a.json)
        PrintJson(QJsonObject{{QStringLiteral("updated"), updated},
                              {QStringLiteral("notUpdated"), FamilyFailuresJson(failures)}});
    else
        PrintLine(line);
    return Fail(QStringLiteral("%1 famil%2 not updated: %3")
                    .arg(failures.size())
                    .arg(failures.size() == 1 ? QStringLiteral("y") : QStringLiteral("ies"))
                    .arg(FamilyFailuresText(failures)));
}

// Constructing these objects during static initialisation is what makes the commands known;
// nothing refers to them by name. Each takes the command's name, its short help text and the
// function to run. A new command needs its own registrar here, and if this code is put in a static
// library the linker must be made to keep the object file.
const CommandRegistrar s_localEdit({QStringLiteral("local-edit"),
                                    QStringLiteral("save an edited component locally (JSON file)"),
                                    RunLocalEdit});
const CommandRegistrar s_localDelete({QStringLiteral("local-delete"),
                                      QStringLiteral("delete a component locally"), RunLocalDelete});
const CommandRegistrar s_localNameExists({QStringLiteral("local-name-exists"),
                                          QStringLiteral("whether a component name is taken in a category"),
                                          RunLocalNameExists});
const CommandRegistrar s_takePublic({QStringLiteral("take-public"),
                                     QStringLiteral("add public components to the project, the store and the "
                                                    "document"),
                                     RunTakePublic});
const CommandRegistrar s_replaceLocal({QStringLiteral("replace-local"),
                                       QStringLiteral("replace a local component by the cloud's version"),
                                       RunReplaceLocal});
const CommandRegistrar s_updateFamilies(
    {QStringLiteral("update-families"),
     QStringLiteral("bring every outdated family of the document up to date"), RunUpdateFamilies});
} // namespace
} // namespace ornisdax::cli
