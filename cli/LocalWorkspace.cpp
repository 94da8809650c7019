#include "cli/LocalWorkspace.h"

#include "cli/CliSupport.h"

#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/LocalWorkspaceSeed.h"
#include "platform/datamgmt/StoreErrorNote.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "platform/settings/ProductRootLock.h"

#include <QFileInfo>
#include <QtGlobal>

namespace ornisdax::cli
{
bool EnsureCategoryCatalogue(QString& error)
{
    auto& categories = ornis::OrnisCategoryInfoUtilsHandler::Get();
    if (categories.GetUtils())
        return true;
    std::wstring loadError;
    if (categories.LoadCatalogue((DataFolder() + QStringLiteral("/categories.json")).toStdWString(),
                                 &loadError))
        return true;
    error = QStringLiteral("no category catalogue: ") + Q(loadError);
    return false;
}

bool EnsureLocalWorkspace(QString& error)
{
    if (!EnsureCategoryCatalogue(error))
        return false;
    if (!qEnvironmentVariable("ORNIS_STRUCTURE_ENDPOINT").isEmpty())
        return true;
    const std::wstring dbPath = OrnisFilePathSettings::GetCurrentProductDBFilePath();
    int stored = 0;
    if (!ComponentSqlUtils::GetLocalComponentCount(dbPath, stored))
    {
        error = QStringLiteral("cannot open the local component database %1: %2")
                    .arg(Q(dbPath), Q(ornis::localdb::TakeStoreError()));
        return false;
    }
    if (stored > 0)
        return true;
    const QString seed = DataFolder() + QStringLiteral("/sample-project/project.json");
    if (!QFileInfo::exists(seed))
        return true;
    // Seeding writes the store: under the writer lock, and only if no other command seeded it meanwhile.
    const ornis::ProductRootLock lock(L"seed");
    if (!lock.IsHeld())
    {
        error = Q(lock.GetError());
        return false;
    }
    if (!ComponentSqlUtils::GetLocalComponentCount(dbPath, stored))
    {
        error = QStringLiteral("cannot open the local component database %1: %2")
                    .arg(Q(dbPath), Q(ornis::localdb::TakeStoreError()));
        return false;
    }
    if (stored > 0)
        return true;
    PrintProgress(QStringLiteral("setting up the sample local workspace from ") + seed);
    int seeded = 0;
    std::wstring notes;
    std::wstring seedError;
    if (!LocalWorkspaceSeed::SeedFromProjectFile(
            seed.toStdWString(), dbPath, OrnisFilePathSettings::GetCurrentProduct3DFolderPath(),
            OrnisFilePathSettings::GetCurrentProduct2DFolderPath(), seeded, notes, seedError))
    {
        error = QStringLiteral("cannot set up the sample local workspace: ") + Q(seedError);
        return false;
    }
    for (const QString& line : Q(notes).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        PrintProgress(line);
    return true;
}

std::wstring StoreProjectId()
{
    std::vector<std::wstring> projects;
    ComponentSqlUtils::GetStoreProjectIds(OrnisFilePathSettings::GetCurrentProductDBFilePath(), projects);
    return projects.empty() ? std::wstring() : projects.front();
}

std::wstring DefaultProjectId()
{
    const std::wstring project = StoreProjectId();
    return project.empty() ? std::wstring(L"local") : project;
}

QString TakeWarnings()
{
    auto* mgr = brel::DebugMessageMgr::GetDebugMessageMgr();
    QStringList texts;
    for (const auto& text : mgr->GetMessageTexts())
        texts << Q(text);
    mgr->Clear();
    return texts.join(QStringLiteral("; "));
}

int FailWithWarnings(const QString& reason)
{
    const QString warnings = TakeWarnings();
    return Fail(warnings.isEmpty() ? reason : reason + QStringLiteral(" (") + warnings + QStringLiteral(")"));
}

std::optional<int> PrepareLocalCommand(bool needsCloud, LocalCommand& command)
{
    command.json = command.line.IsSet(QStringLiteral("json"));
    command.positional = command.line.Arguments();
    // A failure noted before the workspace is read is not this command's.
    ornis::localdb::TakeStoreError();
    QString error;
    if (!EnsureLocalWorkspace(error))
        return Fail(error);
    if (needsCloud && !EnsureCloud(&error))
        return Fail(error);
    command.projectId = command.line.IsSet(QStringLiteral("project"))
                            ? command.line.Value(QStringLiteral("project")).toStdWString()
                            : DefaultProjectId();
    // What the set-up warned of is not the command's to report.
    TakeWarnings();
    return std::nullopt;
}

std::optional<int> ParseLocalCommand(const QStringList& args, const QString& description,
                                     const std::vector<PositionalArgument>& positionals, Arity arity,
                                     const QList<QCommandLineOption>& options, bool needsCloud,
                                     LocalCommand& out)
{
    out.line.SetDescription(description);
    if (auto done = out.line.Parse(args, positionals,
                                   options + QList<QCommandLineOption>{JsonOption(), ProjectOption()}, arity))
        return done;
    return PrepareLocalCommand(needsCloud, out);
}
} // namespace ornisdax::cli
