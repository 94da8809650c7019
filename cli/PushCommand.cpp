// `push`: sends the project's local deletions, modifications and additions to the cloud, without pulling.
#include "cli/CliSupport.h"
#include "cli/LocalWorkspace.h"
#include "cli/ProgressOutput.h"

#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "platform/modelling/DebugMessageMgr.h"

#include <QJsonArray>
#include <QJsonObject>

namespace ornisdax::cli
{
namespace
{
int Push(const QStringList& args)
{
    CommandLine line(
        QStringLiteral("Send the project's local deletions, modifications and new components to the cloud, "
                       "in this order, without pulling. Exits non-zero when the cloud did not take every "
                       "change."));
    const QCommandLineOption json = JsonOption();
    const QCommandLineOption project = ProjectOption();
    line.AddOptions({json, project});
    if (auto done = line.Parse(args))
        return *done;
    if (auto done = line.ExpectNoArguments())
        return *done;
    if (auto done = HoldProductRoot())
        return *done;

    std::wstring projectId = line.Value(project).toStdWString();
    if (projectId.empty())
        projectId = StoreProjectId();
    if (projectId.empty())
        return Fail(QStringLiteral("the local store knows no project: give one with --project"));
    QString error;
    if (!EnsureCloud(&error))
        return Fail(error);

    LocalPushResult result;
    {
        ProgressOutput progress(QStringLiteral("push"));
        result = ProjectLocalComponentService::Get()->PushLocalChanges(projectId);
    }
    // The reports tell the user what happened; the warnings repeat them for the developer.
    brel::DebugMessageMgr::GetDebugMessageMgr()->Clear();
    if (!result.failure.empty())
        return Fail(QStringLiteral("nothing was sent: ") + Q(result.failure));

    if (line.IsSet(json))
    {
        QJsonArray renamed;
        for (const auto& change : result.idNameChanges)
            renamed.append(QJsonObject{{QStringLiteral("localId"), Q(std::get<0>(change))},
                                       {QStringLiteral("id"), Q(std::get<1>(change))},
                                       {QStringLiteral("name"), Q(std::get<2>(change))}});
        PrintJson(QJsonObject{{QStringLiteral("project"), Q(projectId)},
                              {QStringLiteral("deletions"), Q(result.deletionReport)},
                              {QStringLiteral("modifications"), Q(result.modificationReport)},
                              {QStringLiteral("additions"), Q(result.additionReport)},
                              {QStringLiteral("added"), renamed},
                              {QStringLiteral("changes"), result.toSend},
                              {QStringLiteral("notAccepted"), result.notAccepted}});
    }
    else
    {
        for (const auto* report :
             {&result.deletionReport, &result.modificationReport, &result.additionReport})
        {
            if (!report->empty())
                PrintLine(Q(*report));
        }
        if (result.toSend == 0)
            PrintLine(QStringLiteral("nothing to send"));
    }
    if (result.notAccepted > 0)
        return Fail(QStringLiteral("%1 of %2 local change(s) were not taken by the cloud")
                        .arg(result.notAccepted)
                        .arg(result.toSend));
    return 0;
}

const CommandRegistrar s_push({QStringLiteral("push"),
                               QStringLiteral("send the local deletions, modifications and additions"),
                               Push});
} // namespace
} // namespace ornisdax::cli
