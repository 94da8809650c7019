// `check`: verifies every package and thumbnail the local store names against what it recorded, and with
// --repair fetches the cloud's files for the components without local changes.
#include "cli/CliSupport.h"
#include "cli/LocalWorkspace.h"
#include "cli/ProgressOutput.h"

#include "platform/datamgmt/CloudBinding.h"
#include "platform/datamgmt/ComponentHttpUtils.h"
#include "platform/datamgmt/StoreFileCheck.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <map>
#include <tuple>

namespace ornisdax::cli
{
namespace
{
using ornis::localdb::FileCheckDepth;
using ornis::localdb::FileCheckResult;
using ornis::localdb::FileProblem;

// Runs the check command in one or two passes over a project's files. A plain run verifies, prints
// and turns the remaining problems into the exit status. A repair first passes the product root,
// cloud and binding checks, then verifies, fetches the unmodified components that have a problem,
// and verifies again. The second pass, not the fetch report, decides what counts as repaired. The
// same result object feeds both passes and the final output, so what is printed describes the
// state after the repair.
QString What(const FileProblem& problem)
{
    return problem.kind == FileProblem::Kind::Missing ? QStringLiteral("missing")
                                                      : QStringLiteral("not the file recorded");
}

// Runs the full-depth check and turns a refusal into text for the user. False means the check
// itself could not be done; damaged files still give true and are listed in the result. The record
// flag is passed on unchanged, and RunCheck sets it only when repairing.
bool Check(const std::wstring& projectId, bool record, FileCheckResult& result, QString& error)
{
    std::wstring reason;
    if (ornis::localdb::CheckProjectFiles(projectId, FileCheckDepth::Full, record, result, reason))
        return true;
    error = QStringLiteral("cannot check the files of the local store: ") + Q(reason);
    return false;
}

// Prints the outcome as JSON or as a table and returns the command's exit status, so a JSON run
// with problems also ends through Fail.
int Print(const LocalCommand& a, const FileCheckResult& result, const QJsonArray& repaired)
{
    // Sorts a copy, as the result is const. false orders before true, so a component's package
    // comes before its thumbnail.
    std::vector<FileProblem> sorted = result.problems;
    std::sort(sorted.begin(), sorted.end(),
              [](const FileProblem& a, const FileProblem& b)
              { return std::tie(a.componentId, a.thumbnail) < std::tie(b.componentId, b.thumbnail); });
    // Both forms are filled in one loop to keep them in step. JSON carries the local change as a
    // boolean, the table as yes or no.
    QJsonArray problems;
    std::vector<QStringList> rows;
    for (const auto& problem : sorted)
    {
        const QString file = problem.thumbnail ? QStringLiteral("thumbnail") : QStringLiteral("package");
        const QString change = problem.dirtyFlag == 0 ? QStringLiteral("no") : QStringLiteral("yes");
        problems.append(QJsonObject{{QStringLiteral("id"), Q(problem.componentId)},
                                    {QStringLiteral("name"), Q(problem.name)},
                                    {QStringLiteral("version"), problem.version},
                                    {QStringLiteral("localChange"), problem.dirtyFlag != 0},
                                    {QStringLiteral("file"), file},
                                    {QStringLiteral("problem"), What(problem)},
                                    {QStringLiteral("path"), NativePath(problem.path)}});
        rows.push_back({Q(problem.componentId), Q(problem.name), QString::number(problem.version), change,
                        file, What(problem), NativePath(problem.path)});
    }
    if (a.json)
    {
        PrintJson(QJsonObject{{QStringLiteral("project"), Q(a.projectId)},
                              {QStringLiteral("files"), static_cast<qint64>(result.filesChecked)},
                              {QStringLiteral("repaired"), repaired},
                              {QStringLiteral("problems"), problems}});
    }
    else
    {
        // With nothing wrong the table is left out, but the summary line below is still printed.
        if (!rows.empty())
            PrintTable({QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("version"),
                        QStringLiteral("local change"), QStringLiteral("file"), QStringLiteral("problem"),
                        QStringLiteral("path")},
                       rows);
        PrintLine(QStringLiteral("%1 file(s) of %2 checked: %3 repaired, %4 wrong")
                      .arg(result.filesChecked)
                      .arg(Q(a.projectId))
                      .arg(repaired.size())
                      .arg(result.problems.size()));
    }
    if (result.problems.empty())
        return kExitDone;
    // One problem in a locally changed component is enough to choose the longer message, since
    // --repair does not fetch those files.
    bool marked = false;
    for (const auto& problem : result.problems)
        marked = marked || problem.dirtyFlag != 0;
    return Fail(
        marked ? QStringLiteral("%1 file(s) are missing or damaged; those of components with a local "
                                "change are left alone (restore the file, or take the cloud's version "
                                "with replace-local)")
                     .arg(result.problems.size())
               : QStringLiteral("%1 file(s) are missing or damaged (check --repair fetches them from the "
                                "cloud)")
                     .arg(result.problems.size()));
}

int RunCheck(const QStringList& args)
{
    LocalCommand a;
    const QCommandLineOption repair(
        QStringLiteral("repair"),
        QStringLiteral("Fetch the cloud's files of the components without a local change whose files are "
                       "missing or damaged."));
    // A returned value is the final exit status, so the command stops here; otherwise the parsed
    // arguments are in a.
    if (auto done = ParseLocalCommand(
            args,
            QStringLiteral("Verify every package and thumbnail the local store names against the size and "
                           "SHA-256 it recorded, and list what is missing or damaged. Exits 1 when something "
                           "is wrong."),
            {}, Arity::Exact, {repair}, false, a))
        return *done;
    const bool repairing = a.line.IsSet(repair);
    // These checks come before the first verification because a repair run lets that pass record.
    // A refusal therefore ends the command before anything is checked or fetched. A plain check
    // skips them and does not ask for the cloud.
    if (repairing)
    {
        if (auto done = HoldProductRoot())
            return *done;
        QString error;
        if (!EnsureCloud(&error))
            return Fail(error);
        std::wstring refusal;
        if (!ornis::CloudBinding::CheckCurrent(a.projectId, refusal))
            return Fail(Q(refusal));
    }
    FileCheckResult result;
    QString error;
    if (!Check(a.projectId, repairing, result, error))
        return Fail(error);
    QJsonArray repaired;
    if (repairing)
    {
        // Keyed by component, so one with both files damaged is requested once: package and
        // thumbnail of A at version 3 give the single entry A to 3. Locally changed components are
        // left out, which keeps the fetch from replacing their work.
        std::map<std::wstring, int> clean;
        for (const auto& problem : result.problems)
            if (problem.dirtyFlag == 0)
                clean[problem.componentId] = problem.version;
        // When every problem belongs to a locally changed component there is nothing to fetch, and
        // the first pass is printed as it stands.
        if (!clean.empty())
        {
            ComponentPullReport report;
            bool fetched = false;
            {
                // The scope ends the progress output before an error or the results are written.
                ProgressOutput progress(QStringLiteral("repair"));
                fetched = ComponentHttpUtils::ReplaceComponentsFromCloud(a.projectId, clean, report);
            }
            if (!fetched)
                return Fail(QStringLiteral("the files could not be fetched from the cloud: ") +
                            (report.error.empty() ? QStringLiteral("unknown reason") : Q(report.error)));
            if (!Check(a.projectId, true, result, error))
                return Fail(error);
            // What remains in the map was repaired. With A and B requested and B's thumbnail still
            // wrong, only A is listed. Erasing a component that was not requested does nothing.
            for (const auto& problem : result.problems)
                clean.erase(problem.componentId);
            // Lists component ids, so a component with two restored files appears once. The map
            // yields them in sorted order.
            for (const auto& entry : clean)
                repaired.append(Q(entry.first));
        }
    }
    return Print(a, result, repaired);
}

// Nothing in this file calls RunCheck directly; this static object ties it to the command name and
// help text during static initialisation.
const CommandRegistrar
    s_check({QStringLiteral("check"),
             QStringLiteral("verify the files the local store names; --repair fetches them"), RunCheck});
} // namespace
} // namespace ornisdax::cli
