/*
 * Keeps components, their numbered versions, legends and stored files in one SQLite database, with
 * the file contents in a folder beside it. Writes use the connection m_db under m_mutex; reads
 * take a ReadSnapshot, a pooled connection with an open transaction, so that a lookup made of
 * several statements sees one state. Open must succeed before snapshots can be had, and Close ends
 * that again. The Private helpers that use m_db do not lock it themselves and rely on their caller
 * for that. A file read needs both a row in the files table and the contents on disk under the
 * same id.
 */
#include "cloud/EmulatorStore.h"

#include "cloud/EmulatorJson.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <openssl/evp.h>

namespace ornisdax::cloudemu
{

namespace
{

constexpr int kSchemaVersion = 1;
// Read connections kept open between reads: about as many as the server runs threads.
constexpr std::size_t kMaxIdleReaders = 32;
// A negative cache_size counts KiB, so a connection gets 512 KiB and a full pool of 32 idle
// readers holds at most about 16 MiB of page cache.
const char* const kReaderPragmas = "PRAGMA cache_size = -512";
// Versions whose parsed definitions are kept; past this the cache starts over.
constexpr std::size_t kMaxCachedDefinitions = 50000;
// 2^53 + 1: generated ids are beyond what a double holds exactly, so a client that reads ids as numbers
// shows up at once.
constexpr std::int64_t kFirstGeneratedId = 9007199254740993LL;

// Runs at each opening, so every statement must tolerate objects that exist; editing a table here
// does not alter one already created. A NULL project_id marks a library component. That takes two
// partial unique indexes, because SQLite counts NULLs as distinct and a single index over
// (project_id, id) would accept the same library id twice. The ordinal columns keep the order of
// the lists they came from.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS projects(id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS files(
  file_id TEXT PRIMARY KEY,
  file_name TEXT NOT NULL,
  size INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS static_files(path TEXT PRIMARY KEY, file_id TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS legends(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  placeholder_type INTEGER NOT NULL,
  thumbnail TEXT NOT NULL,
  file_id TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS components(
  component_key INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id TEXT,
  id TEXT NOT NULL,
  public_component_id TEXT NOT NULL DEFAULT '0',
  extra_text TEXT NOT NULL DEFAULT '',
  thumbnail_path TEXT NOT NULL DEFAULT '',
  source_file_id TEXT NOT NULL DEFAULT '',
  deleted INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS components_in_project ON components(project_id, id) WHERE project_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS components_in_library ON components(id) WHERE project_id IS NULL;
CREATE TABLE IF NOT EXISTS versions(
  version_key INTEGER PRIMARY KEY AUTOINCREMENT,
  component_key INTEGER NOT NULL REFERENCES components(component_key),
  version INTEGER NOT NULL,
  name TEXT NOT NULL,
  category_code TEXT NOT NULL,
  status TEXT NOT NULL,
  package_file_id TEXT NOT NULL DEFAULT '',
  software_version TEXT NOT NULL DEFAULT '',
  deleted INTEGER NOT NULL DEFAULT 0,
  UNIQUE(component_key, version));
CREATE TABLE IF NOT EXISTS family_types(
  version_key INTEGER NOT NULL REFERENCES versions(version_key),
  ordinal INTEGER NOT NULL,
  name TEXT NOT NULL,
  uuid TEXT NOT NULL,
  PRIMARY KEY(version_key, ordinal));
CREATE TABLE IF NOT EXISTS parameter_values(
  version_key INTEGER NOT NULL REFERENCES versions(version_key),
  family_ordinal INTEGER NOT NULL,
  ordinal INTEGER NOT NULL,
  name TEXT NOT NULL,
  code TEXT NOT NULL,
  unit TEXT NOT NULL,
  unit_code TEXT NOT NULL,
  value TEXT NOT NULL,
  is_specified INTEGER NOT NULL,
  PRIMARY KEY(version_key, family_ordinal, ordinal));
CREATE TABLE IF NOT EXISTS parameter_definitions(
  version_key INTEGER NOT NULL REFERENCES versions(version_key),
  ordinal INTEGER NOT NULL,
  code TEXT NOT NULL,
  name TEXT NOT NULL,
  definition_json TEXT NOT NULL,
  PRIMARY KEY(version_key, ordinal));
CREATE TABLE IF NOT EXISTS version_legends(
  version_key INTEGER NOT NULL REFERENCES versions(version_key),
  ordinal INTEGER NOT NULL,
  legend_id INTEGER NOT NULL,
  PRIMARY KEY(version_key, ordinal));
CREATE TABLE IF NOT EXISTS curve_definitions(
  version_key INTEGER NOT NULL REFERENCES versions(version_key),
  ordinal INTEGER NOT NULL,
  curve_id INTEGER NOT NULL,
  definition_json TEXT NOT NULL,
  PRIMARY KEY(version_key, ordinal));
CREATE TABLE IF NOT EXISTS curve_data(
  version_key INTEGER NOT NULL REFERENCES versions(version_key),
  ordinal INTEGER NOT NULL,
  curve_id INTEGER NOT NULL,
  family_type TEXT NOT NULL,
  data_json TEXT NOT NULL,
  PRIMARY KEY(version_key, ordinal));
CREATE TABLE IF NOT EXISTS batch_assignments(
  project_id TEXT NOT NULL,
  assign_id TEXT NOT NULL,
  component_id TEXT NOT NULL,
  PRIMARY KEY(project_id, assign_id));
CREATE TABLE IF NOT EXISTS change_log(
  project_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  component_id TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('add', 'modify', 'delete')),
  version INTEGER NOT NULL,
  PRIMARY KEY(project_id, seq));
CREATE INDEX IF NOT EXISTS change_log_by_component ON change_log(project_id, component_id, seq);
CREATE INDEX IF NOT EXISTS versions_live ON versions(component_key, version) WHERE deleted = 0;
)sql";

// Passes no receiver for the error text: the callers leave out a row that does not parse and carry
// on with the rest.
bool ParseStoredJson(const std::string& text, Json::Value* pValue)
{
    return ParseJson(text, pValue, nullptr);
}

} // namespace

// Takes m_mutex first and the other two mutexes inside it, the same order as Close; a new method
// that needs several must keep to it. The error pointer is written without a test, so it must not
// be null.
bool EmulatorStore::Open(const std::string& stateDir, std::string* error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    namespace fs = std::filesystem;
    if (stateDir.empty())
    {
        *error = "the state folder is required";
        return false;
    }
    std::error_code ec;
    m_stateDir = stateDir;
    m_filesDir = (fs::path(stateDir) / "files").string();
    // Makes the state folder as well, being the parent. The error code is tested rather than the
    // result, because create_directories returns false for a folder that already exists.
    fs::create_directories(m_filesDir, ec);
    if (ec)
    {
        *error = "cannot create the state folder " + stateDir + ": " + ec.message();
        return false;
    }
    if (!m_db.Open((fs::path(stateDir) / "cloud.sqlite").string(), error))
    {
        return false;
    }
    if (!PrivateCreateSchema(error))
    {
        // Without this a failed Open would leave the writing connection open on a database whose
        // schema was refused.
        m_db.Close();
        return false;
    }
    {
        // The cache is keyed by version_key, which is unique within one database only; entries
        // from a state folder opened before would answer for other versions.
        std::lock_guard<std::mutex> definitions(m_definitionsMutex);
        m_definitions.clear();
    }
    // Set last: an empty path is what makes a ReadSnapshot give up, so on a first Open no reader
    // can reach the database before its tables exist.
    std::lock_guard<std::mutex> readers(m_readersMutex);
    m_dbPath = (fs::path(stateDir) / "cloud.sqlite").string();
    return true;
}

// Clearing the path turns new snapshots away. Snapshots still in use finish normally, but the
// raised generation keeps their connections out of the pool: one taken at generation 3 finds 4 on
// its return and is dropped, so a later Open on another folder cannot be handed a connection to
// the old database.
void EmulatorStore::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    {
        std::lock_guard<std::mutex> readers(m_readersMutex);
        m_idleReaders.clear();
        m_dbPath.clear();
        ++m_generation;
    }
    {
        std::lock_guard<std::mutex> definitions(m_definitionsMutex);
        m_definitions.clear();
    }
    m_db.Close();
}

// Reuses an idle connection or opens a new one. Failure is not thrown, so callers must test IsOpen
// before they use Db().
EmulatorStore::ReadSnapshot::ReadSnapshot(EmulatorStore& store) : m_store(store)
{
    std::string path;
    {
        // Path, generation and idle connection are taken under one lock so that they belong
        // together. The lock ends before a new connection is opened, which would otherwise hold up
        // other readers.
        std::lock_guard<std::mutex> lock(store.m_readersMutex);
        if (store.m_dbPath.empty())
        {
            return;
        }
        path = store.m_dbPath;
        m_generation = store.m_generation;
        if (!store.m_idleReaders.empty())
        {
            // The connection returned last is taken first, as its page cache is the likeliest to
            // be still useful.
            m_pDb = std::move(store.m_idleReaders.back());
            store.m_idleReaders.pop_back();
        }
    }
    if (!m_pDb)
    {
        m_pDb = std::make_unique<SqliteDb>();
        // A small page cache each: the pool holds a connection per busy server thread, and the system's
        // file cache serves them all.
        if (!m_pDb->Open(path, nullptr, true) || !m_pDb->ExecConstant(kReaderPragmas))
        {
            m_pDb.reset();
            return;
        }
    }
    // A plain BEGIN is deferred in SQLite: the state that the snapshot sees is fixed by its first
    // SELECT, not here. From then on, commits by the writer stay invisible until the transaction
    // ends.
    m_open = SqliteStatement(*m_pDb, "BEGIN").Run();
}

// Returns the connection to the pool if it is fit for reuse. In the other cases m_pDb still holds
// it and closes it when the members are destroyed.
EmulatorStore::ReadSnapshot::~ReadSnapshot()
{
    if (!m_pDb)
    {
        return;
    }
    // Ends the read transaction; a connection that cannot is not reused.
    if (!m_open || !SqliteStatement(*m_pDb, "COMMIT").Run())
    {
        return;
    }
    std::lock_guard<std::mutex> lock(m_store.m_readersMutex);
    // The generation differs if Close ran while this snapshot was in use. The size test bounds the
    // idle connections, not the number in use at once.
    if (m_generation == m_store.m_generation && m_store.m_idleReaders.size() < kMaxIdleReaders)
    {
        m_store.m_idleReaders.push_back(std::move(m_pDb));
    }
}

// Refuses a database of a higher schema number before it touches any table. Expects m_db to be
// open already.
bool EmulatorStore::PrivateCreateSchema(std::string* error)
{
    // These stand outside the transaction below because SQLite cannot switch to WAL inside one and
    // ignores a change of foreign_keys there. WAL lets snapshots go on reading while m_db writes.
    // Foreign key checking belongs to the connection, so it has to be turned on at each opening.
    if (!m_db.ExecConstant("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;",
                           error))
    {
        return false;
    }
    SqliteStatement version(m_db, "PRAGMA user_version");
    // SQLite reports 0 for a new database. So 0 creates the tables and is stamped 1, 1 only
    // repeats the harmless CREATE statements, and 2 is refused.
    int current = version.Next() ? version.Int(0) : 0;
    if (current > kSchemaVersion)
    {
        *error = "the state folder was written by a newer emulator (schema " + std::to_string(current) + ")";
        return false;
    }
    // The tables and the version number are committed together, so a database marked 1 has the
    // whole schema even if the process ends part way through a first start.
    SqliteTransaction tx(m_db);
    if (!m_db.ExecConstant(kSchema, error))
    {
        return false;
    }
    if (current < kSchemaVersion && !m_db.ExecConstant("PRAGMA user_version = 1", error))
    {
        return false;
    }
    if (!tx.Commit())
    {
        *error = m_db.LastError();
        return false;
    }
    return true;
}

// The id is used as a file name inside m_filesDir, so the alphabet leaves out '/' and '.': an id
// can name neither a path elsewhere nor one of the ".part-" temporaries. Lengths from 1 to 64 are
// accepted. The explicit ranges keep the answer independent of the locale.
bool EmulatorStore::IsValidFileId(const std::string& fileId)
{
    if (fileId.empty() || fileId.size() > 64)
    {
        return false;
    }
    for (char c : fileId)
    {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok)
        {
            return false;
        }
    }
    return true;
}

// Also false when the store cannot be read, so false alone does not prove that the project is
// missing.
bool EmulatorStore::HasProject(const std::string& projectId)
{
    ReadSnapshot read(*this);
    return read.IsOpen() && PrivateProjectExists(read.Db(), projectId);
}

// Takes the connection as an argument, so it serves a snapshot as well as the writing connection,
// where it also sees changes not yet committed.
bool EmulatorStore::PrivateProjectExists(SqliteDb& db, const std::string& projectId)
{
    SqliteStatement st(db, "SELECT 1 FROM projects WHERE id = ?1");
    st.Bind(1, projectId);
    return st.Next();
}

// The caller picks the id here, unlike in StoreUpload. Putting an id that exists replaces both its
// contents and its row.
bool EmulatorStore::PutFile(const std::string& fileId, const std::string& fileName, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!IsValidFileId(fileId))
    {
        return false;
    }
    return PrivateWriteFile(fileId, fileName, bytes);
}

// The 16 random bytes become 32 hex digits, which satisfies IsValidFileId, so the id can be passed
// straight to ReadFile or OpenFile. *pFile is filled only on success.
bool EmulatorStore::StoreUpload(const std::string& fileName, const std::string& bytes, StoredFile* pFile,
                                std::string* error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string fileId = PrivateRandomHex(16);
    if (!PrivateWriteFile(fileId, fileName, bytes))
    {
        *error = "cannot store the file";
        return false;
    }
    pFile->fileId = fileId;
    pFile->fileName = fileName;
    pFile->size = static_cast<std::int64_t>(bytes.size());
    return true;
}

// Puts the contents on disk before the row. If the row of a new id then fails, an unlisted file
// stays behind that no read can reach; the other order could list a file that has no contents. The
// id must have been checked or generated, as it becomes a path here.
bool EmulatorStore::PrivateWriteFile(const std::string& fileId, const std::string& fileName,
                                     const std::string& bytes)
{
    namespace fs = std::filesystem;
    // The name on disk is the generated id; the temporary sibling is renamed once the bytes are complete.
    const fs::path target = fs::path(m_filesDir) / fileId;
    // Sits in the same folder as the target because a rename replaces a file in one step only
    // within one file system. The random suffix of 8 hex digits keeps it apart from leftovers of
    // an interrupted write.
    const fs::path temporary = fs::path(m_filesDir) / (fileId + ".part-" + PrivateRandomHex(4));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the test, since buffered bytes may reach the disk only now and a full disk
        // would otherwise go unnoticed.
        out.close();
        if (!out)
        {
            std::error_code ec;
            fs::remove(temporary, ec);
            return false;
        }
    }
    std::error_code ec;
    // Replaces an existing target in one step. A reader that already has the old file open goes on
    // reading the old contents to their end.
    fs::rename(temporary, target, ec);
    if (ec)
    {
        fs::remove(temporary, ec);
        return false;
    }
    SqliteStatement st(
        m_db, "INSERT INTO files(file_id, file_name, size) VALUES(?1, ?2, ?3) "
              "ON CONFLICT(file_id) DO UPDATE SET file_name = excluded.file_name, size = excluded.size");
    st.Bind(1, fileId).Bind(2, fileName).Bind(3, static_cast<std::int64_t>(bytes.size()));
    return st.Run();
}

// Pass null for pFile when only existence matters. It tells of the row alone, not of the contents
// on disk.
bool EmulatorStore::PrivateFileExists(SqliteDb& db, const std::string& fileId, StoredFile* pFile)
{
    SqliteStatement st(db, "SELECT file_name, size FROM files WHERE file_id = ?1");
    st.Bind(1, fileId);
    if (!st.Next())
    {
        return false;
    }
    if (pFile)
    {
        pFile->fileId = fileId;
        pFile->fileName = st.Text(0);
        pFile->size = st.Int64(1);
    }
    return true;
}

// Reads the whole file into memory; OpenFile is the way to stream one. *pFile is filled from the
// row before the contents are opened, so it may hold values even when the result is false.
bool EmulatorStore::ReadFile(const std::string& fileId, std::string* pBytes, StoredFile* pFile)
{
    if (!IsValidFileId(fileId))
    {
        return false;
    }
    {
        // The block returns the pooled connection before the disk read, which may take much longer
        // than the lookup.
        ReadSnapshot read(*this);
        if (!read.IsOpen() || !PrivateFileExists(read.Db(), fileId, pFile))
        {
            return false;
        }
    }
    std::ifstream in(std::filesystem::path(m_filesDir) / fileId, std::ios::binary);
    if (!in)
    {
        return false;
    }
    std::ostringstream buffer;
    // For an empty file this sets the stream's fail bit as nothing was inserted, but str() is
    // still an empty string, so an empty file reads successfully.
    buffer << in.rdbuf();
    *pBytes = buffer.str();
    return true;
}

// Owns the descriptor. OpenFile hands the object out in a shared_ptr, so the file stays open until
// the last holder lets go.
StreamedFile::~StreamedFile()
{
    if (fd >= 0)
    {
        ::close(fd);
    }
}

// Takes the size from the open descriptor rather than from the row. Size and contents therefore
// belong to the same file even if the id is replaced a moment later.
bool EmulatorStore::OpenFile(const std::string& fileId, std::shared_ptr<StreamedFile>* pFile)
{
    if (!IsValidFileId(fileId))
    {
        return false;
    }
    {
        ReadSnapshot read(*this);
        if (!read.IsOpen() || !PrivateFileExists(read.Db(), fileId, nullptr))
        {
            return false;
        }
    }
    const std::string path = (std::filesystem::path(m_filesDir) / fileId).string();
    auto file = std::make_shared<StreamedFile>();
    // O_CLOEXEC keeps the descriptor from leaking into programs started by this process.
    file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The keyword struct is required because stat is also the name of a function; the braces zero
    // the variable.
    struct stat info
    {
    };
    // A folder can be opened for reading too, hence the test for a regular file. On return the
    // local StreamedFile closes whatever was opened.
    if (file->fd < 0 || ::fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        return false;
    }
    file->size = static_cast<std::uint64_t>(info.st_size);
    *pFile = std::move(file);
    return true;
}

// Gives the raw 32 bytes of the digest, not hex. One digest is remembered per file id, along with
// a key made from inode, size and modification time: inode 812, 4096 bytes, changed at 1000 s and
// 5 ns gives "812:4096:1000.5". A key that differs means other contents and leads to a new
// calculation.
bool EmulatorStore::FileSha256(const std::string& fileId, const StreamedFile& file, std::string* pDigest)
{
    struct stat info
    {
    };
    if (::fstat(file.fd, &info) != 0)
    {
        return false;
    }
    // A replaced file is a new inode: the key tells stored contents apart.
    const std::string key = std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
                            std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    {
        // Held for the lookup and again for storing, but not while hashing, so a large file does
        // not block others. Two threads may therefore hash the same file at once; the later one
        // overwrites the entry.
        std::lock_guard<std::mutex> lock(m_digestMutex);
        const auto found = m_digests.find(fileId);
        if (found != m_digests.end() && found->second.first == key)
        {
            *pDigest = found->second.second;
            return true;
        }
    }
    EVP_MD_CTX* pContext = EVP_MD_CTX_new();
    bool ok = pContext && EVP_DigestInit_ex(pContext, EVP_sha256(), nullptr) == 1;
    std::vector<char> buffer(1 << 16);
    // pread takes its own offset and leaves the descriptor's position alone, so several threads
    // may share one StreamedFile. A file of 150000 bytes is read as 65536, 65536 and 18928. A read
    // error, or an end before file.size, clears ok and stops the loop; an empty file skips the
    // loop and gets the digest of no bytes.
    for (std::uint64_t offset = 0; ok && offset < file.size;)
    {
        const ssize_t n = ::pread(file.fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        ok = n > 0 && EVP_DigestUpdate(pContext, buffer.data(), static_cast<std::size_t>(n)) == 1;
        offset += n > 0 ? static_cast<std::uint64_t>(n) : 0;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(pContext, digest, &length) == 1;
    // Accepts null, so a failed allocation may pass through here as well.
    EVP_MD_CTX_free(pContext);
    if (!ok)
    {
        return false;
    }
    pDigest->assign(reinterpret_cast<const char*>(digest), length);
    std::lock_guard<std::mutex> lock(m_digestMutex);
    // Assigning replaces the entry of earlier contents, so the map holds at most one digest per
    // id.
    m_digests[fileId] = {key, *pDigest};
    return true;
}

// The path must match the stored one exactly; nothing is normalised. *pFileId is left alone when
// there is no match.
bool EmulatorStore::StaticFileId(const std::string& path, std::string* pFileId)
{
    ReadSnapshot read(*this);
    if (!read.IsOpen())
    {
        return false;
    }
    SqliteStatement st(read.Db(), "SELECT file_id FROM static_files WHERE path = ?1");
    st.Bind(1, path);
    if (!st.Next())
    {
        return false;
    }
    *pFileId = st.Text(0);
    return true;
}

// The path and the file are looked up in two separate snapshots. If the path is pointed at another
// file in between, the one found first is served.
bool EmulatorStore::OpenStaticFile(const std::string& path, std::shared_ptr<StreamedFile>* pFile)
{
    std::string fileId;
    return StaticFileId(path, &fileId) && OpenFile(fileId, pFile);
}

bool EmulatorStore::ReadStaticFile(const std::string& path, std::string* pBytes)
{
    std::string fileId;
    return StaticFileId(path, &fileId) && ReadFile(fileId, pBytes, nullptr);
}

// Finds deleted components too; callers that must not see them test row.deleted. The library needs
// its own statement because "project_id = ?2" is never true for NULL. Both statements list the
// columns in the same order and use ?1 for the component id, so the code below reads either
// result, and a library row gets an empty projectId.
bool EmulatorStore::PrivateFindComponent(SqliteDb& db, bool publicLibrary, const std::string& projectId,
                                         const std::string& componentId, ComponentRow* pRow)
{
    const char* sql =
        publicLibrary
            ? "SELECT component_key, '', id, public_component_id, extra_text, thumbnail_path, "
              "source_file_id, deleted "
              "FROM components WHERE project_id IS NULL AND id = ?1"
            : "SELECT component_key, project_id, id, public_component_id, extra_text, thumbnail_path, "
              "source_file_id, deleted FROM components WHERE project_id = ?2 AND id = ?1";
    SqliteStatement st(db, sql);
    st.Bind(1, componentId);
    if (!publicLibrary)
    {
        st.Bind(2, projectId);
    }
    if (!st.Next())
    {
        return false;
    }
    pRow->key = st.Int64(0);
    pRow->projectId = st.Text(1);
    pRow->id = st.Text(2);
    pRow->publicComponentId = st.Text(3);
    pRow->extraText = st.Text(4);
    pRow->thumbnailPath = st.Text(5);
    pRow->sourceFileId = st.Text(6);
    pRow->deleted = st.Int(7) != 0;
    return true;
}

// Gives 0 if no live version exists: MAX over no rows still returns one row, holding NULL. With
// versions 1, 2 and 3, of which 3 is deleted, the result is 2.
int EmulatorStore::PrivateNewestVersion(SqliteDb& db, std::int64_t componentKey)
{
    SqliteStatement st(db, "SELECT MAX(version) FROM versions WHERE component_key = ?1 AND deleted = 0");
    st.Bind(1, componentKey);
    return st.Next() && !st.IsNull(0) ? st.Int(0) : 0;
}

// Counts deleted versions as well, so the same example gives 3. Use this where a number once given
// out must still count.
int EmulatorStore::PrivateHighestVersion(SqliteDb& db, std::int64_t componentKey)
{
    SqliteStatement st(db, "SELECT MAX(version) FROM versions WHERE component_key = ?1");
    st.Bind(1, componentKey);
    return st.Next() && !st.IsNull(0) ? st.Int(0) : 0;
}

// With shared set, the list comes from the cache or is added to it. Lists are const and held by
// shared_ptr, so readers use one copy without a lock, and a list in use outlives its removal from
// the cache. Keys fit as cache keys because AUTOINCREMENT does not reuse them once committed. A
// rollback does release them, so a read of uncommitted versions has to pass false.
SharedJsonList EmulatorStore::PrivateLoadDefinitions(SqliteDb& db, std::int64_t versionKey, bool shared)
{
    if (shared)
    {
        std::lock_guard<std::mutex> lock(m_definitionsMutex);
        const auto found = m_definitions.find(versionKey);
        if (found != m_definitions.end())
        {
            return SharedJsonList(found->second);
        }
    }
    std::vector<Json::Value> parsed;
    SqliteStatement definitions(
        db, "SELECT definition_json FROM parameter_definitions WHERE version_key = ?1 ORDER BY ordinal");
    definitions.Bind(1, versionKey);
    while (definitions.Next())
    {
        Json::Value definition;
        // A definition that does not parse is left out, so a position in the list need not equal
        // the stored ordinal.
        if (ParseStoredJson(definitions.Text(0), &definition))
        {
            parsed.push_back(std::move(definition));
        }
    }
    auto pItems = std::make_shared<const std::vector<Json::Value>>(std::move(parsed));
    // A statement that failed part way leaves an incomplete list: used for this read, never kept.
    if (shared && !definitions.Failed())
    {
        std::lock_guard<std::mutex> lock(m_definitionsMutex);
        // Dropping everything keeps the bound without any record of use; what is still needed is
        // parsed again at its next read.
        if (m_definitions.size() >= kMaxCachedDefinitions)
        {
            m_definitions.clear();
        }
        // If another reader added the same version meanwhile, emplace keeps that entry, and this
        // call returns its own equal list.
        m_definitions.emplace(versionKey, pItems);
    }
    return SharedJsonList(std::move(pItems));
}

// Builds the result in a local and moves it out at the end, so *pVersion is untouched when false
// is returned. A deleted version counts as missing. Takes an exact number: the meaning of 0 as
// "newest" is resolved by PrivateReadComponentVersion. Several statements run here, so db should
// be inside a transaction if writers may be active.
bool EmulatorStore::PrivateLoadVersion(SqliteDb& db, const ComponentRow& row, int version,
                                       ComponentVersion* pVersion, const LoadParts& parts)
{
    SqliteStatement st(db,
                       "SELECT version_key, name, category_code, status, package_file_id, software_version "
                       "FROM versions WHERE component_key = ?1 AND version = ?2 AND deleted = 0");
    st.Bind(1, row.key).Bind(2, version);
    if (!st.Next())
    {
        return false;
    }
    const std::int64_t versionKey = st.Int64(0);
    ComponentVersion out;
    out.projectId = row.projectId;
    out.componentId = row.id;
    out.version = version;
    out.name = st.Text(1);
    out.categoryCode = st.Text(2);
    out.status = st.Text(3);
    out.packageFileId = st.Text(4);
    out.softwareVersion = st.Text(5);
    out.publicComponentId = row.publicComponentId;
    out.extraText = row.extraText;
    out.thumbnailPath = row.thumbnailPath;

    SqliteStatement types(
        db, "SELECT ordinal, name, uuid FROM family_types WHERE version_key = ?1 ORDER BY ordinal");
    types.Bind(1, versionKey);
    while (types.Next())
    {
        FamilyType type;
        type.name = types.Text(1);
        type.uuid = types.Text(2);
        SqliteStatement values(
            db, "SELECT name, code, unit, unit_code, value, is_specified FROM parameter_values "
                "WHERE version_key = ?1 AND family_ordinal = ?2 ORDER BY ordinal");
        // Values are tied to their family type by the stored ordinal, not by uuid or name, so
        // types with equal names keep their values apart.
        values.Bind(1, versionKey).Bind(2, types.Int64(0));
        while (values.Next())
        {
            ParameterValue value;
            value.name = values.Text(0);
            value.code = values.Text(1);
            value.unit = values.Text(2);
            value.unitCode = values.Text(3);
            value.value = values.Text(4);
            value.isValueSpecified = values.Int(5) != 0;
            type.values.push_back(std::move(value));
        }
        out.familyTypes.push_back(std::move(type));
    }

    out.parameterDefinitions = PrivateLoadDefinitions(db, versionKey, parts.sharedDefinitions);

    SqliteStatement legends(db,
                            "SELECT legend_id FROM version_legends WHERE version_key = ?1 ORDER BY ordinal");
    legends.Bind(1, versionKey);
    while (legends.Next())
    {
        out.placeholderIds.push_back(legends.Int64(0));
    }
    // Leaves both curve lists empty and saves their two queries and the JSON parsing.
    if (!parts.curves)
    {
        *pVersion = std::move(out);
        return true;
    }

    SqliteStatement curves(
        db, "SELECT definition_json FROM curve_definitions WHERE version_key = ?1 ORDER BY ordinal");
    curves.Bind(1, versionKey);
    while (curves.Next())
    {
        Json::Value definition;
        if (ParseStoredJson(curves.Text(0), &definition))
        {
            out.curveDefinitions.push_back(std::move(definition));
        }
    }

    SqliteStatement data(
        db,
        "SELECT curve_id, family_type, data_json FROM curve_data WHERE version_key = ?1 ORDER BY ordinal");
    data.Bind(1, versionKey);
    while (data.Next())
    {
        CurveData curve;
        curve.curveId = data.Int64(0);
        curve.familyType = data.Text(1);
        // A row whose data does not parse is dropped together with its curve id and family type.
        if (ParseStoredJson(data.Text(2), &curve.data))
        {
            out.curves.push_back(std::move(curve));
        }
    }
    *pVersion = std::move(out);
    return true;
}

// An empty projectId means the public library and version 0 means the newest live one. The "error"
// code sets an unreadable store apart from "not_found".
StoreResult EmulatorStore::GetVersion(const std::string& projectId, const std::string& componentId,
                                      int version, ComponentVersion* pVersion)
{
    ReadSnapshot read(*this);
    if (!read.IsOpen())
    {
        return StoreResult::Failure("error", "cannot read the store");
    }
    LoadParts parts;
    parts.sharedDefinitions = true;
    return PrivateReadVersion(read.Db(), projectId, componentId, version, pVersion, parts);
}

// The separate project check lets the answer tell an unknown project from an unknown component.
// The library has no row in projects, so an empty id skips it.
StoreResult EmulatorStore::PrivateReadVersion(SqliteDb& db, const std::string& projectId,
                                              const std::string& componentId, int version,
                                              ComponentVersion* pVersion, const LoadParts& parts)
{
    if (!projectId.empty() && !PrivateProjectExists(db, projectId))
    {
        return StoreResult::Failure("not_found", "unknown project");
    }
    return PrivateReadComponentVersion(db, projectId, componentId, version, pVersion, parts);
}

// Does not check the project, which spares GetVersions a query per item. A deleted component gets
// the same answer as one that never existed.
StoreResult EmulatorStore::PrivateReadComponentVersion(SqliteDb& db, const std::string& projectId,
                                                       const std::string& componentId, int version,
                                                       ComponentVersion* pVersion, const LoadParts& parts)
{
    const bool publicLibrary = projectId.empty();
    ComponentRow row;
    if (!PrivateFindComponent(db, publicLibrary, projectId, componentId, &row) || row.deleted)
    {
        return StoreResult::Failure("not_found", "unknown component");
    }
    // With live versions 1 and 2, a request for 0 loads 2 and a request for 5 is not found.
    // Negative numbers are refused, and so is 0 when no live version is left.
    const int wanted = version == 0 ? PrivateNewestVersion(db, row.key) : version;
    if (wanted <= 0 || !PrivateLoadVersion(db, row, wanted, pVersion, parts))
    {
        return StoreResult::Failure("not_found", "unknown component version");
    }
    return StoreResult::Success();
}

// All or nothing: the first item that cannot be read ends the batch with its failure, and both
// outputs keep their old contents. On success the versions stand in the order of wanted, repeated
// where a key is repeated.
StoreResult EmulatorStore::GetVersions(const std::string& projectId, const std::vector<VersionKey>& wanted,
                                       std::vector<ComponentVersion>* pVersions,
                                       std::map<std::int64_t, Legend>* pLegends)
{
    // One snapshot for the whole batch, so that no item sees a later state than another.
    ReadSnapshot read(*this);
    if (!read.IsOpen())
    {
        return StoreResult::Failure("error", "cannot read the store");
    }
    if (!projectId.empty() && !PrivateProjectExists(read.Db(), projectId))
    {
        return StoreResult::Failure("not_found", "unknown project");
    }
    // The records of route 22 carry no curves.
    LoadParts parts;
    parts.curves = false;
    parts.sharedDefinitions = true;
    std::vector<ComponentVersion> versions;
    versions.reserve(wanted.size());
    std::vector<std::int64_t> legendIds;
    for (const auto& key : wanted)
    {
        ComponentVersion version;
        // The project was checked above, in the same snapshot.
        const StoreResult result =
            PrivateReadComponentVersion(read.Db(), projectId, key.componentId, key.version, &version, parts);
        if (!result.ok)
        {
            return result;
        }
        // The same legend may be collected from several versions; PrivateReadLegends copes with
        // repeats.
        legendIds.insert(legendIds.end(), version.placeholderIds.begin(), version.placeholderIds.end());
        versions.push_back(std::move(version));
    }
    std::map<std::int64_t, Legend> legends;
    // A legend id without a row does not fail the batch. It is simply absent from the map, so look
    // ids up rather than assume them present.
    PrivateReadLegends(read.Db(), legendIds, &legends);
    *pVersions = std::move(versions);
    *pLegends = std::move(legends);
    return StoreResult::Success();
}

// An unreadable store gives an empty map, just as ids without a legend do.
std::map<std::int64_t, Legend> EmulatorStore::GetLegends(const std::vector<std::int64_t>& ids)
{
    std::map<std::int64_t, Legend> legends;
    ReadSnapshot read(*this);
    if (read.IsOpen())
    {
        PrivateReadLegends(read.Db(), ids, &legends);
    }
    return legends;
}

// Adds to the map rather than replacing it; ids already present are neither read again nor
// overwritten.
void EmulatorStore::PrivateReadLegends(SqliteDb& db, const std::vector<std::int64_t>& ids,
                                       std::map<std::int64_t, Legend>* pLegends)
{
    SqliteStatement st(db, "SELECT name, placeholder_type, thumbnail, file_id FROM legends WHERE id = ?1");
    for (std::int64_t id : ids)
    {
        if (pLegends->count(id) != 0)
        {
            continue;
        }
        // SQLite refuses to bind to a statement that has been stepped and not reset, so each round
        // of a reused statement starts with Reset.
        st.Reset();
        st.Bind(1, id);
        if (st.Next())
        {
            Legend legend;
            legend.id = id;
            legend.name = st.Text(0);
            legend.placeholderType = st.Int(1);
            legend.thumbnail = st.Text(2);
            legend.fileId = st.Text(3);
            (*pLegends)[id] = legend;
        }
    }
}

// Has three kinds of answer. A component with live versions gives true and the newest of them; a
// deleted one gives false and the highest number it ever had, such as 3; an unknown one, or one
// with no live version, gives false and 0. An unreadable store looks like an unknown component.
// Unlike in GetVersion, an empty projectId does not select the library here.
void EmulatorStore::CheckExists(const std::string& projectId, const std::string& componentId, bool* pExists,
                                int* pVersion)
{
    *pExists = false;
    *pVersion = 0;
    ReadSnapshot read(*this);
    ComponentRow row;
    if (!read.IsOpen() || !PrivateFindComponent(read.Db(), false, projectId, componentId, &row))
    {
        return;
    }
    if (row.deleted)
    {
        *pVersion = PrivateHighestVersion(read.Db(), row.key);
        return;
    }
    *pVersion = PrivateNewestVersion(read.Db(), row.key);
    *pExists = *pVersion > 0;
}

// Changes the newest live version and leaves older ones as they are. Finding that version and
// updating it both happen under m_mutex, so no other writer using that lock can add a version in
// between.
bool EmulatorStore::SetStatus(const std::string& projectId, const std::string& componentId,
                              const std::string& status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ComponentRow row;
    if (!PrivateFindComponent(m_db, projectId.empty(), projectId, componentId, &row))
    {
        return false;
    }
    SqliteStatement st(m_db, "UPDATE versions SET status = ?1 WHERE component_key = ?2 AND version = ?3");
    st.Bind(1, status).Bind(2, row.key).Bind(3, PrivateNewestVersion(m_db, row.key));
    // An UPDATE that matches no row still runs successfully, so the change count is what shows
    // whether there was a version to update.
    return st.Run() && m_db.Changes() > 0;
}

// Each byte gives two digits, high half first, so 0x3f becomes "3f" and the result is twice as
// long as the argument. Draws from the shared m_random without locking; PutFile and StoreUpload
// hold m_mutex around it.
std::string EmulatorStore::PrivateRandomHex(std::size_t bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i)
    {
        const auto byte = static_cast<unsigned>(m_random() & 0xffu);
        out += digits[byte >> 4];
        out += digits[byte & 0xf];
    }
    return out;
}

// Shapes 32 random digits into a version 4 UUID. Digit 12, the first of the third group, is the
// version; digit 16, the first of the fourth, carries the variant and must be 8, 9, a or b. The
// groups are 8-4-4-4-12 digits long, 36 characters with the dashes.
std::string EmulatorStore::PrivateNewUuid()
{
    std::string hex = PrivateRandomHex(16);
    hex[12] = '4';
    hex[16] = "89ab"[m_random() & 3u];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20);
}

// Keeps the uuid of a family type stable from one version to the next by matching names. A uuid
// that is already set stays, the first old type with the same name and a uuid supplies it
// otherwise, and a new or renamed type gets a fresh one.
void EmulatorStore::PrivateFillUuids(std::vector<FamilyType>* pTypes, const std::vector<FamilyType>& previous)
{
    for (auto& type : *pTypes)
    {
        if (!type.uuid.empty())
        {
            continue;
        }
        for (const auto& old : previous)
        {
            if (old.name == type.name && !old.uuid.empty())
            {
                type.uuid = old.uuid;
                break;
            }
        }
        if (type.uuid.empty())
        {
            type.uuid = PrivateNewUuid();
        }
    }
}

// Ids that are not plain digits cannot clash with generated ones, so they return true as nothing
// needs doing. The limit of 18 digits keeps stoll and the added 1 within 64 bits, whose maximum
// has 19 digits.
bool EmulatorStore::PrivateBumpComponentCounter(const std::string& componentId)
{
    // Seeded numeric ids push the generator past them so that generated ids never collide.
    if (componentId.empty() || componentId.size() > 18 ||
        componentId.find_first_not_of("0123456789") != std::string::npos)
    {
        return true;
    }
    const std::int64_t next = std::stoll(componentId) + 1;
    // The counter is stored as text, so both sides are cast before comparing; as text "9" would
    // beat "10". MAX means that the counter can rise but not fall. Seeding 9007199254740999 raises
    // it to 9007199254741000, while seeding 42 leaves it at kFirstGeneratedId or above.
    SqliteStatement st(m_db, "INSERT INTO meta(key, value) VALUES('next_component_id', ?1) "
                             "ON CONFLICT(key) DO UPDATE SET value = CAST(MAX(CAST(value AS INTEGER), "
                             "CAST(excluded.value AS INTEGER)) AS TEXT)");
    st.Bind(1, std::to_string(std::max(next, kFirstGeneratedId)));
    return st.Run();
}

// Reads the counter, moves past ids in use and stores the number after the one returned. If the
// counter is 9007199254740993 and a component has that id, the result is 9007199254740994 and
// 9007199254740995 is stored.
std::string EmulatorStore::PrivateNewComponentId()
{
    std::int64_t next = kFirstGeneratedId;
    {
        SqliteStatement st(m_db, "SELECT value FROM meta WHERE key = 'next_component_id'");
        if (st.Next())
        {
            next = std::max(next, static_cast<std::int64_t>(std::stoll(st.Text(0))));
        }
    }
    // Skip ids that a seed used in the meantime (ids are unique per scope, never reused).
    for (;;)
    {
        // Looks across the library and all projects, deleted components included, so a new id is
        // free in every scope.
        SqliteStatement used(m_db, "SELECT 1 FROM components WHERE id = ?1");
        used.Bind(1, std::to_string(next));
        if (!used.Next())
        {
            break;
        }
        ++next;
    }
    SqliteStatement st(m_db, "INSERT INTO meta(key, value) VALUES('next_component_id', ?1) "
                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    st.Bind(1, std::to_string(next + 1));
    st.Run();
    return std::to_string(next);
}

// Stores the component's own fields, which travel in ComponentVersion; the version row is
// PrivateInsertVersion's part and needs the key given here. An id already taken in the same scope,
// even by a deleted component, violates the unique index and returns false.
bool EmulatorStore::PrivateInsertComponent(bool publicLibrary, const ComponentVersion& version,
                                           const std::string& sourceFileId, std::int64_t* pKey)
{
    SqliteStatement st(m_db, "INSERT INTO components(project_id, id, public_component_id, extra_text, "
                             "thumbnail_path, source_file_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    if (publicLibrary)
    {
        // Must be NULL and not an empty string, as the lookups and the library's unique index test
        // for IS NULL.
        st.BindNull(1);
    }
    else
    {
        st.Bind(1, version.projectId);
    }
    st.Bind(2, version.componentId)
        .Bind(3, version.publicComponentId)
        .Bind(4, version.extraText)
        .Bind(5, version.thumbnailPath)
        .Bind(6, sourceFileId);
    if (!st.Run())
    {
        return false;
    }
    *pKey = m_db.LastInsertRowId();
    // Comes after the key has been read, because the insert into meta can change what
    // LastInsertRowId reports.
    return PrivateBumpComponentCounter(version.componentId);
}

// Writes the version row and then its lists. It opens no transaction of its own: after a false
// result the rows written so far remain until the caller rolls back. The component row must exist
// first, since m_db checks foreign keys, and a version number already used by the component is
// refused even if that version is deleted.
bool EmulatorStore::PrivateInsertVersion(std::int64_t componentKey, const ComponentVersion& version)
{
    SqliteStatement st(m_db, "INSERT INTO versions(component_key, version, name, category_code, status, "
                             "package_file_id, software_version) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    st.Bind(1, componentKey)
        .Bind(2, version.version)
        .Bind(3, version.name)
        .Bind(4, version.categoryCode)
        .Bind(5, version.status)
        .Bind(6, version.packageFileId)
        .Bind(7, version.softwareVersion);
    if (!st.Run())
    {
        return false;
    }
    // Read before the child rows are inserted, as each of those inserts may change it.
    const std::int64_t versionKey = m_db.LastInsertRowId();
    // After the first failure the loops still bind, but the short circuit skips every further Run,
    // and the result stays false.
    bool ok = true;
    SqliteStatement types(
        m_db, "INSERT INTO family_types(version_key, ordinal, name, uuid) VALUES(?1, ?2, ?3, ?4)");
    SqliteStatement values(
        m_db, "INSERT INTO parameter_values(version_key, family_ordinal, ordinal, name, code, "
              "unit, unit_code, value, is_specified) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // The index t is stored as the type's ordinal and as family_ordinal of its values, which is
    // the link that PrivateLoadVersion follows. The third value of the second type gets the key
    // (versionKey, 1, 2).
    for (std::size_t t = 0; t < version.familyTypes.size(); ++t)
    {
        const FamilyType& type = version.familyTypes[t];
        types.Reset();
        types.Bind(1, versionKey).Bind(2, static_cast<std::int64_t>(t)).Bind(3, type.name).Bind(4, type.uuid);
        ok = ok && types.Run();
        for (std::size_t v = 0; v < type.values.size(); ++v)
        {
            const ParameterValue& value = type.values[v];
            values.Reset();
            values.Bind(1, versionKey)
                .Bind(2, static_cast<std::int64_t>(t))
                .Bind(3, static_cast<std::int64_t>(v))
                .Bind(4, value.name)
                .Bind(5, value.code)
                .Bind(6, value.unit)
                .Bind(7, value.unitCode)
                .Bind(8, value.value)
                .Bind(9, value.isValueSpecified ? 1 : 0);
            ok = ok && values.Run();
        }
    }
    SqliteStatement definitions(m_db, "INSERT INTO parameter_definitions(version_key, ordinal, code, name, "
                                      "definition_json) VALUES(?1, ?2, ?3, ?4, ?5)");
    for (std::size_t d = 0; d < version.parameterDefinitions.size(); ++d)
    {
        // Must be a JSON object. The code and name columns are copies, empty if the member is
        // absent; loading uses the JSON text alone.
        const Json::Value& definition = version.parameterDefinitions[d];
        definitions.Reset();
        definitions.Bind(1, versionKey)
            .Bind(2, static_cast<std::int64_t>(d))
            .Bind(3, definition["code"].asString())
            .Bind(4, definition["name"].asString())
            .Bind(5, WriteJson(definition));
        ok = ok && definitions.Run();
    }
    SqliteStatement legends(
        m_db, "INSERT INTO version_legends(version_key, ordinal, legend_id) VALUES(?1, ?2, ?3)");
    // No foreign key guards legend_id, so an id without a legend is accepted here and is later
    // missing from the legends read.
    for (std::size_t l = 0; l < version.placeholderIds.size(); ++l)
    {
        legends.Reset();
        legends.Bind(1, versionKey).Bind(2, static_cast<std::int64_t>(l)).Bind(3, version.placeholderIds[l]);
        ok = ok && legends.Run();
    }
    SqliteStatement curves(m_db,
                           "INSERT INTO curve_definitions(version_key, ordinal, curve_id, definition_json) "
                           "VALUES(?1, ?2, ?3, ?4)");
    for (std::size_t c = 0; c < version.curveDefinitions.size(); ++c)
    {
        // A definition without an id is stored with curve_id 0, because a JSON null converts to 0.
        // The full definition stays in the JSON text.
        const Json::Value& definition = version.curveDefinitions[c];
        curves.Reset();
        curves.Bind(1, versionKey)
            .Bind(2, static_cast<std::int64_t>(c))
            .Bind(3, static_cast<std::int64_t>(definition["id"].asInt64()))
            .Bind(4, WriteJson(definition));
        ok = ok && curves.Run();
    }
    SqliteStatement data(m_db,
                         "INSERT INTO curve_data(version_key, ordinal, curve_id, family_type, data_json) "
                         "VALUES(?1, ?2, ?3, ?4, ?5)");
    // The ordinal runs over the whole list, so the same curve_id may occur many times, for
    // instance with different family types.
    for (std::size_t c = 0; c < version.curves.size(); ++c)
    {
        const CurveData& curve = version.curves[c];
        data.Reset();
        data.Bind(1, versionKey)
            .Bind(2, static_cast<std::int64_t>(c))
            .Bind(3, curve.curveId)
            .Bind(4, curve.familyType)
            .Bind(5, WriteJson(curve.data));
        ok = ok && data.Run();
    }
    return ok;
}

// Numbers the entries per project without gaps at the end: the first gets 1, since COALESCE turns
// the missing maximum into 0, and a project whose last entry is 4 gets 5 next. The number is found
// inside the INSERT itself, so no other write can come between. A kind other than add, modify or
// delete fails the table's CHECK and returns false.
bool EmulatorStore::PrivateLog(const std::string& projectId, const std::string& componentId, const char* kind,
                               int version)
{
    SqliteStatement st(m_db,
                       "INSERT INTO change_log(project_id, seq, component_id, kind, version) "
                       "VALUES(?1, (SELECT COALESCE(MAX(seq), 0) + 1 FROM change_log WHERE project_id = ?1), "
                       "?2, ?3, ?4)");
    st.Bind(1, projectId).Bind(2, componentId).Bind(3, std::string(kind)).Bind(4, version);
    return st.Run();
}

} // namespace ornisdax::cloudemu
