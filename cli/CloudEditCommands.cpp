// Commands over the cloud client's downloads, deletion, legends and curves, edits and the
// blocking search for components the cloud has not released.
#include "cli/CliSupport.h"
#include "cli/CloudQuery.h"
#include "cli/CommandLine.h"
#include "cli/EditFileContent.h"
#include "cli/EditFileReader.h"
#include "cli/ProgressOutput.h"
#include "cli/RecordOutput.h"

#include "ComponentSvcs/ProjectCloudComponentService.h"
#include "ComponentSvcs/framework/EditRequestBodies.h"
#include "platform/servicekit/CustomFileReply.h"
#include "platform/servicekit/RecordJson.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace ornisdax::cli
{
namespace
{
// Shared by both download commands, so the option reads the same in each. The value name FILE
// makes it take a value, which ParseDownload looks up under the text "output": rename the option
// in both places or the lookup comes back empty.
const QCommandLineOption kOutput(QStringLiteral("output"), QStringLiteral("File to write."),
                                 QStringLiteral("FILE"));

// Parses a download command and its --output target, whose folder must be there already: a mistyped path is
// refused, not created.
bool ParseDownload(const QStringList& args, const QString& description, QueryArgs& a, QString& target,
                   int& exitCode)
{
    // On a false result exitCode is already set, by ParseQuery here or by one of the two checks
    // below, and the caller just returns it. On true, a and target are filled and exitCode is of
    // no interest.
    if (!ParseQuery(args, description, {}, true, a, exitCode, {kOutput}))
        return false;
    target = a.values[QStringLiteral("output")];
    // A bare file name resolves against the current directory. With --output pump.zip the folder
    // tested is the working directory itself, and with --output out/pump.zip it is the folder
    // "out" below it, which has to exist before the transfer starts.
    const QString folder = QFileInfo(target).absolutePath();
    // The empty target is tested first so that the user is told about the missing option and not
    // about a folder. It counts as a usage error, while a missing folder is an ordinary failure.
    if (target.isEmpty())
        exitCode = UsageFail(QStringLiteral("--output is required"));
    else if (!QFileInfo(folder).isDir())
        exitCode = Fail(QStringLiteral("the folder of --output does not exist: %1").arg(folder));
    else
        return true;
    return false;
}

// Waits for a file download, reporting progress on stderr.
int FinishDownload(CustomFileReply* reply, const QString& target)
{
    // A null reply means that no transfer began, so there is nothing to wait for or to delete.
    if (!reply)
        return Fail(QStringLiteral("the download could not be started"));
    // Ownership of the reply passes to this function, and it is deleted on every return below.
    // Callers hand the pointer over and must not touch it afterwards. Deleting it also ends the
    // Progress connection, whose lambda refers to local variables of this call.
    std::unique_ptr<CustomFileReply> owner(reply);
    ProgressThrottle throttle(250);
    // Starts at -1, a count that no real report has, so that a first report of 0 bytes is not
    // mistaken for one already printed.
    qint64 lastPrinted = -1;
    qint64 written = 0; // what went to the target: a device or pipe there has no size to read back
    QObject::connect(reply, &CustomFileReply::Progress,
                     [&](qint64 received, qint64 total)
                     {
                         // Stored ahead of the early return below. Reports held back by the
                         // throttle still count, so the summary gives the last size received and
                         // not the last size printed.
                         written = received;
                         // A total of zero or less stands for an unknown size: such a transfer is
                         // never marked complete here, and its progress line leaves the total out.
                         // With a total of 1000, only the report of 1000 received bytes is marked
                         // complete.
                         const bool complete = total > 0 && received == total;
                         // The repeat test comes first, so a report with an unchanged byte count
                         // returns without asking the throttle at all. The complete flag tells the
                         // throttle that this is the closing report.
                         if (received == lastPrinted || !throttle.Due(complete))
                             return;
                         lastPrinted = received;
                         PrintProgress(
                             total > 0 ? QStringLiteral("received %1 of %2 bytes").arg(received).arg(total)
                                       : QStringLiteral("received %1 bytes").arg(received));
                     });
    // No total bound: a transfer ends when it is complete or when the cloud stops sending.
    WaitUntil([&]() { return reply->IsFinished(); }, -1);
    // The reply finishes on failure as well as on success, so the error text decides which of the
    // two it was. It can be read only after the wait, and the "saved" summary must stay behind
    // this check.
    if (!reply->GetErrorMessage().empty())
        return Fail(ExplainCloudFailure(Q(reply->GetErrorMessage())));
    PrintSummary(QStringLiteral("saved %1 (%2)").arg(target, FormatBytes(written)));
    return 0;
}

// Works in two requests: the first asks the cloud for a download URL, the second transfers the
// file from it. A failure in the first returns before the transfer is begun, so nothing is written
// to the target.
int Download(const QStringList& args)
{
    QueryArgs a;
    QString target;
    int code = 0;
    if (!ParseDownload(args, QStringLiteral("Download a cloud component's package file."), a, target, code))
        return code;
    auto* urlReply =
        ProjectCloudComponentService::Get()->GetComponentDownloadUrl(a.projectId, a.componentId, a.version);
    std::wstring url;
    // Finish runs the handler before it returns, which is why url can be filled by reference here
    // and used right after. The handler's result becomes the status, so an empty URL turns an
    // otherwise successful answer into a failure.
    const int status =
        Finish(urlReply,
               [&](const std::wstring& value)
               {
                   url = value;
                   return url.empty() ? Fail(QStringLiteral("the cloud gave no download URL")) : 0;
               });
    if (status != 0)
        return status;
    return FinishDownload(ProjectCloudComponentService::Get()->DownloadComponent(url, target.toStdWString()),
                          target);
}

// Needs one request fewer than Download, since the service takes the project, component and
// version directly and no URL has to be fetched first.
int DownloadXml(const QStringList& args)
{
    QueryArgs a;
    QString target;
    int code = 0;
    if (!ParseDownload(args, QStringLiteral("Download a cloud component's XML description."), a, target,
                       code))
        return code;
    return FinishDownload(ProjectCloudComponentService::Get()->DownloadComponentXml(
                              a.projectId, a.componentId, a.version, target.toStdWString()),
                          target);
}

int Delete(const QStringList& args)
{
    QueryArgs a;
    int code = 0;
    // Declared without a value name, so it is a plain flag. Its presence is read from a.set, not
    // from a.values.
    const QCommandLineOption yes(
        QStringLiteral("yes"),
        QStringLiteral("Delete without asking (needed when not run from a terminal)."));
    if (!ParseQuery(args,
                    QStringLiteral("Delete a version of a cloud component. On a terminal it asks first; "
                                   "otherwise it needs --yes."),
                    {}, true, a, code, {yes}))
        return code;
    // Consent comes from --yes or from the prompt, and the request below must not be reached
    // without one of them. With --yes neither the terminal test nor the question takes place.
    if (!a.set.contains(QStringLiteral("yes")))
    {
        // Without a terminal nobody can answer a question, so a script gets a usage error that
        // names the option instead of a prompt on its input.
        if (!StdinIsTerminal())
            return UsageFail(
                QStringLiteral("delete removes component %1 version %2 from the cloud for everyone: "
                               "give --yes to confirm when not run from a terminal")
                    .arg(Q(a.componentId))
                    .arg(a.version));
        // The two ids go in through one arg call with two values, which replaces both markers in a
        // single pass. An id that itself contains a text such as "%3" is then left as it is.
        if (!Confirm(QStringLiteral(
                         "Delete version %1 of component %2 from project %3 in the cloud, for everyone?")
                         .arg(a.version)
                         .arg(Q(a.componentId), Q(a.projectId))))
        {
            PrintSummary(QStringLiteral("nothing deleted"));
            // Declining gives exit code 1, so that a calling script can tell "nothing deleted"
            // from a completed deletion, which gives 0.
            return 1;
        }
    }
    return Finish(ProjectCloudComponentService::Get()->DeleteComponent(a.projectId, a.componentId, a.version),
                  [&](const bool& deleted)
                  {
                      // With --json the outcome is printed in both cases: an unconfirmed deletion
                      // prints {"deleted": false} and still ends in the failure below. Without
                      // --json the summary line appears only for a confirmed one.
                      if (a.json)
                          PrintJson(QJsonObject{{QStringLiteral("deleted"), deleted}});
                      else if (deleted)
                          PrintSummary(QStringLiteral("deleted version %1 of component %2 from project %3")
                                           .arg(a.version)
                                           .arg(Q(a.componentId), Q(a.projectId)));
                      return deleted ? 0 : Fail(QStringLiteral("the cloud did not confirm the deletion"));
                  });
}

// Runs a signal-based request and waits for one of its signals.
template <typename Signal, typename Handle>
int AwaitSignal(Signal signal, Handle handle, const std::function<void()>& send, bool withNullSignal = false)
{
    auto* cloud = ProjectCloudComponentService::Get();
    bool done = false;
    int status = 0;
    // A refused or unreadable answer still ends in the request's signal, with an empty list: the failure,
    // said just before, decides.
    std::wstring failure;
    // Storing the message does not end the wait; the signal that follows does. If several messages
    // arrive before it, the last one is reported.
    auto failed = QObject::connect(cloud, &ProjectCloudComponentService::OnRequestFailed,
                                   [&](const std::wstring& message) { failure = message; });
    auto connection =
        QObject::connect(cloud, signal,
                         [&](auto list)
                         {
                             // When a failure was noted, handle is not called at all. An empty
                             // list caused by a refusal is therefore not printed as a valid result
                             // with 0 entries.
                             status = failure.empty() ? handle(list) : Fail(ExplainCloudFailure(Q(failure)));
                             done = true;
                         });
    // Stays a default, unconnected handle unless withNullSignal is set. Disconnecting such a
    // handle does nothing, so the clean-up below needs no condition.
    QMetaObject::Connection nullConnection;
    if (withNullSignal)
        nullConnection =
            QObject::connect(cloud, &ProjectCloudComponentService::OnGotNullValue,
                             [&]()
                             {
                                 status = Fail(QStringLiteral("the cloud holds no data for this curve"));
                                 done = true;
                             });
    // Sent only once all handlers are connected. An answer delivered during the call itself would
    // otherwise be missed, and the wait would run to its limit.
    send();
    const bool answered = WaitUntil([&]() { return done; }, JsonRequestWaitMs());
    // The service object outlives this call, while the lambdas hold references to done, status and
    // failure on this stack frame. All connections have to be cut before returning, also after a
    // timeout, or a late answer would write to variables that are gone.
    QObject::disconnect(connection);
    QObject::disconnect(nullConnection);
    QObject::disconnect(failed);
    // The status counts only if a handler ran; after a timeout it is still the initial 0 and would
    // read as success. The message divides milliseconds by 1000 in whole numbers, so a limit of
    // 30000 shows as 30 s and one of 1500 as 1 s.
    return answered
               ? status
               : Fail(QStringLiteral("no answer from the cloud within %1 s").arg(JsonRequestWaitMs() / 1000));
}

int Placeholders(const QStringList& args)
{
    QueryArgs a;
    int code = 0;
    if (!ParseQuery(
            args, QStringLiteral("List a cloud component's placeholder legends (plan, elevation, profile)."),
            {}, true, a, code))
        return code;
    return AwaitSignal(
        &ProjectCloudComponentService::OnGotLegends,
        [&](std::shared_ptr<std::vector<ILegend*>> legends)
        {
            // The signal delivers raw pointers in a vector that does not delete them. Wrapping
            // them at once makes this handler their owner and frees them on every way out. The
            // shared vector keeps the old addresses, so nothing may follow them once the handler
            // has returned.
            std::vector<std::unique_ptr<ILegend>> owned(legends->begin(), legends->end());
            QJsonArray list;
            std::vector<QStringList> rows;
            // The JSON list and the table rows are built side by side in one loop, so both forms
            // hold the same legends in the same order, and a.json selects between them at the end.
            for (const auto& l : owned)
            {
                list.append(ToJson(*l));
                rows.push_back(CloudLegendRow(*l));
            }
            return PrintJsonOrTable(a.json, list, CloudLegendHeaders(), rows,
                                    QStringLiteral("%1 of component %2 version %3")
                                        .arg(Counted(list.size(), QStringLiteral("placeholder legend"),
                                                     QStringLiteral("placeholder legends")),
                                             Q(a.componentId))
                                        .arg(a.version));
        },
        [&]() {
            // This request takes the version as text, unlike the download and delete calls, which
            // pass the number itself. The curve requests below convert it in the same way.
            ProjectCloudComponentService::Get()->GetLegends(a.projectId, a.componentId,
                                                            std::to_wstring(a.version));
        });
}

int CurveDefinitions(const QStringList& args)
{
    QueryArgs a;
    int code = 0;
    if (!ParseQuery(args, QStringLiteral("List a cloud component's performance curve definitions."), {}, true,
                    a, code))
        return code;
    return AwaitSignal(
        &ProjectCloudComponentService::OnGotPerformanceCurveDefinitions,
        [&](std::shared_ptr<std::vector<IPerformanceCurveDefinition*>> defs)
        {
            // Takes over the definitions as Placeholders does with its legends: the handler owns
            // them from here, and they are deleted when it returns.
            std::vector<std::unique_ptr<IPerformanceCurveDefinition>> owned(defs->begin(), defs->end());
            QJsonArray list;
            std::vector<QStringList> rows;
            for (const auto& d : owned)
            {
                QJsonArray coefficients;
                for (const auto& c : d->coefficients)
                    coefficients.append(QJsonObject{{QStringLiteral("name"), Q(c.name)},
                                                    {QStringLiteral("symbol"), Q(c.symbol)}});
                // The id is written as text because many JSON readers hold numbers as doubles,
                // which are exact for whole numbers only up to 2^53. The type stays the raw number
                // here, and x and y join name and unit: "Flow" with the unit "l/s" becomes "Flow
                // [l/s]".
                list.append(QJsonObject{
                    {QStringLiteral("id"), QString::number(d->id)},
                    {QStringLiteral("name"), Q(d->name)},
                    {QStringLiteral("type"), d->type},
                    {QStringLiteral("formulaDisplay"), Q(d->formulaDisplay)},
                    {QStringLiteral("coefficients"), coefficients},
                    {QStringLiteral("x"), Q(d->xVariable.name + L" [" + d->xVariable.unit + L"]")},
                    {QStringLiteral("y"), Q(d->yVariable.name + L" [" + d->yVariable.unit + L"]")}});
                // The table is for reading, so it differs from the JSON: type 1 shows as "point",
                // 2 as "formula" and any further number as "other". Units and coefficients appear
                // in the JSON output only.
                rows.push_back({QString::number(d->id), Q(d->name),
                                d->type == 1   ? QStringLiteral("point")
                                : d->type == 2 ? QStringLiteral("formula")
                                               : QStringLiteral("other"),
                                Q(d->formulaDisplay), Q(d->xVariable.name), Q(d->yVariable.name)});
            }
            return PrintJsonOrTable(a.json, list,
                                    {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("type"),
                                     QStringLiteral("formula"), QStringLiteral("x"), QStringLiteral("y")},
                                    rows,
                                    QStringLiteral("%1 of component %2 version %3")
                                        .arg(Counted(list.size(), QStringLiteral("curve definition"),
                                                     QStringLiteral("curve definitions")),
                                             Q(a.componentId))
                                        .arg(a.version));
        },
        [&]()
        {
            ProjectCloudComponentService::Get()->GetPerformanceCurveDefinitions(a.projectId, a.componentId,
                                                                                std::to_wstring(a.version));
        });
}

int Curve(const QStringList& args)
{
    QueryArgs a;
    int code = 0;
    const QCommandLineOption curveId(QStringLiteral("curve-id"), QStringLiteral("Curve definition id."),
                                     QStringLiteral("ID"));
    const QCommandLineOption familyType(QStringLiteral("family-type"), QStringLiteral("Family type name."),
                                        QStringLiteral("NAME"));
    if (!ParseQuery(args, QStringLiteral("Show the data of one performance curve."), {}, true, a, code,
                    {curveId, familyType}))
        return code;
    // Tests whether the text gave a number at all, not whether the number is zero, so an id of 0
    // gets through. The handler and the request below dereference id without a further test and
    // rely on this check.
    const auto id = WholeNumber(a.values[QStringLiteral("curve-id")]);
    if (!id)
        return UsageFail(QStringLiteral("--curve-id must be a whole number"));
    if (!a.set.contains(QStringLiteral("family-type")))
        return UsageFail(QStringLiteral("--family-type is required"));
    // The true at the end of this call also listens for the service's null-value signal. A curve
    // without data can be answered that way instead of with a list, and the command then reports
    // it at once instead of waiting for the timeout.
    return AwaitSignal(
        &ProjectCloudComponentService::OnGotPerformanceCurve,
        [&](std::shared_ptr<std::vector<IPerformanceCurve*>> curves)
        {
            std::vector<std::unique_ptr<IPerformanceCurve>> owned(curves->begin(), curves->end());
            QJsonArray list;
            std::vector<QStringList> rows;
            for (const auto& c : owned)
            {
                QJsonArray points;
                QStringList pointTexts;
                // Each point goes out twice: in JSON as a pair of numbers such as [1.5, 20], and
                // in the table as the text "(1.5, 20)". The texts are joined by spaces, so a whole
                // curve stays in one cell.
                for (const auto& p : c->curvePoints)
                {
                    points.append(QJsonArray{p.x, p.y});
                    pointTexts << QStringLiteral("(%1, %2)").arg(p.x).arg(p.y);
                }
                list.append(QJsonObject{{QStringLiteral("id"), QString::number(c->id)},
                                        {QStringLiteral("conditionValue"), c->conditionValue},
                                        {QStringLiteral("minVariable"), c->minVariable},
                                        {QStringLiteral("maxVariable"), c->maxVariable},
                                        {QStringLiteral("points"), points}});
                rows.push_back({QString::number(c->id), QString::number(c->conditionValue),
                                QStringLiteral("%1 .. %2").arg(c->minVariable).arg(c->maxVariable),
                                pointTexts.join(QLatin1Char(' '))});
            }
            return PrintJsonOrTable(
                a.json, list,
                {QStringLiteral("id"), QStringLiteral("condition"), QStringLiteral("range"),
                 QStringLiteral("points")},
                rows,
                QStringLiteral("%1 of curve definition %2, family type %3")
                    .arg(Counted(list.size(), QStringLiteral("curve"), QStringLiteral("curves")))
                    .arg(*id)
                    .arg(a.values[QStringLiteral("family-type")]));
        },
        [&]()
        {
            // The lambda reads a and id by reference. That holds because AwaitSignal calls it
            // before returning, while both are still alive in this function.
            ProjectCloudComponentService::Get()->GetPerformanceCurve(
                a.projectId, a.componentId, *id, a.values[QStringLiteral("family-type")].toStdWString(),
                std::to_wstring(a.version));
        },
        true);
}

// Common output of the commands that get project components back: add-public, replace-public and
// modify. The caller words the summary, as only it knows what was done.
int PrintComponents(const std::vector<std::shared_ptr<IProjectComponent>>& components, bool json,
                    const QString& summary)
{
    QJsonArray list;
    std::vector<QStringList> rows;
    for (const auto& c : components)
    {
        // Null entries are left out of both outputs, since ToJson and the row below dereference
        // the pointer.
        if (!c)
            continue;
        list.append(ToJson(*c));
        rows.push_back({Q(c->id), Q(c->name), Q(c->categoryCode), QString::number(c->version), Q(c->status)});
    }
    return PrintJsonOrTable(json, list,
                            {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("category"),
                             QStringLiteral("version"), QStringLiteral("status")},
                            rows, summary);
}

int AddPublic(const QStringList& args)
{
    QueryArgs a;
    int code = 0;
    // The flag after the positional names is true in the commands that go on to use a.version. The
    // closing false appears in those that do not use a.componentId: here the ids on the command
    // line are public ones, collected in a.rest, and only the project id comes from the common
    // arguments.
    if (!ParseQuery(args, QStringLiteral("Add public-library components to the project."),
                    {QStringLiteral("public-id...")}, false, a, code, {}, false))
        return code;
    std::vector<std::wstring> ids;
    for (const auto& id : a.rest)
        ids.push_back(id.toStdWString());
    return Finish(ProjectCloudComponentService::Get()->AddComponentFromPublic(a.projectId, ids),
                  [&](const std::vector<std::shared_ptr<IProjectComponent>>& added)
                  {
                      return PrintComponents(added, a.json,
                                             QStringLiteral("added %1 to project %2")
                                                 .arg(Counted(static_cast<qint64>(added.size()),
                                                              QStringLiteral("public component"),
                                                              QStringLiteral("public components")),
                                                      Q(a.projectId)));
                  });
}

int ReplacePublic(const QStringList& args)
{
    QueryArgs a;
    int code = 0;
    if (!ParseQuery(args, QStringLiteral("Replace a project component with the public library's version."),
                    {}, false, a, code))
        return code;
    return Finish(ProjectCloudComponentService::Get()->ReplaceWithPublic(a.projectId, a.componentId),
                  [&](const std::shared_ptr<IProjectComponent>& c)
                  {
                      // Has to come before the summary is built, because the summary reads the new
                      // version number from the returned component.
                      if (!c)
                          return Fail(QStringLiteral("the cloud returned no component"));
                      return PrintComponents({c}, a.json,
                                             QStringLiteral("replaced component %1 by the public library's "
                                                            "version: version %2")
                                                 .arg(Q(a.componentId))
                                                 .arg(c->version));
                  });
}

// Serves as the description handed to ParseQuery in Modify, so it has to change together with the
// options declared there and with what ReadEditFile accepts. It is a raw string: quotes and line
// breaks stand as typed, and a closing parenthesis directly followed by a quote would end it. The
// long placeholder id is quoted because a JSON number held as a double could not keep all its
// digits.
const char* const kEditHelp = R"(Upload an edited component as a new version. The format: docs/edit-file.md;
`component ID --version N --json` writes one to start from.

The edit file is JSON:
  {
    "id": "1001", "version": 2, "name": "Pump", "categoryCode": "B01",
    "parameterDefinitions": [ {<parameter definition: code, name, unit, unitCode,
                               parameterType, valueType, parameterDisplayType, values, flags>} ],
    "familyTypes": [ {"name": "DN100", "parameters": [ {"name": "<definition name>", "value": "600"} ]} ],
    "placeholderIds": {"1": "7", "2": "8", "3": "1234567890123456789"}
  }
Every member shown is required; a definition needs "code" and "name", its other members are
optional. A family type parameter refers to a definition by its name; placeholder keys are the
types 1 plan, 2 elevation, 3 profile ({} for none). An empty "familyTypes" list is refused
unless --remove-all-types is given; an edit that leaves out a family type or a parameter the
component's version has is refused unless --remove-missing is given. On a terminal, what the
edit changes is printed before it is uploaded.)";

// Reads the edit file, fetches the version it is based on, compares the two, and uploads last.
// Each earlier step can return, so a file that fails to read, a failed fetch or a refused check
// leaves the cloud unchanged. The component id and the base version come from the edit file, not
// from the command line.
int Modify(const QStringList& args)
{
    QueryArgs a;
    int code = 0;
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("Overwrite a newer cloud version."));
    const QCommandLineOption removeAllTypes(
        QStringLiteral("remove-all-types"),
        QStringLiteral("Accept an edit without any family type: the new version has none."));
    const QCommandLineOption removeMissing(
        QStringLiteral("remove-missing"),
        QStringLiteral("Accept an edit that leaves out family types or parameters the component has: the new "
                       "version has them no more."));
    if (!ParseQuery(args, QString::fromUtf8(kEditHelp), {QStringLiteral("edit.json")}, false, a, code,
                    {force, removeAllTypes, removeMissing}, false))
        return code;
    IEditingProjectComponent edit;
    QString error;
    EditReadOptions options;
    // Handed to the reader because an empty "familyTypes" list is refused while the file is being
    // read, before the cloud is asked for anything.
    options.allowNoFamilyTypes = a.set.contains(QStringLiteral("remove-all-types"));
    if (!ReadEditFile(a.rest[0], options, edit, &error))
        return Fail(error);
    // The version the edit was made from, as the cloud holds it: what the edit leaves out and changes.
    auto* cloud = ProjectCloudComponentService::Get();
    std::shared_ptr<IDetailedProjectComponent> detailed;
    // A non-zero status ends the command here. The handler also turns a null component into a
    // failure, which is what makes it valid to dereference detailed in the comparison below.
    if (const int status = Finish(cloud->GetDetailedComponent(a.projectId, edit.id, edit.version),
                                  [&](const std::shared_ptr<IDetailedProjectComponent>& c)
                                  {
                                      detailed = c;
                                      return c ? 0 : Fail(QStringLiteral("the cloud returned no component"));
                                  }))
        return status;
    // Fetched separately because EditOfComponent needs both the component and its family types to
    // build the edit that matches the stored version. An empty list is accepted: a component may
    // have no types.
    std::vector<std::shared_ptr<ISpecification>> familyTypes;
    if (const int status = Finish(cloud->GetSpecifications(a.projectId, edit.id, edit.version),
                                  [&](const std::vector<std::shared_ptr<ISpecification>>& types)
                                  {
                                      familyTypes = types;
                                      return 0;
                                  }))
        return status;
    // Whoever passed --remove-all-types with an empty list has already agreed to lose the types,
    // so --remove-missing is not demanded as well. If the component has 3 types and the edit has
    // none, that one option is enough. If the edit still lists 2 of the 3, allRemoved is false and
    // --remove-missing is needed for the third.
    const bool allRemoved = options.allowNoFamilyTypes && edit.familyTypes.empty();
    // An engaged result holds the exit code to return and stops the upload; an empty one means
    // that the edit may go ahead.
    if (auto refused = CheckEdit(EditOfComponent(*detailed, familyTypes), edit,
                                 a.set.contains(QStringLiteral("remove-missing")) || allRemoved, a.json))
        return *refused;
    // Passed on to the upload request and not used in the comparison above, so --force does not
    // stand in for --remove-missing or --remove-all-types.
    const bool forced = a.set.contains(QStringLiteral("force"));
    return Finish(
        cloud->ModifyComponent(a.projectId, edit, forced),
        [&](const std::shared_ptr<IProjectComponent>& c)
        {
            if (!c)
                return Fail(QStringLiteral("the cloud returned no component"));
            // The id and version in the summary come from the cloud's answer, not from the edit
            // file, whose version is the one the edit was based on.
            return PrintComponents(
                {c}, a.json,
                QStringLiteral("uploaded component %1 as version %2").arg(Q(c->id)).arg(c->version));
        });
}

int Unreleased(const QStringList& args)
{
    QueryArgs a;
    int code = 0;
    if (!ParseQuery(args, QStringLiteral("List the project's components the cloud has not released yet."), {},
                    false, a, code, {}, false))
        return code;
    std::wstring error;
    // Unlike the other requests here, this one blocks inside the service and returns its result
    // directly, with a failure reported through the error text. That is why neither Finish nor
    // AwaitSignal is involved.
    const auto unreleased = ProjectCloudComponentService::Get()->GetUnReleasedComponents(a.projectId, error);
    // Tested before anything is printed, so that a failed search is not shown as a project with 0
    // unreleased components.
    if (!error.empty())
        return Fail(ExplainCloudFailure(Q(error)));
    QJsonArray list;
    std::vector<QStringList> rows;
    for (const auto& [id, name] : unreleased)
    {
        list.append(QJsonObject{{QStringLiteral("id"), Q(id)}, {QStringLiteral("name"), Q(name)}});
        rows.push_back({Q(id), Q(name)});
    }
    return PrintJsonOrTable(
        a.json, list, {QStringLiteral("id"), QStringLiteral("name")}, rows,
        QStringLiteral("%1 of project %2 not released yet")
            .arg(Counted(list.size(), QStringLiteral("component"), QStringLiteral("components")),
                 Q(a.projectId)));
}

// Each registrar ties a command name and its one-line help to a function. They are built during
// static initialization, before main runs, and nothing in this file refers to them afterwards. The
// functions have internal linkage, so a new command also needs its own registrar here to be
// reachable from outside.
const CommandRegistrar s_download({QStringLiteral("download"),
                                   QStringLiteral("download a component's package file"), Download});
const CommandRegistrar s_downloadXml({QStringLiteral("download-xml"),
                                      QStringLiteral("download a component's XML description"), DownloadXml});
const CommandRegistrar s_delete({QStringLiteral("delete"),
                                 QStringLiteral("delete a version of a cloud component"), Delete});
const CommandRegistrar s_placeholders({QStringLiteral("placeholders"),
                                       QStringLiteral("a component's placeholder legends"), Placeholders});
const CommandRegistrar s_curveDefinitions({QStringLiteral("curve-definitions"),
                                           QStringLiteral("a component's performance curve definitions"),
                                           CurveDefinitions});
const CommandRegistrar s_curve({QStringLiteral("curve"), QStringLiteral("the data of one performance curve"),
                                Curve});
const CommandRegistrar s_addPublic({QStringLiteral("add-public"),
                                    QStringLiteral("add public-library components to the project"),
                                    AddPublic});
const CommandRegistrar s_replacePublic({QStringLiteral("replace-public"),
                                        QStringLiteral("replace a component with the public version"),
                                        ReplacePublic});
const CommandRegistrar s_modify({QStringLiteral("modify"),
                                 QStringLiteral("upload an edited component (JSON file)"), Modify});
const CommandRegistrar s_unreleased({QStringLiteral("unreleased"),
                                     QStringLiteral("components the cloud has not released yet"),
                                     Unreleased});
} // namespace
} // namespace ornisdax::cli
