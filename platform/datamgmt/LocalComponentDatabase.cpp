#include "platform/datamgmt/LocalComponentDatabase.h"

#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/StoreErrorNote.h"
#include "platform/modelling/StringUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <QFile>

#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ornis::localdb
{
namespace
{
// Step n brings the layout from version n to n + 1. Never edit a step once released: add one.
const char* const kMigrations[] = {
    // 0 -> 1: components, their family types and the types' parameters.
    R"sql(
CREATE TABLE components (
    component_id TEXT PRIMARY KEY NOT NULL,
    version INTEGER NOT NULL,
    category_code TEXT NOT NULL,
    name TEXT NOT NULL,
    folder_name TEXT NOT NULL DEFAULT '',
    file_name TEXT NOT NULL DEFAULT '',
    thumbnail_file_name TEXT NOT NULL DEFAULT '',
    public_component_id INTEGER NOT NULL DEFAULT 0,
    extra_text TEXT NOT NULL DEFAULT '',
    geometry_definition TEXT NOT NULL DEFAULT '',
    legend_id_1 TEXT NOT NULL DEFAULT '',
    legend_path_1 TEXT NOT NULL DEFAULT '',
    legend_id_2 TEXT NOT NULL DEFAULT '',
    legend_path_2 TEXT NOT NULL DEFAULT '',
    legend_id_3 TEXT NOT NULL DEFAULT '',
    legend_path_3 TEXT NOT NULL DEFAULT '',
    dirty_flag INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE family_types (
    component_id TEXT NOT NULL REFERENCES components(component_id) ON DELETE CASCADE ON UPDATE CASCADE,
    position INTEGER NOT NULL,
    type_id TEXT NOT NULL DEFAULT '',
    name TEXT NOT NULL DEFAULT '',
    family_param_text_1 TEXT NOT NULL DEFAULT '',
    family_param_text_2 TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (component_id, position)
);
CREATE TABLE type_parameters (
    component_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    param_key TEXT NOT NULL,
    property_id TEXT NOT NULL DEFAULT '',
    code TEXT NOT NULL DEFAULT '',
    name TEXT NOT NULL DEFAULT '',
    unit TEXT NOT NULL DEFAULT '',
    unit_code TEXT NOT NULL DEFAULT '',
    is_valid INTEGER NOT NULL DEFAULT 1,
    storage_type INTEGER NOT NULL DEFAULT 0,
    value_kind INTEGER NOT NULL DEFAULT 0,
    value,
    PRIMARY KEY (component_id, position, param_key),
    FOREIGN KEY (component_id, position) REFERENCES family_types(component_id, position)
        ON DELETE CASCADE ON UPDATE CASCADE
);
)sql",
    // 1 -> 2: the store tag, the listing indexes and totals, placeholder legends and the synchronisation
    // state.
    R"sql(
ALTER TABLE components ADD COLUMN store_tag INTEGER NOT NULL DEFAULT 0;
CREATE INDEX components_by_category ON components(category_code, name, component_id);
CREATE INDEX components_by_dirty_flag ON components(dirty_flag) WHERE dirty_flag <> 0;
-- The triggers avoid INSERT OR IGNORE: the conflict policy of the statement that fires them would override it.
CREATE TABLE category_totals (
    category_code TEXT PRIMARY KEY NOT NULL,
    total INTEGER NOT NULL DEFAULT 0
);
INSERT INTO category_totals (category_code, total)
    SELECT category_code, COUNT(*) FROM components GROUP BY category_code;
CREATE TRIGGER components_total_insert AFTER INSERT ON components BEGIN
    INSERT INTO category_totals (category_code, total) SELECT NEW.category_code, 0
        WHERE NOT EXISTS (SELECT 1 FROM category_totals WHERE category_code = NEW.category_code);
    UPDATE category_totals SET total = total + 1 WHERE category_code = NEW.category_code;
END;
CREATE TRIGGER components_total_delete AFTER DELETE ON components BEGIN
    UPDATE category_totals SET total = total - 1 WHERE category_code = OLD.category_code;
END;
CREATE TRIGGER components_total_move AFTER UPDATE OF category_code ON components
    WHEN OLD.category_code IS NOT NEW.category_code BEGIN
    UPDATE category_totals SET total = total - 1 WHERE category_code = OLD.category_code;
    INSERT INTO category_totals (category_code, total) SELECT NEW.category_code, 0
        WHERE NOT EXISTS (SELECT 1 FROM category_totals WHERE category_code = NEW.category_code);
    UPDATE category_totals SET total = total + 1 WHERE category_code = NEW.category_code;
END;
CREATE TABLE placeholder_legends (
    legend_id TEXT PRIMARY KEY NOT NULL,
    image_path TEXT NOT NULL DEFAULT '',
    extra TEXT NOT NULL DEFAULT '',
    name TEXT NOT NULL DEFAULT '',
    category_code TEXT NOT NULL DEFAULT '',
    placeholder_type INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sync_state (
    project_id TEXT PRIMARY KEY NOT NULL,
    last_change_seq INTEGER NOT NULL DEFAULT 0,
    last_sync_at TEXT NOT NULL DEFAULT ''
);
)sql",
    // 2 -> 3: several projects in one store, cloud changes held back by local change marks, and the token
    // of the pull whose files a crashed run left in place.
    R"sql(
ALTER TABLE components ADD COLUMN project_id TEXT NOT NULL DEFAULT '';
UPDATE components SET project_id = (SELECT project_id FROM sync_state)
    WHERE (SELECT COUNT(*) FROM sync_state) = 1;
CREATE INDEX components_by_project ON components(project_id);
ALTER TABLE sync_state ADD COLUMN pull_token TEXT NOT NULL DEFAULT '';
CREATE TABLE pending_cloud_changes (
    project_id TEXT NOT NULL,
    component_id TEXT NOT NULL,
    change_kind INTEGER NOT NULL,
    version INTEGER NOT NULL,
    PRIMARY KEY (project_id, component_id)
);
)sql",
    // 3 -> 4: the keyword search index, a trigram index of the component names kept by triggers. It only
    // narrows the candidates; the search still applies the exact substring match to them.
    R"sql(
CREATE VIRTUAL TABLE components_name_search USING fts5(name, tokenize = 'trigram');
INSERT INTO components_name_search (rowid, name) SELECT rowid, name FROM components;
CREATE TRIGGER components_search_insert AFTER INSERT ON components BEGIN
    INSERT INTO components_name_search (rowid, name) VALUES (NEW.rowid, NEW.name);
END;
CREATE TRIGGER components_search_delete AFTER DELETE ON components BEGIN
    DELETE FROM components_name_search WHERE rowid = OLD.rowid;
END;
CREATE TRIGGER components_search_rename AFTER UPDATE OF name ON components BEGIN
    UPDATE components_name_search SET name = NEW.name WHERE rowid = NEW.rowid;
END;
)sql",
    // 4 -> 5: files of removed rows, recorded in the commit that removes the rows and removed after it, so
    // that a run killed in between leaves the next one what to remove.
    R"sql(
CREATE TABLE pending_file_removals (
    folder_name TEXT NOT NULL,
    file_name TEXT NOT NULL,
    size INTEGER NOT NULL,
    modified INTEGER NOT NULL,
    PRIMARY KEY (folder_name, file_name)
);
)sql",
    // 5 -> 6: the merge base (the cloud version a row last agreed with and its package's digest), a change
    // counter bumped by every local save, what the store knows of each file it names, the cloud a project
    // synchronises with, and indexes for the file-name look-ups. Rows that came from the cloud agreed with
    // the version they hold; local additions never agreed.
    R"sql(
ALTER TABLE components ADD COLUMN base_version INTEGER NOT NULL DEFAULT 0;
ALTER TABLE components ADD COLUMN base_digest TEXT NOT NULL DEFAULT '';
ALTER TABLE components ADD COLUMN local_rev INTEGER NOT NULL DEFAULT 0;
ALTER TABLE components ADD COLUMN package_size INTEGER NOT NULL DEFAULT -1;
ALTER TABLE components ADD COLUMN package_mtime INTEGER NOT NULL DEFAULT 0;
ALTER TABLE components ADD COLUMN package_sha256 TEXT NOT NULL DEFAULT '';
ALTER TABLE components ADD COLUMN thumbnail_size INTEGER NOT NULL DEFAULT -1;
ALTER TABLE components ADD COLUMN thumbnail_mtime INTEGER NOT NULL DEFAULT 0;
ALTER TABLE components ADD COLUMN thumbnail_sha256 TEXT NOT NULL DEFAULT '';
UPDATE components SET base_version = version WHERE dirty_flag IN (0, 1, 2);
CREATE INDEX components_by_package ON components(folder_name, file_name);
CREATE INDEX components_by_thumbnail ON components(folder_name, thumbnail_file_name);
ALTER TABLE sync_state ADD COLUMN cloud_origin TEXT NOT NULL DEFAULT '';
)sql",
    // 6 -> 7: components the store gave up because the cloud deleted them, written in the commit that removes
    // their rows, so that a family still naming one is marked deleted even when the change list that named
    // the deletion is behind the cursor (a run stopped before its document was saved).
    R"sql(
CREATE TABLE cloud_removals (
    project_id TEXT NOT NULL,
    component_id TEXT NOT NULL,
    version INTEGER NOT NULL,
    PRIMARY KEY (project_id, component_id)
);
)sql",
    // 7 -> 8: modifications sent whose answer never came, with a fingerprint of what was sent, so that a
    // cloud version made of one is known as this client's own edit.
    R"sql(
CREATE TABLE unconfirmed_modifications (
    project_id TEXT NOT NULL,
    component_id TEXT NOT NULL,
    base_version INTEGER NOT NULL,
    fingerprint TEXT NOT NULL,
    PRIMARY KEY (project_id, component_id)
);
)sql",
};
static_assert(sizeof(kMigrations) / sizeof(kMigrations[0]) == kSchemaVersion,
              "one migration step per layout version");
constexpr std::size_t kIdleConnectionsPerFile = 4;
constexpr std::size_t kCachedStatementsPerConnection = 64;

struct FileIdentity
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode;
    }
};

FileIdentity IdentityOf(const QByteArray& path)
{
    FileIdentity identity;
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) == 0)
    {
        identity.exists = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
    }
    return identity;
}
} // namespace

namespace detail
{
// An open connection with its idle prepared statements, kept for reuse while its file stays the same.
struct Connection
{
    sqlite3* db = nullptr;
    QByteArray path;
    FileIdentity identity;
    std::mutex statementsMutex;
    std::unordered_multimap<std::string, sqlite3_stmt*> statements;

    ~Connection()
    {
        for (auto& statement : statements)
            sqlite3_finalize(statement.second);
        sqlite3_close_v2(db);
    }

    sqlite3_stmt* TakeStatement(const char* sql)
    {
        std::lock_guard<std::mutex> lock(statementsMutex);
        const auto found = statements.find(sql);
        if (found == statements.end())
            return nullptr;
        sqlite3_stmt* statement = found->second;
        statements.erase(found);
        return statement;
    }

    void GiveBack(sqlite3_stmt* statement)
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        std::lock_guard<std::mutex> lock(statementsMutex);
        if (statements.size() >= kCachedStatementsPerConnection)
        {
            sqlite3_finalize(statement);
            return;
        }
        statements.emplace(sqlite3_sql(statement), statement);
    }
};
} // namespace detail

namespace
{
// Idle connections per store file, shared by every thread; a connection has one user at a time.
struct ConnectionPool
{
    std::mutex mutex;
    std::map<QByteArray, std::vector<std::shared_ptr<detail::Connection>>> idle;

    std::shared_ptr<detail::Connection> Take(const QByteArray& path)
    {
        const FileIdentity identity = IdentityOf(path);
        std::vector<std::shared_ptr<detail::Connection>> stale;
        std::lock_guard<std::mutex> lock(mutex);
        auto found = idle.find(path);
        if (found == idle.end())
            return nullptr;
        auto& connections = found->second;
        // A file removed or replaced at this path is another store: its kept connections go.
        if (connections.empty() || !identity.exists || !(connections.front()->identity == identity))
        {
            stale.swap(connections);
            idle.erase(found);
            return nullptr;
        }
        auto connection = std::move(connections.back());
        connections.pop_back();
        return connection;
    }

    void Put(std::shared_ptr<detail::Connection> connection)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto& connections = idle[connection->path];
        if (!connections.empty() && !(connections.front()->identity == connection->identity))
            connections.clear();
        if (connections.size() < kIdleConnectionsPerFile)
            connections.push_back(std::move(connection));
    }
};

// SQLite counts every allocation under one process-wide mutex unless told otherwise, which serialises
// connections read side by side (the file check's). The count is not used; the setting takes only before
// SQLite's first use in the process, else it is left as it is.
void ConfigureSqliteOnce()
{
    static std::once_flag once;
    std::call_once(once, []() { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

ConnectionPool& Pool()
{
    // Never destroyed: connections may be handed back while other statics are torn down.
    static ConnectionPool* pool = new ConnectionPool();
    return *pool;
}
} // namespace

Statement::~Statement()
{
    Release();
}

void Statement::Release()
{
    if (m_pStatement && m_spConnection)
        m_spConnection->GiveBack(m_pStatement);
    else
        sqlite3_finalize(m_pStatement);
    m_pStatement = nullptr;
    m_spConnection.reset();
}

void Statement::Bind(int index, const std::wstring& text)
{
    const std::string utf8 = brel::StringUtil::ToString(text);
    sqlite3_bind_text(m_pStatement, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void Statement::Bind(int index, int64_t value)
{
    sqlite3_bind_int64(m_pStatement, index, static_cast<sqlite3_int64>(value));
}

void Statement::Bind(int index, double value)
{
    sqlite3_bind_double(m_pStatement, index, value);
}

void Statement::BindNull(int index)
{
    sqlite3_bind_null(m_pStatement, index);
}

bool Statement::Step()
{
    if (!m_pStatement)
    {
        m_failed = true;
        return false;
    }
    const int rc = sqlite3_step(m_pStatement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        m_failed = true;
    return false;
}

void Statement::Reset()
{
    sqlite3_reset(m_pStatement);
    sqlite3_clear_bindings(m_pStatement);
    m_failed = false;
}

std::wstring Statement::Text(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_pStatement, column));
    if (!text)
        return std::wstring();
    return brel::StringUtil::ToWString(
        std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_pStatement, column))));
}

int64_t Statement::Int64(int column) const
{
    return static_cast<int64_t>(sqlite3_column_int64(m_pStatement, column));
}

int Statement::Int(int column) const
{
    return sqlite3_column_int(m_pStatement, column);
}

double Statement::Double(int column) const
{
    return sqlite3_column_double(m_pStatement, column);
}

int Statement::Type(int column) const
{
    return sqlite3_column_type(m_pStatement, column);
}

Database::~Database()
{
    if (!m_spConnection)
        return;
    // The connection goes back clean: no statement left running, no transaction left open.
    for (sqlite3_stmt* statement = sqlite3_next_stmt(m_pDb, nullptr); statement;
         statement = sqlite3_next_stmt(m_pDb, statement))
        sqlite3_reset(statement);
    if (!sqlite3_get_autocommit(m_pDb))
        Exec("ROLLBACK");
    if (m_reusable && sqlite3_get_autocommit(m_pDb))
        Pool().Put(std::move(m_spConnection));
    m_spConnection.reset();
    m_pDb = nullptr;
}

bool Database::Open(const std::wstring& path, bool create, std::wstring& error)
{
    if (m_pDb)
    {
        error = L"the database is already open";
        return false;
    }
    // A store that cannot be opened (a full disk, a file that is no database) is told to the front end as
    // such, not as whatever the caller was about to do with it.
    bool opened = false;
    const auto noteFailure = qScopeGuard(
        [&]()
        {
            if (!opened)
                NoteStoreError(L"cannot open the local store " + path + L": " + error);
        });
    const QString fsPath = ComponentFileUtils::ToFileSystemPath(path);
    if (fsPath.isEmpty())
    {
        error = L"no database path";
        return false;
    }
    const QByteArray key = QFile::encodeName(QFileInfo(fsPath).absoluteFilePath());
    ConfigureSqliteOnce();
    if (auto kept = Pool().Take(key))
    {
        m_spConnection = std::move(kept);
        m_pDb = m_spConnection->db;
        // Another process may have moved the layout on since this connection last looked.
        if (UserVersion() == kSchemaVersion || Migrate(error))
        {
            m_reusable = true;
            opened = true;
            return true;
        }
        return false;
    }
    if (create)
        QDir().mkpath(QFileInfo(fsPath).absolutePath());
    // A connection is used by one thread at a time (a Database is never shared, a kept one is handed to the
    // next opener): SQLite's own lock around every call, column reads included, only costs time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(key.constData(), &db, flags, nullptr) != SQLITE_OK)
    {
        m_pDb = db;
        error = L"cannot open the database " + path + L": " + LastError();
        sqlite3_close_v2(db);
        m_pDb = nullptr;
        return false;
    }
    m_spConnection = std::make_shared<detail::Connection>();
    m_spConnection->db = db;
    m_spConnection->path = key;
    m_spConnection->identity = IdentityOf(key);
    m_pDb = db;
    sqlite3_extended_result_codes(m_pDb, 1);
    sqlite3_busy_timeout(m_pDb, 5000);
    if (!Exec("PRAGMA foreign_keys = ON"))
    {
        error = L"cannot configure the database: " + LastError();
        return false;
    }
    if (!Migrate(error))
        return false;
    m_reusable = m_spConnection->identity.exists;
    opened = true;
    return true;
}

bool Database::Prepare(const char* sql, Statement& statement)
{
    statement.Release();
    statement.m_failed = false;
    if (!m_pDb || !m_spConnection)
    {
        statement.m_failed = true;
        return false;
    }
    statement.m_pStatement = m_spConnection->TakeStatement(sql);
    if (!statement.m_pStatement &&
        sqlite3_prepare_v2(m_pDb, sql, -1, &statement.m_pStatement, nullptr) != SQLITE_OK)
    {
        sqlite3_finalize(statement.m_pStatement);
        statement.m_pStatement = nullptr;
        statement.m_failed = true;
        return false;
    }
    statement.m_spConnection = m_spConnection;
    return true;
}

bool Database::Exec(const char* sql)
{
    return m_pDb && sqlite3_exec(m_pDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::wstring Database::LastError() const
{
    if (!m_pDb)
        return L"no database";
    return brel::StringUtil::ToWString(std::string(sqlite3_errmsg(m_pDb)));
}

int Database::Changes() const
{
    return m_pDb ? sqlite3_changes(m_pDb) : 0;
}

int Database::UserVersion()
{
    Statement statement;
    if (!Prepare("PRAGMA user_version", statement) || !statement.Step())
        return -1;
    return statement.Int(0);
}

// False with the reason for a layout version that cannot be read or is newer than this library's.
static bool CheckLayoutVersion(int version, const std::wstring& lastError, std::wstring& error)
{
    if (version < 0)
    {
        error = L"cannot read the layout version: " + lastError;
        return false;
    }
    if (version > kSchemaVersion)
    {
        error = L"the database layout version " + std::to_wstring(version) +
                L" is newer than this library's " + std::to_wstring(kSchemaVersion);
        return false;
    }
    return true;
}

bool Database::Migrate(std::wstring& error)
{
    int version = UserVersion();
    if (!CheckLayoutVersion(version, LastError(), error))
        return false;
    if (version == kSchemaVersion)
        return true;

    Transaction transaction(*this);
    if (!transaction.IsOpen())
    {
        error = L"cannot start the layout migration: " + LastError();
        return false;
    }
    // Another connection may have migrated, or written a newer layout, between the first read and the lock.
    version = UserVersion();
    if (!CheckLayoutVersion(version, LastError(), error))
        return false;
    if (version == kSchemaVersion)
        return true;
    for (; version < kSchemaVersion; ++version)
    {
        if (!Exec(kMigrations[version]))
        {
            error = L"layout migration " + std::to_wstring(version) + L" -> " + std::to_wstring(version + 1) +
                    L" failed: " + LastError();
            return false;
        }
    }
    const std::string setVersion = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
    if (!Exec(setVersion.c_str()) || !transaction.Commit())
    {
        error = L"cannot finish the layout migration: " + LastError();
        return false;
    }
    return true;
}

Transaction::Transaction(Database& db) : m_db(db)
{
    m_open = m_db.Exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (m_open)
        m_db.Exec("ROLLBACK");
}

bool Transaction::Commit()
{
    if (!m_open)
        return false;
    if (!m_db.Exec("COMMIT"))
    {
        NoteStoreError(L"cannot write the local store: " + m_db.LastError());
        return false;
    }
    m_open = false;
    return true;
}

ReadTransaction::ReadTransaction(Database& db) : m_db(db)
{
    m_open = m_db.Exec("BEGIN");
}

ReadTransaction::~ReadTransaction()
{
    End();
}

void ReadTransaction::End()
{
    if (m_open)
        m_db.Exec("ROLLBACK");
    m_open = false;
}

void BindParameterValue(Statement& statement, int first, const brel::IParameterValueStorage* value)
{
    if (!value)
    {
        statement.Bind(first, 0);
        statement.Bind(first + 1, static_cast<int>(StoredValueAbsent));
        statement.BindNull(first + 2);
        return;
    }
    statement.Bind(first, value->GetStorageType());
    if (const auto* b = dynamic_cast<const brel::IParameterValueBool*>(value))
    {
        statement.Bind(first + 1, static_cast<int>(StoredValueBool));
        statement.Bind(first + 2, b->GetValue() ? 1 : 0);
    }
    else if (const auto* i = dynamic_cast<const brel::IParameterValueInt*>(value))
    {
        statement.Bind(first + 1, static_cast<int>(StoredValueInt));
        statement.Bind(first + 2, i->GetValue());
    }
    else if (const auto* d = dynamic_cast<const brel::IParameterValueDouble*>(value))
    {
        statement.Bind(first + 1, static_cast<int>(StoredValueDouble));
        statement.Bind(first + 2, d->GetValue());
    }
    else if (const auto* t = dynamic_cast<const brel::IParameterValueString*>(value))
    {
        statement.Bind(first + 1, static_cast<int>(StoredValueText));
        statement.Bind(first + 2, t->GetValue());
    }
    else
    {
        statement.Bind(first + 1, static_cast<int>(StoredValueEmpty));
        statement.BindNull(first + 2);
    }
}

brel::OwnerPtr<brel::IParameterValueStorage> ReadParameterValue(const Statement& statement, int first)
{
    const int storageType = statement.Int(first);
    switch (statement.Int(first + 1))
    {
    case StoredValueAbsent:
        return brel::OwnerPtr<brel::IParameterValueStorage>();
    case StoredValueBool:
        return brel::ParameterValueStorageFactory::CreateBool(statement.Int64(first + 2) != 0, storageType);
    case StoredValueInt:
        return brel::ParameterValueStorageFactory::CreateInt(static_cast<int>(statement.Int64(first + 2)),
                                                             storageType);
    case StoredValueDouble:
        return brel::ParameterValueStorageFactory::CreateDouble(statement.Double(first + 2), storageType);
    case StoredValueText:
        return brel::ParameterValueStorageFactory::CreateString(statement.Text(first + 2), storageType);
    default:
        return brel::ParameterValueStorageFactory::CreateEmpty(storageType);
    }
}
} // namespace ornis::localdb
