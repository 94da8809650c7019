/*
 * Applies the store's state-changing operations to its SQLite tables and answers which components
 * of a project changed. The writing methods here hold m_mutex for the whole call and make their
 * table changes inside one SqliteTransaction, so a method's inserts and log entries are committed
 * together. Adding, editing or deleting a project component also appends to change_log, and
 * Changes later reads that log to report additions, modifications and deletions since a sequence
 * number. An edit does not overwrite a version: it is stored as a further one under the same
 * component key, and deletions only set flags.
 */
#include "cloud/EmulatorStore.h"

#include "cloud/EmulatorPackage.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ornisdax::cloudemu
{

namespace
{

std::string Lower(std::string text)
{
    // The lambda takes an unsigned char because std::tolower has undefined behaviour for negative
    // values, which a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strips only a final ".kub", in any letter case: "Beam.KUB" gives "Beam" and "a.b.kub" gives
// "a.b", while "Beam.zip" stays whole. The test dot > 0 keeps a file called just ".kub" from
// ending up with an empty name.
std::string ComponentNameFromFile(const std::string& fileName)
{
    const std::size_t dot = fileName.rfind('.');
    if (dot != std::string::npos && dot > 0 && Lower(fileName.substr(dot)) == ".kub")
    {
        return fileName.substr(0, dot);
    }
    return fileName;
}

} // namespace

// Loads a whole project in one transaction that is committed only at the end, so each failure
// leaves through a return before Commit with the reason in *error. The pointer is written without
// a check and must not be null.
bool EmulatorStore::ImportSeed(const SeedProject& seed, std::string* error)
{
    // The lock is declared before the transaction, so on every return the transaction object is
    // destroyed first, while the mutex is still held.
    std::lock_guard<std::mutex> lock(m_mutex);
    SqliteTransaction tx(m_db);
    if (!tx.IsActive())
    {
        *error = "cannot begin a transaction: " + m_db.LastError();
        return false;
    }
    // A seed is not merged into an existing project: importing the same project id a second time
    // stops here before anything is written.
    if (PrivateProjectExists(m_db, seed.id))
    {
        *error = "the project " + seed.id + " is already in the state";
        return false;
    }
    SqliteStatement project(m_db, "INSERT INTO projects(id, name) VALUES(?1, ?2)");
    project.Bind(1, seed.id).Bind(2, seed.name);
    if (!project.Run())
    {
        *error = "cannot add the project: " + m_db.LastError();
        return false;
    }
    for (const auto& file : seed.files)
    {
        if (!PrivateWriteFile(file.first, file.second.first, file.second.second))
        {
            *error = "cannot store the file " + file.second.first;
            return false;
        }
    }
    // A path that is registered already gets the new file id, unlike the legends below, where the
    // first row wins.
    SqliteStatement staticFile(m_db, "INSERT OR REPLACE INTO static_files(path, file_id) VALUES(?1, ?2)");
    for (const auto& entry : seed.staticFiles)
    {
        // The one prepared statement serves all rows, so it has to be reset before the next values
        // are bound.
        staticFile.Reset();
        staticFile.Bind(1, entry.first).Bind(2, entry.second);
        if (!staticFile.Run())
        {
            *error = "cannot register the image " + entry.first;
            return false;
        }
    }
    // Legends are shared by every project; a legend id seeded before keeps its first description.
    SqliteStatement legend(m_db,
                           "INSERT OR IGNORE INTO legends(id, name, placeholder_type, thumbnail, file_id) "
                           "VALUES(?1, ?2, ?3, ?4, ?5)");
    for (const auto& item : seed.legends)
    {
        legend.Reset();
        legend.Bind(1, item.id).Bind(2, item.name).Bind(3, item.placeholderType).Bind(4, item.thumbnail);
        legend.Bind(5, item.fileId);
        if (!legend.Run())
        {
            *error = "cannot add the legend " + std::to_string(item.id);
            return false;
        }
    }
    // Each inner list is the history of one component and must hold at least one version: front()
    // supplies the component row and back() the logged version number, both without a check for
    // emptiness.
    for (const auto& versions : seed.components)
    {
        ComponentRow existing;
        // The lookup runs inside the open transaction and so also sees components inserted by
        // earlier rounds of this loop. That is how an id repeated within the seed is noticed.
        if (PrivateFindComponent(m_db, false, seed.id, versions.front().componentId, &existing))
        {
            *error = "the component " + versions.front().componentId + " appears twice";
            return false;
        }
        std::int64_t key = 0;
        bool ok = PrivateInsertComponent(false, versions.front(), "", &key);
        for (const auto& version : versions)
        {
            // Once a step fails, ok stays false and the && skips the remaining inserts, so a key
            // from a failed component insert is not used and LastError() is read right after the
            // failing step.
            ok = ok && PrivateInsertVersion(key, version);
        }
        // The whole history makes one log entry. Versions 1, 2 and 3 give a single "add" with
        // version 3, not an addition followed by two modifications.
        ok = ok && PrivateLog(seed.id, versions.front().componentId, "add", versions.back().version);
        if (!ok)
        {
            *error = "cannot add the component " + versions.front().componentId + ": " + m_db.LastError();
            return false;
        }
    }
    // The public library is shared as well: a public component seeded before is kept as it is.
    for (const auto& versions : seed.publicComponents)
    {
        ComponentRow existing;
        // An id repeated within the seed's public list is skipped here too, whereas a repeated
        // project component fails the import. Public components get no log entry, since change_log
        // is read per project.
        if (PrivateFindComponent(m_db, true, "", versions.front().componentId, &existing))
        {
            continue;
        }
        std::int64_t key = 0;
        bool ok = PrivateInsertComponent(true, versions.front(), "", &key);
        for (const auto& version : versions)
        {
            ok = ok && PrivateInsertVersion(key, version);
        }
        if (!ok)
        {
            *error =
                "cannot add the public component " + versions.front().componentId + ": " + m_db.LastError();
            return false;
        }
    }
    if (!tx.Commit())
    {
        *error = "cannot commit the seed: " + m_db.LastError();
        return false;
    }
    return true;
}

// Works in two passes: it first loads the newest version of every requested public component, then
// writes the copies, so an unknown id is refused before the transaction begins. An id listed twice
// gives two separate project components, and an empty list succeeds with nothing added.
StoreResult EmulatorStore::AddFromPublic(const std::string& projectId,
                                         const std::vector<std::string>& publicIds,
                                         std::vector<ComponentVersion>* pAdded)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    pAdded->clear();
    if (!PrivateProjectExists(m_db, projectId))
    {
        return StoreResult::Failure("not_found", "unknown project");
    }
    // All or nothing: one unknown public id refuses the whole request.
    std::vector<ComponentVersion> sources;
    for (const auto& publicId : publicIds)
    {
        ComponentRow row;
        ComponentVersion source;
        // The order of the conditions matters: row is filled by the lookup, and only then may its
        // deleted flag and key be used to find the newest version.
        if (!PrivateFindComponent(m_db, true, "", publicId, &row) || row.deleted ||
            !PrivateLoadVersion(m_db, row, PrivateNewestVersion(m_db, row.key), &source))
        {
            return StoreResult::Failure("not_found", "unknown public component " + publicId);
        }
        sources.push_back(source);
    }
    SqliteTransaction tx(m_db);
    for (const auto& source : sources)
    {
        // The copy keeps the content of the public version but gets its own identity and history.
        // A public component at version 7 becomes version 1 of a new project component.
        ComponentVersion added = source;
        added.projectId = projectId;
        added.componentId = PrivateNewComponentId();
        added.version = 1;
        // Keeps the link back to the library, which ReplaceWithPublic follows when it fetches the
        // public content again.
        added.publicComponentId = source.componentId;
        added.status = "RELEASED";
        std::int64_t key = 0;
        if (!PrivateInsertComponent(false, added, "", &key) || !PrivateInsertVersion(key, added) ||
            !PrivateLog(projectId, added.componentId, "add", added.version))
        {
            return StoreResult::Failure("error", "cannot add the component: " + m_db.LastError());
        }
        pAdded->push_back(added);
    }
    if (!tx.Commit())
    {
        pAdded->clear();
        return StoreResult::Failure("error", "cannot commit: " + m_db.LastError());
    }
    return StoreResult::Success();
}

// Stores the newest public content as a further version of the existing component, so its id and
// earlier versions remain. *pVersion is assigned only after the commit has succeeded.
StoreResult EmulatorStore::ReplaceWithPublic(const std::string& projectId, const std::string& componentId,
                                             ComponentVersion* pVersion)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!PrivateProjectExists(m_db, projectId))
    {
        return StoreResult::Failure("not_found", "unknown project");
    }
    ComponentRow row;
    if (!PrivateFindComponent(m_db, false, projectId, componentId, &row) || row.deleted)
    {
        return StoreResult::Failure("not_found", "unknown component");
    }
    ComponentRow publicRow;
    ComponentVersion source;
    // The library entry is found through the component's own publicComponentId. If that leads to
    // no live public component with a loadable version, the request is refused before anything is
    // written.
    if (!PrivateFindComponent(m_db, true, "", row.publicComponentId, &publicRow) || publicRow.deleted ||
        !PrivateLoadVersion(m_db, publicRow, PrivateNewestVersion(m_db, publicRow.key), &source))
    {
        return StoreResult::Failure("not_found", "the component was not taken from the public library");
    }
    // Starts from a full copy of the public version and then puts back what belongs to the
    // project's component: its ids, extra text and thumbnail path. A new field that should survive
    // a replacement has to be restored here as well, or the public value takes its place.
    ComponentVersion replaced = source;
    replaced.projectId = projectId;
    replaced.componentId = row.id;
    replaced.publicComponentId = row.publicComponentId;
    replaced.extraText = row.extraText;
    replaced.thumbnailPath = row.thumbnailPath;
    // Counts on from the highest number stored for this component, not from the public version's
    // number. With a highest version of 4, the replacement becomes 5 even if the public one is at
    // 2.
    replaced.version = PrivateHighestVersion(m_db, row.key) + 1;
    replaced.status = "RELEASED";
    SqliteTransaction tx(m_db);
    // The chain stops at the first failure, so Commit is reached only when both the version and
    // its log entry have been written.
    if (!PrivateInsertVersion(row.key, replaced) ||
        !PrivateLog(projectId, row.id, "modify", replaced.version) || !tx.Commit())
    {
        return StoreResult::Failure("error", "cannot store the replacement: " + m_db.LastError());
    }
    *pVersion = replaced;
    return StoreResult::Success();
}

// Builds the new version as a copy of the newest one, overlaid with the fields the input marks as
// present. Nothing is written until the component, its status and the version number have been
// checked.
StoreResult EmulatorStore::Upgrade(const std::string& projectId, const std::string& componentId,
                                   const UpgradeInput& input, ComponentVersion* pVersion)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!PrivateProjectExists(m_db, projectId))
    {
        return StoreResult::Failure("not_found", "unknown project");
    }
    ComponentRow row;
    ComponentVersion newest;
    if (!PrivateFindComponent(m_db, false, projectId, componentId, &row) || row.deleted ||
        !PrivateLoadVersion(m_db, row, PrivateNewestVersion(m_db, row.key), &newest))
    {
        return StoreResult::Failure("not_found", "unknown component");
    }
    // This check comes before the one on "force", so forcing an edit does not get past a newest
    // version that is in another status.
    if (newest.status != "RELEASED")
    {
        return StoreResult::Failure("not_released", "the component is " + newest.status + ", not RELEASED");
    }
    // An edit of an outdated version would silently drop the newer one; only "force" may do that.
    if (!input.force && input.version != newest.version)
    {
        return StoreResult::Failure("conflict", "version " + std::to_string(input.version) +
                                                    " is not the newest version " +
                                                    std::to_string(newest.version));
    }
    // The base is the newest version even for a forced edit. If the newest is 5 and a client
    // forces an edit made on 4, the result is version 6: the fields it sent replace those of 5,
    // and the fields it left out keep the values of 5.
    ComponentVersion edited = newest;
    edited.version = PrivateHighestVersion(m_db, row.key) + 1;
    if (input.hasName)
    {
        edited.name = input.name;
    }
    if (input.hasCategoryCode)
    {
        edited.categoryCode = input.categoryCode;
    }
    // There is no presence flag for this field, so the input's value is taken on every edit.
    edited.softwareVersion = input.softwareVersion;
    if (input.hasFamilyTypes)
    {
        edited.familyTypes = input.familyTypes;
        // The newest version's types are handed over beside the edited ones. RegisterBatch passes
        // an empty list instead, because a first version has no predecessor.
        PrivateFillUuids(&edited.familyTypes, newest.familyTypes);
    }
    if (input.hasParameterDefinitions)
    {
        edited.parameterDefinitions = input.parameterDefinitions;
    }
    // The flag tells a list that was not sent from one that was sent empty: the first keeps the
    // old ids, the second clears them.
    if (input.hasPlaceholderIds)
    {
        edited.placeholderIds = input.placeholderIds;
    }
    edited.status = "RELEASED";
    SqliteTransaction tx(m_db);
    if (!PrivateInsertVersion(row.key, edited) || !PrivateLog(projectId, row.id, "modify", edited.version) ||
        !tx.Commit())
    {
        return StoreResult::Failure("error", "cannot store the edit: " + m_db.LastError());
    }
    *pVersion = edited;
    return StoreResult::Success();
}

// The effect depends on which version is named. With 3 as the newest, deleting 3 flags the whole
// component, while deleting 2 flags only that version's row. No row is removed in either case.
StoreResult EmulatorStore::DeleteVersion(const std::string& projectId, const std::string& componentId,
                                         int version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!PrivateProjectExists(m_db, projectId))
    {
        return StoreResult::Failure("not_found", "unknown project");
    }
    ComponentRow row;
    if (!PrivateFindComponent(m_db, false, projectId, componentId, &row) || row.deleted)
    {
        return StoreResult::Failure("not_found", "unknown component");
    }
    ComponentVersion existing;
    // The version has to load before anything is flagged. Otherwise an UPDATE matching no row
    // would still run without an error and a wrong number would be answered with success.
    if (!PrivateLoadVersion(m_db, row, version, &existing))
    {
        return StoreResult::Failure("not_found", "unknown component version " + std::to_string(version));
    }
    SqliteTransaction tx(m_db);
    bool ok = true;
    if (version == PrivateNewestVersion(m_db, row.key))
    {
        // Deleting the current version deletes the component; its versions stay as history.
        SqliteStatement st(m_db, "UPDATE components SET deleted = 1 WHERE component_key = ?1");
        st.Bind(1, row.key);
        // The "delete" entry is what makes Changes report the component as deleted.
        ok = st.Run() && PrivateLog(projectId, row.id, "delete", version);
    }
    else
    {
        // An older version goes alone; the component's current version does not change.
        SqliteStatement st(m_db, "UPDATE versions SET deleted = 1 WHERE component_key = ?1 AND version = ?2");
        st.Bind(1, row.key).Bind(2, version);
        // Nothing is logged here, so removing an older version does not show up in Changes.
        ok = st.Run();
    }
    if (!ok || !tx.Commit())
    {
        return StoreResult::Failure("error", "cannot delete: " + m_db.LastError());
    }
    return StoreResult::Success();
}

// Gives one outcome per item, in the order of the items. An unknown file or a repeated
// registration is reported in its outcome and the batch goes on, but a database error fails the
// whole call and empties the list. A batch of one new, one unknown and one repeated item succeeds
// with three outcomes and one new component.
StoreResult EmulatorStore::RegisterBatch(const std::string& projectId, const std::vector<BatchItem>& items,
                                         std::vector<BatchOutcome>* pOutcomes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    pOutcomes->clear();
    if (!PrivateProjectExists(m_db, projectId))
    {
        return StoreResult::Failure("not_found", "unknown project");
    }
    SqliteTransaction tx(m_db);
    for (const auto& item : items)
    {
        BatchOutcome outcome;
        outcome.assignId = item.assignId;
        // A client's local id registered before answers the component created then: a client that repeats
        // a batch whose answer it never got (its packages uploaded again under new file ids) creates no
        // duplicates.
        if (!item.assignId.empty())
        {
            // The inner join accepts only a component that is not deleted, so a local id whose
            // component has been deleted falls through and can be registered again. The left join
            // still finds the component when its source file has no row, and COALESCE then makes
            // the name an empty text.
            SqliteStatement assigned(
                m_db, "SELECT c.id, COALESCE(f.file_name, '') FROM batch_assignments a JOIN "
                      "components c ON c.project_id = a.project_id AND c.id = a.component_id "
                      "LEFT JOIN files f ON f.file_id = c.source_file_id WHERE a.project_id = ?1 "
                      "AND a.assign_id = ?2 AND c.deleted = 0");
            assigned.Bind(1, projectId).Bind(2, item.assignId);
            if (assigned.Next())
            {
                outcome.id = assigned.Text(0);
                outcome.name = assigned.Text(1);
                outcome.message = "already registered";
                pOutcomes->push_back(outcome);
                continue;
            }
        }
        StoredFile file;
        // The form of the id is checked before the lookup, and the same id is joined to m_filesDir
        // as a path further down.
        if (!IsValidFileId(item.fileId) || !PrivateFileExists(m_db, item.fileId, &file))
        {
            outcome.message = "unknown fileId";
            pOutcomes->push_back(outcome);
            continue;
        }
        // The outcome carries the full file name and the component the shortened one: "Beam.kub"
        // is answered as "Beam.kub" but stored under the name "Beam".
        outcome.name = file.fileName;
        // A repeated registration of the same package answers the component it created the first time.
        SqliteStatement known(m_db,
                              "SELECT id FROM components WHERE project_id = ?1 AND source_file_id = ?2 AND "
                              "deleted = 0");
        // The query runs on the connection that holds the open transaction, so a second item with
        // the same file in this batch finds the component created for the first.
        known.Bind(1, projectId).Bind(2, item.fileId);
        if (known.Next())
        {
            outcome.id = known.Text(0);
            outcome.message = "already registered";
            pOutcomes->push_back(outcome);
            continue;
        }
        ComponentVersion created;
        created.projectId = projectId;
        created.componentId = PrivateNewComponentId();
        created.version = 1;
        created.name = ComponentNameFromFile(file.fileName);
        created.categoryCode = item.categoryCode;
        if (created.categoryCode.empty())
        {
            // The client names no category: the cloud takes the one the package declares.
            std::ifstream in(std::filesystem::path(m_filesDir) / item.fileId, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            created.categoryCode = PackageCategoryCode(bytes.str());
        }
        created.packageFileId = item.fileId;
        created.familyTypes = item.familyTypes;
        PrivateFillUuids(&created.familyTypes, {});
        created.parameterDefinitions = item.parameterDefinitions;
        created.placeholderIds = item.placeholderIds;
        std::int64_t key = 0;
        // The file id goes in with the component row, where the imports and copies above pass an
        // empty text. It is what the source_file_id lookup matches when the same package comes
        // again.
        if (!PrivateInsertComponent(false, created, item.fileId, &key) ||
            !PrivateInsertVersion(key, created) ||
            !PrivateLog(projectId, created.componentId, "add", created.version))
        {
            // The outcomes collected so far name components whose inserts were not committed, so
            // none of them may reach the caller.
            pOutcomes->clear();
            return StoreResult::Failure("error", "cannot register the package: " + m_db.LastError());
        }
        if (!item.assignId.empty())
        {
            // REPLACE is needed for a local id that still has a row pointing to a deleted
            // component: the row now has to lead to the new one.
            SqliteStatement assign(m_db, "INSERT OR REPLACE INTO batch_assignments(project_id, assign_id, "
                                         "component_id) VALUES(?1, ?2, ?3)");
            assign.Bind(1, projectId).Bind(2, item.assignId).Bind(3, created.componentId);
            if (!assign.Run())
            {
                pOutcomes->clear();
                return StoreResult::Failure("error", "cannot register the package: " + m_db.LastError());
            }
        }
        outcome.id = created.componentId;
        outcome.message = "registered";
        pOutcomes->push_back(outcome);
    }
    if (!tx.Commit())
    {
        pOutcomes->clear();
        return StoreResult::Failure("error", "cannot commit: " + m_db.LastError());
    }
    return StoreResult::Success();
}

// Works in two steps: it collects the components touched after `since`, then looks up the latest
// log entry of each. A component with several entries is therefore reported once, in one of the
// three maps. All queries use the snapshot's connection, not m_db.
StoreResult EmulatorStore::Changes(const std::string& projectId, std::int64_t since, ChangeSet* pChanges,
                                   std::int64_t limit)
{
    *pChanges = ChangeSet();
    ReadSnapshot read(*this);
    if (!read.IsOpen())
    {
        return StoreResult::Failure("error", "cannot read the store");
    }
    if (!PrivateProjectExists(read.Db(), projectId))
    {
        return StoreResult::Failure("not_found", "unknown project");
    }
    // The components the entries after `since` touch (at most `limit` entries: one page), each with whether
    // it was born after `since`.
    std::map<std::string, bool> bornAfter;
    // Stays at `since` when no entry follows, and otherwise ends at the last sequence number on
    // this page.
    std::int64_t reached = since;
    SqliteStatement st(read.Db(),
                       "SELECT seq, component_id, kind FROM change_log WHERE project_id = ?1 AND seq > ?2 "
                       "ORDER BY seq LIMIT ?3");
    // SQLite treats a negative LIMIT as no limit, so a limit of zero or less reads all the
    // entries.
    st.Bind(1, projectId).Bind(2, since).Bind(3, limit > 0 ? limit : std::int64_t(-1));
    while (st.Next())
    {
        reached = st.Int64(0);
        // emplace does not overwrite an existing key, so the first entry after `since` decides,
        // and this depends on the ORDER BY. An "add" at 11 followed by a "modify" at 12 stays
        // true, and the component is reported as added.
        bornAfter.emplace(st.Text(1), st.Text(2) == "add");
    }
    SqliteStatement latest(read.Db(), "SELECT COALESCE(MAX(seq), 0) FROM change_log WHERE project_id = ?1");
    latest.Bind(1, projectId);
    const std::int64_t newest = latest.Next() ? latest.Int64(0) : 0;
    // With since 10, limit 2 and entries 11, 12 and 13, reached is 12 and newest is 13, so more is
    // true and seq is 12. The next call from 12 reaches 13, and more becomes false.
    pChanges->more = limit > 0 && newest > reached;
    pChanges->seq = pChanges->more ? reached : newest;
    // Each in its state now, so that a page never names a version that is gone since: a later page may name
    // the component again.
    SqliteStatement now(read.Db(), "SELECT kind, version FROM change_log WHERE project_id = ?1 AND "
                                   "component_id = ?2 ORDER BY seq DESC LIMIT 1");
    for (const auto& entry : bornAfter)
    {
        // This reads the latest entry even if it lies beyond the page. A component added at 11 and
        // deleted at 14 is reported as deleted already by a page that ends at 12.
        now.Reset();
        now.Bind(1, projectId).Bind(2, entry.first);
        if (!now.Next())
        {
            continue;
        }
        const bool deleted = now.Text(0) == "delete";
        const int version = now.Int(1);
        if (deleted)
        {
            // Also a component added and deleted since `since`: the caller may have added it itself (its
            // registration comes after the sequence it last read), and a caller that never saw it has nothing
            // to remove.
            pChanges->deleted[entry.first] = version;
        }
        else if (entry.second)
        {
            pChanges->added[entry.first] = version;
        }
        else
        {
            pChanges->modified[entry.first] = version;
        }
    }
    return StoreResult::Success();
}

} // namespace ornisdax::cloudemu
