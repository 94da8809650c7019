// `pull`: brings every cloud change of a project into the local component store.
#include "cli/CliSupport.h"
#include "cli/CloudFailure.h"
#include "cli/Configuration.h"
#include "cli/LocalWorkspace.h"
#include "cli/ProgressOutput.h"

#include "platform/datamgmt/ComponentHttpUtils.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QtGlobal>

namespace ornisdax::cli
{
namespace
{
// One object keyed by component id with the version as its value; an empty map gives an empty
// object, so the field is still present in the output.
QJsonObject ToJson(const std::map<std::wstring, int>& versions)
{
    QJsonObject object;
    for (const auto& entry : versions)
        object.insert(Q(entry.first), entry.second);
    return object;
}

QJsonArray Names(const std::vector<std::wstring>& names)
{
    QJsonArray array;
    for (const auto& name : names)
        array.append(Q(name));
    return array;
}

QString JoinedNames(const std::vector<std::wstring>& names)
{
    QStringList list;
    for (const auto& name : names)
        list << Q(name);
    return list.join(QStringLiteral(", "));
}

// Local changes kept out of the pull: held back behind their marks, or left alone with a damaged file.
bool SetAside(const ComponentPullReport& report)
{
    return !report.heldBack.empty() || !report.damaged.empty();
}

// Keyed by component id, with the reason for the refusal as the value; FailIfRefused joins the
// same reasons into its message.
QJsonObject RefusedJson(const std::map<std::wstring, std::wstring>& refused)
{
    QJsonObject object;
    for (const auto& entry : refused)
        object.insert(Q(entry.first), Q(entry.second));
    return object;
}

QJsonArray TextsJson(const std::vector<std::wstring>& texts)
{
    QJsonArray list;
    for (const auto& text : texts)
        list.append(Q(text));
    return list;
}

// The exit status of a pull that ran: the rest was taken, yet components the pull had to leave out make the
// command fail all the same.
int FailIfRefused(const std::wstring& projectId, const ComponentPullReport& report)
{
    // Refused components outweigh those set aside: two refused and one held back end in the
    // failure that counts two. Only without refusals does the separate status for changes set
    // aside apply.
    if (report.refused.empty())
        return SetAside(report) ? kExitDoneWithChangesSetAside : kExitDone;
    QStringList reasons;
    for (const auto& entry : report.refused)
        reasons << Q(entry.second);
    return Fail(QStringLiteral("pull of %1: %2 component(s) left out, their changes stay pending: %3")
                    .arg(Q(projectId))
                    .arg(report.refused.size())
                    .arg(reasons.join(QStringLiteral("; "))));
}

// Checks come first and the transfer last, so a wrong option, an undecided project or an
// unavailable cloud ends the command before the pull begins. It calls EnsureCategoryCatalogue
// rather than EnsureLocalWorkspace, so the sample project is not seeded into a store that the pull
// is about to fill.
int RunPull(const QStringList& args)
{
    CommandLine line(QStringLiteral(
        "Bring every cloud change of a project (additions, modifications, deletions) into the local store. "
        "Components with local changes keep them; their cloud changes stay pending."));
    const QCommandLineOption project = ProjectOption();
    const QCommandLineOption json = JsonOption(QStringLiteral("Print the result as JSON."));
    const QCommandLineOption full(
        QStringLiteral("full"),
        QStringLiteral("Read the cloud's whole catalogue again and reconcile the store with it (for a cloud "
                       "that was reset or replaced): components it no longer lists are removed, rows with "
                       "local changes kept."));
    line.AddOptions({project, json, full});
    AddTokenFileOption(line);
    if (auto done = line.Parse(args))
        return *done;
    if (auto done = line.ExpectNoArguments())
        return *done;
    // Comes after the command line is accepted, so a usage error does not need the product root,
    // and before ResolveProject, which may read the store.
    if (auto done = HoldProductRoot())
        return *done;

    std::wstring projectId;
    if (auto failed = ResolveProject(line.Value(project), projectId))
        return *failed;
    if (auto failed = ApplyTokenFileOption(line))
        return *failed;
    QString error;
    if (!EnsureCloud(&error))
        return Fail(error);
    // Checked ahead of the pull, so that a missing catalogue stops the command while the store is
    // still untouched by it.
    if (!EnsureCategoryCatalogue(error))
        return Fail(error);

    // ExplainCloudFailure draws on the failure noted last. One left over from the set-up would
    // otherwise be given as the reason for this pull.
    ForgetCloudFailure();
    bool cancelled = false;
    std::map<std::wstring, int> written;
    ComponentPullReport report;
    int result = 0;
    {
        // The braces end the progress output before any result or failure is printed, so the bar's
        // line is closed and the next text starts on a line of its own.
        ProgressOutput progress(QStringLiteral("pull ") + Q(projectId));
        // Both ways fill the same report, so everything below works for either. The
        // whole-catalogue way reconciles the store with the cloud's full list; the other one
        // brings the changes.
        result = line.IsSet(full)
                     ? ComponentHttpUtils::PullWholeCatalogue(&progress, projectId, written, report)
                     : ComponentHttpUtils::SyncComponentsToDb(&progress, projectId, cancelled, written, true,
                                                              false, report);
    }
    // Zero counts as failure just like a negative value. A pull that ran but had to leave
    // components out is not caught here; FailIfRefused judges it at the end.
    if (result <= 0)
        return Fail(
            QStringLiteral("pull of %1 failed: %2")
                .arg(Q(projectId), ExplainCloudFailure(report.error.empty() ? QStringLiteral("unknown reason")
                                                                            : Q(report.error))));

    if (line.IsSet(json))
    {
        // Each list is printed even when it is empty, so a script can rely on the keys. The casts
        // pick the qint64 constructor of QJsonValue, whatever integer type the report uses for its
        // counters.
        PrintJson(QJsonObject{{QStringLiteral("project"), Q(projectId)},
                              {QStringLiteral("added"), ToJson(report.added)},
                              {QStringLiteral("modified"), ToJson(report.modified)},
                              {QStringLiteral("deleted"), ToJson(report.deleted)},
                              {QStringLiteral("heldBack"), ToJson(report.heldBack)},
                              {QStringLiteral("damaged"), Names(report.damaged)},
                              {QStringLiteral("refused"), RefusedJson(report.refused)},
                              {QStringLiteral("refusedLegends"), TextsJson(report.refusedLegends)},
                              {QStringLiteral("files"), static_cast<qint64>(report.files)},
                              {QStringLiteral("bytes"), static_cast<qint64>(report.bytes)}});
        // The JSON is already out at this point, so a script gets the full report along with a
        // failing status.
        return FailIfRefused(projectId, report);
    }
    std::vector<QStringList> rows;
    // Fixes the order of the table: additions, modifications, deletions, then what was held back.
    // The entries point into report, which outlives them, so no map is copied. Damaged and refused
    // components give no rows and are told separately.
    const std::pair<QString, const std::map<std::wstring, int>*> groups[] = {
        {QStringLiteral("added"), &report.added},
        {QStringLiteral("modified"), &report.modified},
        {QStringLiteral("deleted"), &report.deleted},
        {QStringLiteral("held back"), &report.heldBack}};
    for (const auto& group : groups)
        for (const auto& entry : *group.second)
            rows.push_back({group.first, Q(entry.first), QString::number(entry.second)});
    if (rows.empty())
        PrintLine(QStringLiteral("%1 is up to date").arg(Q(projectId)));
    else
        PrintTable({QStringLiteral("change"), QStringLiteral("id"), QStringLiteral("version")}, rows);
    // Damaged files have no version in the report, only names, so they are listed in a notice
    // instead of the table.
    if (!report.damaged.empty())
        PrintNotice(QStringLiteral("left alone, with a local change and a missing or damaged file: ") +
                    JoinedNames(report.damaged));
    PrintSummary(
        QStringLiteral("%1 added, %2 modified, %3 deleted, %4 held back by local changes; %5 files, %6")
            .arg(report.added.size())
            .arg(report.modified.size())
            .arg(report.deleted.size())
            .arg(report.heldBack.size())
            .arg(report.files)
            .arg(FormatBytes(static_cast<qint64>(report.bytes))));
    // Refused legends are only named here. They do not change the exit status, which depends on
    // components alone.
    for (const auto& legend : report.refusedLegends)
        PrintLine(QStringLiteral("left out: ") + Q(legend));
    return FailIfRefused(projectId, report);
}

// Constructed at program start, handing over the command's name, help text and function, so no
// code here calls RunPull directly. In a static library with nothing else referring to this object
// file, the linker could leave it out and the command with it.
const CommandRegistrar s_pull({QStringLiteral("pull"),
                               QStringLiteral("bring the cloud's changes of a project into the local store"),
                               RunPull});
} // namespace
} // namespace ornisdax::cli
