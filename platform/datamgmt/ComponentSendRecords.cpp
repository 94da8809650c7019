// Records of local additions to send, the ids the cloud gave them, and the local ids of additions.
#include "platform/datamgmt/ComponentSqlUtils.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/datamgmt/ComponentConflictCopies.h"
#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/ComponentStoreRead.h"
#include "platform/datamgmt/CrashPoint.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/datamgmt/PullStore.h"
#include "platform/modelling/LogManager.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QUuid>

#include <filesystem>
#include <set>
#include <system_error>

namespace
{
using ornis::localdb::Database;
using ornis::localdb::Statement;
using ornis::localdb::Transaction;

const wchar_t* const kLocalIdPrefix = L"local-";

void LogStore(const std::wstring& text)
{
    brel::LogSink::Write(brel::LogSink::Level::Error, L"local component store: " + text);
}

struct StoredRow
{
    std::wstring folder;
    std::wstring fileName;
    std::wstring thumbnailFileName;
    int version = 0;
    int dirtyFlag = 0;
    int64_t storeTag = 0;
};

// The project's row of the component (rows that name no project belong to every project).
bool ReadRow(Database& db, const std::wstring& projectId, const std::wstring& id, StoredRow& row)
{
    const std::string sql =
        std::string("SELECT folder_name, file_name, thumbnail_file_name, version, "
                    "dirty_flag, store_tag FROM components WHERE component_id = ?2 AND ") +
        ornis::pull::kProjectRowsCondition;
    Statement statement;
    if (!db.Prepare(sql.c_str(), statement))
        return false;
    statement.Bind(1, projectId);
    statement.Bind(2, id);
    if (!statement.Step())
        return false;
    row.folder = statement.Text(0);
    row.fileName = statement.Text(1);
    row.thumbnailFileName = statement.Text(2);
    row.version = statement.Int(3);
    row.dirtyFlag = statement.Int(4);
    row.storeTag = statement.Int64(5);
    return true;
}

// Whether a row other than `a` and `b` uses this package or thumbnail file name in the folder.
bool FileNameTaken(Database& db, const std::wstring& folder, const std::wstring& fileName,
                   const std::wstring& a, const std::wstring& b)
{
    Statement statement;
    // One look-up per file-name index (an OR of the two columns reads the whole folder).
    if (!db.Prepare(
            "SELECT 1 WHERE EXISTS (SELECT 1 FROM components WHERE folder_name = ?1 AND file_name = ?2 "
            "AND component_id <> ?3 AND component_id <> ?4) OR EXISTS (SELECT 1 FROM components WHERE "
            "folder_name = ?1 AND thumbnail_file_name = ?2 AND component_id <> ?3 AND component_id <> ?4)",
            statement))
        return true;
    statement.Bind(1, folder);
    statement.Bind(2, fileName);
    statement.Bind(3, a);
    statement.Bind(4, b);
    return statement.Step() || statement.Failed();
}

bool Execute(Database& db, const char* sql, const std::vector<std::wstring>& texts,
             const std::vector<int64_t>& numbers = {})
{
    Statement statement;
    if (!db.Prepare(sql, statement))
        return false;
    int index = 1;
    for (const auto& text : texts)
        statement.Bind(index++, text);
    for (const auto number : numbers)
        statement.Bind(index++, number);
    statement.Step();
    return !statement.Failed();
}

std::wstring PathIn(const std::wstring& folder3D, const std::wstring& folder, const std::wstring& file)
{
    return folder3D + L"\\" + folder + L"\\" + file;
}

// Puts the file at `to` (a new name of `from`, same folder) without touching `from`: a hard link renamed
// into place, or a copy through a temporary file where links are not possible. The old name is removed
// only once the store refers to the new one, so no row ever points at a missing file.
bool LinkIntoPlace(const std::wstring& from, const std::wstring& to, std::wstring& error)
{
    namespace fs = std::filesystem;
    const fs::path source(ComponentFileUtils::ToFileSystemPath(from).toStdString());
    const fs::path target(ComponentFileUtils::ToFileSystemPath(to).toStdString());
    fs::path staged = target;
    staged += ".link-" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    std::error_code ec;
    fs::create_hard_link(source, staged, ec);
    if (!ec)
    {
        fs::rename(staged, target, ec);
        if (!ec)
            return true;
        fs::remove(staged, ec);
    }
    std::wstring copyError;
    if (ComponentFileUtils::CopyFileIntoPlace(from, to, &copyError))
        return true;
    error = copyError;
    return false;
}

void RemoveFile(const std::wstring& path)
{
    QFile::remove(ComponentFileUtils::ToFileSystemPath(path));
}

// The file names of a component named `name`, following the store's naming (`<name>.kub`,
// `<name>_3D.png`); a name that was empty stays empty.
void NamedFiles(const StoredRow& row, const std::wstring& name, std::wstring& fileName,
                std::wstring& thumbnailFileName)
{
    fileName = row.fileName.empty() ? std::wstring() : name + L".kub";
    thumbnailFileName = row.thumbnailFileName.empty() ? std::wstring() : name + L"_3D.png";
}
} // namespace

std::wstring ComponentSqlUtils::NewLocalComponentId()
{
    return kLocalIdPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdWString();
}

bool ComponentSqlUtils::IsLocalComponentId(const std::wstring& id)
{
    return id.rfind(kLocalIdPrefix, 0) == 0;
}

std::vector<KubFileInfo> ComponentSqlUtils::SeachKUBComponentInfo(const std::wstring& projectId,
                                                                  const std::map<std::wstring, int>& added)
{
    std::vector<KubFileInfo> records;
    if (projectId.empty() || added.empty())
        return records;
    Database db;
    std::wstring error;
    if (!db.Open(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), true, error))
    {
        LogStore(error);
        return records;
    }
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    for (const auto& entry : added)
    {
        StoredRow row;
        if (!ReadRow(db, projectId, entry.first, row) || row.folder.empty() || row.fileName.empty())
            continue;
        KubFileInfo info;
        info.localId = entry.first;
        info.uploadText = row.fileName; // the upload's file label: the cloud names the component after it
        info.packagePath = PathIn(folder3D, row.folder, row.fileName);
        if (ComponentFileUtils::Exists(info.packagePath))
            records.push_back(info);
    }
    return records;
}

bool ComponentSqlUtils::UpdateIdNameAfterSendAddedKUBComponents(
    const std::wstring& projectId, std::vector<std::tuple<std::wstring, std::wstring, std::wstring>> changes)
{
    if (projectId.empty())
        return false;
    Database db;
    std::wstring error;
    if (!db.Open(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), true, error))
    {
        LogStore(error);
        return false;
    }
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    std::vector<std::wstring> staged;     // files new under their name, removed again on failure
    std::vector<std::wstring> superseded; // files no row refers to once committed
    const auto fail = [&](const std::wstring& text)
    {
        LogStore(text);
        for (const auto& path : staged)
            RemoveFile(path);
        return false;
    };

    Transaction transaction(db);
    if (!transaction.IsOpen())
        return fail(db.LastError());
    std::set<std::wstring> assigned;
    bool complete = true;
    for (const auto& change : changes)
    {
        const std::wstring& oldId = std::get<0>(change);
        const std::wstring& newId = std::get<1>(change);
        std::wstring name = std::get<2>(change);
        StoredRow local;
        // A change already applied (or of a component no longer stored) has nothing left to do. Two local
        // components answered with one cloud id keep the first; the other keeps its mark.
        if (oldId.empty() || newId.empty() || !assigned.insert(newId).second ||
            !ReadRow(db, projectId, oldId, local))
        {
            complete = complete && !oldId.empty() && !newId.empty();
            continue;
        }
        // The name becomes part of file names: a name that is not a plain one keeps the local name.
        if (!name.empty() && !ornis::BaseCommonUtils::IsPlainPathComponent(name + L".kub"))
        {
            LogStore(L"component " + oldId + L": the cloud's name \"" + name + L"\" is no plain file name");
            name.clear();
        }

        StoredRow cloud;
        const bool pulled = oldId != newId && ReadRow(db, projectId, newId, cloud);
        // The pull brought the component that an interrupted run registered. Still as registered, it is
        // the same component: the local row (the user's latest state) takes its place. Moved on since (a
        // newer cloud version or a local edit), it wins and the local row is dropped, kept first as a
        // conflict copy when it holds anything the stored row does not. The copy reads both rows through
        // another connection: this transaction has not written them, so it sees them as they are here.
        if (pulled && !(cloud.version == 1 && cloud.dirtyFlag == OrnisComponentClean))
        {
            ornis::ConflictCopyInfo kept;
            std::wstring keepError;
            if (!ornis::ComponentConflictCopies::KeepSupersededAddition(
                    OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), folder3D, projectId,
                    oldId, local.version, newId, cloud.version, kept, keepError))
            {
                // Not kept, not dropped: the addition keeps its mark and the next push tries again.
                LogStore(L"component " + oldId + L" kept as a local addition: " + keepError);
                complete = false;
                continue;
            }
            if (!kept.copyId.empty())
            {
                ornis::CrashPoint::Step("conflict copy kept");
                brel::LogSink::Write(brel::LogSink::Level::Warn,
                                     L"local component store: the local addition " + oldId +
                                         L" is kept as conflict copy " + kept.copyId + L" of component " +
                                         newId);
            }
            if (!Execute(db, "DELETE FROM components WHERE component_id = ?1", {oldId}) ||
                !ornis::pull::ForgetUnconfirmedSend(db, projectId, oldId))
                return fail(db.LastError());
            for (const auto& file : {local.fileName, local.thumbnailFileName})
            {
                if (!file.empty() && !(local.folder == cloud.folder &&
                                       (file == cloud.fileName || file == cloud.thumbnailFileName)))
                    superseded.push_back(PathIn(folder3D, local.folder, file));
            }
            continue;
        }
        if (pulled)
        {
            if (!Execute(db, "DELETE FROM components WHERE component_id = ?1", {newId}))
                return fail(db.LastError());
        }

        std::wstring fileName = local.fileName;
        std::wstring thumbnailFileName = local.thumbnailFileName;
        if (!name.empty())
        {
            std::wstring wantedFile;
            std::wstring wantedThumbnail;
            NamedFiles(local, name, wantedFile, wantedThumbnail);
            // Another component's files are never replaced: the local file names stay then.
            const bool taken = (!wantedFile.empty() && wantedFile != local.fileName &&
                                FileNameTaken(db, local.folder, wantedFile, oldId, newId)) ||
                               (!wantedThumbnail.empty() && wantedThumbnail != local.thumbnailFileName &&
                                FileNameTaken(db, local.folder, wantedThumbnail, oldId, newId));
            if (!taken)
            {
                fileName = wantedFile;
                thumbnailFileName = wantedThumbnail;
            }
        }
        const std::pair<std::wstring, std::wstring> renames[] = {
            {local.fileName, fileName}, {local.thumbnailFileName, thumbnailFileName}};
        for (const auto& rename : renames)
        {
            if (rename.first.empty() || rename.first == rename.second)
                continue;
            const std::wstring from = PathIn(folder3D, local.folder, rename.first);
            const std::wstring to = PathIn(folder3D, local.folder, rename.second);
            if (!ComponentFileUtils::Exists(from))
                continue;
            const bool replacing = ComponentFileUtils::Exists(to);
            std::wstring linkError;
            if (!LinkIntoPlace(from, to, linkError))
                return fail(L"component " + oldId + L": " + linkError);
            if (!replacing)
                staged.push_back(to);
            superseded.push_back(from);
        }
        if (pulled)
        {
            for (const auto& file : {cloud.fileName, cloud.thumbnailFileName})
            {
                if (!file.empty() &&
                    !(cloud.folder == local.folder && (file == fileName || file == thumbnailFileName)))
                    superseded.push_back(PathIn(folder3D, cloud.folder, file));
            }
        }
        // Family types and their parameters follow the id (ON UPDATE CASCADE).
        if (!Execute(
                db,
                "UPDATE components SET component_id = ?2, name = CASE WHEN ?3 = '' THEN name ELSE ?3 END, "
                "file_name = ?4, thumbnail_file_name = ?5, project_id = ?6, dirty_flag = 0, base_version = "
                "version, "
                "store_tag = CASE WHEN ?7 <> 0 THEN ?7 ELSE store_tag END WHERE component_id = ?1",
                {oldId, newId, name, fileName, thumbnailFileName, projectId}, {pulled ? cloud.storeTag : 0}))
            return fail(db.LastError());
        // The row still holds the local form of the package's records (units, parameters as text): the
        // cloud's records of the version it registered replace it, so that the row is the cloud's state of
        // its version like every clean row, and a later copy of an edit of it compares with what the cloud
        // holds.
        if (!ornis::pull::AddRefreshIfNone(db, projectId, newId, local.version) ||
            !ornis::pull::ForgetUnconfirmedSend(db, projectId, oldId))
            return fail(db.LastError());
    }
    if (!transaction.Commit())
        return fail(db.LastError());
    ornis::CrashPoint::Step("store: new ids of added components");
    for (const auto& path : superseded)
        RemoveFile(path);
    return complete;
}

bool ComponentSqlUtils::ReadModificationsToSend(const std::wstring& projectId,
                                                const std::vector<std::pair<std::wstring, int>>& entries,
                                                std::vector<ModificationToSend>& read)
{
    read.clear();
    if (projectId.empty() || entries.empty())
        return true;
    Database db;
    std::wstring error;
    if (!db.Open(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), true, error))
    {
        LogStore(error);
        return false;
    }
    // One snapshot for all: the counter and the content of a row agree, and the file is locked once.
    ornis::localdb::ReadTransaction snapshot(db);
    for (const auto& entry : entries)
    {
        ornis::pull::StoredRow row;
        bool found = false;
        if (!ornis::pull::ReadRow(db, projectId, entry.first, row, found))
        {
            LogStore(db.LastError());
            return false;
        }
        ModificationToSend modification;
        if (!found || !ornis::localdb::ReadDetailComponent(db, entry.first, entry.second,
                                                           modification.component, modification.category))
            continue;
        modification.id = entry.first;
        modification.version = entry.second;
        modification.localRev = row.localRev;
        read.push_back(std::move(modification));
    }
    return true;
}
