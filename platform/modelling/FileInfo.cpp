/*
 * Answers questions about a path, such as whether it exists and how it splits into folder, name
 * and suffix. The constructor turns '\' into '/' once and stores the result. The queries build a
 * fresh QFileInfo from that text, so an answer reflects the disk at the time of the call, not at
 * construction.
 */
#include "platform/modelling/FileInfo.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>

namespace brel
{
namespace
{
QFileInfo Info(const std::wstring& path)
{
    return QFileInfo(QString::fromStdWString(path));
}
} // namespace

FileInfo::FileInfo(const std::wstring& path) : m_path(NormalizeSeparators(path)) {}

std::wstring FileInfo::NormalizeSeparators(const std::wstring& path)
{
    std::wstring normalized = path;
    std::replace(normalized.begin(), normalized.end(), L'\\', L'/');
    return normalized;
}

bool FileInfo::Exists() const
{
    // An empty path is answered here, without asking Qt.
    return !m_path.empty() && Info(m_path).exists();
}

bool FileInfo::IsFile() const
{
    return !m_path.empty() && Info(m_path).isFile();
}

bool FileInfo::IsDir() const
{
    return !m_path.empty() && Info(m_path).isDir();
}

std::wstring FileInfo::GetBaseName() const
{
    return Info(m_path).completeBaseName().toStdWString();
}

std::wstring FileInfo::GetSuffix() const
{
    return Info(m_path).suffix().toStdWString();
}

std::wstring FileInfo::GetFileName() const
{
    return Info(m_path).fileName().toStdWString();
}

std::wstring FileInfo::GetAbsoluteFolderPath() const
{
    return Info(m_path).absolutePath().toStdWString();
}

std::wstring FileInfo::GetAbsoluteFilePath() const
{
    return Info(m_path).absoluteFilePath().toStdWString();
}
} // namespace brel
