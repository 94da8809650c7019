#include "cli/LocalWorkspace.h"

#include "cli/CliSupport.h"

#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/LocalWorkspaceSeed.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QFileInfo>
#include <QtGlobal>

#include <vector>

namespace ornisdax::cli
{
// Makes the category catalogue and, in the embedded default, the sample workspace available.
bool EnsureLocalWorkspace(QString& error)
{
    auto& categories = ornis::OrnisCategoryInfoUtilsHandler::Get();
    if (!categories.GetUtils())
    {
        std::wstring loadError;
        if (!categories.LoadCatalogue((DataFolder() + QStringLiteral("/categories.json")).toStdWString(),
                                      &loadError))
        {
            error = QStringLiteral("no category catalogue: ") + Q(loadError);
            return false;
        }
    }
    if (!qEnvironmentVariable("ORNIS_STRUCTURE_ENDPOINT").isEmpty())
        return true;
    const std::wstring dbPath = OrnisFilePathSettings::GetCurrentProductDBFilePath();
    int stored = 0;
    if (!ComponentSqlUtils::GetLocalComponentCount(dbPath, stored))
    {
        error = QStringLiteral("cannot open the local component database ") + Q(dbPath);
        return false;
    }
    if (stored > 0)
        return true;
    const QString seed = DataFolder() + QStringLiteral("/sample-project/project.json");
    if (!QFileInfo::exists(seed))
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

std::wstring DefaultProjectId()
{
    std::vector<std::wstring> projects;
    ComponentSqlUtils::GetStoreProjectIds(OrnisFilePathSettings::GetCurrentProductDBFilePath(), projects);
    return projects.empty() ? std::wstring(L"local") : projects.front();
}

} // namespace ornisdax::cli
