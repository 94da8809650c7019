/*
 * Builds the product's file and folder paths from environment variables, which are read again at
 * each call. HomeFolder works out the root, EnsureHome also creates it, and Folder and FileIn add
 * a subfolder that they create as well, so most getters touch the disk. The sample root and the
 * pull staging folder are only computed. Failures to create a folder are not reported: the path
 * comes back all the same and the caller's own file access fails.
 */
#include "platform/settings/OrnisFilePathSettings.h"

#include "platform/basealgo/BaseCommonUtils.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

namespace
{
QString DataHome()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome;
}

// Computes the root without creating it, for callers that only need the name.
QString HomeFolder()
{
    QString home = qEnvironmentVariable("ORNIS_HOME");
    if (home.isEmpty())
        home = DataHome() + QStringLiteral("/ornis-components");
    return QDir::cleanPath(home);
}

// The root holds the user's store, packages and log: a root this product creates is the owner's alone.
QString EnsureHome()
{
    const QString home = HomeFolder();
    if (!QFileInfo::exists(home))
    {
        // mkpath makes the parents with default permissions; only the root itself is then made
        // with mode 0700. A root that already exists keeps the mode it has.
        QDir().mkpath(QFileInfo(home).absolutePath());
        ::mkdir(QFile::encodeName(home).constData(), S_IRWXU);
    }
    return home;
}

// Returns the folder below the product root, creating it so callers can write at once.
std::wstring Folder(const QString& relative)
{
    const QString path = EnsureHome() + QLatin1Char('/') + relative;
    QDir().mkpath(path);
    return path.toStdWString();
}

// Creates the folder but not the file, which may still be absent when the path is returned.
std::wstring FileIn(const QString& folder, const QString& file)
{
    const QString dir = EnsureHome() + QLatin1Char('/') + folder;
    QDir().mkpath(dir);
    return (dir + QLatin1Char('/') + file).toStdWString();
}
} // namespace

std::wstring OrnisFilePathSettings::GetProductHomeFolderPath()
{
    return EnsureHome().toStdWString();
}

std::wstring OrnisFilePathSettings::GetSampleProductHomeFolderPath()
{
    return QDir::cleanPath(DataHome() + QStringLiteral("/ornis-components-sample")).toStdWString();
}

std::wstring OrnisFilePathSettings::GetCurrentProductDBFilePath()
{
    return FileIn(QStringLiteral("db"), QStringLiteral("components.db"));
}

std::wstring OrnisFilePathSettings::GetCurrentProduct3DFolderPath()
{
    return Folder(QStringLiteral("3d"));
}

std::wstring OrnisFilePathSettings::GetCurrentProduct2DFolderPath()
{
    return Folder(QStringLiteral("2d"));
}

std::wstring OrnisFilePathSettings::GetTemporaryProjectDBFilePath(const std::wstring& /*projectId*/)
{
    // One store per product root: a save must be seen by the listing, the push and the name check.
    return GetCurrentProductDBFilePath();
}

std::wstring OrnisFilePathSettings::GetTemporaryProjectProduct3DFolderPath(const std::wstring& projectId)
{
    // The id goes into the path as it stands, so one that is no plain folder name is refused;
    // callers must check for the empty result.
    if (!ornis::BaseCommonUtils::IsPlainPathComponent(projectId))
        return std::wstring();
    return Folder(QStringLiteral("temp/projects/") + QString::fromStdWString(projectId) +
                  QStringLiteral("/3d"));
}

std::wstring OrnisFilePathSettings::GetProjectPullStagingFolderPath(const std::wstring& projectId)
{
    if (projectId.empty())
        return std::wstring();
    // Hex makes any id usable as one folder name: "P/1" becomes "502f31", with no separator left
    // in it.
    const QByteArray hex = QString::fromStdWString(projectId).toUtf8().toHex();
    return (HomeFolder() + QStringLiteral("/temp/pull/") + QString::fromLatin1(hex)).toStdWString();
}

std::wstring OrnisFilePathSettings::GetLogFilePath()
{
    // An explicit log file is returned as given, and its folder is not created here.
    const QString explicitFile = qEnvironmentVariable("ORNIS_LOG_FILE");
    if (!explicitFile.isEmpty())
        return explicitFile.toStdWString();
    return FileIn(QStringLiteral("logs"), QStringLiteral("ornis-components.log"));
}

std::wstring OrnisFilePathSettings::GetDocumentFilePath()
{
    return FileIn(QStringLiteral("document"), QStringLiteral("document.json"));
}
