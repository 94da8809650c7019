/*
 * Stores a user-chosen PNG and its legend row so that both change or neither does. Register checks
 * the input, opens the store and holds one write transaction while it searches for a free image
 * name, copies the file and writes the row. SQLite can roll back the row but not the file, so the
 * old image is kept under a second name until the commit succeeds.
 */
#include "platform/datamgmt/LegendRegistration.h"

#include "platform/datamgmt/ComponentStoreWrite.h"

#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/LocalComponentDatabase.h"

#include <QFile>

#include <cstdio>

#include <unistd.h>

namespace
{
using ornis::localdb::Database;
using ornis::localdb::Statement;
using ornis::localdb::Transaction;

// The wanted name is tried first, then the suffixes _1 to _1000.
constexpr int kMaxFreeNameTries = 1000;

QByteArray Native(const std::wstring& path)
{
    return QFile::encodeName(ComponentFileUtils::ToFileSystemPath(path));
}

// Whether another legend's row, or a file no row of this legend explains, holds the image name.
bool NameTaken(Statement& owner, const std::wstring& id, const std::wstring& ownPath,
               const std::wstring& base, bool& failed)
{
    // The statement is reused for each candidate; Reset also clears the failure flag of the
    // previous round.
    owner.Reset();
    owner.Bind(1, base);
    owner.Bind(2, id);
    const bool otherRow = owner.Step();
    failed = owner.Failed();
    return otherRow || (base != ownPath && ComponentFileUtils::Exists(base + L".png"));
}
} // namespace

bool LegendRegistration::IsPng(const std::wstring& path)
{
    QFile file(ComponentFileUtils::ToFileSystemPath(path));
    // A file shorter than eight bytes yields a shorter array and so compares unequal.
    return file.open(QIODevice::ReadOnly) && file.read(8) == QByteArray("\x89PNG\r\n\x1a\n", 8);
}

bool LegendRegistration::Register(const std::wstring& dbPath, OrnisComponentPlaceHolderInfo& info,
                                  const std::wstring& sourcePng, std::wstring& error)
{
    if (info.id.empty() || info.imagePath.empty())
    {
        error = L"the legend has no id or no image path";
        return false;
    }
    if (!IsPng(sourcePng))
    {
        error = L"not a PNG image: " + sourcePng;
        return false;
    }
    Database db;
    if (!db.Open(dbPath, true, error))
        return false;
    // Held until the row is written: no other registration chooses the same free name meanwhile.
    Transaction transaction(db);
    Statement own;
    Statement owner;
    if (!transaction.IsOpen() ||
        !db.Prepare("SELECT image_path FROM placeholder_legends WHERE legend_id = ?1", own) ||
        !db.Prepare("SELECT 1 FROM placeholder_legends WHERE image_path = ?1 AND legend_id <> ?2", owner))
    {
        error = db.LastError();
        return false;
    }
    own.Bind(1, info.id);
    // Stays empty for a new legend and then matches no candidate, since the wanted path is not
    // empty.
    const std::wstring ownPath = own.Step() ? own.Text(0) : std::wstring();
    if (own.Failed())
    {
        error = db.LastError();
        return false;
    }

    std::wstring base = info.imagePath;
    bool failed = false;
    // If "door" belongs to another legend and this one already has "door_1", the second round
    // accepts "door_1" and its image is replaced.
    for (int n = 1; NameTaken(owner, info.id, ownPath, base, failed); ++n)
    {
        if (failed || n > kMaxFreeNameTries)
        {
            error = failed ? db.LastError() : L"no free image name for " + info.imagePath;
            return false;
        }
        base = info.imagePath + L"_" + std::to_wstring(n);
    }
    // A failed query can also end the loop, because NameTaken then may return false.
    if (failed)
    {
        error = db.LastError();
        return false;
    }

    // The image first. An image of this legend that is replaced is kept aside until the row is written.
    const std::wstring target = base + L".png";
    const QByteArray nativeTarget = Native(target);
    const QByteArray backup = nativeTarget + ".previous";
    const bool replacing = ComponentFileUtils::Exists(target);
    ::unlink(backup.constData());
    // link() refuses an existing name, hence the unlink of any leftover before it.
    if (replacing && ::link(nativeTarget.constData(), backup.constData()) != 0)
    {
        error = L"cannot keep the previous image of " + target;
        return false;
    }
    // Valid only once the copy has succeeded: until then the target still holds the old image or
    // nothing.
    const auto undoImage = [&]
    {
        if (replacing)
            std::rename(backup.constData(), nativeTarget.constData());
        else
            ::unlink(nativeTarget.constData());
    };
    if (!ComponentFileUtils::CopyFileIntoPlace(sourcePng, target, &error))
    {
        if (replacing)
            ::unlink(backup.constData());
        return false;
    }

    // Work on a copy, so that the caller's path stays as requested if the write fails.
    OrnisComponentPlaceHolderInfo row = info;
    row.imagePath = base;
    if (!ornis::localdb::WriteStoreLegend(db, row, false) || !transaction.Commit())
    {
        error = db.LastError();
        undoImage();
        return false;
    }
    if (replacing)
        ::unlink(backup.constData());
    info.imagePath = base;
    return true;
}
