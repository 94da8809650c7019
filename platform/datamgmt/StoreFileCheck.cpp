#include "platform/datamgmt/StoreFileCheck.h"

#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/datamgmt/PullStore.h"
#include "platform/modelling/LogManager.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "platform/settings/ProductRootLock.h"

#include <QFile>
#include <QString>
#include <QTextCodec>

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>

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
        if (m_utf8)
            return utf8;
        return QFile::encodeName(QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()))).toStdString();
    }

private:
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

// What to record of a file: its new write time (content proved unchanged), or, for a file the store never
// recorded, all of it.
struct FactsUpdate
{
    std::string id;
    bool thumbnail = false;
    bool timeOnly = true;
    ComponentFileFacts facts;
};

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
    Folders folders(QFile::encodeName(root3D).toStdString());
    std::vector<FactsUpdate> updates;
    {
        RawStatement rows(
            db.Handle(),
            "SELECT component_id, name, version, dirty_flag, folder_name, file_name, package_size, "
            "package_mtime, package_sha256, thumbnail_file_name, thumbnail_size, thumbnail_mtime, "
            "thumbnail_sha256 FROM components WHERE project_id = ?1 OR project_id = ''");
        if (!rows.Get())
        {
            error = db.LastError();
            return false;
        }
        const QByteArray project = QString::fromStdWString(projectId).toUtf8();
        sqlite3_bind_text(rows.Get(), 1, project.constData(), project.size(), SQLITE_TRANSIENT);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(rows.Get())) == SQLITE_ROW)
        {
            sqlite3_stmt* row = rows.Get();
            const std::string folder = ColumnText(row, 4);
            for (const bool thumbnail : {false, true})
            {
                const int first = thumbnail ? 9 : 5;
                const std::string fileName = ColumnText(row, first);
                if (fileName.empty())
                    continue;
                ++result.filesChecked;
                const int64_t recordedSize = sqlite3_column_int64(row, first + 1);
                const int64_t recordedMs = sqlite3_column_int64(row, first + 2);
                const std::string recordedDigest = ColumnText(row, first + 3);
                struct stat info;
                const int fd = folders.Of(encode(folder));
                const bool present = fd >= 0 && IsPlainName(fileName) &&
                                     ::fstatat(fd, encode(fileName).c_str(), &info, 0) == 0 &&
                                     S_ISREG(info.st_mode);
                const std::wstring path = (root3D + QLatin1Char('/') + QString::fromUtf8(folder.c_str()) +
                                           QLatin1Char('/') + QString::fromUtf8(fileName.c_str()))
                                              .toStdWString();
                FileProblem problem;
                bool damaged = false;
                if (recordedSize < 0)
                {
                    // Never recorded (a store of an earlier layout, the sample workspace, a row the pull
                    // found in place): a file that is there is taken as it is, from now on it is checked; one
                    // that is not is fetched by the pull with the next change of its component.
                    ComponentFileFacts facts;
                    if (present && record && ComponentFileUtils::StatAndDigest(path, facts))
                    {
                        ++result.digestsComputed;
                        updates.push_back({ColumnText(row, 0), thumbnail, false, facts});
                    }
                    continue;
                }
                if (!present)
                {
                    damaged = true;
                    problem.kind = FileProblem::Kind::Missing;
                }
                else if (info.st_size != recordedSize)
                {
                    damaged = true;
                    problem.kind = FileProblem::Kind::Changed;
                }
                else if (!recordedDigest.empty() &&
                         (depth == FileCheckDepth::Full || ModifiedMs(info) != recordedMs))
                {
                    ComponentFileFacts facts;
                    ++result.digestsComputed;
                    if (!ComponentFileUtils::StatAndDigest(path, facts) || facts.sha256 != recordedDigest)
                    {
                        damaged = true;
                        problem.kind =
                            facts.size < 0 ? FileProblem::Kind::Missing : FileProblem::Kind::Changed;
                    }
                    else if (facts.modifiedMs != recordedMs && record)
                    {
                        updates.push_back({ColumnText(row, 0), thumbnail, true, facts});
                    }
                }
                if (!damaged)
                    continue;
                problem.componentId = Wide(ColumnText(row, 0));
                problem.name = Wide(ColumnText(row, 1));
                problem.version = sqlite3_column_int(row, 2);
                problem.dirtyFlag = sqlite3_column_int(row, 3);
                problem.thumbnail = thumbnail;
                problem.path = path;
                result.problems.push_back(std::move(problem));
            }
        }
        if (step != SQLITE_DONE)
        {
            error = db.LastError();
            return false;
        }
    }
    if (updates.empty())
        return true;
    // What is recorded only saves work of later checks: a store that cannot take it is no failure of this
    // one.
    Transaction transaction(db);
    if (!transaction.IsOpen())
        return true;
    const char* const sql[2][2] = {
        {"UPDATE components SET package_mtime = ?3 WHERE component_id = ?1",
         "UPDATE components SET package_size = ?2, package_mtime = ?3, package_sha256 = ?4 WHERE "
         "component_id = "
         "?1 AND package_size < 0"},
        {"UPDATE components SET thumbnail_mtime = ?3 WHERE component_id = ?1",
         "UPDATE components SET thumbnail_size = ?2, thumbnail_mtime = ?3, thumbnail_sha256 = ?4 WHERE "
         "component_id = ?1 AND thumbnail_size < 0"}};
    Statement statements[2][2];
    for (int file = 0; file < 2; ++file)
        for (int kind = 0; kind < 2; ++kind)
            if (!db.Prepare(sql[file][kind], statements[file][kind]))
                return true;
    for (const auto& update : updates)
    {
        Statement& statement = statements[update.thumbnail ? 1 : 0][update.timeOnly ? 0 : 1];
        statement.Reset();
        statement.Bind(1, Wide(update.id));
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
