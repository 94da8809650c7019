/*
 * Keeps a table of files to delete from disk once the rows that named them are gone.
 * RecordFileRemoval stores an entry with the file's size and write time, and FinishFileRemovals
 * compares both with the disk before it deletes anything. An entry is dropped when its file was
 * deleted, has changed, has vanished or is named by a row again; a failed deletion keeps it.
 * Recording belongs in the caller's transaction, and finishing comes after that commit because it
 * opens a transaction itself.
 */
#include "platform/datamgmt/PendingFileRemovals.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/PullStore.h"
#include "platform/modelling/LogManager.h"

#include <QFile>

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace ornis::localdb
{
namespace
{
// Size and write time together stand in for the content, so a file can be recognised later without
// reading it.
struct FileIdentity
{
    int64_t size = 0;
    int64_t modified = 0; // last write time in the file clock's ticks
};

// Uses Qt's own file name encoding, so that the checks made here look at the same file that
// QFile::remove later deletes.
std::filesystem::path FsPath(const std::wstring& path)
{
    return std::filesystem::path(QFile::encodeName(ComponentFileUtils::ToFileSystemPath(path)).toStdString());
}

// False when the path is no regular file (or cannot be examined).
bool ReadIdentity(const std::wstring& path, FileIdentity& identity)
{
    const std::filesystem::path fsPath = FsPath(path);
    std::error_code code;
    // symlink_status does not follow links, so a symbolic link counts as no regular file and is
    // neither recorded nor removed.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(fsPath, code)) || code)
        return false;
    const auto size = std::filesystem::file_size(fsPath, code);
    if (code)
        return false;
    const auto modified = std::filesystem::last_write_time(fsPath, code);
    if (code)
        return false;
    // Filled only after both reads succeeded, so a false return leaves the caller's identity
    // untouched.
    identity.size = static_cast<int64_t>(size);
    identity.modified = static_cast<int64_t>(modified.time_since_epoch().count());
    return true;
}

bool IsPlain(const std::wstring& folderName, const std::wstring& fileName)
{
    return ornis::BaseCommonUtils::IsPlainPathComponent(folderName) &&
           ornis::BaseCommonUtils::IsPlainPathComponent(fileName);
}

struct Entry
{
    std::wstring folderName;
    std::wstring fileName;
    FileIdentity identity;
};
} // namespace

bool RecordFileRemoval(Database& db, const std::wstring& folder3D, const std::wstring& folderName,
                       const std::wstring& fileName)
{
    FileIdentity identity;
    // The name check runs first, so no path is examined for a name that fails it. Having nothing
    // to record counts as success, and the caller's transaction can go on.
    if (!IsPlain(folderName, fileName) ||
        !ReadIdentity(ornis::pull::ComponentFilePath(folder3D, folderName, fileName), identity))
        return true;
    Statement statement;
    if (!db.Prepare("INSERT OR REPLACE INTO pending_file_removals (folder_name, file_name, size, modified) "
                    "VALUES (?1, ?2, ?3, ?4)",
                    statement))
        return false;
    statement.Bind(1, folderName);
    statement.Bind(2, fileName);
    statement.Bind(3, identity.size);
    statement.Bind(4, identity.modified);
    statement.Step();
    // An insert yields no row, so the outcome comes from Failed() and not from what Step()
    // returned.
    return !statement.Failed();
}

bool FinishFileRemovals(Database& db, const std::wstring& folder3D)
{
    {
        Statement any;
        if (!db.Prepare("SELECT 1 FROM pending_file_removals LIMIT 1", any))
            return false;
        // An empty table ends the run here, before the write lock is taken.
        if (!any.Step())
            return !any.Failed();
    }
    // Under the write lock no other writer can make a row name the file between the check and the removal.
    Transaction transaction(db);
    if (!transaction.IsOpen())
        return false;
    // The list is read completely first, so the deletions below do not change the table while it
    // is still being read.
    std::vector<Entry> entries;
    {
        Statement read;
        if (!db.Prepare("SELECT folder_name, file_name, size, modified FROM pending_file_removals", read))
            return false;
        while (read.Step())
            entries.push_back({read.Text(0), read.Text(1), {read.Int64(2), read.Int64(3)}});
        if (read.Failed())
            return false;
    }
    Statement forget;
    if (!db.Prepare("DELETE FROM pending_file_removals WHERE folder_name = ?1 AND file_name = ?2", forget))
        return false;
    for (const Entry& entry : entries)
    {
        // Stays true when the file is left alone, so such an entry is forgotten too. Recorded with
        // 2048 bytes and now 4096, the file is kept and its entry goes.
        bool settled = true;
        bool used = false;
        if (!ornis::pull::IsFileUsedByOtherRow(db, entry.folderName, entry.fileName, std::wstring(), used))
            return false;
        const std::wstring path = ornis::pull::ComponentFilePath(folder3D, entry.folderName, entry.fileName);
        FileIdentity now;
        // A row names it again, or it is another file by now (replaced, rewritten): it is not ours to remove.
        if (IsPlain(entry.folderName, entry.fileName) && !used && ReadIdentity(path, now) &&
            now.size == entry.identity.size && now.modified == entry.identity.modified)
            settled = QFile::remove(ComponentFileUtils::ToFileSystemPath(path));
        if (!settled)
        {
            brel::LogSink::Write(brel::LogSink::Level::Warn,
                                 L"local component store: cannot remove " + path + L"; tried again later");
            // One file that cannot be removed does not hold up the entries after it.
            continue;
        }
        forget.Reset();
        forget.Bind(1, entry.folderName);
        forget.Bind(2, entry.fileName);
        forget.Step();
        if (forget.Failed())
            return false;
    }
    // The files are already gone at this point. If the commit fails, the next run finds nothing at
    // those paths and merely forgets the entries.
    return transaction.Commit();
}

bool FinishFileRemovals(const std::wstring& dbPath, const std::wstring& folder3D)
{
    if (!ComponentFileUtils::Exists(dbPath))
        return true;
    Database db;
    std::wstring error;
    if (!db.Open(dbPath, false, error))
    {
        brel::LogSink::Write(brel::LogSink::Level::Error, L"local component store: " + error);
        return false;
    }
    return FinishFileRemovals(db, folder3D);
}
} // namespace ornis::localdb
