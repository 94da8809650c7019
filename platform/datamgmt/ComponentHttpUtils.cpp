/*
 * Registers placeholder legends in a local component database and reads single ones back. The
 * project variant only picks the current product database and hands over to the variant that takes
 * a file path. That one writes all accepted legends in one transaction and afterwards narrows the
 * caller's map to those whose image has to be copied. Database errors go through LogFailure, which
 * both logs and notes them.
 */
#include "platform/datamgmt/ComponentHttpUtils.h"

#include "platform/datamgmt/ComponentStoreWrite.h"
#include "platform/datamgmt/StoreErrorNote.h"

#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/modelling/LogManager.h"
#include "platform/settings/OrnisFilePathSettings.h"

namespace
{
using ornis::localdb::Database;
using ornis::localdb::Statement;
using ornis::localdb::Transaction;

// Returns false in every case, so a caller can log and fail in one return statement.
bool LogFailure(const std::wstring& text)
{
    brel::LogSink::Write(brel::LogSink::Level::Error, L"local component store: " + text);
    ornis::localdb::NoteStoreError(text);
    return false;
}

// Accepts 1 to 19 digits and nothing else: "0042" passes, while "-5", " 7" and a text of 20 digits
// do not.
bool IsDecimalId(const std::wstring& text)
{
    if (text.empty() || text.size() > 19)
        return false;
    for (const wchar_t c : text)
    {
        if (c < L'0' || c > L'9')
            return false;
    }
    return true;
}
} // namespace

bool ComponentHttpUtils::SyncSpecifiedPlaceHoldersToDb(
    const std::wstring& projectId, std::map<std::wstring, OrnisComponentPlaceHolderInfo>& placeholders)
{
    // The id is only checked for being empty; it does not select the database, which is that of
    // the current product.
    if (projectId.empty())
        return false;
    return SyncSpecifiedPlaceHoldersToDbFile(OrnisFilePathSettings::GetCurrentProductDBFilePath(),
                                             placeholders);
}

bool ComponentHttpUtils::SyncSpecifiedPlaceHoldersToDbFile(
    const std::wstring& dbPath, std::map<std::wstring, OrnisComponentPlaceHolderInfo>& placeholders)
{
    Database db;
    std::wstring error;
    if (!db.Open(dbPath, true, error))
        return LogFailure(error);
    Transaction transaction(db);
    Statement find;
    if (!transaction.IsOpen() ||
        !db.Prepare("SELECT image_path FROM placeholder_legends WHERE legend_id = ?1", find))
        return LogFailure(db.LastError());

    // Collected apart from `placeholders`, which is being iterated and must stay unchanged if a
    // later step fails.
    std::map<std::wstring, OrnisComponentPlaceHolderInfo> toCopy;
    for (const auto& entry : placeholders)
    {
        const OrnisComponentPlaceHolderInfo& info = entry.second;
        if (entry.first != info.id || !IsDecimalId(info.id) || info.imagePath.empty())
            continue;
        // One prepared statement serves all entries, so it is reset before the next id is bound.
        find.Reset();
        find.Bind(1, info.id);
        const bool known = find.Step();
        // Step is false both for no row and for an error; only Failed tells a new legend from a
        // broken query.
        if (find.Failed())
            return LogFailure(db.LastError());
        // Compared before the write below, while the row still holds the earlier path.
        const bool samePath = known && find.Text(0) == info.imagePath;

        if (!ornis::localdb::WriteStoreLegend(db, info, false))
            return LogFailure(db.LastError());

        // A legend stored with path "a/b" and arriving with "a/b" is left out only if "a/b.png"
        // exists.
        if (!samePath || !ComponentFileUtils::Exists(info.imagePath + L".png"))
            toCopy.emplace(entry.first, info);
    }
    if (!transaction.Commit())
        return LogFailure(db.LastError());
    // Swapped only after the commit, so the caller never sees a reduced map for legends that were
    // not stored.
    placeholders.swap(toCopy);
    return true;
}

bool ComponentHttpUtils::GetLocalPlaceHolder(const std::wstring& dbPath, const std::wstring& legendId,
                                             OrnisComponentPlaceHolderInfo& placeholder)
{
    if (!dbPath.empty() && !ComponentFileUtils::Exists(dbPath))
        return false; // a read never creates the store
    Database db;
    std::wstring error;
    if (!db.Open(dbPath, false, error))
        return LogFailure(error);
    Statement statement;
    if (!db.Prepare("SELECT legend_id, image_path, extra, name, category_code, placeholder_type "
                    "FROM placeholder_legends WHERE legend_id = ?1",
                    statement))
        return LogFailure(db.LastError());
    statement.Bind(1, legendId);
    if (!statement.Step())
        return false;
    // The indexes follow the column order of the SELECT above. `placeholder` is first touched
    // here, so a false return leaves it as it was.
    placeholder.id = statement.Text(0);
    placeholder.imagePath = statement.Text(1);
    placeholder.extra = statement.Text(2);
    placeholder.name = statement.Text(3);
    placeholder.categoryCode = statement.Text(4);
    placeholder.placeholderType = statement.Int(5);
    return true;
}
