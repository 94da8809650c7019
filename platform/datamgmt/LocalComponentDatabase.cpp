#include "platform/datamgmt/LocalComponentDatabase.h"

#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/modelling/StringUtil.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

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
};
static_assert(sizeof(kMigrations) / sizeof(kMigrations[0]) == kSchemaVersion,
              "one migration step per layout version");
} // namespace

Statement::~Statement()
{
    sqlite3_finalize(m_pStatement);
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
    sqlite3_close_v2(m_pDb);
}

bool Database::Open(const std::wstring& path, bool create, std::wstring& error)
{
    if (m_pDb)
    {
        error = L"the database is already open";
        return false;
    }
    const QString fsPath = ComponentFileUtils::ToFileSystemPath(path);
    if (fsPath.isEmpty())
    {
        error = L"no database path";
        return false;
    }
    if (create)
        QDir().mkpath(QFileInfo(fsPath).absolutePath());
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(fsPath.toUtf8().constData(), &m_pDb, flags, nullptr) != SQLITE_OK)
    {
        error = L"cannot open the database " + path + L": " + LastError();
        sqlite3_close_v2(m_pDb);
        m_pDb = nullptr;
        return false;
    }
    sqlite3_extended_result_codes(m_pDb, 1);
    sqlite3_busy_timeout(m_pDb, 5000);
    if (!Exec("PRAGMA foreign_keys = ON"))
    {
        error = L"cannot configure the database: " + LastError();
        return false;
    }
    return Migrate(error);
}

bool Database::Prepare(const char* sql, Statement& statement)
{
    sqlite3_finalize(statement.m_pStatement);
    statement.m_pStatement = nullptr;
    statement.m_failed = false;
    if (!m_pDb || sqlite3_prepare_v2(m_pDb, sql, -1, &statement.m_pStatement, nullptr) != SQLITE_OK)
    {
        statement.m_failed = true;
        return false;
    }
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
        return false;
    m_open = false;
    return true;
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
