/*
 * Gets a command over the local store ready to run. ParseLocalCommand reads the command line and
 * hands over to PrepareLocalCommand, which makes the workspace available, then the cloud if asked
 * for, and last picks the project. Failures travel in two ways: the bool functions fill an error
 * text that the caller turns into an exit status, while the optional ones return the status
 * themselves and an empty optional means carry on. Two process-wide records, the store error note
 * and the debug messages, are emptied around the set-up so that a command's own failure carries
 * only its own texts.
 */
#include "cli/LocalWorkspace.h"

#include "cli/CliSupport.h"
#include "cli/Configuration.h"

#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/LocalWorkspaceSeed.h"
#include "platform/datamgmt/StoreErrorNote.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "platform/settings/ProductRootLock.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace ornisdax::cli
{
// The catalogue is parsed when a command first needs a category, not by every command.
bool EnsureCategoryCatalogue(QString& error)
{
    const QString path = DataFolder() + QStringLiteral("/categories.json");
    // A missing file is not readable either, so both cases end here with the path in the message
    // instead of at the first category lookup.
    if (!QFileInfo(path).isReadable())
    {
        error = QStringLiteral("no category catalogue: cannot read the category catalogue ") + path;
        return false;
    }
    ornis::OrnisCategoryInfoUtilsHandler::Get().SetCatalogueFilePath(path.toStdWString());
    return true;
}

std::optional<int> CheckCategoryCode(const QString& code)
{
    // Expects EnsureCategoryCatalogue to have run, because that is where the catalogue's path is
    // set. A null result means the catalogue could not be used, and the handler then holds the
    // reason.
    auto* categories = ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils();
    if (!categories)
        return Fail(Q(ornis::OrnisCategoryInfoUtilsHandler::Get().GetUnavailableReason()));
    if (categories->FindCategory(code.toStdWString()))
        return std::nullopt;
    QStringList codes;
    for (const auto& known : categories->GetCategoryCodes())
        codes << Q(known);
    const QString nearest = NearestName(code, codes);
    // The two-argument arg fills both places in one pass, so a percent sign typed in the code is
    // not taken for a placeholder. Without a near name the hint is left out altogether.
    return Fail(
        QStringLiteral("no category %1 in the category catalogue%2")
            .arg(code, nearest.isEmpty() ? QString() : QStringLiteral(" (did you mean %1?)").arg(nearest)));
}

std::optional<int> CheckStoreWritable()
{
    const QString db = Q(OrnisFilePathSettings::GetCurrentProductDBFilePath());
    const QString home = Q(OrnisFilePathSettings::GetProductHomeFolderPath());
    // Goes from the outside in and stops at the first path that refuses, so the message names the
    // outermost one. Nothing is opened or created by the check.
    for (const QString& path : {home, QFileInfo(db).absolutePath(), db})
    {
        // A path that does not exist yet is no failure: a new store has no database file before
        // its first use.
        if (!QFileInfo::exists(path))
            continue;
        if (::access(QFile::encodeName(path).constData(), W_OK) != 0)
            return Fail(QStringLiteral("cannot change the local store: %1 is not writable (%2)")
                            .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    return std::nullopt;
}

// True does not mean that a sample was set up. It also covers a named endpoint, a store that
// already holds components and data without a sample project. Only false leaves a text in error.
bool EnsureLocalWorkspace(QString& error)
{
    if (!EnsureCategoryCatalogue(error))
        return false;
    // A named endpoint means the user works with a cloud of their own, where sample components
    // would be out of place. The test has to run before EnsureCloud, which sets this endpoint for
    // the embedded default.
    if (!qEnvironmentVariable("ORNIS_STRUCTURE_ENDPOINT").isEmpty())
        return true;
    const std::wstring dbPath = OrnisFilePathSettings::GetCurrentProductDBFilePath();
    int stored = 0;
    // The count is usable only when the call returns true; otherwise the reason is fetched from
    // the store error note.
    if (!ComponentSqlUtils::GetLocalComponentCount(dbPath, stored))
    {
        error = QStringLiteral("cannot open the local component database %1: %2")
                    .arg(Q(dbPath), Q(ornis::localdb::TakeStoreError()));
        return false;
    }
    if (stored > 0)
        return true;
    // Without a sample file the store simply stays empty and the command goes on.
    const QString seed = DataFolder() + QStringLiteral("/sample-project/project.json");
    if (!QFileInfo::exists(seed))
        return true;
    // Seeding writes the store: under the writer lock, and only if no other command seeded it meanwhile.
    const ornis::ProductRootLock lock(L"seed");
    // The lock object lives until the function returns, so it covers both the second count and the
    // seeding.
    if (!lock.IsHeld())
    {
        error = Q(lock.GetError());
        return false;
    }
    // The first count was taken without the lock. Two commands started together can both have read
    // 0 there; the one that gets the lock after the other has seeded reads a number above 0 here
    // and leaves the store as it is.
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
    // The notes arrive as one text with a line break between them; each becomes a progress line of
    // its own and blank ones are dropped.
    for (const QString& line : Q(notes).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        PrintProgress(line);
    return true;
}

// A given or configured name is taken as it stands, with no check that the store holds it.
// projectId is written only when a project was found.
std::optional<int> ResolveProject(const QString& given, std::wstring& projectId)
{
    if (!given.isEmpty())
    {
        projectId = given.toStdWString();
        return std::nullopt;
    }
    if (!ConfiguredProject().isEmpty())
    {
        projectId = ConfiguredProject().toStdWString();
        return std::nullopt;
    }
    std::vector<std::wstring> projects;
    ComponentSqlUtils::GetStoreProjectIds(OrnisFilePathSettings::GetCurrentProductDBFilePath(), projects);
    if (projects.size() == 1)
    {
        projectId = projects.front();
        return std::nullopt;
    }
    if (projects.size() > 1)
    {
        QStringList names;
        for (const auto& project : projects)
            names << Q(project);
        return UsageFail(
            QStringLiteral("the local store holds several projects (%1): name one with --project")
                .arg(names.join(QStringLiteral(", "))));
    }
    // Reached only when the store named no project, so a first command on the embedded cloud works
    // without --project.
    if (EmbeddedCloud())
    {
        projectId = L"demo-project";
        return std::nullopt;
    }
    return UsageFail(
        QStringLiteral("no project: name one with --project, or set project in %1").arg(ConfigurationPath()));
}

QString TakeWarnings()
{
    auto* mgr = brel::DebugMessageMgr::GetDebugMessageMgr();
    QStringList texts;
    for (const auto& text : mgr->GetMessageTexts())
        texts << Q(text);
    // The texts are already copied into the list, so clearing the record does not touch the
    // result.
    mgr->Clear();
    return texts.join(QStringLiteral("; "));
}

// Reason "cannot save" with the warnings "a" and "b" gives "cannot save (a; b)"; without warnings
// the reason stands alone.
int FailWithWarnings(const QString& reason)
{
    const QString warnings = TakeWarnings();
    return Fail(warnings.isEmpty() ? reason : reason + QStringLiteral(" (") + warnings + QStringLiteral(")"));
}

// Needs command.line to be parsed already, since json, the positionals and the project are read
// from it.
std::optional<int> PrepareLocalCommand(bool needsCloud, LocalCommand& command)
{
    command.json = command.line.IsSet(QStringLiteral("json"));
    command.positional = command.line.Arguments();
    // A failure noted before the workspace is read is not this command's.
    ornis::localdb::TakeStoreError();
    QString error;
    if (!EnsureLocalWorkspace(error))
        return Fail(error);
    if (needsCloud)
    {
        // Applied before the cloud is made available, so a failing token file ends the command
        // before EnsureCloud runs.
        if (auto failed = ApplyTokenFileOption(command.line))
            return failed;
        if (!EnsureCloud(&error))
            return Fail(error);
    }
    // Comes after the workspace, because a store seeded a moment ago may hold the one project that
    // decides the choice.
    if (auto failed = ResolveProject(command.line.Value(QStringLiteral("project")), command.projectId))
        return failed;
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
    if (needsCloud)
        AddTokenFileOption(out.line);
    // JsonOption and ProjectOption are added here for every caller, because PrepareLocalCommand
    // looks both up by name; a caller's own options should not repeat them.
    if (auto done = out.line.Parse(args, positionals,
                                   options + QList<QCommandLineOption>{JsonOption(), ProjectOption()}, arity))
        return done;
    return PrepareLocalCommand(needsCloud, out);
}
} // namespace ornisdax::cli
