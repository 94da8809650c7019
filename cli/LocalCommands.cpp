// Commands over the local component store: listing, counts, details, specifications and legends.
#include "cli/CliSupport.h"
#include "cli/EditFileContent.h"
#include "cli/LocalWorkspace.h"
#include "cli/RecordOutput.h"

#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/StoreErrorNote.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <limits>
#include <optional>

namespace ornisdax::cli
{
namespace
{
// The store answers a failure as "nothing found"; a failure it noted since the last check becomes the
// command's failure with its reason, so that a broken store never looks empty.
std::optional<int> StoreFailure(const QString& what)
{
    // The note covers whatever has failed since it was last taken, so the call belongs directly
    // after the store access it is meant to judge. Made later, it would report an earlier failure
    // under the wrong `what`.
    const std::wstring reason = ornis::localdb::TakeStoreError();
    if (reason.empty())
        return std::nullopt;
    return Fail(QStringLiteral("%1: the local component database failed: %2").arg(what, Q(reason)));
}

// Wraps ParseLocalCommand for the commands of this file. The store check after it makes a failure
// noted during parsing end the command here, under its own message, and not surface at the
// command's first query.
std::optional<int> Parse(const QStringList& args, const QString& description,
                         const std::vector<PositionalArgument>& positionals, Arity arity,
                         const QList<QCommandLineOption>& options, LocalCommand& out)
{
    if (auto done = ParseLocalCommand(args, description, positionals, arity, options, false, out))
        return done;
    return StoreFailure(QStringLiteral("cannot read the store's projects"));
}

// Reads an optional whole number into `value`. With a fallback of 1 and a minimum of 1, an absent
// --page gives 1, "3" gives 3, and "0" or "x" is a usage failure.
std::optional<int> IntOption(const CommandLine& line, const QString& name, int fallback, int minimum,
                             int& value)
{
    // Set before anything else, so `value` is defined on the failure path as well.
    value = fallback;
    if (!line.IsSet(name))
        return std::nullopt;
    // The upper bound is the largest int, which is what makes the narrowing cast below lossless.
    const auto number = WholeNumber(line.Value(name), minimum, std::numeric_limits<int>::max());
    if (number)
        value = static_cast<int>(*number);
    else
        return UsageFail(QStringLiteral("--%1 must be a whole number from %2 to %3")
                             .arg(name)
                             .arg(minimum)
                             .arg(std::numeric_limits<int>::max()));
    return std::nullopt;
}

// Shared by the commands that take a version: the same object is declared to the parser and later
// used for the lookup. A command that calls ResolveVersion has to pass it to Parse, as
// ReadDetailed and RunSpecs do, because Qt's parser knows only the options it was given.
const QCommandLineOption kVersionOption(QStringLiteral("version"),
                                        QStringLiteral("Component version (default: the stored version)."),
                                        QStringLiteral("N"));

// The version to read: --version, or the version the store holds for the component.
std::optional<int> ResolveVersion(const LocalCommand& a, const std::wstring& componentId, int& version)
{
    // A version given by hand is checked as a number but not against the store. One that the store
    // does not hold shows up later, as a missing component or an empty list of specifications.
    if (a.line.IsSet(kVersionOption))
        return ReadVersion(a.line.Value(kVersionOption), version);
    if (!ComponentSqlUtils::GetLocalComponentVersion(OrnisFilePathSettings::GetCurrentProductDBFilePath(),
                                                     componentId, version))
    {
        // False from the lookup can mean a missing component or a store that failed. The noted
        // failure is asked for first; in the other order a broken store would be reported as "no
        // local component".
        if (auto failed = StoreFailure(QStringLiteral("cannot read component %1").arg(Q(componentId))))
            return failed;
        return Fail(QStringLiteral("no local component %1").arg(Q(componentId)));
    }
    return std::nullopt;
}

// Lists one page of a category, adding to the entries the change marks read separately from the
// store. Paging and category are checked before the query. Table and JSON are built from the same
// result, and the JSON branch returns early.
int RunList(const QStringList& args)
{
    LocalCommand a;
    const QCommandLineOption keyword(QStringLiteral("keyword"), QStringLiteral("Part of the component name."),
                                     QStringLiteral("TEXT"));
    const QCommandLineOption page(QStringLiteral("page"), QStringLiteral("Page number, from 1 (default 1)."),
                                  QStringLiteral("N"));
    const QCommandLineOption pageSize(QStringLiteral("page-size"),
                                      QStringLiteral("Entries per page (default 20)."), QStringLiteral("N"));
    if (auto done = Parse(args, QStringLiteral("List one page of the local components of a category."),
                          {{QStringLiteral("category-code"), QStringLiteral("Category code.")}}, Arity::Exact,
                          {keyword, page, pageSize}, a))
        return *done;
    // These starting values are overwritten by IntOption, which sets its own fallback. The
    // defaults in force are the 1 and 20 passed in the calls below, and the option help repeats
    // them.
    int pageNumber = 1;
    int size = 20;
    if (auto done = IntOption(a.line, QStringLiteral("page"), 1, 1, pageNumber))
        return *done;
    if (auto done = IntOption(a.line, QStringLiteral("page-size"), 20, 1, size))
        return *done;
    // An unknown code is refused here; the query would otherwise have nothing to tell it from a
    // category without components.
    if (auto unknown = CheckCategoryCode(a.positional[0]))
        return *unknown;
    const std::wstring categoryCode = a.positional[0].toStdWString();
    const auto result = ProjectLocalComponentService::Get()->GetComponents(
        a.projectId, Major::All, a.line.Value(keyword).toStdWString(), categoryCode, pageNumber, size, 0);
    // Two sources of trouble are asked in turn: the failure noted by the store, then the collected
    // warnings. A warning also ends the command, so a listing that may be incomplete is not
    // printed as if it were whole.
    if (auto failed = StoreFailure(QStringLiteral("cannot list category %1").arg(Q(categoryCode))))
        return *failed;
    const QString warnings = TakeWarnings();
    if (!warnings.isEmpty())
        return Fail(QStringLiteral("cannot list category %1: %2").arg(Q(categoryCode), warnings));
    // The change marks are the store's, not the listing's: they tell what a synchronisation would send.
    std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>> marks;
    ComponentSqlUtils::ReadChangedIdLists(OrnisFilePathSettings::GetCurrentProductDBFilePath(), marks);
    // Looks for the id under one flag after another, and the first set that contains it decides.
    // An id without a mark gives an empty string, which is a blank cell in the table and an empty
    // "localChange" in the JSON.
    const auto markOf = [&marks](const std::wstring& id)
    {
        for (const auto& [flag, ids] : marks)
        {
            if (ids.count(id))
                return flag == OrnisComponentModified ? QStringLiteral("modified") : QStringLiteral("added");
        }
        return QString();
    };
    if (a.json)
    {
        QJsonArray list;
        for (const auto& component : result.data)
        {
            QJsonObject entry = ToJson(*component);
            entry.insert(QStringLiteral("localChange"), markOf(component->id));
            list.append(entry);
        }
        // "count" is taken from the result and is not the length of "components"; the summary line
        // of the table uses the same figure.
        PrintJson(QJsonObject{{QStringLiteral("page"), pageNumber},
                              {QStringLiteral("count"), static_cast<qint64>(result.count)},
                              {QStringLiteral("components"), list}});
        return 0;
    }
    std::vector<QStringList> rows;
    for (const auto& c : result.data)
        rows.push_back({Q(c->id), Q(c->name), QString::number(c->version), Q(c->publicComponentId),
                        markOf(c->id), NativePath(c->filePath)});
    PrintTable({QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("version"),
                QStringLiteral("public id"), QStringLiteral("local change"), QStringLiteral("package")},
               rows);
    PrintSummary(QStringLiteral("%1 of category %2, page %3")
                     .arg(Counted(result.count, QStringLiteral("component"), QStringLiteral("components")),
                          Q(categoryCode))
                     .arg(pageNumber));
    return 0;
}

// Counts the components of one or more categories with a single query. The codes are checked
// beforehand, so one unknown code ends the command before anything is counted or printed.
int RunCount(const QStringList& args)
{
    LocalCommand a;
    if (auto done = Parse(args, QStringLiteral("Count the local components of categories."),
                          {{QStringLiteral("category-code"), QStringLiteral("Category codes, one or more.")}},
                          Arity::AtLeast, {}, a))
        return *done;
    std::vector<std::wstring> codes;
    for (const auto& code : a.positional)
    {
        if (auto unknown = CheckCategoryCode(code))
            return *unknown;
        codes.push_back(code.toStdWString());
    }
    // Filled by the service. The output loops go through `codes` and not through this map, so a
    // category without an entry is still shown: operator[] adds it with 0.
    std::map<std::wstring, int> counts;
    ProjectLocalComponentService::Get()->GetProjectComponentCountOfCategory(a.projectId, codes, counts);
    if (auto failed = StoreFailure(QStringLiteral("cannot count the components")))
        return *failed;
    if (a.json)
    {
        QJsonObject object;
        for (const auto& code : codes)
            object.insert(Q(code), counts[code]);
        PrintJson(object);
        return 0;
    }
    // The rows keep the order in which the codes were typed, since the loop follows the command
    // line and not the sorted map.
    std::vector<QStringList> rows;
    for (const auto& code : codes)
        rows.push_back({Q(code), QString::number(counts[code])});
    PrintTable({QStringLiteral("category"), QStringLiteral("components")}, rows);
    // With counts of 3 and 0 for two codes, the summary gives a total of 3 in 2 categories; the
    // empty category is counted as well.
    int total = 0;
    for (const auto& code : codes)
        total += counts[code];
    PrintSummary(QStringLiteral("%1 in %2")
                     .arg(Counted(total, QStringLiteral("component"), QStringLiteral("components")),
                          Counted(static_cast<qint64>(codes.size()), QStringLiteral("category"),
                                  QStringLiteral("categories"))));
    return 0;
}

// Reads the detailed component named by the command line; the common part of the component commands.
std::optional<int> ReadDetailed(const QStringList& args, const QString& description, LocalCommand& a,
                                std::wstring& componentId, int& version,
                                std::shared_ptr<IDetailedProjectComponent>& detailed)
{
    // The out parameters are filled in stages: the parsed line, then the id, the version and the
    // component. They may be used only when nullopt comes back, and `detailed` is then not null,
    // which RunShow and RunLegends rely on when they dereference it.
    if (auto done = Parse(args, description,
                          {{QStringLiteral("component-id"), QStringLiteral("Id of the local component.")}},
                          Arity::Exact, {kVersionOption}, a))
        return done;
    componentId = a.positional[0].toStdWString();
    // The version has to be settled before the read below, which asks for one exact version.
    if (auto done = ResolveVersion(a, componentId, version))
        return done;
    detailed = ProjectLocalComponentService::Get()->GetDetailedComponent(a.projectId, componentId, version);
    // Comes before the null test for the same reason as in ResolveVersion: a failed read also
    // leaves nothing in `detailed`, and the message should then give the store's reason.
    if (auto failed = StoreFailure(QStringLiteral("cannot read component %1").arg(Q(componentId))))
        return failed;
    if (!detailed)
        return FailWithWarnings(
            QStringLiteral("no local component %1 of version %2").arg(Q(componentId)).arg(version));
    return std::nullopt;
}

// Prints one component in two forms that differ in content, not only in layout. The table shows
// the stored fields with their file paths, while the JSON is an edit file that also needs the
// specifications with their parameters.
int RunShow(const QStringList& args)
{
    LocalCommand a;
    std::wstring componentId;
    int version = 0;
    std::shared_ptr<IDetailedProjectComponent> detailed;
    if (auto done = ReadDetailed(args,
                                 QStringLiteral("Show a local component in detail. With --json it prints the "
                                                "component as an edit file (docs/edit-file.md): change it "
                                                "and save it with `local-edit`."),
                                 a, componentId, version, detailed))
        return *done;
    if (a.json)
    {
        // ReadDetailed does not fetch the specifications, so this branch reads the store a second
        // time and has to check for a failure again. Without that check, a failed read could yield
        // an edit file with no family types.
        const auto familyTypes =
            ProjectLocalComponentService::Get()->GetSpecifications(a.projectId, componentId, version);
        if (auto failed = StoreFailure(QStringLiteral("cannot read component %1").arg(Q(componentId))))
            return *failed;
        PrintJson(EditFileJson(EditOfComponent(*detailed, familyTypes)));
        return 0;
    }
    // Joins the two halves of a legend slot for display. The first half decides: if it is empty
    // the slot counts as unused and the cell stays blank, even if a path is present.
    const auto slot = [](const std::pair<std::wstring, std::wstring>& s)
    { return s.first.empty() ? QString() : Q(s.first) + QStringLiteral("  ") + NativePath(s.second); };
    QStringList names;
    for (const auto& name : detailed->familyTypeNames)
        names << Q(name);
    // The map holds a list of paths under a key. The row below shows the first path, and stays
    // blank both when the key is absent and when its list is empty.
    const auto package = detailed->files.find(kPackageFileKey);
    std::vector<QStringList> rows = {
        {QStringLiteral("id"), Q(detailed->id)},
        {QStringLiteral("name"), Q(detailed->name)},
        {QStringLiteral("category"), Q(detailed->categoryCode)},
        {QStringLiteral("version"), QString::number(detailed->version)},
        {QStringLiteral("public id"), Q(detailed->publicComponentId)},
        {QStringLiteral("extra text"), Q(detailed->extraText)},
        {QStringLiteral("status"), Q(detailed->status)},
        {QStringLiteral("family types"), names.join(QStringLiteral(", "))},
        {QStringLiteral("package"), package != detailed->files.end() && !package->second.empty()
                                        ? NativePath(package->second.front())
                                        : QString()},
        {QStringLiteral("thumbnail"), NativePath(detailed->thumbnailPath)},
        {QStringLiteral("plan legend"), slot(detailed->planLegend)},
        {QStringLiteral("elevation legend"), slot(detailed->elevationLegend)},
        {QStringLiteral("profile legend"), slot(detailed->profileLegend)}};
    PrintTable({QStringLiteral("field"), QStringLiteral("value")}, rows);
    PrintSummary(QStringLiteral("local component %1 version %2").arg(Q(detailed->id)).arg(detailed->version));
    return 0;
}

// Goes from the version straight to the specifications without ReadDetailed, because nothing else
// of the component is printed.
int RunSpecs(const QStringList& args)
{
    LocalCommand a;
    if (auto done =
            Parse(args, QStringLiteral("List a local component's specifications with their parameters."),
                  {{QStringLiteral("component-id"), QStringLiteral("Id of the local component.")}},
                  Arity::Exact, {kVersionOption}, a))
        return *done;
    const std::wstring componentId = a.positional[0].toStdWString();
    int version = 0;
    if (auto done = ResolveVersion(a, componentId, version))
        return *done;
    const auto specifications =
        ProjectLocalComponentService::Get()->GetSpecifications(a.projectId, componentId, version);
    if (auto failed = StoreFailure(QStringLiteral("cannot read component %1").arg(Q(componentId))))
        return *failed;
    // An empty list is a failure here, with the collected warnings added to the message. It also
    // catches a --version that the store does not hold, which ResolveVersion lets through.
    if (specifications.empty())
        return FailWithWarnings(QStringLiteral("no specifications of local component %1 of version %2")
                                    .arg(Q(componentId))
                                    .arg(version));
    if (a.json)
    {
        QJsonArray list;
        for (const auto& specification : specifications)
            list.append(ToJson(*specification));
        PrintJson(list);
        return 0;
    }
    std::vector<QStringList> rows;
    // One specification can add several rows, one for each parameter, so the summary below counts
    // the specifications and not the table's rows.
    for (const auto& specification : specifications)
        AppendParameterRows(*specification, rows);
    PrintTable({QStringLiteral("specification"), QStringLiteral("parameter"), QStringLiteral("value"),
                QStringLiteral("unit"), QStringLiteral("value type")},
               rows);
    PrintSummary(QStringLiteral("%1 of local component %2 version %3")
                     .arg(Counted(static_cast<qint64>(specifications.size()), QStringLiteral("family type"),
                                  QStringLiteral("family types")),
                          Q(componentId))
                     .arg(version));
    return 0;
}

// Lists the legends of a component with the placeholder each belongs to. That type is worked out
// here from the component's three slots and written into the legends before either output is
// built. A component without legends gives an empty list and status 0, unlike RunSpecs.
int RunLegends(const QStringList& args)
{
    LocalCommand a;
    std::wstring componentId;
    int version = 0;
    std::shared_ptr<IDetailedProjectComponent> detailed;
    if (auto done = ReadDetailed(args, QStringLiteral("List the legends of a local component."), a,
                                 componentId, version, detailed))
        return *done;
    auto legends = ProjectLocalComponentService::Get()->GetLegends(detailed.get());
    // The slot a legend came from tells its placeholder type.
    std::size_t next = 0;
    // `type` goes up by one per slot, so the slots in the loop must stay in the order of the
    // placeholder constants: 1 plan, 2 elevation, 3 profile.
    int type = PlaceholderPlan;
    for (const auto* slot : {&detailed->planLegend, &detailed->elevationLegend, &detailed->profileLegend})
    {
        // The legends are taken to come in slot order with unused slots left out, so `next` moves
        // only on a filled slot. With plan empty and the other two filled, legends[0] gets 2 and
        // legends[1] gets 3. The size test stops the matching when fewer legends came back than
        // slots are filled.
        if (!slot->first.empty() && next < legends.size())
            legends[next++]->placeholderType = type;
        // Outside the condition on purpose of the numbering: an empty slot must still use up its
        // type, or the legends after it would be labelled one too low.
        ++type;
    }
    if (a.json)
    {
        QJsonArray list;
        for (const auto& legend : legends)
            list.append(ToJson(*legend));
        PrintJson(list);
        return 0;
    }
    std::vector<QStringList> rows;
    for (const auto& legend : legends)
        rows.push_back({PlaceholderTypeName(legend->placeholderType), QString::number(legend->id),
                        Q(legend->name), NativePath(legend->thumbnail)});
    PrintTable({QStringLiteral("placeholder"), QStringLiteral("id"), QStringLiteral("name"),
                QStringLiteral("image")},
               rows);
    PrintSummary(QStringLiteral("%1 of local component %2 version %3")
                     .arg(Counted(static_cast<qint64>(legends.size()), QStringLiteral("legend"),
                                  QStringLiteral("legends")),
                          Q(componentId))
                     .arg(version));
    return 0;
}

// Accepts the number or the name, ignoring case and surrounding blanks: "2" and " elevation " both
// give PlaceholderElevation. `type` is left as it was when the text is refused.
std::optional<int> PlaceholderTypeOption(const QString& text, int& type)
{
    const QString upper = text.trimmed().toUpper();
    bool ok = false;
    const int number = upper.toInt(&ok);
    // A number out of range, such as 4, is not refused at this point. It falls through the name
    // comparisons, matches none and ends in the usage failure.
    if (ok && number >= PlaceholderPlan && number <= PlaceholderProfile)
        type = number;
    else if (upper == QLatin1String("PLAN"))
        type = PlaceholderPlan;
    else if (upper == QLatin1String("ELEVATION"))
        type = PlaceholderElevation;
    else if (upper == QLatin1String("PROFILE"))
        type = PlaceholderProfile;
    else
        return UsageFail(QStringLiteral("--type must be 1, 2, 3, PLAN, ELEVATION or PROFILE"));
    return std::nullopt;
}

// Registers one cloud legend together with an image file. It is the command of this file that adds
// to the local data, and the one that calls HoldProductRoot. The legend is built from the options
// and handed to the service, which gives back the path of the stored image.
int RunAddLegend(const QStringList& args)
{
    LocalCommand a;
    const QCommandLineOption id(QStringLiteral("id"), QStringLiteral("Legend id in the cloud."),
                                QStringLiteral("ID"));
    const QCommandLineOption name(QStringLiteral("name"),
                                  QStringLiteral("Legend name (becomes the image name)."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption type(QStringLiteral("type"),
                                  QStringLiteral("Placeholder type: 1 PLAN, 2 ELEVATION, 3 PROFILE."),
                                  QStringLiteral("TYPE"));
    if (auto done = Parse(args, QStringLiteral("Register a legend chosen from the cloud with its image."),
                          {{QStringLiteral("category-code"), QStringLiteral("Category code.")},
                           {QStringLiteral("source.png"), QStringLiteral("The legend's image.")}},
                          Arity::Exact, {id, name, type}, a))
        return *done;
    if (auto done = HoldProductRoot())
        return *done;
    // The parser treats these options as optional, so their presence is checked by hand. Done
    // before the values are read, this keeps a missing --id from being reported as a bad number.
    if (!a.line.IsSet(id) || !a.line.IsSet(name) || !a.line.IsSet(type))
        return UsageFail(QStringLiteral("--id, --name and --type are required"));
    // The minimum is 0, so an id of 0 is accepted and negative ones are refused.
    const auto legendId = WholeNumber(a.line.Value(id), 0);
    if (!legendId)
        return UsageFail(QStringLiteral("--id must be a whole number"));
    ILegend legend;
    legend.id = *legendId;
    legend.name = a.line.Value(name).toStdWString();
    // Writes straight into the legend's field through the reference parameter; on a refusal the
    // command ends before the legend is used.
    if (auto done = PlaceholderTypeOption(a.line.Value(type), legend.placeholderType))
        return *done;
    // Made absolute against the current directory, so the path no longer depends on that directory
    // once it is handed on. The same path is passed again below as the source image.
    legend.thumbnail = QFileInfo(a.positional[1]).absoluteFilePath().toStdWString();
    std::wstring targetPng;
    if (!ProjectLocalComponentService::Get()->AddChosenLegendToLocal(
            a.projectId, a.positional[0].toStdWString(), &legend, legend.thumbnail, targetPng))
        return FailWithWarnings(QStringLiteral("the legend was not added"));
    if (a.json)
    {
        // The id is written as a string, as in the JSON of the document's families, so a long one
        // keeps its digits in a reader that uses doubles. "imagePath" is the stored copy's path
        // from `targetPng`, not the source named on the command line.
        PrintJson(QJsonObject{{QStringLiteral("id"), QString::number(legend.id)},
                              {QStringLiteral("name"), Q(legend.name)},
                              {QStringLiteral("placeholderType"), legend.placeholderType},
                              {QStringLiteral("imagePath"), NativePath(targetPng)}});
        return 0;
    }
    // The path is inserted last, so a "%1" or "%2" that happens to be part of it is not taken for
    // a place to fill.
    PrintSummary(QStringLiteral("legend %1 stored as %2").arg(legend.id).arg(NativePath(targetPng)));
    return 0;
}

// Registration happens in the constructors of these objects at start-up. The name given here is
// the word typed on the command line; the handler takes the arguments and returns the exit status.
const CommandRegistrar s_localList({QStringLiteral("local-list"),
                                    QStringLiteral("list a category's local components page by page"),
                                    RunList});
const CommandRegistrar s_localCount({QStringLiteral("local-count"),
                                     QStringLiteral("count local components per category"), RunCount});
const CommandRegistrar s_localShow({QStringLiteral("local-show"),
                                    QStringLiteral("a local component in detail"), RunShow});
const CommandRegistrar s_localSpecs({QStringLiteral("local-specs"),
                                     QStringLiteral("a local component's specifications with parameters"),
                                     RunSpecs});
const CommandRegistrar s_localLegends({QStringLiteral("local-legends"),
                                       QStringLiteral("a local component's legends"), RunLegends});
const CommandRegistrar s_localAddLegend(
    {QStringLiteral("local-add-legend"),
     QStringLiteral("register a legend chosen from the cloud with its image"), RunAddLegend});
} // namespace
} // namespace ornisdax::cli
