#include "cloud/SqliteDb.h"

#include <sqlite3.h>

namespace ornisdax::cloudemu
{

SqliteDb::~SqliteDb()
{
    Close();
}

bool SqliteDb::Open(const std::string& path, std::string* error)
{
    Close();
    const int rc = sqlite3_open_v2(
        path.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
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

SqliteStatement::SqliteStatement(SqliteDb& db, const char* sql)
{
    if (sqlite3_prepare_v2(db.Handle(), sql, -1, &m_pStmt, nullptr) != SQLITE_OK)
    {
        sqlite3_finalize(m_pStmt);
        m_pStmt = nullptr;
        m_failed = true;
    }
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_pStmt);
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
