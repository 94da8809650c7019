#pragma once

#include "platform/modelling/ParameterValueStorage.h"

#include <cstdint>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace ornis::localdb
{
// Layout version of the local component database (PRAGMA user_version); see docs/local-db.md.
constexpr int kSchemaVersion = 8;

namespace detail
{
struct Connection;
}

class Statement
{
public:
    Statement() = default;
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binding positions start at 1. Texts are bound as UTF-8.
    void Bind(int index, const std::wstring& text);
    void Bind(int index, int64_t value);
    void Bind(int index, int value) { Bind(index, static_cast<int64_t>(value)); }
    void Bind(int index, double value);
    void BindNull(int index);
    // True when a row is available; false at the end and on error (see `Failed`).
    bool Step();
    bool Failed() const { return m_failed; }
    void Reset();

    std::wstring Text(int column) const;
    int64_t Int64(int column) const;
    int Int(int column) const;
    double Double(int column) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int Type(int column) const;

private:
    friend class Database;
    // Hands the prepared statement back to its connection for reuse.
    void Release();
    sqlite3_stmt* m_pStatement = nullptr;
    std::shared_ptr<detail::Connection> m_spConnection;
    bool m_failed = false;
};

// One connection to the local component database. Connections and their prepared statements are kept
// per store file and reused by later Database objects of any thread (one user at a time); a kept
// connection is dropped when the file at its path was removed or replaced (device and inode differ).
class Database
{
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (creating when `create`) the file and brings its layout to kSchemaVersion. Fails for a file
    // whose layout is newer than this library knows, leaving it untouched.
    bool Open(const std::wstring& path, bool create, std::wstring& error);
    bool Prepare(const char* sql, Statement& statement);
    bool Exec(const char* sql);
    std::wstring LastError() const;
    sqlite3* Handle() const { return m_pDb; }
    int UserVersion();
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int Changes() const;

private:
    bool Migrate(std::wstring& error);
    sqlite3* m_pDb = nullptr;
    std::shared_ptr<detail::Connection> m_spConnection;
    bool m_reusable = false;
};

// BEGIN IMMEDIATE on construction; rolled back on destruction unless committed.
class Transaction
{
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool IsOpen() const { return m_open; }
    bool Commit();

private:
    Database& m_db;
    bool m_open = false;
};
// A deferred BEGIN: the reads that follow share one shared lock and one snapshot instead of taking and
// checking the file's lock per statement. Keep it short: in rollback-journal mode it holds writers off.
class ReadTransaction
{
public:
    explicit ReadTransaction(Database& db);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    void End();

private:
    Database& m_db;
    bool m_open = false;
};

// How a type parameter's value is kept (type_parameters.value_kind): which value class it had, so that a
// value whose class disagrees with its storage type code comes back as it went in.
enum StoredValueKind : int
{
    StoredValueAbsent = 0, // the parameter had no value storage
    StoredValueEmpty = 1,  // a storage without content
    StoredValueBool = 2,
    StoredValueInt = 3,
    StoredValueDouble = 4,
    StoredValueText = 5
};

// Binds storage type, value kind and value at three consecutive positions starting at `first`.
void BindParameterValue(Statement& statement, int first, const brel::IParameterValueStorage* value);
// Rebuilds the value from the columns storage type, value kind and value starting at `first`.
brel::OwnerPtr<brel::IParameterValueStorage> ReadParameterValue(const Statement& statement, int first);
} // namespace ornis::localdb
