#include "cloud/SqliteDb.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace ornisdax::cloudemu
{

namespace
{
// Bounds the statements kept per connection; the emulator's SQL texts are constants, far fewer than this.
constexpr std::size_t kMaxCachedStatements = 256;

// SQLite's memory statistics take one process-wide mutex on every allocation, which serialises the read
// connections of concurrent requests. Nothing here reads those statistics. Only possible before SQLite
// is initialised; if another part of the process was first, the call is refused and nothing changes.
void DisableMemoryStatistics()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}
} // namespace

SqliteDb::~SqliteDb()
{
    Close();
}

bool SqliteDb::Open(const std::string& path, std::string* error, bool readOnly)
{
    Close();
    DisableMemoryStatistics();
    const int flags = readOnly ? SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX
                               : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &m_pDb, flags, nullptr);
    if (rc != SQLITE_OK)
    {
        if (error)
        {
            *error = m_pDb ? sqlite3_errmsg(m_pDb) : sqlite3_errstr(rc);
        }
        Close();
        return false;
    }
    sqlite3_busy_timeout(m_pDb, 5000);
    sqlite3_extended_result_codes(m_pDb, 1);
    return true;
}

void SqliteDb::Close()
{
    // A statement in use is finalized by its SqliteStatement, which finds the connection gone.
    for (const auto& entry : m_cache)
    {
        if (!entry.second.inUse)
        {
            sqlite3_finalize(entry.second.pStmt);
        }
    }
    m_cache.clear();
    if (m_pDb)
    {
        sqlite3_close_v2(m_pDb);
        m_pDb = nullptr;
    }
}

bool SqliteDb::ExecConstant(const char* sql, std::string* error)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(m_pDb, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK)
    {
        if (error)
        {
            *error = message ? message : sqlite3_errstr(rc);
        }
        sqlite3_free(message);
        return false;
    }
    return true;
}

std::int64_t SqliteDb::LastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_pDb);
}

int SqliteDb::Changes() const
{
    return sqlite3_changes(m_pDb);
}

std::string SqliteDb::LastError() const
{
    return m_pDb ? sqlite3_errmsg(m_pDb) : "database not open";
}

sqlite3_stmt* SqliteDb::PrivateAcquire(const char* sql)
{
    const auto found = m_cache.find(sql);
    if (found != m_cache.end() && !found->second.inUse &&
        std::strcmp(sqlite3_sql(found->second.pStmt), sql) == 0)
    {
        found->second.inUse = true;
        return found->second.pStmt;
    }
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_prepare_v3(m_pDb, sql, -1, SQLITE_PREPARE_PERSISTENT, &pStmt, nullptr) != SQLITE_OK)
    {
        sqlite3_finalize(pStmt);
        return nullptr;
    }
    if (found == m_cache.end() && m_cache.size() < kMaxCachedStatements)
    {
        m_cache.emplace(sql, CachedStatement{pStmt, true});
    }
    else if (found != m_cache.end() && !found->second.inUse)
    {
        // The address now holds another text: the statement of the old one is of no use any more.
        sqlite3_finalize(found->second.pStmt);
        found->second = CachedStatement{pStmt, true};
    }
    return pStmt;
}

void SqliteDb::PrivateRelease(sqlite3* pDb, const char* sql, sqlite3_stmt* pStmt)
{
    // Reset at once: a statement left on a row would hold its read transaction open.
    sqlite3_reset(pStmt);
    sqlite3_clear_bindings(pStmt);
    // A statement of a connection closed meanwhile, or a second one of the same text in use at once, is
    // finalized instead of kept.
    const auto found = pDb == m_pDb ? m_cache.find(sql) : m_cache.end();
    if (found != m_cache.end() && found->second.pStmt == pStmt)
    {
        found->second.inUse = false;
        return;
    }
    sqlite3_finalize(pStmt);
}

SqliteStatement::SqliteStatement(SqliteDb& db, const char* sql) : m_db(db), m_pDb(db.Handle()), m_sql(sql)
{
    m_pStmt = m_pDb ? db.PrivateAcquire(sql) : nullptr;
    m_failed = m_pStmt == nullptr;
}

SqliteStatement::~SqliteStatement()
{
    if (m_pStmt)
    {
        m_db.PrivateRelease(m_pDb, m_sql, m_pStmt);
    }
}

SqliteStatement& SqliteStatement::Bind(int index, const std::string& value)
{
    if (m_pStmt && sqlite3_bind_text(m_pStmt, index, value.data(), static_cast<int>(value.size()),
                                     SQLITE_TRANSIENT) != SQLITE_OK)
    {
        m_failed = true;
    }
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value)
{
    if (m_pStmt && sqlite3_bind_int64(m_pStmt, index, static_cast<sqlite3_int64>(value)) != SQLITE_OK)
    {
        m_failed = true;
    }
    return *this;
}

SqliteStatement& SqliteStatement::BindNull(int index)
{
    if (m_pStmt && sqlite3_bind_null(m_pStmt, index) != SQLITE_OK)
    {
        m_failed = true;
    }
    return *this;
}

bool SqliteStatement::Next()
{
    if (!m_pStmt || m_failed)
    {
        return false;
    }
    const int rc = sqlite3_step(m_pStmt);
    if (rc == SQLITE_ROW)
    {
        return true;
    }
    if (rc != SQLITE_DONE)
    {
        m_failed = true;
    }
    return false;
}

bool SqliteStatement::Run()
{
    while (Next())
    {
    }
    return !m_failed;
}

void SqliteStatement::Reset()
{
    if (m_pStmt)
    {
        sqlite3_reset(m_pStmt);
        sqlite3_clear_bindings(m_pStmt);
    }
}

std::string SqliteStatement::Text(int column) const
{
    const auto* text = sqlite3_column_text(m_pStmt, column);
    const int size = sqlite3_column_bytes(m_pStmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
                : std::string();
}

std::int64_t SqliteStatement::Int64(int column) const
{
    return static_cast<std::int64_t>(sqlite3_column_int64(m_pStmt, column));
}

bool SqliteStatement::IsNull(int column) const
{
    return sqlite3_column_type(m_pStmt, column) == SQLITE_NULL;
}

SqliteTransaction::SqliteTransaction(SqliteDb& db) : m_db(db)
{
    m_active = m_db.ExecConstant("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction()
{
    if (m_active)
    {
        m_db.ExecConstant("ROLLBACK");
    }
}

bool SqliteTransaction::Commit()
{
    if (!m_active)
    {
        return false;
    }
    if (!m_db.ExecConstant("COMMIT"))
    {
        return false;
    }
    m_active = false;
    return true;
}

} // namespace ornisdax::cloudemu
