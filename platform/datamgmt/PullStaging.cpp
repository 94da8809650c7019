#include "platform/datamgmt/PullStaging.h"

#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/CrashPoint.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <system_error>

namespace ornis::pull
{
namespace
{
const char* const kJournalName = "journal.json";

std::filesystem::path FsPath(const std::wstring& path)
{
    return std::filesystem::path(QFile::encodeName(ComponentFileUtils::ToFileSystemPath(path)).toStdString());
}

bool Exists(const std::wstring& path)
{
    return ComponentFileUtils::Exists(path);
}

void RemoveFile(const std::wstring& path)
{
    QFile::remove(ComponentFileUtils::ToFileSystemPath(path));
}

// Renames over an existing target; across file systems the file is copied into place first.
bool MoveReplacing(const std::wstring& from, const std::wstring& to, std::wstring& error)
{
    const QString toPath = ComponentFileUtils::ToFileSystemPath(to);
    if (!QDir().mkpath(QFileInfo(toPath).absolutePath()))
    {
        error = L"cannot create the folder of " + to;
        return false;
    }
    std::error_code code;
    std::filesystem::rename(FsPath(from), FsPath(to), code);
    if (!code)
        return true;
    if (code != std::errc::cross_device_link)
    {
        error = L"cannot move " + from + L" to " + to + L": " +
                QString::fromStdString(code.message()).toStdWString();
        return false;
    }
    if (!ComponentFileUtils::CopyFileIntoPlace(from, to, &error))
        return false;
    RemoveFile(from);
    return true;
}

std::wstring JournalPath(const std::wstring& folder)
{
    return folder + L"/" + QString::fromLatin1(kJournalName).toStdWString();
}
} // namespace

PullStaging::PullStaging(std::wstring folder, std::wstring token)
    : m_folder(std::move(folder)), m_token(std::move(token))
{
}

bool PullStaging::Prepare(std::wstring& error)
{
    QDir dir(ComponentFileUtils::ToFileSystemPath(m_folder));
    if ((dir.exists() && !dir.removeRecursively()) || !QDir().mkpath(dir.absolutePath()))
    {
        error = L"cannot prepare the staging folder " + m_folder;
        return false;
    }
    return true;
}

std::wstring PullStaging::StagedPath(std::size_t index) const
{
    return m_folder + L"/file-" + std::to_wstring(index);
}

void PullStaging::AddMove(const std::wstring& staged, const std::wstring& target)
{
    FileMove move;
    move.staged = staged;
    move.target = target;
    move.backup = m_folder + L"/backup-" + std::to_wstring(m_moves.size());
    move.hadPrevious = Exists(target);
    m_moves.push_back(move);
}

void PullStaging::AddRemovalAfterCommit(const std::wstring& path)
{
    m_removals.push_back(path);
}

bool PullStaging::WriteJournal(std::wstring& error) const
{
    QJsonArray moves;
    for (const auto& move : m_moves)
        moves.append(QJsonObject{{QStringLiteral("target"), QString::fromStdWString(move.target)},
                                 {QStringLiteral("backup"), QString::fromStdWString(move.backup)},
                                 {QStringLiteral("hadPrevious"), move.hadPrevious}});
    QJsonArray removals;
    for (const auto& path : m_removals)
        removals.append(QString::fromStdWString(path));
    const QJsonObject journal{{QStringLiteral("token"), QString::fromStdWString(m_token)},
                              {QStringLiteral("moves"), moves},
                              {QStringLiteral("removeAfterCommit"), removals}};
    return ComponentFileUtils::WriteFileIntoPlace(QJsonDocument(journal).toJson(QJsonDocument::Compact),
                                                  JournalPath(m_folder), &error);
}

bool PullStaging::MoveIntoPlace(std::wstring& error)
{
    if (m_moves.empty() && m_removals.empty())
        return true;
    if (!WriteJournal(error))
        return false;
    CrashPoint::Step("pull journal written");
    for (m_moved = 0; m_moved < m_moves.size(); ++m_moved)
    {
        const FileMove& move = m_moves[m_moved];
        if ((move.hadPrevious && !MoveReplacing(move.target, move.backup, error)) ||
            !MoveReplacing(move.staged, move.target, error))
        {
            ++m_moved; // this one may be half done: its backup is put back too
            RollBack();
            return false;
        }
        CrashPoint::Step("pulled file moved into place");
    }
    return true;
}

void PullStaging::RollBack()
{
    for (std::size_t i = std::min(m_moved, m_moves.size()); i > 0; --i)
    {
        const FileMove& move = m_moves[i - 1];
        std::wstring ignored;
        if (move.hadPrevious)
        {
            if (Exists(move.backup))
                MoveReplacing(move.backup, move.target, ignored);
        }
        else
            RemoveFile(move.target);
    }
    m_moved = 0;
    RemoveFile(JournalPath(m_folder));
}

void PullStaging::Finish()
{
    for (const auto& path : m_removals)
        RemoveFile(path);
    QDir(ComponentFileUtils::ToFileSystemPath(m_folder)).removeRecursively();
}

void PullStaging::Discard()
{
    QDir(ComponentFileUtils::ToFileSystemPath(m_folder)).removeRecursively();
}

void PullStaging::Recover(const std::wstring& folder, const std::wstring& storedToken)
{
    const QString dirPath = ComponentFileUtils::ToFileSystemPath(folder);
    if (folder.empty() || !QFileInfo::exists(dirPath))
        return;
    QFile file(ComponentFileUtils::ToFileSystemPath(JournalPath(folder)));
    if (file.open(QIODevice::ReadOnly))
    {
        const QJsonObject journal = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        const bool committed =
            !storedToken.empty() &&
            journal.value(QStringLiteral("token")).toString().toStdWString() == storedToken;
        if (committed)
        {
            for (const auto& path : journal.value(QStringLiteral("removeAfterCommit")).toArray())
                RemoveFile(path.toString().toStdWString());
        }
        else
        {
            const QJsonArray moves = journal.value(QStringLiteral("moves")).toArray();
            for (int i = moves.size() - 1; i >= 0; --i)
            {
                const QJsonObject move = moves.at(i).toObject();
                const std::wstring target = move.value(QStringLiteral("target")).toString().toStdWString();
                const std::wstring backup = move.value(QStringLiteral("backup")).toString().toStdWString();
                std::wstring ignored;
                if (move.value(QStringLiteral("hadPrevious")).toBool())
                {
                    if (!backup.empty() && Exists(backup))
                        MoveReplacing(backup, target, ignored);
                }
                else if (!target.empty())
                    RemoveFile(target);
            }
        }
    }
    QDir(dirPath).removeRecursively();
}
} // namespace ornis::pull
