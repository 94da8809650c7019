/*
 * Copies, moves, removes and writes files through Qt, after turning '\' into '/' in the paths it
 * is given. Copy resolves both paths and passes them to CopyTree, which recurses through folders
 * and hands files to CopyOneFile. File contents go through a ReplacingFile, used in the order
 * open, write, commit, with cancelWriting after a failed read or write. Failure is reported as a
 * bare false, and a folder copy that stops half way leaves the files already copied.
 */
#include "platform/modelling/FileUtility.h"

#include "platform/modelling/FileInfo.h"

#include "platform/modelling/ReplacingFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>

namespace brel
{
namespace
{
QString Native(const std::wstring& path)
{
    return QString::fromStdWString(FileInfo::NormalizeSeparators(path));
}

bool CopyOneFile(const QString& source, const QString& destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
        return false;
    // Written next to the destination and renamed over its name on commit, never through a link there.
    ReplacingFile out(destination);
    if (!out.open())
        return false;
    char buffer[64 * 1024];
    for (;;)
    {
        const qint64 n = in.read(buffer, sizeof buffer);
        // A negative count is a read error, while 0 is the end of the file. Mixing them up would
        // commit a truncated copy.
        if (n < 0)
        {
            out.cancelWriting();
            return false;
        }
        if (n == 0)
            break;
        if (out.write(buffer, n) != n)
        {
            out.cancelWriting();
            return false;
        }
    }
    return out.commit();
}

bool CopyTree(const QString& source, const QString& destination)
{
    const QFileInfo info(source);
    if (info.isFile())
        return CopyOneFile(source, destination);
    if (!info.isDir())
        return false;
    if (!QDir().mkpath(destination))
        return false;
    const QDir dir(source);
    // Hidden and System bring in dot files and special files. Without NoDotAndDotDot the recursion
    // would enter the folder itself again.
    const auto entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries)
    {
        if (entry.isSymLink())
            continue; // never follow a link out of the tree
        if (!CopyTree(entry.absoluteFilePath(), destination + QLatin1Char('/') + entry.fileName()))
            return false;
    }
    return true;
}
} // namespace

bool FileUtility::CopyFileW(const std::wstring& source, const std::wstring& destination, bool failIfExists)
{
    const QString from = Native(source);
    const QString to = Native(destination);
    if (!QFileInfo(from).isFile())
        return false;
    if (failIfExists && QFileInfo::exists(to))
        return false;
    return CopyOneFile(from, to);
}

bool FileUtility::Copy(const std::wstring& source, const std::wstring& destination)
{
    // Absolute paths let the prefix test below work on relative input. The added '/' matters:
    // "/a/b" may be copied to "/a/bc" but not to "/a/b/c".
    const QString from = QFileInfo(Native(source)).absoluteFilePath();
    const QString to = QFileInfo(Native(destination)).absoluteFilePath();
    if (from == to)
        return QFileInfo::exists(from);
    // A folder copied into itself would never end.
    if (QFileInfo(from).isDir() && to.startsWith(from + QLatin1Char('/')))
        return false;
    return CopyTree(from, to);
}

bool FileUtility::RemoveAll(const std::wstring& path)
{
    const QString p = Native(path);
    const QFileInfo info(p);
    // isDir follows links, so the second test keeps a link to a folder from having the linked
    // folder emptied; the link itself is removed below.
    if (info.isDir() && !info.isSymLink())
        return QDir(p).removeRecursively();
    // exists is false for a link whose target is gone, so links are asked about separately.
    if (info.exists() || info.isSymLink())
        return QFile::remove(p);
    return true;
}

bool FileUtility::RemoveFile(const std::wstring& path)
{
    const QString p = Native(path);
    // Unlike RemoveAll, a missing file gives false here.
    return !QFileInfo(p).isDir() && QFile::remove(p);
}

bool FileUtility::Rename(const std::wstring& source, const std::wstring& destination)
{
    const QByteArray from = QFile::encodeName(Native(source));
    const QByteArray to = QFile::encodeName(Native(destination));
    if (from.isEmpty() || to.isEmpty())
        return false;
    // std::rename replaces an existing destination, which QFile::rename refuses to do. It fails
    // between different file systems.
    return std::rename(from.constData(), to.constData()) == 0;
}

bool FileUtility::Exists(const std::wstring& path)
{
    return !path.empty() && QFileInfo::exists(Native(path));
}

bool FileUtility::CreateDirectories(const std::wstring& path)
{
    return !path.empty() && QDir().mkpath(Native(path));
}

bool FileUtility::WriteFileAtomically(const std::wstring& path, const std::string& bytes)
{
    const QString p = Native(path);
    if (p.isEmpty() || !QDir().mkpath(QFileInfo(p).absolutePath()))
        return false;
    ReplacingFile out(p);
    if (!out.open())
        return false;
    if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
    {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}
} // namespace brel
