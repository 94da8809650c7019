/*
 * Reads, checks, writes and unpacks packages, which are zip archives with a manifest.json and
 * images under images/. Reading runs through ReadPackage: ReadArchive verifies the entries,
 * ParseManifestText turns the manifest into a KubManifest, and the listed images are matched
 * against the entry names. ReadManifest, Check and ExtractTo share that path, so extraction starts
 * after the whole package has passed. Write applies the same count and size bounds, builds the
 * archive in memory and puts it in place through a ReplacingFile. These operations return false
 * with a text in `error` when they fail, and keep no state between calls.
 */
#include "platform/modelling/KubPackage.h"

#include "platform/modelling/FileInfo.h"
#include "platform/modelling/FileUtility.h"
#include "platform/modelling/ReplacingFile.h"
#include "platform/modelling/StringUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QString>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

namespace brel
{
namespace
{
const char* const kManifestEntry = "manifest.json";
// Ends in '/' so that an image's name can be appended directly.
const char* const kImageFolder = "images/";
const char* const kFormatName = "ornis-kub";
// Bounds that keep a hostile archive from exhausting memory.
constexpr zip_int64_t kMaxEntries = 10000;
// Compared with the uncompressed size that the archive states, before memory for the entry is
// allocated.
constexpr zip_uint64_t kMaxEntrySize = 64ull * 1024 * 1024;
constexpr zip_uint64_t kMaxTotalSize = 256ull * 1024 * 1024;
// A fixed entry time, so that the same contents give the same package bytes.
constexpr time_t kEntryTime = 1704067200; // 2024-01-01T00:00:00Z

// One archive member. The bytes stay empty for folders, and for everything but the manifest when
// ReadArchive keeps the manifest only.
struct Entry
{
    std::string name;
    std::string bytes;
    bool isFolder = false;
};

std::wstring W(const QString& s)
{
    return s.toStdWString();
}

QString Q(const std::wstring& s)
{
    return QString::fromStdWString(s);
}

std::wstring ZipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    const std::wstring text = StringUtil::ToWString(std::string(zip_error_strerror(&error)));
    zip_error_fini(&error);
    return text;
}

struct ZipCloser
{
    // zip_discard closes without writing anything back, which suits an archive opened for reading.
    void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser
{
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

// The whole of a regular, non-empty file of at most `kMaxInMemory` bytes; false for anything else, which is
// then opened by name. A package opened from memory takes one read instead of libzip's seeks and reads of
// every part of the file.
constexpr off_t kMaxInMemory = 1 << 20;

bool ReadSmallFile(const QByteArray& path, std::string& bytes)
{
    if (path.isEmpty())
        return false;
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // Asked of the open descriptor rather than the path, so the type and size belong to the file
    // that is read even if the name is replaced meanwhile. The upper bound, 1 << 20, is 1,048,576
    // bytes and is itself accepted.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxInMemory;
    if (ok)
    {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (ok && done < bytes.size())
        {
            // read may deliver less than asked for, so the loop continues from `done`. An
            // interrupted call is repeated; 0 means that the file ended before its stated size and
            // counts as failure.
            const ssize_t n = read(fd, &bytes[done], bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok)
                done += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    if (!ok)
        bytes.clear();
    return ok;
}

// Reads and checks every entry: names, sizes and checksums. Nothing is written. With `keepManifestOnly` the
// other entries are checked through a small buffer and their bytes not kept, so a package of any size is
// checked in bounded memory; the size bounds then apply to the manifest alone.
bool ReadArchive(const std::wstring& kubPath, std::vector<Entry>& entries, std::wstring& error,
                 bool keepManifestOnly = false)
{
    const FileInfo info(kubPath);
    const QByteArray path = QFile::encodeName(Q(info.GetPath()));
    // Outlives the archive opened from it.
    std::string bytes;
    int code = 0;
    ZipHandle za;
    // False is not yet an error: a large, empty or missing file takes the other branch, which
    // opens by name or reports that no file is there.
    if (ReadSmallFile(path, bytes))
    {
        zip_error_t openError;
        zip_error_init(&openError);
        // The 0 leaves ownership of the buffer with `bytes`; libzip reads from it and does not
        // free it.
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &openError);
        if (source)
        {
            // A successful open takes over the source, so it is freed here just when the open
            // fails. ZIP_CHECKCONS makes libzip compare the archive's directory with the entry
            // headers and refuse a mismatch.
            za.reset(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &openError));
            if (!za)
                zip_source_free(source);
        }
        // Reduced to a plain code so that both ways of opening share the error report below.
        code = zip_error_code_zip(&openError);
        zip_error_fini(&openError);
    }
    else
    {
        if (!info.IsFile())
        {
            error = L"package file not found: " + kubPath;
            return false;
        }
        za.reset(zip_open(path.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    }
    if (!za)
    {
        error = L"damaged package " + kubPath + L": " + ZipErrorText(code);
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    if (count < 0 || count > kMaxEntries)
    {
        error = L"damaged package " + kubPath + L": too many entries";
        return false;
    }
    zip_uint64_t total = 0;
    QSet<QString> seen;
    for (zip_int64_t i = 0; i < count; ++i)
    {
        zip_stat_t st;
        zip_stat_init(&st);
        // libzip flags the fields it could fill in. The name and size steer the checks below, so
        // an entry without either is refused.
        if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
        {
            error = L"damaged package " + kubPath + L": unreadable entry";
            return false;
        }
        Entry entry;
        entry.name = st.name;
        if (!KubPackage::IsSafeEntryName(entry.name))
        {
            error = L"package " + kubPath + L" holds an entry outside its folder: " +
                    StringUtil::ToWString(entry.name);
            return false;
        }
        const QString key = QString::fromStdString(entry.name);
        // With two entries of one name, the later would overwrite the earlier on extraction, and
        // which one counts would depend on their order.
        if (seen.contains(key))
        {
            error = L"damaged package " + kubPath + L": entry appears twice: " + key.toStdWString();
            return false;
        }
        seen.insert(key);
        entry.isFolder = !entry.name.empty() && entry.name.back() == '/';
        const bool keep = !keepManifestOnly || entry.name == kManifestEntry;
        // The entry's own size is tested first, so an oversized value is never added and the sum
        // cannot wrap around. Four kept entries of 64 MiB reach exactly 256 MiB and pass; one
        // further byte is refused. Entries that are not kept skip this test and do not add to the
        // total.
        if (keep && (st.size > kMaxEntrySize || (total += st.size) > kMaxTotalSize))
        {
            error = L"package " + kubPath + L" is too large to read";
            return false;
        }
        if (!entry.isFolder && !keep)
        {
            std::unique_ptr<zip_file_t, ZipFileCloser> zf(
                zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0));
            char buffer[64 * 1024];
            zip_uint64_t done = 0;
            zip_int64_t n = 0;
            // The loop ends with n at 0 at the end of the entry or negative on an error, and the
            // test below tells the two apart. An entry that could not be opened skips the loop.
            while (zf && (n = zip_fread(zf.get(), buffer, sizeof buffer)) > 0)
                done += static_cast<zip_uint64_t>(n);
            // zip_fread fails at the end of an entry whose checksum differs.
            if (!zf || n < 0 || done != st.size)
            {
                error = L"damaged package " + kubPath + L": entry " + key.toStdWString() + L" is corrupt";
                return false;
            }
        }
        else if (!entry.isFolder)
        {
            std::unique_ptr<zip_file_t, ZipFileCloser> zf(
                zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0));
            if (!zf)
            {
                error = L"damaged package " + kubPath + L": cannot open entry " + key.toStdWString();
                return false;
            }
            // The size was bounded above, so the whole buffer can be allocated at once. An empty
            // entry skips the loop and goes straight to the final read.
            entry.bytes.resize(static_cast<std::size_t>(st.size));
            zip_uint64_t done = 0;
            while (done < st.size)
            {
                const zip_int64_t n = zip_fread(zf.get(), &entry.bytes[done], st.size - done);
                if (n <= 0)
                    break;
                done += static_cast<zip_uint64_t>(n);
            }
            // Reading past the end makes libzip verify the checksum.
            char extra = 0;
            if (done != st.size || zip_fread(zf.get(), &extra, 1) != 0)
            {
                error = L"damaged package " + kubPath + L": entry " + key.toStdWString() + L" is corrupt";
                return false;
            }
        }
        entries.push_back(std::move(entry));
    }
    // A file entry that another entry uses as a folder could only be extracted in part.
    QSet<QString> fileNames;
    // File names are gathered in a pass of their own, so a clash is found whichever of the two
    // entries comes first.
    for (const Entry& e : entries)
        if (!e.isFolder)
            fileNames.insert(QString::fromStdString(e.name));
    for (const Entry& e : entries)
    {
        // Visits the folder prefixes of a name: "images/x/y.png" gives "images" and then
        // "images/x". A file entry "images" would therefore clash with it, and also with a folder
        // entry "images/".
        for (std::size_t slash = e.name.find('/'); slash != std::string::npos;
             slash = e.name.find('/', slash + 1))
        {
            const QString folder = QString::fromStdString(e.name.substr(0, slash));
            if (fileNames.contains(folder))
            {
                error = L"damaged package " + kubPath + L": " + folder.toStdWString() +
                        L" is both a file and a folder";
                return false;
            }
        }
    }
    return true;
}

QString ValueText(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Fifteen significant digits keep 0.1 as "0.1" and print 2.0 as "2". Null, arrays and objects
    // fall through to empty text. SerializeManifest writes parameters as strings, so a number that
    // is read and written again becomes a JSON string.
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 15);
    return QString();
}

// Names that end up in tables and file names: no control character (a line break or an escape sequence
// printed raw would forge or garble the output).
bool HasControlCharacter(const QString& text)
{
    // Two ranges are refused: below 0x20, and 0x7f to 0x9f. The no-break space at 0xa0 passes.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            return true;
    return false;
}

// An image name is appended to the image folder, so besides the entry name rules it must hold no
// '/', which would place it in a subfolder.
bool IsPlainFileName(const std::wstring& name)
{
    const std::string utf8 = StringUtil::ToString(name);
    return KubPackage::IsSafeEntryName(utf8) && utf8.find('/') == std::string::npos;
}
} // namespace

// Accepts relative names whose '/'-separated parts are real names, so that joining one to a folder
// stays below that folder. "images/a.png" passes, while "a/../b" fails at ".." and "a//b" at its
// empty part. Backslash and colon are refused because some systems read them as a separator or a
// drive mark.
bool KubPackage::IsSafeEntryName(const std::string& name)
{
    if (name.empty() || name.size() > 1024 || name.front() == '/')
        return false;
    for (const char c : name)
    {
        // Compared as unsigned: where char is signed, the UTF-8 bytes from 0x80 up would be
        // negative and fail the test against 0x20.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == ':' || u < 0x20 || u == 0x7f)
            return false;
    }
    // A folder entry ends in '/'. That slash is dropped before the split, or "images/" would be
    // refused for an empty last part.
    const bool isFolder = name.back() == '/';
    const std::string body = isFolder ? name.substr(0, name.size() - 1) : name;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t slash = body.find('/', start);
        const std::string part =
            body.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

namespace
{
// With `keepContents` false the manifest is checked as fully, but the geometry definition's text and the
// types' parameter values, which a check never reads, are not built.
bool ParseManifestText(const std::string& utf8Json, KubManifest& manifest, std::wstring& error,
                       bool keepContents)
{
    QJsonParseError parseError{};
    const QJsonDocument json =
        QJsonDocument::fromJson(QByteArray(utf8Json.data(), static_cast<int>(utf8Json.size())), &parseError);
    // Valid JSON is not enough: an array at the top level is refused too.
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
    {
        error = L"manifest.json is not a JSON object: " + W(parseError.errorString());
        return false;
    }
    const QJsonObject root = json.object();
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(kFormatName))
    {
        error = L"manifest.json: \"format\" is not \"ornis-kub\"";
        return false;
    }
    // Filled locally and moved to the caller at the very end, so a failed parse leaves `manifest`
    // as it was.
    KubManifest m;
    // A missing, non-numeric or fractional version becomes 0 and is refused by the lower bound.
    m.formatVersion = root.value(QStringLiteral("formatVersion")).toInt(0);
    if (m.formatVersion < 1 || m.formatVersion > KubPackage::kFormatVersion)
    {
        error = L"manifest.json: unsupported format version " + std::to_wstring(m.formatVersion);
        return false;
    }
    const QJsonValue basic = root.value(QStringLiteral("basicInformation"));
    // Remembered apart from the values, so that SerializeManifest can leave the section out again
    // rather than write empty names.
    m.hasBasicInformation = basic.isObject();
    if (m.hasBasicInformation)
    {
        const QString familyName = basic.toObject().value(QStringLiteral("familyName")).toString();
        if (HasControlCharacter(familyName))
        {
            error = L"manifest.json: the family name holds a control character";
            return false;
        }
        m.familyName = W(familyName);
        m.categoryCode = W(basic.toObject().value(QStringLiteral("categoryCode")).toString());
    }
    const QJsonObject app = root.value(QStringLiteral("application")).toObject();
    m.applicationName = W(app.value(QStringLiteral("name")).toString());
    m.applicationVersion = W(app.value(QStringLiteral("version")).toString());
    const QJsonValue geometry = root.value(QStringLiteral("geometryDefinition"));
    // Missing and null both mean that there is no definition and leave the text empty; other
    // values that are not objects are refused below. The text is rebuilt from the parsed object,
    // so the manifest's own spacing is not kept.
    if (geometry.isObject())
    {
        if (keepContents)
            m.geometryDefinition =
                W(QString::fromUtf8(QJsonDocument(geometry.toObject()).toJson(QJsonDocument::Compact)));
    }
    else if (!geometry.isUndefined() && !geometry.isNull())
    {
        error = L"manifest.json: \"geometryDefinition\" is not an object";
        return false;
    }
    const QJsonValue types = root.value(QStringLiteral("familyTypes"));
    // An empty array is accepted; a missing one is not.
    if (!types.isArray())
    {
        error = L"manifest.json: \"familyTypes\" is missing";
        return false;
    }
    QSet<QString> typeNames;
    for (const QJsonValue& t : types.toArray())
    {
        // An element that is not an object becomes an empty one here, so it is refused for having
        // no name.
        const QJsonObject to = t.toObject();
        KubFamilyType type;
        const QString name = to.value(QStringLiteral("name")).toString();
        if (name.isEmpty() || typeNames.contains(name))
        {
            error = L"manifest.json: a family type has no name or a name used twice";
            return false;
        }
        if (HasControlCharacter(name))
        {
            error = L"manifest.json: a family type name holds a control character";
            return false;
        }
        typeNames.insert(name);
        type.name = W(name);
        if (keepContents)
        {
            const QJsonObject params = to.value(QStringLiteral("parameters")).toObject();
            for (auto it = params.begin(); it != params.end(); ++it)
                type.parameters[W(it.key())] = W(ValueText(it.value()));
        }
        m.familyTypes.push_back(std::move(type));
    }
    // A missing list counts as no images. An element that is not a string turns into an empty
    // name, which IsPlainFileName refuses.
    for (const QJsonValue& image : root.value(QStringLiteral("images")).toArray())
    {
        const std::wstring name = W(image.toString());
        if (!IsPlainFileName(name))
        {
            error = L"manifest.json: invalid image name \"" + name + L"\"";
            return false;
        }
        m.images.push_back(name);
    }
    manifest = std::move(m);
    return true;
}
} // namespace

bool KubPackage::ParseManifest(const std::string& utf8Json, KubManifest& manifest, std::wstring& error)
{
    return ParseManifestText(utf8Json, manifest, error, true);
}

// Writes the fields that ParseManifestText reads, without checking them. A geometry text that is
// not a JSON object would come out as an empty object, so Write validates it beforehand.
std::string KubPackage::SerializeManifest(const KubManifest& manifest)
{
    QJsonObject root;
    root.insert(QStringLiteral("format"), QLatin1String(kFormatName));
    root.insert(QStringLiteral("formatVersion"), manifest.formatVersion);
    if (manifest.hasBasicInformation)
        root.insert(QStringLiteral("basicInformation"),
                    QJsonObject{{QStringLiteral("familyName"), Q(manifest.familyName)},
                                {QStringLiteral("categoryCode"), Q(manifest.categoryCode)}});
    root.insert(QStringLiteral("application"),
                QJsonObject{{QStringLiteral("name"), Q(manifest.applicationName)},
                            {QStringLiteral("version"), Q(manifest.applicationVersion)}});
    if (!manifest.geometryDefinition.empty())
        root.insert(QStringLiteral("geometryDefinition"),
                    QJsonDocument::fromJson(Q(manifest.geometryDefinition).toUtf8()).object());
    QJsonArray types;
    for (const auto& t : manifest.familyTypes)
    {
        QJsonObject params;
        for (const auto& [name, value] : t.parameters)
            params.insert(Q(name), Q(value));
        types.append(
            QJsonObject{{QStringLiteral("name"), Q(t.name)}, {QStringLiteral("parameters"), params}});
    }
    root.insert(QStringLiteral("familyTypes"), types);
    QJsonArray images;
    for (const auto& image : manifest.images)
        images.append(Q(image));
    root.insert(QStringLiteral("images"), images);
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

namespace
{
// A whole package: a sound archive with a valid manifest whose images are present.
bool ReadPackage(const std::wstring& kubPath, std::vector<Entry>& entries, KubManifest& manifest,
                 std::wstring& error, bool keepManifestOnly = false)
{
    if (!ReadArchive(kubPath, entries, error, keepManifestOnly))
        return false;
    // Points into `entries`, so the vector must not change until the manifest has been parsed.
    const Entry* manifestEntry = nullptr;
    QSet<QString> names;
    for (const Entry& e : entries)
    {
        names.insert(QString::fromStdString(e.name));
        if (e.name == kManifestEntry)
            manifestEntry = &e;
    }
    if (!manifestEntry)
    {
        error = L"package " + kubPath + L" holds no manifest.json";
        return false;
    }
    KubManifest parsed;
    if (!ParseManifestText(manifestEntry->bytes, parsed, error, !keepManifestOnly))
    {
        // The parser does not know which package it reads, so the path is put in front of its text
        // here.
        error = L"package " + kubPath + L": " + error;
        return false;
    }
    for (const auto& image : parsed.images)
    {
        // A listed "a.png" must exist as the entry "images/a.png". Entries that the manifest does
        // not list are accepted.
        if (!names.contains(QLatin1String(kImageFolder) + Q(image)))
        {
            error = L"package " + kubPath + L": image " + image + L" is listed but missing";
            return false;
        }
    }
    manifest = std::move(parsed);
    return true;
}
} // namespace

// Loads the images as well as the manifest, so the size bounds cover the whole package although
// just the manifest is returned.
bool KubPackage::ReadManifest(const std::wstring& kubPath, KubManifest& manifest, std::wstring& error)
{
    std::vector<Entry> entries;
    return ReadPackage(kubPath, entries, manifest, error);
}

// Keeps the manifest's bytes alone, so a package with large images can pass here and still be too
// large for ReadManifest or ExtractTo.
bool KubPackage::Check(const std::wstring& kubPath, std::wstring& error)
{
    std::vector<Entry> entries;
    KubManifest manifest;
    return ReadPackage(kubPath, entries, manifest, error, true);
}

bool KubPackage::Write(const std::wstring& kubPath, const KubManifest& manifest,
                       const std::map<std::wstring, std::string>& imageBytes, std::wstring& error)
{
    // A copy, because the version and image list are replaced: the version with the current one,
    // the list with the keys of `imageBytes`. Whatever the caller put in those two fields is
    // ignored.
    KubManifest m = manifest;
    m.formatVersion = kFormatVersion;
    m.images.clear();
    for (const auto& image : imageBytes)
    {
        if (!IsPlainFileName(image.first))
        {
            error = L"invalid image name \"" + image.first + L"\"";
            return false;
        }
        m.images.push_back(image.first);
    }
    // The same rules for type names as in ParseManifestText, applied before the disk is touched,
    // so that the written manifest can be parsed again.
    QSet<QString> typeNames;
    for (const auto& t : m.familyTypes)
    {
        if (t.name.empty() || typeNames.contains(Q(t.name)))
        {
            error = L"a family type has no name or a name used twice";
            return false;
        }
        if (HasControlCharacter(Q(t.name)))
        {
            error = L"a family type name holds a control character";
            return false;
        }
        typeNames.insert(Q(t.name));
    }
    if (!m.geometryDefinition.empty() &&
        !QJsonDocument::fromJson(Q(m.geometryDefinition).toUtf8()).isObject())
    {
        error = L"the geometry definition is not a JSON object";
        return false;
    }

    const FileInfo target(kubPath);
    // The file name is empty when the path is empty or ends in a separator, which leaves nothing
    // to write to.
    if (target.GetFileName().empty() || !FileUtility::CreateDirectories(target.GetAbsoluteFolderPath()))
    {
        error = L"cannot create the folder of " + kubPath;
        return false;
    }
    // Must stay alive and unchanged until zip_close: the sources added below refer to these
    // buffers, and libzip reads them while closing.
    std::vector<std::pair<std::string, std::string>> contents;
    contents.emplace_back(kManifestEntry, SerializeManifest(m));
    for (const auto& [name, bytes] : imageBytes)
        contents.emplace_back(std::string(kImageFolder) + StringUtil::ToString(name), bytes);
    // What is written must read back: the reader's bounds hold for the writer too.
    if (static_cast<zip_int64_t>(contents.size()) > kMaxEntries)
    {
        error = L"cannot write the package " + kubPath + L": more than " + std::to_wstring(kMaxEntries) +
                L" entries";
        return false;
    }
    zip_uint64_t total = 0;
    for (const auto& [name, bytes] : contents)
    {
        // Four images of 64 MiB pass one by one, but together with the manifest they exceed 256
        // MiB, so the package is refused. The error names the entry at which the limit was
        // crossed.
        total += bytes.size();
        if (bytes.size() > kMaxEntrySize || total > kMaxTotalSize)
        {
            error = L"cannot write the package " + kubPath + L": " + StringUtil::ToWString(name) +
                    (bytes.size() > kMaxEntrySize
                         ? L" is larger than " + std::to_wstring(kMaxEntrySize) + L" bytes"
                         : L" makes the package larger than " + std::to_wstring(kMaxTotalSize) + L" bytes");
            return false;
        }
    }

    // The archive is made in memory (its contents are there already) and written like every other file:
    // through a temporary file renamed into place, or into a device or pipe at the name.
    zip_error_t zipError;
    zip_error_init(&zipError);
    // An empty buffer source that libzip fills when the archive is closed.
    zip_source_t* archive = zip_source_buffer_create(nullptr, 0, 0, &zipError);
    zip_t* za = archive ? zip_open_from_source(archive, ZIP_TRUNCATE, &zipError) : nullptr;
    if (!za)
    {
        error = L"cannot create the package " + kubPath + L": " +
                StringUtil::ToWString(std::string(zip_error_strerror(&zipError)));
        zip_error_fini(&zipError);
        // The failed open did not take over the source, so it is still released here.
        if (archive)
            zip_source_free(archive);
        return false;
    }
    zip_error_fini(&zipError);
    // Adds a reference of our own. Closing or discarding the archive drops the archive's
    // reference, and without this one the finished bytes would go with it; archiveOwner releases
    // ours on the way out.
    zip_source_keep(archive); // read back once the archive is closed
    const std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> archiveOwner(archive, zip_source_free);
    for (const auto& [name, bytes] : contents)
    {
        zip_source_t* source = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        // zip_file_add takes over the source on success. After a failure it still belongs to this
        // code and must be freed. The error text is read before zip_discard, which destroys the
        // archive that holds it.
        if (index < 0)
        {
            if (source)
                zip_source_free(source);
            error = L"cannot add " + StringUtil::ToWString(name) + L" to the package: " +
                    StringUtil::ToWString(std::string(zip_strerror(za)));
            zip_discard(za);
            return false;
        }
        zip_file_set_mtime(za, static_cast<zip_uint64_t>(index), kEntryTime, 0);
    }
    // A successful zip_close frees the archive. A failed one leaves it open, so its error can
    // still be read and it must then be discarded.
    if (zip_close(za) != 0)
    {
        error = L"cannot write the package " + kubPath + L": " +
                StringUtil::ToWString(std::string(zip_strerror(za)));
        zip_discard(za);
        return false;
    }
    std::string bytes;
    zip_stat_t facts;
    zip_stat_init(&facts);
    // The size has to be known before the buffer is allocated, and the source must be opened
    // before it can be read.
    bool read = zip_source_stat(archive, &facts) == 0 && (facts.valid & ZIP_STAT_SIZE) != 0 &&
                zip_source_open(archive) == 0;
    if (read)
    {
        bytes.resize(static_cast<std::size_t>(facts.size));
        // The archive is fetched in one read, so a count short of the full size is a failure.
        read = zip_source_read(archive, bytes.data(), facts.size) == static_cast<zip_int64_t>(facts.size);
        zip_source_close(archive);
    }
    if (!read)
    {
        error = L"cannot write the package " + kubPath + L": the archive cannot be read back";
        return false;
    }
    // First contact with the target file itself: a failure before this point leaves an existing
    // package at that path unchanged.
    ReplacingFile out(Q(target.GetPath()));
    if (!out.open() || out.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0 || !out.commit())
    {
        error = L"cannot write the package " + kubPath + L": " + out.errorString().toStdWString();
        return false;
    }
    return true;
}

// Unpacks after the whole package has been read and checked. If a write fails, the files already
// written stay, and `written` names them. That list may be null; it is appended to, not cleared.
bool KubPackage::ExtractTo(const std::wstring& kubPath, const std::wstring& targetFolder,
                           std::vector<std::wstring>* written, std::wstring& error)
{
    std::vector<Entry> entries;
    KubManifest manifest;
    if (!ReadPackage(kubPath, entries, manifest, error))
        return false;
    const QString root =
        QDir::cleanPath(QFileInfo(Q(FileInfo::NormalizeSeparators(targetFolder))).absoluteFilePath());
    // A link already lying inside the target could lead a write elsewhere: refuse before writing.
    for (const Entry& e : entries)
    {
        // For "images/a.png" this tests the images folder and then the file under it. The target
        // folder itself is not tested, so it may be a link. SkipEmptyParts drops the empty part
        // after a folder entry's final '/'.
        QString path = root;
        for (const QString& part : QString::fromStdString(e.name).split(QLatin1Char('/'), Qt::SkipEmptyParts))
        {
            path += QLatin1Char('/') + part;
            if (QFileInfo(path).isSymLink())
            {
                error = L"cannot extract " + kubPath + L": " + W(path) + L" is a link";
                return false;
            }
        }
    }
    if (!QDir().mkpath(root))
    {
        error = L"cannot create the folder " + targetFolder;
        return false;
    }
    for (const Entry& e : entries)
    {
        const QString path = root + QLatin1Char('/') + QString::fromStdString(e.name);
        // WriteFileAtomically creates the parent folder, so an archive without folder entries
        // unpacks too, and the order of the entries does not matter.
        const bool ok = e.isFolder ? QDir().mkpath(path) : FileUtility::WriteFileAtomically(W(path), e.bytes);
        if (!ok)
        {
            error = L"cannot write " + W(path);
            return false;
        }
        if (written && !e.isFolder)
            written->push_back(W(path));
    }
    return true;
}
} // namespace brel
