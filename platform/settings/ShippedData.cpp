#include "platform/settings/ShippedData.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

#include <dlfcn.h>

namespace
{
// Beside the library file (in lib/) and beside the running program (a program in bin/ that linked the
// library in statically), the installed data lies at a fixed relative place.
QStringList InstalledDataCandidates()
{
    QStringList binaries;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&InstalledDataCandidates), &info) != 0 && info.dli_fname &&
        info.dli_fname[0] != '\0')
        binaries << QString::fromLocal8Bit(info.dli_fname);
    binaries << QStringLiteral("/proc/self/exe");
    QStringList candidates;
    for (const QString& binary : binaries)
    {
        const QString resolved = QFileInfo(binary).canonicalFilePath();
        if (resolved.isEmpty())
            continue;
        const QString folder = QFileInfo(resolved).absolutePath();
        candidates << QDir::cleanPath(folder + QStringLiteral("/" ORNIS_LIB_TO_DATA))
                   << QDir::cleanPath(folder + QStringLiteral("/" ORNIS_BIN_TO_DATA));
    }
    return candidates;
}
} // namespace

std::wstring ShippedDataFolderPath(const std::wstring& marker)
{
    const QString explicitDir = qEnvironmentVariable("ORNIS_DATA_DIR");
    if (!explicitDir.isEmpty())
        return explicitDir.toStdWString();
    const QString file = QString::fromStdWString(marker);
    for (const QString& candidate : InstalledDataCandidates())
        if (QFileInfo::exists(QDir(candidate).filePath(file)))
            return candidate.toStdWString();
    return QStringLiteral(ORNIS_SOURCE_DATA_DIR).toStdWString();
}
