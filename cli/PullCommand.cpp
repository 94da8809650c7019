// `pull`: brings every cloud change of a project into the local component store.
#include "cli/CliSupport.h"
#include "cli/CloudFailure.h"
#include "cli/Configuration.h"
#include "cli/LocalWorkspace.h"
#include "cli/ProgressOutput.h"

#include "platform/datamgmt/ComponentHttpUtils.h"

#include <QJsonObject>
#include <QtGlobal>

namespace ornisdax::cli
{
namespace
{
QJsonObject ToJson(const std::map<std::wstring, int>& versions)
{
    QJsonObject object;
    for (const auto& entry : versions)
        object.insert(Q(entry.first), entry.second);
    return object;
}

int RunPull(const QStringList& args)
{
    CommandLine line(QStringLiteral(
        "Bring every cloud change of a project (additions, modifications, deletions) into the local store. "
        "Components with local changes keep them; their cloud changes stay pending."));
    const QCommandLineOption project = ProjectOption();
    const QCommandLineOption json = JsonOption(QStringLiteral("Print the result as JSON."));
    line.AddOptions({project, json});
    AddTokenFileOption(line);
    if (auto done = line.Parse(args))
        return *done;
    if (auto done = line.ExpectNoArguments())
        return *done;
    if (auto readOnly = CheckStoreWritable())
        return *readOnly;

    std::wstring projectId;
    if (auto failed = ResolveProject(line.Value(project), projectId))
        return *failed;
    if (auto failed = ApplyTokenFileOption(line))
        return *failed;
    QString error;
    if (!EnsureCloud(&error))
        return Fail(error);
    if (!EnsureCategoryCatalogue(error))
        return Fail(error);

    ForgetCloudFailure();
    bool cancelled = false;
    std::map<std::wstring, int> written;
    ComponentPullReport report;
    int result = 0;
    {
        ProgressOutput progress(QStringLiteral("pull ") + Q(projectId));
        result = ComponentHttpUtils::SyncComponentsToDb(&progress, projectId, cancelled, written, true, false,
                                                        report);
    }
    if (result <= 0)
        return Fail(
            QStringLiteral("pull of %1 failed: %2")
                .arg(Q(projectId), ExplainCloudFailure(report.error.empty() ? QStringLiteral("unknown reason")
                                                                            : Q(report.error))));

    if (line.IsSet(json))
    {
        PrintJson(QJsonObject{{QStringLiteral("project"), Q(projectId)},
                              {QStringLiteral("added"), ToJson(report.added)},
                              {QStringLiteral("modified"), ToJson(report.modified)},
                              {QStringLiteral("deleted"), ToJson(report.deleted)},
                              {QStringLiteral("heldBack"), ToJson(report.heldBack)},
                              {QStringLiteral("files"), static_cast<qint64>(report.files)},
                              {QStringLiteral("bytes"), static_cast<qint64>(report.bytes)}});
        return report.heldBack.empty() ? kExitDone : kExitDoneWithChangesSetAside;
    }
    std::vector<QStringList> rows;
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
    PrintSummary(
        QStringLiteral("%1 added, %2 modified, %3 deleted, %4 held back by local changes; %5 files, %6")
            .arg(report.added.size())
            .arg(report.modified.size())
            .arg(report.deleted.size())
            .arg(report.heldBack.size())
            .arg(report.files)
            .arg(FormatBytes(static_cast<qint64>(report.bytes))));
    return report.heldBack.empty() ? kExitDone : kExitDoneWithChangesSetAside;
}

const CommandRegistrar s_pull({QStringLiteral("pull"),
                               QStringLiteral("bring the cloud's changes of a project into the local store"),
                               RunPull});
} // namespace
} // namespace ornisdax::cli
