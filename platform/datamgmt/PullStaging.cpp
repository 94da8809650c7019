#include "platform/datamgmt/PullStaging.h"

#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/CrashPoint.h"
#include "platform/datamgmt/PullWorkers.h"
#include "platform/modelling/StringUtil.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <json/writer.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace ornis::pull
{
namespace
{
const char* const kJournalName = "journal.json";
// A pull of this many files or more stages them in that many folders: downloads side by side create their
// files in folders of their own instead of queueing on one folder's lock. A small pull keeps one folder,
// whose removal costs less than that of many.
constexpr std::size_t kSpreadFrom = 64;
constexpr std::size_t kStagingFolders = 8;

bool Exists(const std::wstring& path)
{
    return ComponentFileUtils::Exists(path);
}

void RemoveFile(const std::wstring& path)
{
    QFile::remove(ComponentFileUtils::ToFileSystemPath(path));
}

// Renames over an existing target, whose folder exists; across file systems the file is copied into place
// first.
bool MoveReplacing(const std::wstring& from, const std::wstring& to, std::wstring& error,
                   bool* pRenamed = nullptr)
{
    const QString toPath = ComponentFileUtils::ToFileSystemPath(to);
    const QByteArray fromName = QFile::encodeName(ComponentFileUtils::ToFileSystemPath(from));
    if (pRenamed)
        *pRenamed = false;
    if (::rename(fromName.constData(), QFile::encodeName(toPath).constData()) == 0)
    {
        if (pRenamed)
            *pRenamed = true;
        return true;
    }
    const int code = errno;
    if (code != EXDEV)
    {
        error = L"cannot move " + ComponentFileUtils::DisplayPath(from) + L" to " +
                ComponentFileUtils::DisplayPath(to) + L": " +
                QString::fromLocal8Bit(std::strerror(code)).toStdWString();
        return false;
    }
    if (!ComponentFileUtils::CopyFileIntoPlace(from, to, &error))
        return false;
    RemoveFile(from);
    return true;
}

// A move's staged file, as its journal names it.
void RemoveStaged(const QJsonObject& move)
{
    const std::wstring staged = move.value(QStringLiteral("staged")).toString().toStdWString();
    if (!staged.empty())
        RemoveFile(staged);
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

PullStaging::~PullStaging()
{
    WaitForJournal();
}

bool PullStaging::Prepare(std::wstring& error)
{
    QDir dir(ComponentFileUtils::ToFileSystemPath(m_folder));
    if ((dir.exists() && !dir.removeRecursively()) || !QDir().mkpath(dir.absolutePath()))
    {
        error = L"cannot prepare the staging folder " + ComponentFileUtils::DisplayPath(m_folder);
        return false;
    }
    return true;
}

bool PullStaging::TargetExists(const std::wstring& target)
{
    // Asked of the name itself: a pull moves at most a batch of files, and the folder may hold tens of
    // thousands. lstat: a link is an entry to keep as well, wherever it points.
    struct stat entry
    {
    };
    return ::lstat(QFile::encodeName(ComponentFileUtils::ToFileSystemPath(target)).constData(), &entry) == 0;
}

std::size_t PullStaging::AddMove(const std::wstring& target)
{
    return AddMove(target, TargetExists(target));
}

std::size_t PullStaging::AddMove(const std::wstring& target, bool targetExists)
{
    FileMove move;
    // Staged in the staging folder, so that the target's folder, which may hold tens of thousands of entries,
    // gains one entry per file instead of two (a create and a rename); the file it replaces is kept there
    // too, where a run stopped after its commit leaves nothing in the product folders.
    move.target = target;
    move.backup = m_folder + L"/backup-" + std::to_wstring(m_moves.size());
    move.hadPrevious = targetExists;
    m_moves.push_back(std::move(move));
    return m_moves.size() - 1;
}

void PullStaging::AddRemovalAfterCommit(const std::wstring& path)
{
    m_removals.push_back(path);
}

std::wstring PullStaging::StagedName(std::size_t index, bool spread) const
{
    return m_folder + (spread ? L"/" + std::to_wstring(index % kStagingFolders) : std::wstring()) +
           L"/file-" + std::to_wstring(index);
}

bool PullStaging::WriteJournal(std::wstring& error) const
{
    return WriteJournalText(JournalText(), error);
}

bool PullStaging::WriteJournalText(const std::string& text, std::wstring& error) const
{
    return ComponentFileUtils::WriteFileIntoPlace(QByteArray::fromStdString(text), JournalPath(m_folder),
                                                  &error);
}

std::string PullStaging::JournalText() const
{
    // Written as text directly: a pull of many files lists thousands of paths, and a document tree of them
    // cost more than the moves. Recover reads it back as JSON.
    auto quoted = [](const std::wstring& text)
    { return Json::valueToQuotedString(brel::StringUtil::ToString(text).c_str()); };
    std::string journal;
    journal.reserve(256 + 160 * m_moves.size());
    journal += "{\"token\":" + quoted(m_token) + ",\"moves\":[";
    for (std::size_t i = 0; i < m_moves.size(); ++i)
    {
        const FileMove& move = m_moves[i];
        journal += (i ? ",{\"target\":" : "{\"target\":") + quoted(move.target) +
                   ",\"staged\":" + quoted(move.staged) + ",\"backup\":" + quoted(move.backup) +
                   ",\"hadPrevious\":" + (move.hadPrevious ? "true}" : "false}");
    }
    journal += "],\"removeAfterCommit\":[";
    for (std::size_t i = 0; i < m_removals.size(); ++i)
        journal += (i ? "," : "") + quoted(m_removals[i]);
    journal += "]}";
    return journal;
}

void PullStaging::WaitForJournal()
{
    std::call_once(m_journalJoined,
                   [this]()
                   {
                       if (m_journalWriter.joinable())
                           m_journalWriter.join();
                   });
}

bool PullStaging::Begin(std::wstring& error)
{
    m_pBegun = std::make_unique<std::atomic<bool>[]>(m_moves.size());
    for (std::size_t i = 0; i < m_moves.size(); ++i)
        m_pBegun[i] = false;
    if (m_moves.empty() && m_removals.empty())
        return true;
    // Where each file is staged is known once the pull's number of files is.
    m_spread = m_moves.size() >= kSpreadFrom;
    for (std::size_t i = 0; i < m_moves.size(); ++i)
        m_moves[i].staged = StagedName(i, m_spread);
    std::set<QString> folders;
    for (const FileMove& move : m_moves)
    {
        folders.insert(QFileInfo(ComponentFileUtils::ToFileSystemPath(move.target)).absolutePath());
        folders.insert(QFileInfo(ComponentFileUtils::ToFileSystemPath(move.staged)).absolutePath());
    }
    for (const QString& folder : folders)
    {
        if (!QDir().mkpath(folder))
        {
            error = L"cannot create the folder " + folder.toStdWString();
            return false;
        }
    }
    // The journal reaches the disk while the first files download: a file is staged before it, but none is
    // moved into place before it is written (MoveOne waits), and a run stopped before that leaves only
    // staged files, which the next run's recovery removes with the folder.
    const auto write = [this, text = JournalText()]()
    {
        m_journalWritten = WriteJournalText(text, m_journalError);
        if (m_journalWritten)
            CrashPoint::Step("pull journal written");
    };
    try
    {
        m_journalWriter = std::thread(write);
    }
    catch (const std::system_error&)
    {
        write(); // no thread to spare: written here
    }
    return true;
}

bool PullStaging::MoveOne(std::size_t index, std::wstring& error)
{
    if (!m_pBegun || index >= m_moves.size())
    {
        error = L"a pulled file was moved before its journal was written";
        return false;
    }
    WaitForJournal();
    if (!m_journalWritten)
    {
        error = L"cannot write the pull's journal: " + m_journalError;
        return false;
    }
    const FileMove& move = m_moves[index];
    // From here on this move may be half done: a roll-back puts its backup back too.
    m_pBegun[index] = true;
    {
        const std::lock_guard<std::mutex> renaming(FolderEntryLock(move.target));
        bool renamed = false;
        if ((move.hadPrevious && !MoveReplacing(move.target, move.backup, error)) ||
            !MoveReplacing(move.staged, move.target, error, &renamed))
            return false;
        m_moves[index].renamed = renamed;
    }
    CrashPoint::Step("pulled file moved into place");
    return true;
}

void PullStaging::RollBackOne(std::size_t index)
{
    WaitForJournal();
    // Nothing is staged before Begin.
    if (!m_pBegun || index >= m_moves.size())
        return;
    const FileMove& move = m_moves[index];
    RemoveFile(move.staged);
    if (!m_pBegun[index])
        return;
    std::wstring ignored;
    if (move.hadPrevious)
    {
        if (Exists(move.backup))
            MoveReplacing(move.backup, move.target, ignored);
    }
    else
        RemoveFile(move.target);
    m_pBegun[index] = false;
}

bool PullStaging::DropRemovals(const std::set<std::wstring>& paths, std::wstring& error)
{
    WaitForJournal();
    if (paths.empty())
        return true;
    std::vector<std::wstring> kept;
    for (auto& path : m_removals)
    {
        if (paths.count(path) == 0)
            kept.push_back(std::move(path));
    }
    m_removals.swap(kept);
    return WriteJournal(error);
}

void PullStaging::RollBack()
{
    WaitForJournal();
    for (std::size_t i = m_moves.size(); i > 0; --i)
        RollBackOne(i - 1);
    RemoveFile(JournalPath(m_folder));
}

void PullStaging::Finish()
{
    WaitForJournal();
    for (const auto& path : m_removals)
        RemoveFile(path);
    // The staged files are in place: once the backups of the files they replaced are gone, the journal is all
    // the folder holds, unless an earlier run left something, which the walk below clears. A walk of the
    // folder costs more than the rest of a small pull's clean-up.
    for (const FileMove& move : m_moves)
        if (move.hadPrevious)
            ::unlink(QFile::encodeName(ComponentFileUtils::ToFileSystemPath(move.backup)).constData());
    const QString folder = ComponentFileUtils::ToFileSystemPath(m_folder);
    const QByteArray native = QFile::encodeName(folder);
    if (m_spread)
        for (std::size_t i = 0; i < kStagingFolders; ++i)
            ::rmdir((native + '/' + QByteArray::number(static_cast<qulonglong>(i))).constData());
    ::unlink((native + '/' + kJournalName).constData());
    if (::rmdir(native.constData()) != 0 && errno != ENOENT)
        QDir(folder).removeRecursively();
}

void PullStaging::Discard()
{
    WaitForJournal();
    // Nothing is staged before Begin.
    if (m_pBegun)
    {
        for (const FileMove& move : m_moves)
            RemoveFile(move.staged);
    }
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
            // Every staged file went into place before the commit; a leftover is only a name to clear.
            for (const auto& move : journal.value(QStringLiteral("moves")).toArray())
                RemoveStaged(move.toObject());
            for (const auto& path : journal.value(QStringLiteral("removeAfterCommit")).toArray())
                RemoveFile(path.toString().toStdWString());
        }
        else
        {
            const QJsonArray moves = journal.value(QStringLiteral("moves")).toArray();
            for (int i = moves.size() - 1; i >= 0; --i)
            {
                const QJsonObject move = moves.at(i).toObject();
                RemoveStaged(move);
                const std::wstring target = move.value(QStringLiteral("target")).toString().toStdWString();
                const std::wstring backup = move.value(QStringLiteral("backup")).toString().toStdWString();
                std::wstring ignored;
                if (move.value(QStringLiteral("hadPrevious")).toBool())
                {
                    if (!backup.empty() && Exists(backup))
                    {
                        QDir().mkpath(QFileInfo(ComponentFileUtils::ToFileSystemPath(target)).absolutePath());
                        MoveReplacing(backup, target, ignored);
                    }
                }
                else if (!target.empty())
                    RemoveFile(target);
            }
        }
    }
    QDir(dirPath).removeRecursively();
}
} // namespace ornis::pull
