#pragma once

// A thin RAII layer over sqlite3: every value reaches SQL as a bound parameter.

#include <cstdint>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace ornisdax::cloudemu
{

class SqliteDb
{
public:
    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // A read-only connection is for one thread at a time; the read-write one may be shared.
    bool Open(const std::string& path, std::string* error, bool readOnly = false);
    void Close();
    bool IsOpen() const { return m_pDb != nullptr; }
    // Runs constant SQL text (schema, pragmas); never called with input spliced in.
    bool ExecConstant(const char* sql, std::string* error = nullptr);
    std::int64_t LastInsertRowId() const;
    int Changes() const;
    std::string LastError() const;
    sqlite3* Handle() const { return m_pDb; }

private:
    friend class SqliteStatement;
    // Statements are kept prepared per SQL text: preparing costs more than most of the emulator's queries.
    // The texts are constants, so the cache is looked up by their address (the text is compared on a hit)
    // and a read costs no allocation.
    struct CachedStatement
    {
        sqlite3_stmt* pStmt = nullptr;
        bool inUse = false;
    };
    sqlite3_stmt* PrivateAcquire(const char* sql);
    void PrivateRelease(sqlite3* pDb, const char* sql, sqlite3_stmt* pStmt);

    sqlite3* m_pDb = nullptr;
    std::unordered_map<const char*, CachedStatement> m_cache;
};

class SqliteStatement
{
public:
    SqliteStatement(SqliteDb& db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool IsValid() const { return m_pStmt != nullptr; }
    SqliteStatement& Bind(int index, const std::string& value);
    SqliteStatement& Bind(int index, std::int64_t value);
    SqliteStatement& Bind(int index, int value) { return Bind(index, static_cast<std::int64_t>(value)); }
    SqliteStatement& BindNull(int index);
    // Steps once: true while a row is available.
    bool Next();
    // Steps to completion: true when the statement finished without error.
    bool Run();
    void Reset();
    bool Failed() const { return m_failed; }

    std::string Text(int column) const;
    std::int64_t Int64(int column) const;
    int Int(int column) const { return static_cast<int>(Int64(column)); }
    bool IsNull(int column) const;

private:
    SqliteDb& m_db;
    sqlite3* m_pDb = nullptr; // the connection it was prepared on
    const char* m_sql = nullptr;
    sqlite3_stmt* m_pStmt = nullptr;
    bool m_failed = false;
};

// BEGIN IMMEDIATE on construction; rolled back unless Commit() succeeded.
class SqliteTransaction
{
public:
    explicit SqliteTransaction(SqliteDb& db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    bool IsActive() const { return m_active; }
    bool Commit();

private:
    SqliteDb& m_db;
    bool m_active = false;
};

} // namespace ornisdax::cloudemu
