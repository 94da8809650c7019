#include "platform/datamgmt/StoreFileCheck.h"

#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/CrashPoint.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/datamgmt/PullStore.h"
#include "platform/modelling/LogManager.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "platform/settings/ProductRootLock.h"

#include <QFile>
#include <QScopeGuard>
#include <QString>
#include <QTextCodec>

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ornis::localdb
{
namespace
{
// A prepared statement on the connection of a Database, finalized on every way out.
class RawStatement
{
public:
    RawStatement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_pStatement, nullptr) != SQLITE_OK)
            m_pStatement = nullptr;
    }
    ~RawStatement() { sqlite3_finalize(m_pStatement); }
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;
    sqlite3_stmt* Get() const { return m_pStatement; }

private:
    sqlite3_stmt* m_pStatement = nullptr;
};

std::string ColumnText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

std::wstring Wide(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())).toStdWString();
}

// The names come from the store, which refuses names that are no plain file name; a name that is one all the
// same is never looked up.
bool IsPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string::npos;
}

// A stored name as the file system spells it (files were made through Qt, which encodes with the locale).
class NameEncoder
{
public:
    NameEncoder()
    {
        const QTextCodec* codec = QTextCodec::codecForLocale();
        m_utf8 = codec && codec->mibEnum() == 106;
    }
    std::string operator()(const std::string& utf8) const
    {
        std::string encoded;
        Append(utf8.data(), utf8.size(), encoded);
        return encoded;
    }
    void Append(const char* utf8, std::size_t size, std::string& out) const
    {
        if (m_utf8 || IsAscii(utf8, size))
            out.append(utf8, size);
        else
            out.append(QFile::encodeName(QString::fromUtf8(utf8, static_cast<int>(size))).toStdString());
    }

private:
    static bool IsAscii(const char* text, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i)
            if (static_cast<unsigned char>(text[i]) >= 0x80)
                return false;
        return true;
    }
    bool m_utf8 = true;
};

// Descriptors of the category folders below the 3D folder, opened as first needed and closed at the end.
// Each thread has its own: threads sharing one descriptor contend on its reference count in every stat.
class FolderDescriptors
{
public:
    explicit FolderDescriptors(const std::string& root)
    {
        m_root = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~FolderDescriptors()
    {
        for (const auto& entry : m_fds)
            if (entry.second >= 0)
                ::close(entry.second);
        if (m_root >= 0)
            ::close(m_root);
    }
    FolderDescriptors(const FolderDescriptors&) = delete;
    FolderDescriptors& operator=(const FolderDescriptors&) = delete;

    int Of(const std::string& folder)
    {
        const auto found = m_fds.find(folder);
        if (found != m_fds.end())
            return found->second;
        const int fd = m_root >= 0 && IsPlainName(folder)
                           ? ::openat(m_root, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1;
        m_fds.emplace(folder, fd);
        return fd;
    }

private:
    int m_root = -1;
    std::map<std::string, int> m_fds;
};

int64_t ModifiedMs(const struct stat& info)
{
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// What to record of a file (by row id): its new write time (content proved unchanged), or, for a file the
// store never recorded, all of it.
struct FactsUpdate
{
    int64_t rowId = 0;
    bool thumbnail = false;
    bool timeOnly = true;
    ComponentFileFacts facts;
};

// One file a row names, with what was recorded of it and what the stat found. The scan takes only what every
// file needs; the rest of the row is read for the few files that need more.
struct CheckedFile
{
    int64_t rowId = 0;
    bool thumbnail = false;
    uint32_t nameAt = 0; // the name as the file system spells it, in its batch's names
    int folder = -1;     // index among its batch's folders, -1 for none to look in
    int64_t recordedSize = -1;
    int64_t recordedMs = 0;
    bool recordedDigest = false;
    bool present = false;
    int64_t size = -1;
    int64_t modifiedMs = 0;
};

// The rest of a row, for a file that must be read or reported.
struct RowDetails
{
    std::string id;
    std::string name;
    int version = 0;
    int dirtyFlag = 0;
    std::string folder;
    std::string fileName;
    std::string digest;
};

// Files read from the store together and checked together by one thread, with their names and folders.
struct Batch
{
    std::vector<CheckedFile> files;
    std::string names; // each name ends with a NUL
    std::vector<std::string> folders;
};

void Stat(FolderDescriptors& descriptors, std::vector<int>& folderFds, Batch& batch)
{
    folderFds.clear();
    for (const auto& folder : batch.folders)
        folderFds.push_back(descriptors.Of(folder));
    for (auto& file : batch.files)
    {
        struct stat info;
        const int folderFd = file.folder >= 0 ? folderFds[static_cast<std::size_t>(file.folder)] : -1;
        file.present = folderFd >= 0 &&
                       ::fstatat(folderFd, batch.names.c_str() + file.nameAt, &info, 0) == 0 &&
                       S_ISREG(info.st_mode);
        if (file.present)
        {
            file.size = info.st_size;
            file.modifiedMs = ModifiedMs(info);
        }
    }
}

constexpr std::size_t kFilesPerBatch = 512;
// Rows per thread below which another thread would cost more than it saves.
constexpr int64_t kRowsPerThread = 1000;
// The store is read in up to this many rowid ranges side by side (decoding the rows costs about as much as a
// fifth of their stats), and the threads stat what the readers hand over.
constexpr int64_t kMaxReaders = 4;
constexpr int64_t kMaxThreads = 12;

// The batches as the store's reader hands them over to the threads that stat them.
class BatchQueue
{
public:
    void Publish(std::unique_ptr<Batch> batch)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_batches.push_back(std::move(batch));
        }
        m_ready.notify_one();
    }
    // One reader fewer; the queue closes when the last one is done.
    void ReaderDone()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = --m_readers <= 0;
        }
        m_ready.notify_all();
    }
    void SetReaders(int64_t readers) { m_readers = readers; }
    // The next batch nobody took yet (waiting for one with `wait`); null once the readers are done and every
    // batch is taken.
    Batch* Take(bool wait)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (wait)
            m_ready.wait(lock, [this]() { return m_closed || m_next < m_batches.size(); });
        return m_next < m_batches.size() ? m_batches[m_next++].get() : nullptr;
    }
    // Once every reader is done and every thread has ended.
    std::vector<std::unique_ptr<Batch>>& Batches() { return m_batches; }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<std::unique_ptr<Batch>> m_batches;
    std::size_t m_next = 0;
    int64_t m_readers = 1;
    bool m_closed = false;
};

// What the rows of a rowid range name and recorded, handed over batch by batch to the threads that stat the
// files meanwhile.
bool ReadNamedFiles(Database& db, const QByteArray& project, int64_t fromRow, int64_t toRow,
                    const NameEncoder& encode, BatchQueue& queue, std::wstring& error)
{
    // A scan reads each page once: a small page cache serves it, and keeps the reader from taking memory page
    // by page (threads growing their heaps side by side wait on each other for the process's memory map). The
    // connection's own size is back for what it does next.
    int64_t cacheSize = 0;
    {
        RawStatement size(db.Handle(), "PRAGMA cache_size");
        if (size.Get() && sqlite3_step(size.Get()) == SQLITE_ROW)
            cacheSize = sqlite3_column_int64(size.Get(), 0);
    }
    sqlite3_exec(db.Handle(), "PRAGMA cache_size = 64", nullptr, nullptr, nullptr);
    const auto restoreCacheSize = qScopeGuard(
        [&]()
        {
            if (cacheSize != 0)
                sqlite3_exec(db.Handle(), ("PRAGMA cache_size = " + std::to_string(cacheSize)).c_str(),
                             nullptr, nullptr, nullptr);
        });
    // A full scan: the project's rows are most of the store, and the index on project_id would add a
    // look-up per row.
    RawStatement statement(db.Handle(),
                           "SELECT rowid, folder_name, file_name, package_size, package_mtime, "
                           "package_sha256 <> '', thumbnail_file_name, thumbnail_size, thumbnail_mtime, "
                           "thumbnail_sha256 <> '' FROM components WHERE rowid BETWEEN ?2 AND ?3 AND "
                           "(+project_id = ?1 OR +project_id = '')");
    if (!statement.Get())
    {
        error = db.LastError();
        return false;
    }
    sqlite3_bind_text(statement.Get(), 1, project.constData(), project.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement.Get(), 2, fromRow);
    sqlite3_bind_int64(statement.Get(), 3, toRow);
    std::unique_ptr<Batch> batch;
    std::string folder;
    int folderIndex = -1;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.Get())) == SQLITE_ROW)
    {
        sqlite3_stmt* row = statement.Get();
        if (!batch)
        {
            batch = std::make_unique<Batch>();
            batch->files.reserve(kFilesPerBatch + 1);
            batch->names.reserve(kFilesPerBatch * 24);
            folderIndex = -1;
        }
        const auto* folderText = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
        const std::size_t folderBytes = static_cast<std::size_t>(sqlite3_column_bytes(row, 1));
        if (folderIndex == -1 || folder.size() != folderBytes ||
            (folderBytes > 0 && std::memcmp(folder.data(), folderText, folderBytes) != 0))
        {
            folder.assign(folderText ? folderText : "", folderBytes);
            batch->folders.push_back(encode(folder));
            folderIndex = static_cast<int>(batch->folders.size()) - 1;
        }
        for (const bool thumbnail : {false, true})
        {
            const int first = thumbnail ? 6 : 2;
            const auto* nameText = reinterpret_cast<const char*>(sqlite3_column_text(row, first));
            const std::size_t nameBytes = static_cast<std::size_t>(sqlite3_column_bytes(row, first));
            if (!nameText || nameBytes == 0)
                continue;
            CheckedFile file;
            file.rowId = sqlite3_column_int64(row, 0);
            file.thumbnail = thumbnail;
            file.folder = IsPlainName(std::string_view(nameText, nameBytes)) ? folderIndex : -1;
            file.nameAt = static_cast<uint32_t>(batch->names.size());
            encode.Append(nameText, nameBytes, batch->names);
            batch->names.push_back('\0');
            file.recordedSize = sqlite3_column_int64(row, first + 1);
            file.recordedMs = sqlite3_column_int64(row, first + 2);
            file.recordedDigest = sqlite3_column_int(row, first + 3) != 0;
            batch->files.push_back(file);
        }
        if (batch->files.size() >= kFilesPerBatch)
            queue.Publish(std::move(batch));
    }
    if (batch)
        queue.Publish(std::move(batch));
    if (step != SQLITE_DONE)
    {
        error = db.LastError();
        return false;
    }
    return true;
}

// Reads the rows from `firstRow` to `lastRow` in ranges side by side, the first on the caller's connection
// and the others on connections of their own, while the other threads stat the files batch by batch.
bool ReadAndStat(Database& db, const std::wstring& dbPath, const QByteArray& project, int64_t firstRow,
                 int64_t lastRow, const NameEncoder& encode, const std::string& root, BatchQueue& queue,
                 std::wstring& error)
{
    const int64_t span = std::max<int64_t>(0, lastRow - firstRow + 1);
    const int64_t hardware = std::max<int64_t>(1, std::thread::hardware_concurrency());
    const int64_t threads = std::max<int64_t>(1, std::min({kMaxThreads, hardware, span / kRowsPerThread}));
    const int64_t readers = std::max<int64_t>(1, std::min(kMaxReaders, threads / 2));
    const int64_t share = (span + readers - 1) / std::max<int64_t>(1, readers);
    queue.SetReaders(readers);
    const auto statBatches = [&queue, &root](bool wait)
    {
        FolderDescriptors descriptors(root);
        std::vector<int> folderFds;
        while (Batch* batch = queue.Take(wait))
            Stat(descriptors, folderFds, *batch);
    };
    std::vector<std::wstring> errors(static_cast<std::size_t>(readers));
    std::vector<char> read(static_cast<std::size_t>(readers), 0);
    const auto readRange = [&](int64_t part)
    {
        const int64_t from = firstRow + part * share;
        const int64_t to = part + 1 == readers ? lastRow : from + share - 1;
        std::wstring& partError = errors[static_cast<std::size_t>(part)];
        if (part == 0)
            read[0] = ReadNamedFiles(db, project, from, to, encode, queue, partError);
        else
        {
            Database own;
            read[static_cast<std::size_t>(part)] =
                own.Open(dbPath, false, partError) &&
                ReadNamedFiles(own, project, from, to, encode, queue, partError);
        }
        queue.ReaderDone();
        statBatches(false);
    };
    std::vector<std::thread> workers;
    std::vector<int64_t> readHere{0};
    // A thread the system refuses costs speed only: its range is read here.
    for (int64_t part = 1; part < readers; ++part)
        try
        {
            workers.emplace_back(readRange, part);
        }
        catch (...)
        {
            readHere.push_back(part);
        }
    for (int64_t t = readers; t < threads; ++t)
        try
        {
            workers.emplace_back(statBatches, true);
        }
        catch (...)
        {
            break;
        }
    for (const int64_t part : readHere)
        readRange(part);
    for (auto& worker : workers)
        worker.join();
    for (std::size_t part = 0; part < read.size(); ++part)
        if (!read[part])
        {
            error = errors[part];
            return false;
        }
    return true;
}

// The projects checked in the current hold of the writer lock.
std::mutex s_checkedMutex;
std::map<std::wstring, std::uint64_t> s_checkedInHold;
} // namespace

bool CheckStoreFiles(const std::wstring& dbPath, const std::wstring& folder3D, const std::wstring& projectId,
                     FileCheckDepth depth, bool record, FileCheckResult& result, std::wstring& error)
{
    result = FileCheckResult();
    error.clear();
    if (dbPath.empty() || !ComponentFileUtils::Exists(dbPath))
        return true;
    Database db;
    if (!db.Open(dbPath, false, error))
        return false;
    const QString root3D = ComponentFileUtils::ToFileSystemPath(folder3D);
    const NameEncoder encode;
    const QByteArray project = QString::fromStdWString(projectId).toUtf8();

    // 1. What the rows name and recorded, and a stat of each file. A stat costs a system call and little
    // else, so the files of a large store are statted by threads side by side while the store is read.
    int64_t firstRow = 0;
    int64_t lastRow = -1;
    {
        // One aggregate per query: min() and max() together read every row, each alone one look-up.
        RawStatement range(db.Handle(),
                           "SELECT (SELECT min(rowid) FROM components), (SELECT max(rowid) FROM components)");
        if (!range.Get() || sqlite3_step(range.Get()) != SQLITE_ROW)
        {
            error = db.LastError();
            return false;
        }
        if (sqlite3_column_type(range.Get(), 0) != SQLITE_NULL)
        {
            firstRow = sqlite3_column_int64(range.Get(), 0);
            lastRow = sqlite3_column_int64(range.Get(), 1);
        }
    }
    BatchQueue queue;
    if (!ReadAndStat(db, dbPath, project, firstRow, lastRow, encode, QFile::encodeName(root3D).toStdString(),
                     queue, error))
        return false;
    const std::vector<std::unique_ptr<Batch>>& batches = queue.Batches();
    for (const auto& batch : batches)
        result.filesChecked += static_cast<int64_t>(batch->files.size());

    // 2. What differs, reading a file only when its size and time cannot tell.
    std::vector<FactsUpdate> updates;
    {
        RawStatement details(
            db.Handle(),
            "SELECT component_id, name, version, dirty_flag, folder_name, file_name, package_sha256, "
            "thumbnail_file_name, thumbnail_sha256 FROM components WHERE rowid = ?1");
        if (!details.Get())
        {
            error = db.LastError();
            return false;
        }
        const auto readDetails = [&](const CheckedFile& file, RowDetails& row)
        {
            sqlite3_reset(details.Get());
            sqlite3_bind_int64(details.Get(), 1, file.rowId);
            if (sqlite3_step(details.Get()) != SQLITE_ROW)
                return false;
            row.id = ColumnText(details.Get(), 0);
            row.name = ColumnText(details.Get(), 1);
            row.version = sqlite3_column_int(details.Get(), 2);
            row.dirtyFlag = sqlite3_column_int(details.Get(), 3);
            row.folder = ColumnText(details.Get(), 4);
            row.fileName = ColumnText(details.Get(), file.thumbnail ? 7 : 5);
            row.digest = ColumnText(details.Get(), file.thumbnail ? 8 : 6);
            return true;
        };
        const auto pathOf = [&](const RowDetails& row)
        {
            return (root3D + QLatin1Char('/') + QString::fromUtf8(row.folder.c_str()) + QLatin1Char('/') +
                    QString::fromUtf8(row.fileName.c_str()))
                .toStdWString();
        };
        for (const auto& batch : batches)
            for (const auto& file : batch->files)
            {
                const bool neverRecorded = file.recordedSize < 0;
                const bool read =
                    neverRecorded ? file.present && record
                                  : file.present && file.size == file.recordedSize && file.recordedDigest &&
                                        (depth == FileCheckDepth::Full || file.modifiedMs != file.recordedMs);
                const bool damaged = !neverRecorded && (!file.present || file.size != file.recordedSize);
                if (!read && !damaged)
                    continue;
                RowDetails row;
                if (!readDetails(file, row))
                    continue; // gone since the scan
                FileProblem problem;
                problem.kind = file.present ? FileProblem::Kind::Changed : FileProblem::Kind::Missing;
                if (read)
                {
                    ComponentFileFacts facts;
                    ++result.digestsComputed;
                    const bool digested = ComponentFileUtils::StatAndDigest(pathOf(row), facts);
                    if (neverRecorded)
                    {
                        // Never recorded (a store of an earlier layout, the sample workspace, a row the pull
                        // found in place): a file that is there is taken as it is and checked from now on;
                        // one that is not is fetched by the pull with the next change of its component.
                        if (digested)
                            updates.push_back({file.rowId, file.thumbnail, false, facts});
                        continue;
                    }
                    if (digested && facts.sha256 == row.digest)
                    {
                        if (facts.modifiedMs != file.recordedMs && record)
                            updates.push_back({file.rowId, file.thumbnail, true, facts});
                        continue;
                    }
                    if (!digested)
                        problem.kind = FileProblem::Kind::Missing;
                }
                problem.componentId = Wide(row.id);
                problem.name = Wide(row.name);
                problem.version = row.version;
                problem.dirtyFlag = row.dirtyFlag;
                problem.thumbnail = file.thumbnail;
                problem.path = pathOf(row);
                result.problems.push_back(std::move(problem));
            }
    } // the look-ups end before the store is written
    if (updates.empty())
        return true;
    // What is recorded only saves work of later checks: a store that cannot take it is no failure of this
    // one.
    Transaction transaction(db);
    if (!transaction.IsOpen())
        return true;
    const char* const sql[2][2] = {{"UPDATE components SET package_mtime = ?3 WHERE rowid = ?1",
                                    "UPDATE components SET package_size = ?2, package_mtime = ?3, "
                                    "package_sha256 = ?4 WHERE rowid = ?1 AND "
                                    "package_size < 0"},
                                   {"UPDATE components SET thumbnail_mtime = ?3 WHERE rowid = ?1",
                                    "UPDATE components SET thumbnail_size = ?2, thumbnail_mtime = ?3, "
                                    "thumbnail_sha256 = ?4 WHERE rowid = ?1 "
                                    "AND thumbnail_size < 0"}};
    Statement statements[2][2];
    for (int file = 0; file < 2; ++file)
        for (int kind = 0; kind < 2; ++kind)
            if (!db.Prepare(sql[file][kind], statements[file][kind]))
                return true;
    for (const auto& update : updates)
    {
        Statement& statement = statements[update.thumbnail ? 1 : 0][update.timeOnly ? 0 : 1];
        statement.Reset();
        statement.Bind(1, update.rowId);
        statement.Bind(2, update.facts.size);
        statement.Bind(3, update.facts.modifiedMs);
        statement.Bind(4, QString::fromStdString(update.facts.sha256).toStdWString());
        statement.Step();
        if (statement.Failed())
            return true;
    }
    transaction.Commit();
    return true;
}

bool QueueRefetches(const std::wstring& dbPath, const std::wstring& projectId,
                    const std::vector<FileProblem>& problems, int& queued, std::wstring& error)
{
    queued = 0;
    std::map<std::wstring, int> clean;
    for (const auto& problem : problems)
        if (problem.dirtyFlag == 0)
            clean[problem.componentId] = problem.version;
    if (clean.empty())
        return true;
    Database db;
    if (!db.Open(dbPath, false, error))
        return false;
    Transaction transaction(db);
    Statement refresh;
    // A pending change of the same version becomes a refresh, so that the pull fetches it although the row
    // holds that version; a newer change or a deletion stays what it is (it replaces or removes the file).
    if (!transaction.IsOpen() ||
        !db.Prepare(
            "INSERT INTO pending_cloud_changes (project_id, component_id, change_kind, version) VALUES "
            "(?1, ?2, ?3, ?4) ON CONFLICT (project_id, component_id) DO UPDATE SET change_kind = "
            "excluded.change_kind WHERE change_kind <> 3 AND version <= excluded.version",
            refresh))
    {
        error = db.LastError();
        return false;
    }
    for (const auto& [id, version] : clean)
    {
        refresh.Reset();
        refresh.Bind(1, projectId);
        refresh.Bind(2, id);
        refresh.Bind(3, static_cast<int>(pull::ChangeKind::Refresh));
        refresh.Bind(4, version);
        refresh.Step();
        if (refresh.Failed())
        {
            error = db.LastError();
            return false;
        }
    }
    if (!transaction.Commit())
    {
        error = db.LastError();
        return false;
    }
    queued = static_cast<int>(clean.size());
    return true;
}

bool CheckProjectFiles(const std::wstring& projectId, FileCheckDepth depth, bool record,
                       FileCheckResult& result, std::wstring& error)
{
    return CheckStoreFiles(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId),
                           OrnisFilePathSettings::GetCurrentProduct3DFolderPath(), projectId, depth, record,
                           result, error);
}

std::set<std::wstring> ComponentsWithLocalChanges(const std::vector<FileProblem>& problems)
{
    std::set<std::wstring> ids;
    for (const auto& problem : problems)
        if (problem.dirtyFlag != 0)
            ids.insert(problem.componentId);
    return ids;
}

PendingFileCheck::PendingFileCheck(const std::wstring& projectId)
    : m_projectId(projectId), m_hold(ProductRootLock::CurrentHoldId())
{
    if (CrashPoint::SkipFileCheck())
        return;
    {
        std::lock_guard<std::mutex> lock(s_checkedMutex);
        const auto found = s_checkedInHold.find(projectId);
        if (m_hold != 0 && found != s_checkedInHold.end() && found->second == m_hold)
            return;
    }
    m_needed = true;
    m_dbPath = OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId);
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    const auto check = [this, folder3D]()
    {
        m_checked = CheckStoreFiles(m_dbPath, folder3D, m_projectId, FileCheckDepth::Quick, m_hold != 0,
                                    m_result, m_error);
    };
    try
    {
        m_thread = std::thread(check);
    }
    catch (...)
    {
        check(); // no thread to be had: the check runs here
    }
}

PendingFileCheck::~PendingFileCheck()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool PendingFileCheck::Finish(std::vector<FileProblem>& kept, int& queued, std::wstring& error)
{
    kept.clear();
    queued = 0;
    error.clear();
    if (m_thread.joinable())
        m_thread.join();
    if (!m_needed)
        return true;
    m_needed = false; // once
    if (!m_checked || !QueueRefetches(m_dbPath, m_projectId, m_result.problems, queued, m_error))
    {
        error = m_error;
        return false;
    }
    for (const auto& problem : m_result.problems)
    {
        brel::LogSink::Write(
            brel::LogSink::Level::Warn,
            L"file check: " + problem.path +
                (problem.kind == FileProblem::Kind::Missing ? L" is missing" : L" is not the file recorded") +
                (problem.dirtyFlag == 0 ? L"; fetched again from the cloud"
                                        : L"; its component has a local change: left alone"));
        if (problem.dirtyFlag != 0)
            kept.push_back(problem);
    }
    if (m_hold != 0)
    {
        std::lock_guard<std::mutex> lock(s_checkedMutex);
        s_checkedInHold[m_projectId] = m_hold;
    }
    return true;
}

bool CheckBeforeSync(const std::wstring& projectId, std::vector<FileProblem>& kept, std::wstring& error)
{
    PendingFileCheck check(projectId);
    int queued = 0;
    return check.Finish(kept, queued, error);
}

std::vector<std::wstring> ProblemComponentNames(const std::vector<FileProblem>& problems)
{
    std::vector<std::wstring> names;
    std::set<std::wstring> seen;
    for (const auto& problem : problems)
        if (seen.insert(problem.componentId).second)
            names.push_back((problem.name.empty() ? problem.componentId : problem.name) + L" (" +
                            problem.componentId + L")");
    return names;
}
} // namespace ornis::localdb
