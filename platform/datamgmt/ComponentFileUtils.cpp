/*
 * Turns the store's wide-string paths into Qt paths and reads, digests, copies or writes the files
 * behind them. Each public operation first passes its path through ToFileSystemPath, so either
 * separator works. StatAndDigest builds on Stat, and both writers create the target's folder
 * before they open the replacing file and commit it last. No state is kept between calls; failures
 * come back as false, with a text from the two writers.
 */
#include "platform/datamgmt/ComponentFileUtils.h"

#include "platform/modelling/ReplacingFile.h"
#include "platform/servicekit/Sha256.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{
// A null `error` means the caller wants no reason, so the text is dropped.
void SetError(std::wstring* error, const QString& text)
{
    if (error)
        *error = text.toStdWString();
}

bool PrepareTargetFolder(const QString& target, std::wstring* error)
{
    const QString folder = QFileInfo(target).absolutePath();
    // mkpath also succeeds when the folder already exists, and creates missing parents.
    if (!QDir().mkpath(folder))
    {
        SetError(error, QStringLiteral("cannot create the folder ") + folder);
        return false;
    }
    return true;
}
} // namespace

QString ComponentFileUtils::ToFileSystemPath(const std::wstring& path)
{
    QString text = QString::fromStdWString(path);
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text;
}

std::wstring ComponentFileUtils::DisplayPath(const std::wstring& path)
{
    return ToFileSystemPath(path).toStdWString();
}

bool ComponentFileUtils::Exists(const std::wstring& path)
{
    // True for a folder as well, unlike Stat, which accepts only files.
    return !path.empty() && QFileInfo::exists(ToFileSystemPath(path));
}

bool ComponentFileUtils::Stat(const std::wstring& path, ComponentFileFacts& facts)
{
    // Reset first, so that no early return leaves values of an earlier call in `facts`.
    facts = ComponentFileFacts();
    if (path.empty())
        return false;
    const QFileInfo info(ToFileSystemPath(path));
    if (!info.isFile())
        return false;
    facts.size = info.size();
    facts.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    return true;
}

// Reads the file in blocks of 64 KiB, so memory use does not grow with its size. A file of 100000
// bytes gives reads of 65536, 34464 and then 0, which ends the loop.
bool ComponentFileUtils::StatAndDigest(const std::wstring& path, ComponentFileFacts& facts)
{
    if (!Stat(path, facts))
        return false;
    QFile file(ToFileSystemPath(path));
    ornisdax::Sha256 hash;
    bool ok = file.open(QIODevice::ReadOnly);
    char buffer[64 * 1024];
    while (ok)
    {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n <= 0)
        {
            // 0 is the end of the file, a negative count a read error; only the first keeps the
            // digest valid.
            ok = n == 0;
            break;
        }
        ok = hash.Add(buffer, static_cast<std::size_t>(n));
    }
    // A failed open, read or hash step all end as an empty digest, so one check covers them.
    const std::string digest = ok ? hash.Finish() : std::string();
    if (digest.empty())
    {
        // Stat has already filled size and time; they are cleared too, so a failure never returns
        // half the facts.
        facts = ComponentFileFacts();
        return false;
    }
    facts.sha256 = ornisdax::Sha256::Hex(digest);
    return true;
}

bool ComponentFileUtils::CopyFileIntoPlace(const std::wstring& source, const std::wstring& target,
                                           std::wstring* error)
{
    const QString from = ToFileSystemPath(source);
    const QString to = ToFileSystemPath(target);
    if (from.isEmpty() || to.isEmpty())
    {
        SetError(error, QStringLiteral("empty source or target path"));
        return false;
    }
    QFile input(from);
    // The source is opened before the target's folder is made, so an unreadable source leaves no
    // new folder behind.
    if (!input.open(QIODevice::ReadOnly))
    {
        SetError(error, QStringLiteral("cannot read ") + from + QStringLiteral(": ") + input.errorString());
        return false;
    }
    if (!PrepareTargetFolder(to, error))
        return false;
    brel::ReplacingFile output(to);
    if (!output.open())
    {
        SetError(error, QStringLiteral("cannot write ") + to + QStringLiteral(": ") + output.errorString());
        return false;
    }
    char buffer[64 * 1024];
    for (;;)
    {
        const qint64 read = input.read(buffer, sizeof buffer);
        if (read < 0)
        {
            SetError(error,
                     QStringLiteral("cannot read ") + from + QStringLiteral(": ") + input.errorString());
            output.cancelWriting();
            return false;
        }
        // An empty source gets here on the first read and is committed as an empty target.
        if (read == 0)
            break;
        // A short write counts as a failure, as going on would leave a gap in the copy.
        if (output.write(buffer, read) != read)
        {
            SetError(error,
                     QStringLiteral("cannot write ") + to + QStringLiteral(": ") + output.errorString());
            output.cancelWriting();
            return false;
        }
    }
    if (!output.commit())
    {
        SetError(error, QStringLiteral("cannot write ") + to + QStringLiteral(": ") + output.errorString());
        return false;
    }
    return true;
}

bool ComponentFileUtils::WriteFileIntoPlace(const QByteArray& bytes, const std::wstring& target,
                                            std::wstring* error)
{
    const QString to = ToFileSystemPath(target);
    if (to.isEmpty())
    {
        SetError(error, QStringLiteral("empty target path"));
        return false;
    }
    if (!PrepareTargetFolder(to, error))
        return false;
    brel::ReplacingFile output(to);
    // The order matters: the short circuit reaches commit only when the file opened and took every
    // byte.
    if (!output.open() || output.write(bytes) != bytes.size() || !output.commit())
    {
        SetError(error, QStringLiteral("cannot write ") + to + QStringLiteral(": ") + output.errorString());
        return false;
    }
    return true;
}
