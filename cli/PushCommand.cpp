// `push`: sends the project's local deletions, modifications and additions to the cloud, without pulling.
#include "cli/CliSupport.h"
#include "cli/CloudFailure.h"
#include "cli/Configuration.h"
#include "cli/LocalWorkspace.h"
#include "cli/ProgressOutput.h"
#include "cli/SyncPreview.h"

#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "platform/modelling/DebugMessageMgr.h"

#include <QJsonArray>
#include <QJsonObject>

namespace ornisdax::cli
{
namespace
{
// Runs in one of two ways. A dry run ends at the preview; a real push takes the product root,
// project, token file and cloud in that order, sends, and then reports. The status is 0 only when
// no change was turned down.
int Push(const QStringList& args)
{
    CommandLine line(
        QStringLiteral("Send the project's local deletions, modifications and new components to the cloud, "
                       "in this order, without pulling. Exits non-zero when the cloud did not take every "
                       "change."));
    const QCommandLineOption json = JsonOption();
    const QCommandLineOption project = ProjectOption();
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"), QStringLiteral("Show the local changes a push would send, every component "
                                                  "named; nothing is sent or written."));
    line.AddOptions({json, project, dryRun});
    AddTokenFileOption(line);
    if (auto done = line.Parse(args))
        return *done;
    if (auto done = line.ExpectNoArguments())
        return *done;
    // Leaves before HoldProductRoot, the token file and EnsureCloud, so a preview asks for none of
    // them here. It resolves the project by the same rules as the real push, and so names the same
    // one for the same store and settings.
    if (line.IsSet(dryRun))
    {
        std::wstring previewed;
        if (auto failed = ResolveProject(line.Value(project), previewed))
            return *failed;
        return PrintSyncPreview(PreviewOf::Push, previewed, {}, line.IsSet(json));
    }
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

    // Keeps a failure noted during the set-up from being given further down as the cause for
    // changes that were not taken.
    ForgetCloudFailure();
    LocalPushResult result;
    {
        // Not handed to the call, yet needed: its constructor makes it the application's progress
        // bar, which is how the service's progress reaches the terminal. Removing it as an unused
        // variable would silence the push.
        ProgressOutput progress(QStringLiteral("push"));
        result = ProjectLocalComponentService::Get()->PushLocalChanges(projectId);
    }
    // The reports tell the user what happened; the warnings repeat them for the developer.
    brel::DebugMessageMgr::GetDebugMessageMgr()->Clear();
    // This text stands for a push that did not start, so it returns before any report and also
    // without JSON. Single changes that were turned down are counted in notAccepted instead.
    if (!result.failure.empty())
        return Fail(QStringLiteral("nothing was sent: ") + Q(result.failure));

    if (line.IsSet(json))
    {
        // Each entry pairs the id a new component had locally with the id it has now, so a script
        // can update its own references.
        QJsonArray renamed;
        for (const auto& change : result.idNameChanges)
            renamed.append(QJsonObject{{QStringLiteral("localId"), Q(std::get<0>(change))},
                                       {QStringLiteral("id"), Q(std::get<1>(change))},
                                       {QStringLiteral("name"), Q(std::get<2>(change))}});
        // Printed before notAccepted is tested, so a push that was only partly taken still
        // delivers its reports and counts.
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
        // Same order as the sending. A kind of change with an empty report gets no line.
        for (const auto* report :
             {&result.deletionReport, &result.modificationReport, &result.additionReport})
        {
            if (!report->empty())
                PrintLine(Q(*report));
        }
    }
    if (result.notAccepted > 0)
    {
        // The empty fallback text comes back when no cloud failure was noted, and the brackets are
        // then left out. With 2 of 5 changes turned down the message starts "2 of 5 local
        // change(s)".
        const QString cause = ExplainCloudFailure(QString());
        return Fail(QStringLiteral("%1 of %2 local change(s) were not taken by the cloud%3")
                        .arg(result.notAccepted)
                        .arg(result.toSend)
                        .arg(cause.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(cause)));
    }
    // Having nothing to send is a success too, with its own wording and status 0.
    if (!line.IsSet(json))
        PrintSummary(result.toSend == 0 ? QStringLiteral("nothing to send")
                                        : QStringLiteral("sent %1 of project %2")
                                              .arg(Counted(result.toSend, QStringLiteral("local change"),
                                                           QStringLiteral("local changes")),
                                                   Q(projectId)));
    return 0;
}

// Takes effect through its constructor at program start, before any command line is read.
const CommandRegistrar s_push({QStringLiteral("push"),
                               QStringLiteral("send the local deletions, modifications and additions"),
                               Push});
} // namespace
} // namespace ornisdax::cli
