// Change marks of the synchronisation: the local change lists, clearing marks when a local edit is given up
// or the cloud accepted it, and the adjustments after a pull (docs/local-db.md, "Change marks").
#include "platform/datamgmt/ComponentSqlUtils.h"

#include "platform/datamgmt/ComponentConflictCopies.h"
#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/CrashPoint.h"
#include "platform/datamgmt/PendingFileRemovals.h"
#include "platform/datamgmt/PullStore.h"
#include "platform/modelling/LogManager.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QFile>

#include <set>

namespace
{
using ornis::localdb::Database;
using ornis::localdb::Statement;
using ornis::localdb::Transaction;
using ornis::pull::StoredRow;

// Logs and returns false, so that a caller can report an error and leave in one statement.
bool Fail(const std::wstring& text)
{
    brel::LogSink::Write(brel::LogSink::Level::Error, L"change marks: " + text);
    return false;
}

// An empty project id is refused without a log entry and an open error is logged here, so callers
// just return false and do not report it again.
bool OpenProjectStore(const std::wstring& projectId, Database& db)
{
    if (projectId.empty())
        return false;
    std::wstring error;
    if (!db.Open(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), true, error))
        return Fail(error);
    return true;
}

// For statements that return no rows. Step's own result only tells whether a row came, so success
// has to be asked from Failed.
bool Execute(Statement& statement)
{
    statement.Step();
    return !statement.Failed();
}

// Records the files that only this row names, to be removed once its row is gone.
bool RecordOwnFiles(Database& db, const StoredRow& row, const std::wstring& folder3D)
{
    // Runs in the caller's transaction, so that the removal records and the row's deletion are
    // committed together or not at all. A file that another row still names is not recorded and
    // stays.
    for (const auto& name : {row.fileName, row.thumbnailFileName})
    {
        if (name.empty())
            continue;
        bool used = false;
        if (!ornis::pull::IsFileUsedByOtherRow(db, row.folderName, name, row.id, used) ||
            (!used && !ornis::localdb::RecordFileRemoval(db, folder3D, row.folderName, name)))
            return false;
    }
    return true;
}

// `cloudRowsOnly`: only rows as the cloud has them (mark 0) count, else every row.
bool NameTaken(Database& db, const std::wstring& categoryCode, const std::wstring& name,
               const std::wstring& exceptId, bool cloudRowsOnly, bool& taken)
{
    // Names are compared within one category. `taken` means something only when the function
    // returns true, as Step gives false both for no match and for an error.
    Statement statement;
    if (!db.Prepare(cloudRowsOnly ? "SELECT 1 FROM components WHERE category_code = ?1 AND name = ?2 AND "
                                    "component_id <> ?3 AND dirty_flag = 0 LIMIT 1"
                                  : "SELECT 1 FROM components WHERE category_code = ?1 AND name = ?2 AND "
                                    "component_id <> ?3 LIMIT 1",
                    statement))
        return false;
    statement.Bind(1, categoryCode);
    statement.Bind(2, name);
    statement.Bind(3, exceptId);
    taken = statement.Step();
    return !statement.Failed();
}

// A rename decided but not yet carried out. `row` keeps the old names, which are needed to find
// the files to copy; a new file name is empty where the row had no such file.
struct Rename
{
    StoredRow row;
    std::wstring newName;
    std::wstring newFileName;
    std::wstring newThumbnailFileName;
};

// The first "<name>_<n>" that no other component of the category bears and whose files are free.
bool FindFreeName(Database& db, const StoredRow& row, const std::wstring& folder3D,
                  const std::set<std::wstring>& reserved, Rename& rename)
{
    // "Door" becomes "Door_1", or "Door_2" when "Door_1" is in use. The search gives up after 9999
    // so that it ends in an error and not in an endless loop.
    for (int n = 1; n < 10000; ++n)
    {
        const std::wstring candidate = row.name + L"_" + std::to_wstring(n);
        bool taken = false;
        // Here rows of every mark count, unlike the collision test in
        // CheckAndRenameDirtyComponents: the new name must not meet another local addition or edit
        // either.
        if (!NameTaken(db, row.categoryCode, candidate, std::wstring(), false, taken))
            return false;
        // `reserved` holds the names given earlier in the same run, which no row shows yet. The
        // category belongs to the key because the same name may be used in another category.
        if (taken || reserved.count(row.categoryCode + L"\n" + candidate))
            continue;
        const std::wstring file = row.fileName.empty() ? std::wstring() : candidate + L".kub";
        const std::wstring thumbnail =
            row.thumbnailFileName.empty() ? std::wstring() : candidate + L"_3D.png";
        // Both files must be free, since they share the candidate as base name. The rows and the
        // disk are both asked: a file may lie in the folder without a row naming it, and a row may
        // name a file that is absent.
        bool busy = false;
        for (const auto& name : {file, thumbnail})
        {
            bool used = false;
            if (name.empty())
                continue;
            if (!ornis::pull::IsFileUsedByOtherRow(db, row.folderName, name, std::wstring(), used))
                return false;
            busy = busy || used ||
                   ComponentFileUtils::Exists(ornis::pull::ComponentFilePath(folder3D, row.folderName, name));
        }
        if (busy)
            continue;
        rename.row = row;
        rename.newName = candidate;
        rename.newFileName = file;
        rename.newThumbnailFileName = thumbnail;
        return true;
    }
    return Fail(L"no free name for \"" + row.name + L"\"");
}
} // namespace

std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>>
ComponentSqlUtils::GetLocalChangedIdList(const std::wstring& projectId)
{
    // Groups the marked rows by kind of change, each id with its version. The map is empty both
    // when nothing changed and when the store could not be read.
    std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>> changes;
    Database db;
    std::vector<StoredRow> rows;
    if (!OpenProjectStore(projectId, db) || !ornis::pull::ReadMarkedRows(db, projectId, rows))
        return changes;
    for (const auto& row : rows)
    {
        // The number from the store is checked before the cast, so a mark outside the known values
        // is skipped and never becomes an invalid enum key.
        if (IsKnownDirtyFlag(row.dirtyFlag))
            changes[static_cast<OrnisComponentDirtyFlag>(row.dirtyFlag)].emplace(row.id, row.version);
    }
    return changes;
}

bool ComponentSqlUtils::RemoveDirtyFlagRecords(const std::wstring& projectId,
                                               const std::vector<std::wstring>& ids)
{
    Database db;
    if (!OpenProjectStore(projectId, db))
        return false;
    // The cleared marks and the refreshes are committed together. A cleared mark alone would leave
    // a row that passes for the cloud's state while it still holds the local edit.
    Transaction transaction(db);
    Statement clear;
    if (!transaction.IsOpen() ||
        !db.Prepare("UPDATE components SET dirty_flag = 0 WHERE component_id = ?1", clear))
        return Fail(db.LastError());
    for (const auto& id : ids)
    {
        StoredRow row;
        bool found = false;
        if (!ornis::pull::ReadRow(db, projectId, id, row, found))
            return Fail(db.LastError());
        // A local addition has no cloud state to fall back to: it stays an addition.
        if (!found || (row.dirtyFlag != OrnisComponentModified && row.dirtyFlag != OrnisComponentDeleted))
            continue;
        // The prepared statement serves all ids and must be reset before it is bound again.
        clear.Reset();
        clear.Bind(1, id);
        // The row holds the given-up edit: the next pull fetches the cloud's state again.
        if (!Execute(clear) || !ornis::pull::AddRefreshIfNone(db, projectId, id, row.version))
            return Fail(db.LastError());
    }
    if (!transaction.Commit())
        return Fail(db.LastError());
    ornis::CrashPoint::Step("change marks cleared");
    return true;
}

// Confirms what the cloud accepted: deletions remove the row, modifications lose their mark. Only
// the ids in `accepted` are used, not the versions. A row whose mark no longer fits `isDeletion`
// is left alone, for example one sent as a deletion that is now marked as modified.
bool ComponentSqlUtils::RemoveDirtyFlagAfterSendModifiedOrDeletedComponents(
    const std::wstring& projectId, std::map<std::wstring, int> accepted, bool isDeletion)
{
    Database db;
    if (!OpenProjectStore(projectId, db))
        return false;
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    Transaction transaction(db);
    Statement remove;
    Statement clean;
    if (!transaction.IsOpen() || !db.Prepare("DELETE FROM components WHERE component_id = ?1", remove) ||
        !db.Prepare("UPDATE components SET dirty_flag = 0 WHERE component_id = ?1", clean))
        return Fail(db.LastError());
    for (const auto& entry : accepted)
    {
        StoredRow row;
        bool found = false;
        if (!ornis::pull::ReadRow(db, projectId, entry.first, row, found))
            return Fail(db.LastError());
        if (!found)
            continue;
        if (isDeletion && row.dirtyFlag == OrnisComponentDeleted)
        {
            // Has to share the transaction with the DELETE: once the row is gone, nothing else in
            // the store tells which files belonged to it.
            if (!RecordOwnFiles(db, row, folder3D))
                return Fail(db.LastError());
            remove.Reset();
            remove.Bind(1, row.id);
            // Cloud changes still waiting for this component are dropped with it, as there is no
            // row left to apply them to.
            if (!Execute(remove) || !ornis::pull::RemovePending(db, projectId, row.id))
                return Fail(db.LastError());
        }
        else if (!isDeletion && row.dirtyFlag == OrnisComponentModified)
        {
            clean.Reset();
            clean.Bind(1, row.id);
            if (!Execute(clean))
                return Fail(db.LastError());
        }
    }
    if (!transaction.Commit())
        return Fail(db.LastError());
    ornis::CrashPoint::Step("sent changes confirmed");
    // Rows first, then their files: no row ever names a missing file. The files were recorded with the
    // rows' removal, so a run killed here leaves them to the next pull's settling.
    if (!ornis::localdb::FinishFileRemovals(db, folder3D))
        Fail(L"the files of confirmed deletions are left for the next run: " + db.LastError());
    // A failed file removal is only logged. The rows are committed by then, so the confirmation
    // itself has succeeded.
    return true;
}

// Gives the counter that RecordAcceptedModifications compares to tell whether a component was
// edited after it was sent. A missing row returns false with a counter of 0, and unlike a read
// error it is not logged.
bool ComponentSqlUtils::ReadChangeCounter(const std::wstring& projectId, const std::wstring& id,
                                          int64_t& localRev)
{
    localRev = 0;
    Database db;
    if (!OpenProjectStore(projectId, db))
        return false;
    StoredRow row;
    bool found = false;
    if (!ornis::pull::ReadRow(db, projectId, id, row, found))
        return Fail(db.LastError());
    localRev = row.localRev;
    return found;
}

// Takes over the versions the cloud made of sent modifications, while keeping edits made during
// the sending. `cleaned` receives the components that have no local change left, with their new
// version.
bool ComponentSqlUtils::RecordAcceptedModifications(const std::wstring& projectId,
                                                    const std::vector<AcceptedModification>& accepted,
                                                    std::map<std::wstring, int>& cleaned)
{
    // Emptied at once and filled only after the commit, so after a failure it never names a
    // component whose change was rolled back.
    cleaned.clear();
    if (accepted.empty())
        return true;
    Database db;
    if (!OpenProjectStore(projectId, db))
        return false;
    Transaction transaction(db);
    Statement agree;
    // Say an edit was sent at counter 4 and the cloud made version 8 of it. If the counter is
    // still 4, the row gets version and base 8 and mark 0. If another edit raised it to 5, version
    // and base become 8 as well but the mark stays, so the later edit counts as a change based on
    // version 8.
    if (!transaction.IsOpen() ||
        !db.Prepare(
            "UPDATE components SET version = ?2, base_version = ?2, "
            "dirty_flag = CASE WHEN local_rev = ?3 THEN 0 ELSE dirty_flag END WHERE component_id = ?1",
            agree))
        return Fail(db.LastError());
    std::map<std::wstring, int> madeClean;
    for (const auto& sent : accepted)
    {
        StoredRow row;
        bool found = false;
        if (!ornis::pull::ReadRow(db, projectId, sent.id, row, found))
            return Fail(db.LastError());
        // A version that is not newer than the row's has been taken over already: with the row at
        // 8, an answer of 8 changes nothing. This makes it harmless to record the same answer
        // twice.
        if (!found || row.dirtyFlag != OrnisComponentModified || sent.cloudVersion <= row.version)
            continue;
        agree.Reset();
        agree.Bind(1, sent.id);
        agree.Bind(2, sent.cloudVersion);
        agree.Bind(3, sent.localRev);
        // Cloud changes up to the accepted version are in the row's base now.
        if (!Execute(agree) || !ornis::pull::ForgetUnconfirmedSend(db, projectId, sent.id) ||
            !ornis::pull::RemovePendingCoveredBy(db, projectId, sent.id, sent.cloudVersion))
            return Fail(db.LastError());
        // The same comparison as in the UPDATE's CASE, on the row read before it in this
        // transaction. Only a clean row gets a Refresh; a row edited since then keeps its mark and
        // gets none, since a refresh is meant to bring the cloud's state in place of the row's.
        const bool clean = row.localRev == sent.localRev;
        // The row holds what was sent, not yet the cloud's state of the version made of it.
        if (clean && !ornis::pull::WritePending(db, projectId, sent.id,
                                                ornis::pull::CloudChange{ornis::pull::ChangeKind::Refresh,
                                                                         sent.cloudVersion, false}))
            return Fail(db.LastError());
        if (clean)
            madeClean[sent.id] = sent.cloudVersion;
    }
    if (!transaction.Commit())
        return Fail(db.LastError());
    ornis::CrashPoint::Step("sent modifications recorded");
    cleaned = std::move(madeClean);
    return true;
}

namespace
{
// In the caller's transaction.
bool WriteUnconfirmed(Database& db, const std::wstring& projectId,
                      const std::vector<UnconfirmedModification>& entries)
{
    // REPLACE lets a new send take the place of the earlier record with the same key. An empty
    // list writes nothing and succeeds, which the rename relies on when no record has to follow.
    Statement record;
    if (!db.Prepare(
            "INSERT OR REPLACE INTO unconfirmed_modifications (project_id, component_id, base_version, "
            "fingerprint) VALUES (?1, ?2, ?3, ?4)",
            record))
        return false;
    for (const auto& entry : entries)
    {
        record.Reset();
        record.Bind(1, projectId);
        record.Bind(2, entry.id);
        record.Bind(3, entry.baseVersion);
        // Stored as wide text converted from UTF-8; ReadUnconfirmedModification converts it back
        // the same way, so the strings can be compared directly.
        record.Bind(4, QString::fromStdString(entry.fingerprint).toStdWString());
        if (!Execute(record))
            return false;
    }
    return true;
}
} // namespace

// Keeps, for each component being sent, the base version and a fingerprint of the content. As this
// is committed before returning, a send that never gets its answer can still be recognised in a
// later run. All entries are recorded or none.
bool ComponentSqlUtils::RecordUnconfirmedModifications(const std::wstring& projectId,
                                                       const std::vector<UnconfirmedModification>& sending)
{
    if (sending.empty())
        return true;
    Database db;
    if (!OpenProjectStore(projectId, db))
        return false;
    Transaction transaction(db);
    if (!transaction.IsOpen() || !WriteUnconfirmed(db, projectId, sending) || !transaction.Commit())
        return Fail(db.LastError());
    ornis::CrashPoint::Step("modifications to send recorded");
    return true;
}

// Having no record is not an error: the result is then true with `found` false and an empty entry.
// False means that the store could not be opened or read.
bool ComponentSqlUtils::ReadUnconfirmedModification(const std::wstring& projectId, const std::wstring& id,
                                                    UnconfirmedModification& entry, bool& found)
{
    found = false;
    entry = UnconfirmedModification();
    Database db;
    if (!OpenProjectStore(projectId, db))
        return false;
    Statement read;
    if (!db.Prepare(
            "SELECT base_version, fingerprint FROM unconfirmed_modifications WHERE project_id = ?1 AND "
            "component_id = ?2",
            read))
        return Fail(db.LastError());
    read.Bind(1, projectId);
    read.Bind(2, id);
    if (read.Step())
    {
        found = true;
        entry.id = id;
        entry.baseVersion = read.Int(0);
        entry.fingerprint = QString::fromStdWString(read.Text(1)).toStdString();
    }
    // Step gives false for "no row" as well as for an error, and only Failed tells them apart.
    return !read.Failed() || Fail(db.LastError());
}

// For callers without a transaction of their own; RecordAcceptedModifications drops the record
// within its own transaction instead.
bool ComponentSqlUtils::ForgetUnconfirmedModification(const std::wstring& projectId, const std::wstring& id)
{
    Database db;
    if (!OpenProjectStore(projectId, db))
        return false;
    return ornis::pull::ForgetUnconfirmedSend(db, projectId, id) || Fail(db.LastError());
}

// Renames local additions and edits whose name a row in the cloud's state also bears within the
// category. It works in phases whose order matters: choose all names, work out the fingerprints
// that must follow, copy the files, commit the rows, then delete the old files. Until the commit
// the rows name their old files, which are still in place.
bool ComponentSqlUtils::CheckAndRenameDirtyComponents(const std::wstring& projectId,
                                                      const std::map<std::wstring, int>& localModified,
                                                      const std::map<std::wstring, int>& localAdded,
                                                      std::map<std::wstring, int>& adjusted)
{
    Database db;
    if (!OpenProjectStore(projectId, db))
        return false;
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    // An id in both lists is handled once. The versions in the lists are not used; name, mark and
    // version come from the row.
    std::map<std::wstring, int> candidates = localAdded;
    candidates.insert(localModified.begin(), localModified.end());

    // Decide every rename first, so that two renamed components never take the same free name.
    std::vector<Rename> renames;
    std::set<std::wstring> reserved;
    for (const auto& entry : candidates)
    {
        StoredRow row;
        bool found = false;
        if (!ornis::pull::ReadRow(db, projectId, entry.first, row, found))
            return Fail(db.LastError());
        // The mark is read again because the lists may be older than the row. A component marked
        // as deleted is not renamed, even when its name collides.
        const bool local = row.dirtyFlag == OrnisComponentModified ||
                           row.dirtyFlag == OrnisComponentAddedNew ||
                           row.dirtyFlag == OrnisComponentAddedCopied;
        if (!found || !local)
            continue;
        bool taken = false;
        // Only rows with mark 0 count as a collision, so two local components of the same name do
        // not cause a rename here.
        if (!NameTaken(db, row.categoryCode, row.name, row.id, true, taken))
            return Fail(db.LastError());
        if (!taken)
            continue;
        Rename rename;
        if (!FindFreeName(db, row, folder3D, reserved, rename))
            return false;
        reserved.insert(row.categoryCode + L"\n" + rename.newName);
        renames.push_back(rename);
    }
    // Leaves `adjusted` as the caller passed it.
    if (renames.empty())
        return true;

    // A renamed addition whose registration went without an answer is still what it sent: the product's own
    // rename leaves it so (what the registration recorded follows it).
    std::vector<UnconfirmedModification> followed;
    const std::wstring dbPath = OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId);
    // Must come before the files and rows change, as the `before` fingerprint describes the
    // component under its old name. It also precedes the transaction, because
    // ReadUnconfirmedModification opens the store on its own.
    for (const auto& rename : renames)
    {
        if (rename.row.dirtyFlag != OrnisComponentAddedNew &&
            rename.row.dirtyFlag != OrnisComponentAddedCopied)
            continue;
        UnconfirmedModification sent;
        bool found = false;
        std::string before;
        std::string after;
        std::wstring error;
        // The record follows the rename only if it is of an addition (base version 0) and the
        // component still matches what was sent. If it was edited since, or a fingerprint cannot
        // be made, the record stays as it is and the rename goes on; `error` is not reported.
        if (ReadUnconfirmedModification(projectId, rename.row.id, sent, found) && found &&
            sent.baseVersion == 0 &&
            ornis::ComponentConflictCopies::FingerprintsOfRename(
                dbPath, folder3D, rename.row.id, rename.row.version, rename.newName, before, after, error) &&
            before == sent.fingerprint)
            followed.push_back({rename.row.id, 0, after});
    }

    // Files under their new names first, then the rows, then the old files go.
    std::vector<std::wstring> oldFiles;
    for (const auto& rename : renames)
    {
        const std::pair<std::wstring, std::wstring> files[] = {
            {rename.row.fileName, rename.newFileName},
            {rename.row.thumbnailFileName, rename.newThumbnailFileName}};
        for (const auto& file : files)
        {
            const std::wstring from =
                ornis::pull::ComponentFilePath(folder3D, rename.row.folderName, file.first);
            // A file that is named but absent does not stop the rename; the row still gets the new
            // file name.
            if (from.empty() || !ComponentFileUtils::Exists(from))
                continue;
            std::wstring error;
            // Copies instead of moving, so that a failure at this point leaves every row with the
            // file it names.
            if (!ComponentFileUtils::CopyFileIntoPlace(
                    from, ornis::pull::ComponentFilePath(folder3D, rename.row.folderName, file.second),
                    &error))
                return Fail(error);
            oldFiles.push_back(from);
        }
    }
    // Begun only after all copies are in place, so no committed row names a copy that was not
    // made. All renames are committed together, and the UPDATE does not touch the mark or the
    // versions: the component stays the same local change under another name.
    Transaction transaction(db);
    Statement update;
    if (!transaction.IsOpen() ||
        !db.Prepare("UPDATE components SET name = ?2, file_name = ?3, thumbnail_file_name = ?4 "
                    "WHERE component_id = ?1",
                    update))
        return Fail(db.LastError());
    for (const auto& rename : renames)
    {
        update.Reset();
        update.Bind(1, rename.row.id);
        update.Bind(2, rename.newName);
        update.Bind(3, rename.newFileName);
        update.Bind(4, rename.newThumbnailFileName);
        if (!Execute(update))
            return Fail(db.LastError());
    }
    // The new fingerprints are committed with the new names. Separately, a run ending between the
    // two would leave a record that no longer matches its component.
    if (!WriteUnconfirmed(db, projectId, followed) || !transaction.Commit())
        return Fail(db.LastError());
    ornis::CrashPoint::Step("local components renamed");
    // Only files that were copied are in the list. The result of each removal is ignored, because
    // the renamed rows already name the copies.
    for (const auto& file : oldFiles)
        QFile::remove(ComponentFileUtils::ToFileSystemPath(file));
    // Filled only after the commit, and added to what the map already holds.
    for (const auto& rename : renames)
        adjusted[rename.row.id] = rename.row.version;
    return true;
}
