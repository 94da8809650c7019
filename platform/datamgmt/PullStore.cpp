/*
 * Reads and writes the local SQLite tables a pull depends on: component rows, cloud changes still
 * pending, recorded removals, and each project's sequence and pull token. Apart from
 * ReadUnlistedRows, which opens the project's database itself, the store functions work on the
 * connection they are given and begin or commit no transaction, so the caller decides which writes
 * stand or fall together. They return false when a statement cannot be prepared or run; finding
 * nothing is a success with an empty result. The last two functions check names taken from rows
 * before they become file paths.
 */
#include "platform/datamgmt/PullStore.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/modelling/StringUtil.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QDateTime>
#include <QString>

#include <json/writer.h>

namespace ornis::pull
{
using localdb::Database;
using localdb::Statement;

namespace
{
// RowOf reads these columns by position, 0 to 12, so a column added, removed or moved here has to
// be changed there too.
const char* const kRowColumns =
    "component_id, version, dirty_flag, category_code, name, folder_name, file_name, "
    "thumbnail_file_name, legend_path_1, legend_path_2, legend_path_3, base_version, local_rev";

// The statement must select exactly kRowColumns and stand on a row, that is, its last Step
// returned true.
StoredRow RowOf(const Statement& statement)
{
    StoredRow row;
    row.id = statement.Text(0);
    row.version = statement.Int(1);
    row.dirtyFlag = statement.Int(2);
    row.categoryCode = statement.Text(3);
    row.name = statement.Text(4);
    row.folderName = statement.Text(5);
    row.fileName = statement.Text(6);
    row.thumbnailFileName = statement.Text(7);
    // The three legend paths take columns 8 to 10, which is why base_version follows at 11.
    for (int i = 0; i < 3; ++i)
        row.legendPaths[i] = statement.Text(8 + i);
    row.baseVersion = statement.Int(11);
    row.localRev = statement.Int64(12);
    return row;
}

// Runs `sql`, a statement of one project's component (?1, ?2).
bool RunForComponent(Database& db, const char* sql, const std::wstring& projectId, const std::wstring& id)
{
    // Only a failed statement gives false. A delete that matches no row succeeds, so callers can
    // remove an entry without asking first whether it exists.
    Statement statement;
    if (!db.Prepare(sql, statement))
        return false;
    statement.Bind(1, projectId);
    statement.Bind(2, id);
    statement.Step();
    return !statement.Failed();
}
} // namespace

// Tells whether the row already rests on the version a change announces, so that nothing needs
// fetching. With base version 5, an Added change of version 5 is agreed and one of version 6 is
// not. A Refresh of version 5 is agreed only while the row carries a local mark.
bool IsAgreedChange(const StoredRow& row, const CloudChange& change)
{
    // A deletion has no content to agree on, and a base version of 0 or less means that no cloud
    // version has been agreed yet.
    if (change.kind == ChangeKind::Deleted || row.baseVersion <= 0 || change.version > row.baseVersion)
        return false;
    // A clean row asked to be fetched again (its content is not the cloud's state of its version) still
    // needs it; a local edit made since supersedes that.
    return row.dirtyFlag != 0 || (change.kind != ChangeKind::Refresh && !change.refetch);
}

// Stops at the first failing row and leaves the earlier updates in place, so all or nothing holds
// only inside a transaction of the caller. An id without a row changes nothing and is not an
// error.
bool WriteAgreedRows(Database& db, const std::vector<AgreedRow>& rows)
{
    if (rows.empty())
        return true;
    Statement update;
    // ?3 is used twice: the package's hash is also the base digest. The row's own version and
    // dirty_flag are left as they are, so a local edit stays marked.
    if (!db.Prepare("UPDATE components SET base_version = ?2, base_digest = ?3, package_size = ?4, "
                    "package_mtime = ?5, package_sha256 = ?3, thumbnail_size = ?6, thumbnail_mtime = ?7, "
                    "thumbnail_sha256 = ?8 WHERE component_id = ?1",
                    update))
        return false;
    for (const auto& row : rows)
    {
        // One prepared statement serves all rows. SQLite refuses new values on a statement that
        // has been stepped and not reset, so this comes before the binds; all eight parameters are
        // then set again, leaving nothing of the previous row.
        update.Reset();
        update.Bind(1, row.id);
        update.Bind(2, row.version);
        update.Bind(3, QString::fromStdString(row.package.sha256).toStdWString());
        update.Bind(4, row.package.size);
        update.Bind(5, row.package.modifiedMs);
        update.Bind(6, row.thumbnail.size);
        update.Bind(7, row.thumbnail.modifiedMs);
        update.Bind(8, QString::fromStdString(row.thumbnail.sha256).toStdWString());
        update.Step();
        if (update.Failed())
            return false;
    }
    return true;
}

// A true return with `found` false means the project has no such component; `row` then keeps what
// the caller had in it.
bool ReadRow(Database& db, const std::wstring& projectId, const std::wstring& id, StoredRow& row, bool& found)
{
    found = false;
    // The project condition expects the project id as ?1, hence the component id is ?2 although it
    // stands first in the text.
    const std::string sql = std::string("SELECT ") + kRowColumns +
                            " FROM components WHERE component_id = ?2 AND " + kProjectRowsCondition;
    Statement statement;
    if (!db.Prepare(sql.c_str(), statement))
        return false;
    statement.Bind(1, projectId);
    statement.Bind(2, id);
    if (statement.Step())
    {
        row = RowOf(statement);
        found = true;
    }
    return !statement.Failed();
}

bool ReadMarkedRows(Database& db, const std::wstring& projectId, std::vector<StoredRow>& rows)
{
    rows.clear();
    // The partial index of the marks, named: left to itself the planner reads every row of the project.
    const std::string sql =
        std::string("SELECT ") + kRowColumns +
        " FROM components INDEXED BY components_by_dirty_flag WHERE dirty_flag <> 0 AND " +
        kProjectRowsCondition + " ORDER BY component_id";
    Statement statement;
    // With INDEXED BY, SQLite refuses to prepare the query when the index is missing or cannot
    // serve it, instead of falling back to a slower plan. The dirty_flag condition has to keep
    // matching the partial index for the same reason.
    if (!db.Prepare(sql.c_str(), statement))
        return false;
    statement.Bind(1, projectId);
    while (statement.Step())
        rows.push_back(RowOf(statement));
    return !statement.Failed();
}

// On failure `pending` may hold part of the rows, so it is complete only when this returns true.
bool ReadPending(Database& db, const std::wstring& projectId, ChangeMap& pending)
{
    pending.clear();
    Statement statement;
    if (!db.Prepare(
            "SELECT component_id, change_kind, version FROM pending_cloud_changes WHERE project_id = ?1",
            statement))
        return false;
    statement.Bind(1, projectId);
    while (statement.Step())
    {
        const int kind = statement.Int(1);
        // A stored number outside the enumeration is skipped before the cast; its row stays in the
        // table. The test relies on Added being the lowest and Refresh the highest value of
        // ChangeKind.
        if (kind < static_cast<int>(ChangeKind::Added) || kind > static_cast<int>(ChangeKind::Refresh))
            continue;
        pending[statement.Text(0)] = CloudChange{static_cast<ChangeKind>(kind), statement.Int(2)};
    }
    return !statement.Failed();
}

// Keeps one pending change per component, and the last one written wins even when its version is
// lower than the stored one.
bool WritePending(Database& db, const std::wstring& projectId, const std::wstring& id,
                  const CloudChange& change)
{
    Statement statement;
    if (!db.Prepare("INSERT INTO pending_cloud_changes (project_id, component_id, change_kind, version) "
                    "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (project_id, component_id) DO UPDATE SET "
                    "change_kind = excluded.change_kind, version = excluded.version",
                    statement))
        return false;
    statement.Bind(1, projectId);
    statement.Bind(2, id);
    statement.Bind(3, static_cast<int>(change.kind));
    statement.Bind(4, change.version);
    statement.Step();
    return !statement.Failed();
}

// Unlike WritePending, an entry already there wins, whatever its kind or version: a pending
// deletion is not turned into a refresh. The return value does not tell whether a row was added.
bool AddRefreshIfNone(Database& db, const std::wstring& projectId, const std::wstring& id, int version)
{
    Statement statement;
    if (!db.Prepare("INSERT INTO pending_cloud_changes (project_id, component_id, change_kind, version) "
                    "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (project_id, component_id) DO NOTHING",
                    statement))
        return false;
    statement.Bind(1, projectId);
    statement.Bind(2, id);
    statement.Bind(3, static_cast<int>(ChangeKind::Refresh));
    statement.Bind(4, version);
    statement.Step();
    return !statement.Failed();
}

bool RemovePending(Database& db, const std::wstring& projectId, const std::wstring& id)
{
    return RunForComponent(
        db, "DELETE FROM pending_cloud_changes WHERE project_id = ?1 AND component_id = ?2", projectId, id);
}

bool ForgetUnconfirmedSend(Database& db, const std::wstring& projectId, const std::wstring& id)
{
    return RunForComponent(
        db, "DELETE FROM unconfirmed_modifications WHERE project_id = ?1 AND component_id = ?2", projectId,
        id);
}

// Counts entries of a kind that ReadPending skips as well, so `any` can be true while ReadPending
// delivers an empty map.
bool HasPending(Database& db, const std::wstring& projectId, bool& any)
{
    any = false;
    Statement statement;
    if (!db.Prepare("SELECT 1 FROM pending_cloud_changes WHERE project_id = ?1 LIMIT 1", statement))
        return false;
    statement.Bind(1, projectId);
    any = statement.Step();
    return !statement.Failed();
}

// Once the row has reached `version`, older news about it is settled: with version 7, pending
// changes of versions 5 and 7 go and one of version 8 stays.
bool RemovePendingCoveredBy(Database& db, const std::wstring& projectId, const std::wstring& id, int version)
{
    Statement statement;
    // Entries of kind 3 stay whatever their version. The kind is compared as the number
    // WritePending stores, so renumbering ChangeKind would change which entries are spared.
    if (!db.Prepare("DELETE FROM pending_cloud_changes WHERE project_id = ?1 AND component_id = ?2 AND "
                    "version <= ?3 AND change_kind <> 3",
                    statement))
        return false;
    statement.Bind(1, projectId);
    statement.Bind(2, id);
    statement.Bind(3, version);
    statement.Step();
    return !statement.Failed();
}

// Holds one removal per component; a repeated one overwrites the version.
bool RecordCloudRemoval(Database& db, const std::wstring& projectId, const std::wstring& id, int version)
{
    Statement statement;
    if (!db.Prepare("INSERT INTO cloud_removals (project_id, component_id, version) VALUES (?1, ?2, ?3) "
                    "ON CONFLICT (project_id, component_id) DO UPDATE SET version = excluded.version",
                    statement))
        return false;
    statement.Bind(1, projectId);
    statement.Bind(2, id);
    statement.Bind(3, version);
    statement.Step();
    return !statement.Failed();
}

// A project without a row yields sequence 0 and an empty token, which PullStaging::Recover takes
// as not committed, so an interrupted pull is rolled back.
bool ReadSyncState(Database& db, const std::wstring& projectId, int64_t& sequence, std::wstring& pullToken)
{
    sequence = 0;
    pullToken.clear();
    Statement statement;
    if (!db.Prepare("SELECT last_change_seq, pull_token FROM sync_state WHERE project_id = ?1", statement))
        return false;
    statement.Bind(1, projectId);
    if (statement.Step())
    {
        sequence = statement.Int64(0);
        pullToken = statement.Text(1);
    }
    return !statement.Failed();
}

// Belongs in the same transaction as the pulled rows: PullStaging::Recover takes a journal token
// equal to the stored one as proof that those rows were committed.
bool WriteSyncState(Database& db, const std::wstring& projectId, int64_t sequence,
                    const std::wstring& pullToken)
{
    Statement statement;
    // A negative sequence leaves the stored one alone, or becomes 0 in a new row. With 40 stored,
    // -1 keeps 40 and 55 makes it 55; 12 would set it back to 12, as nothing compares the two. The
    // time and the token are replaced in either case.
    if (!db.Prepare("INSERT INTO sync_state (project_id, last_change_seq, last_sync_at, pull_token) "
                    "VALUES (?1, MAX(?2, 0), ?3, ?4) ON CONFLICT (project_id) DO UPDATE SET "
                    "last_change_seq = CASE WHEN ?2 < 0 THEN last_change_seq ELSE ?2 END, "
                    "last_sync_at = excluded.last_sync_at, pull_token = excluded.pull_token",
                    statement))
        return false;
    statement.Bind(1, projectId);
    statement.Bind(2, sequence);
    statement.Bind(3, QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdWString());
    statement.Bind(4, pullToken);
    statement.Step();
    return !statement.Failed();
}

// Maps each name to the components of the folder that use it as package or thumbnail; a name
// nobody uses gets no entry. A component using one name for both appears twice under it, so the
// list's length is not a count of components.
bool ReadFileNameUsers(Database& db, const std::wstring& folderName,
                       const std::vector<std::wstring>& fileNames,
                       std::map<std::wstring, std::vector<std::wstring>>& users)
{
    users.clear();
    if (fileNames.empty())
        return true;
    // The names travel as one JSON array bound as a value; each is looked up through its own index (CROSS
    // JOIN keeps the names outside: the planner would otherwise read every row of the folder).
    std::string names = "[";
    for (std::size_t i = 0; i < fileNames.size(); ++i)
    {
        if (i)
            names += ',';
        // Quoting escapes quotation marks and backslashes, so such a name cannot break the array
        // apart.
        names += Json::valueToQuotedString(brel::StringUtil::ToString(fileNames[i]).c_str());
    }
    names += ']';
    Statement statement;
    if (!db.Prepare(
            "SELECT c.file_name, c.component_id FROM json_each(?2) AS j CROSS JOIN components AS c ON "
            "c.folder_name = ?1 AND c.file_name = j.value UNION ALL SELECT c.thumbnail_file_name, "
            "c.component_id FROM json_each(?2) AS j CROSS JOIN components AS c ON c.folder_name = ?1 AND "
            "c.thumbnail_file_name = j.value",
            statement))
        return false;
    statement.Bind(1, folderName);
    statement.Bind(2, QString::fromStdString(names).toStdWString());
    while (statement.Step())
        users[statement.Text(0)].push_back(statement.Text(1));
    return !statement.Failed();
}

// `used` is also false when the query fails, so the return value has to be checked before a file
// is taken as free.
bool IsFileUsedByOtherRow(Database& db, const std::wstring& folderName, const std::wstring& fileName,
                          const std::wstring& exceptId, bool& used)
{
    used = false;
    Statement statement;
    // Two look-ups, one per file-name index: with an OR of the two columns the planner reads every row of
    // the folder.
    if (!db.Prepare(
            "SELECT 1 WHERE EXISTS (SELECT 1 FROM components WHERE folder_name = ?1 AND file_name = ?2 "
            "AND component_id <> ?3) OR EXISTS (SELECT 1 FROM components WHERE folder_name = ?1 AND "
            "thumbnail_file_name = ?2 AND component_id <> ?3)",
            statement))
        return false;
    statement.Bind(1, folderName);
    statement.Bind(2, fileName);
    statement.Bind(3, exceptId);
    // The outer SELECT has no table: it gives one row when either look-up finds a user and none
    // otherwise, so Step itself is the answer.
    used = statement.Step();
    return !statement.Failed();
}

// Turns clean rows absent from `listed` into deletions. The list has to be the complete one: an
// empty or cut-off set reports rows as gone that the cloud still has. Rows with a local mark are
// left out, so a local edit is not deleted this way.
bool ReadUnlistedRows(const std::wstring& projectId, const std::set<std::wstring>& listed, ChangeMap& gone,
                      std::wstring& error)
{
    gone.clear();
    Database db;
    if (!db.Open(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), true, error))
        return false;
    const std::string sql =
        std::string("SELECT component_id, version FROM components WHERE dirty_flag = 0 AND ") +
        kProjectRowsCondition;
    Statement statement;
    if (!db.Prepare(sql.c_str(), statement))
    {
        error = db.LastError();
        return false;
    }
    statement.Bind(1, projectId);
    while (statement.Step())
    {
        const std::wstring id = statement.Text(0);
        // The deletion carries the version the row has locally, since the list gives none for it.
        if (listed.count(id) == 0)
            gone[id] = CloudChange{ChangeKind::Deleted, statement.Int(1), false};
    }
    if (statement.Failed())
    {
        error = db.LastError();
        return false;
    }
    return true;
}

// Returns the first problem as a message, or an empty string when the names pass. Empty names are
// skipped, as a row need not have every file.
std::wstring RowPathProblem(const StoredRow& row)
{
    using ornis::BaseCommonUtils;
    const auto outside = [&](const std::wstring& name)
    {
        return L"the local store's row of component " + row.id + L" names the file \"" +
               BaseCommonUtils::PrintableText(name) + L"\", which leaves its folder";
    };
    if (!row.folderName.empty() && !BaseCommonUtils::IsPlainPathComponent(row.folderName))
        return outside(row.folderName);
    for (const auto& name : {row.fileName, row.thumbnailFileName})
    {
        if (!name.empty() && !BaseCommonUtils::IsPlainPathComponent(name))
            return outside(name);
    }
    for (const auto& legend : row.legendPaths)
    {
        // Legends are checked as relative paths, while the folder and the two file names must each
        // be a single path component.
        if (!legend.empty() && !BaseCommonUtils::IsPlainRelativePath(legend))
            return outside(legend);
    }
    return std::wstring();
}

std::wstring ComponentFilePath(const std::wstring& folder3D, const std::wstring& folderName,
                               const std::wstring& fileName)
{
    // Whatever a row or an answer says, the path stays inside its folder.
    if (!ornis::BaseCommonUtils::IsPlainPathComponent(folderName) ||
        !ornis::BaseCommonUtils::IsPlainPathComponent(fileName))
        return std::wstring();
    // Only the two names are checked; `folder3D` is taken as given. A refused name gives an empty
    // path, which callers must test for before using it.
    return folder3D + L"\\" + folderName + L"\\" + fileName;
}
} // namespace ornis::pull
