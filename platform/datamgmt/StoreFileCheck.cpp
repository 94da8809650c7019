#include "platform/datamgmt/StoreFileCheck.h"

#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/CrashPoint.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/datamgmt/PullStore.h"
#include "platform/modelling/LogManager.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "platform/settings/ProductRootLock.h"

#include <QFile>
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
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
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
        if (m_utf8 || IsAscii(utf8))
            return utf8;
        return QFile::encodeName(QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()))).toStdString();
    }

private:
    static bool IsAscii(const std::string& text)
    {
        for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        return true;
    }
    bool m_utf8 = true;
};

// Directory descriptors of the category folders below the 3D folder, opened once per check.
class Folders
{
public:
    explicit Folders(const std::string& root)
    {
        m_root = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~Folders()
    {
        for (const auto& entry : m_folders)
            if (entry.second >= 0)
                ::close(entry.second);
        if (m_root >= 0)
            ::close(m_root);
    }
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

    int Of(const std::string& folder)
    {
        const auto found = m_folders.find(folder);
        if (found != m_folders.end())
            return found->second;
        const int fd = m_root >= 0 && IsPlainName(folder)
                           ? ::openat(m_root, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1;
        m_folders.emplace(folder, fd);
        return fd;
    }

private:
    int m_root = -1;
    std::map<std::string, int> m_folders;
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
    std::string encoded; // the name as the file system spells it
    int folderFd = -1;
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

void Stat(CheckedFile& file)
{
    struct stat info;
    file.present = file.folderFd >= 0 && ::fstatat(file.folderFd, file.encoded.c_str(), &info, 0) == 0 &&
                   S_ISREG(info.st_mode);
    if (file.present)
    {
        file.size = info.st_size;
        file.modifiedMs = ModifiedMs(info);
    }
}

// One share of the rows (rowid from..to) on a connection of its own: what each row names and recorded, and
// a stat of each file right away.
struct ScanPart
{
    int64_t from = 0;
    int64_t to = 0;
    std::vector<CheckedFile> files;
    std::wstring error;
    bool ok = false;
};

void Scan(const std::wstring& dbPath, const QByteArray& project, const std::string& root3D,
          const NameEncoder& encode, ScanPart& part)
{
    Database db;
    if (!db.Open(dbPath, false, part.error))
        return;
    // The descriptors stay open until the part ends: the files' stats are taken through them.
    Folders folders(root3D);
    // A full scan of the range: the project's rows are most of the store, and the index on project_id would
    // add a look-up per row.
    RawStatement statement(db.Handle(),
                           "SELECT rowid, folder_name, file_name, package_size, package_mtime, "
                           "package_sha256 <> '', thumbnail_file_name, thumbnail_size, thumbnail_mtime, "
                           "thumbnail_sha256 <> '' FROM components WHERE rowid BETWEEN ?2 AND ?3 AND "
                           "(+project_id = ?1 OR +project_id = '')");
    if (!statement.Get())
    {
        part.error = db.LastError();
        return;
    }
    sqlite3_bind_text(statement.Get(), 1, project.constData(), project.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement.Get(), 2, part.from);
    sqlite3_bind_int64(statement.Get(), 3, part.to);
    std::string folder;
    int folderFd = -1;
    bool folderKnown = false;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.Get())) == SQLITE_ROW)
    {
        sqlite3_stmt* row = statement.Get();
        const auto* folderText = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
        const std::size_t folderBytes = static_cast<std::size_t>(sqlite3_column_bytes(row, 1));
        if (!folderKnown || folder.size() != folderBytes ||
            (folderBytes > 0 && std::memcmp(folder.data(), folderText, folderBytes) != 0))
        {
            folder.assign(folderText ? folderText : "", folderBytes);
            folderFd = folders.Of(encode(folder));
            folderKnown = true;
        }
        for (const bool thumbnail : {false, true})
        {
            const int first = thumbnail ? 6 : 2;
            const std::string name = ColumnText(row, first);
            if (name.empty())
                continue;
            CheckedFile file;
            file.rowId = sqlite3_column_int64(row, 0);
            file.thumbnail = thumbnail;
            file.folderFd = IsPlainName(name) ? folderFd : -1;
            file.encoded = encode(name);
            file.recordedSize = sqlite3_column_int64(row, first + 1);
            file.recordedMs = sqlite3_column_int64(row, first + 2);
            file.recordedDigest = sqlite3_column_int(row, first + 3) != 0;
            Stat(file);
            file.folderFd = -1; // closed with the part
            part.files.push_back(std::move(file));
        }
    }
    if (step != SQLITE_DONE)
    {
        part.error = db.LastError();
        return;
    }
    part.ok = true;
}

// Rows per share below which another thread would cost more than it saves.
constexpr int64_t kRowsPerPart = 1000;
constexpr int64_t kMaxParts = 8;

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
    // else, so a large store is read in shares side by side, each on a connection of its own.
    int64_t firstRow = 0;
    int64_t lastRow = -1;
    {
        RawStatement range(db.Handle(), "SELECT min(rowid), max(rowid) FROM components");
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
    const int64_t span = lastRow - firstRow + 1;
    const int64_t partCount = std::max<int64_t>(
        1,
        std::min<int64_t>({kMaxParts, static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency())),
                           span / kRowsPerPart}));
    std::vector<ScanPart> parts(static_cast<std::size_t>(partCount));
    const int64_t share = span > 0 ? (span + partCount - 1) / partCount : 0;
    for (int64_t p = 0; p < partCount; ++p)
    {
        parts[static_cast<std::size_t>(p)].from = firstRow + p * share;
        parts[static_cast<std::size_t>(p)].to = p + 1 == partCount ? lastRow : firstRow + (p + 1) * share - 1;
    }
    const std::string root = QFile::encodeName(root3D).toStdString();
    {
        std::vector<std::thread> workers;
        for (std::size_t p = 1; p < parts.size(); ++p)
            workers.emplace_back([&, p]() { Scan(dbPath, project, root, encode, parts[p]); });
        Scan(dbPath, project, root, encode, parts[0]);
        for (auto& worker : workers)
            worker.join();
    }
    for (const auto& part : parts)
    {
        if (!part.ok)
        {
            error = part.error;
            return false;
        }
        result.filesChecked += static_cast<int64_t>(part.files.size());
    }

    // 3. What differs, reading a file only when its size and time cannot tell.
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
        for (const auto& part : parts)
            for (const auto& file : part.files)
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

bool CheckBeforeSync(const std::wstring& projectId, std::vector<FileProblem>& kept, std::wstring& error)
{
    kept.clear();
    if (CrashPoint::SkipFileCheck())
        return true;
    const std::uint64_t hold = ProductRootLock::CurrentHoldId();
    {
        std::lock_guard<std::mutex> lock(s_checkedMutex);
        const auto found = s_checkedInHold.find(projectId);
        if (hold != 0 && found != s_checkedInHold.end() && found->second == hold)
            return true;
    }
    const std::wstring dbPath = OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId);
    FileCheckResult result;
    int queued = 0;
    if (!CheckStoreFiles(dbPath, OrnisFilePathSettings::GetCurrentProduct3DFolderPath(), projectId,
                         FileCheckDepth::Quick, hold != 0, result, error) ||
        !QueueRefetches(dbPath, projectId, result.problems, queued, error))
        return false;
    for (const auto& problem : result.problems)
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
    if (hold != 0)
    {
        std::lock_guard<std::mutex> lock(s_checkedMutex);
        s_checkedInHold[projectId] = hold;
    }
    return true;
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
