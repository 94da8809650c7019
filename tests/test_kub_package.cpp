// The .kub package: what the writer produces, what the reader accepts, and that a damaged or
// path-escaping archive is refused before anything is written.
#include "support/ModellingTestSupport.h"
#include "support/TestSupport.h"

#include "platform/modelling/FamilyUtils.h"
#include "platform/servicekit/KubZipUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ornistest;

namespace
{
// Writes a zip with the given raw entries straight through libzip, so that tests can build
// archives the project's writer would never produce.
QString WriteRawZip(const QString& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    int code = 0;
    // ZIP_TRUNCATE drops whatever an earlier call left at the same path. The path-escaping test
    // writes evil.kub once per name and relies on it, since otherwise entries of the previous
    // round would stay in the archive.
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    EXPECT_NE(za, nullptr);
    // EXPECT_NE only records the failure and goes on, so a null handle has to be stopped here
    // before libzip is given it.
    if (!za)
        return path;
    for (const auto& [name, bytes] : entries)
    {
        // The last argument 0 means libzip neither copies nor frees the bytes. They are read
        // during zip_close, so the strings in entries have to live until then, which the caller's
        // reference ensures.
        zip_source_t* source = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
        EXPECT_GE(zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_RAW), 0) << name;
    }
    // The archive is written out here, not by the adds above, so problems with the destination or
    // the data show up only in this result.
    EXPECT_EQ(zip_close(za), 0);
    return path;
}

// Lists files at any depth, hidden ones included. Folders are not listed, and a folder that does
// not exist gives an empty list, so an empty result means "no file was written" whether or not the
// extraction target was created.
QStringList FilesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// A well-formed manifest for the raw archives below. With it in place, a refusal has to come from
// the other entries and not from the manifest itself.
const std::string kManifest = brel::KubPackage::SerializeManifest(MakeManifest(L"Pump"));
} // namespace

class KubPackageTest : public ::testing::Test
{
protected:
    // googletest builds a new fixture object for each test, so this runs before each one and the
    // path is set before a body uses it.
    void SetUp() override { m_folder = MakeTempFolder(QStringLiteral("kub")); }
    QString m_folder;
};

TEST_F(KubPackageTest, WrittenPackageReadsBackAndOpensWithUnzip)
{
    // Two types, of which only the second gets a parameter, and names outside ASCII: a reader that
    // mixes up the types or mangles the text encoding fails the comparisons below.
    brel::KubManifest manifest = MakeManifest(L"离心泵", {L"DN50", L"DN80 高效"});
    manifest.familyTypes[1].parameters[L"流量"] = L"12.5";
    // The length is given explicitly: 8 signature bytes plus the 12 of "-image-bytes" make 20. The
    // signature holds a byte above 127 and both kinds of line end, so any handling of the image as
    // text would change it.
    const std::string png("\x89PNG\r\n\x1a\n-image-bytes", 20);
    const QString path = WritePackage(m_folder + QStringLiteral("/out/离心泵.kub"), manifest,
                                      {{L"thumbnail.png", png}, {L"plan.png", "plan"}});

    brel::KubManifest read;
    std::wstring error;
    ASSERT_TRUE(brel::KubPackage::ReadManifest(path.toStdWString(), read, error))
        << QString::fromStdWString(error).toStdString();
    EXPECT_EQ(read.familyName, L"离心泵");
    EXPECT_EQ(read.categoryCode, L"PUMP");
    EXPECT_EQ(read.applicationName, L"OrnisDesigner");
    EXPECT_EQ(read.applicationVersion, L"2.3.1");
    EXPECT_TRUE(read.hasBasicInformation);
    // ASSERT and not EXPECT, because the next two lines index the second type and would read past
    // the end of a shorter list.
    ASSERT_EQ(read.familyTypes.size(), 2u);
    EXPECT_EQ(read.familyTypes[1].name, L"DN80 高效");
    EXPECT_EQ(read.familyTypes[1].parameters.at(L"流量"), L"12.5");
    // The images come back in name order, plan before thumbnail, although the call above lists
    // them the other way round.
    EXPECT_EQ(read.images, (std::vector<std::wstring>{L"plan.png", L"thumbnail.png"}));
    // The quotes belong to the search text, so the word has to appear as a JSON string in the
    // geometry text and not merely somewhere in it.
    EXPECT_NE(read.geometryDefinition.find(L"\"Length\""), std::wstring::npos);
    // Only the package is left in the folder: the temporary file was renamed into place, and the
    // package has the permissions of any other new file, not those of a private temporary file.
    EXPECT_EQ(QDir(m_folder + QStringLiteral("/out")).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // The comparison file is created by the same process, so the expected permissions follow the
    // umask in force instead of a mode fixed in the test.
    QFile plain(m_folder + QStringLiteral("/plain.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(QFile::permissions(path), plain.permissions());

    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    // GTEST_SKIP returns from the test body. The extraction checks further down therefore run only
    // where unzip is installed, while the reading checks above have already been made.
    if (unzip.isEmpty())
        GTEST_SKIP() << "the unzip tool is not installed";
    QProcess process;
    // With -t unzip reads every entry and compares its checksum without extracting anything; exit
    // code 0 means that it found no error. This has a second zip implementation judge the package,
    // not just the project's own reader.
    process.start(unzip, {QStringLiteral("-t"), path});
    // The limit is in milliseconds, so 30 seconds. The result is also false when the tool could
    // not be started, and the exit code below means something only after the process has finished.
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("manifest.json"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("images/thumbnail.png"))) << output.toStdString();

    std::vector<std::wstring> written;
    const QString target = m_folder + QStringLiteral("/extracted");
    ASSERT_TRUE(brel::KubPackage::ExtractTo(path.toStdWString(), target.toStdWString(), &written, error));
    // Three files: the manifest and the two images.
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(ReadFile(target + QStringLiteral("/images/thumbnail.png")), QByteArray(png.data(), 20));
}

// Two packages of equal content but different file names have to match byte for byte, so nothing
// that varies between writes, such as the target path, may enter the archive. The pipe test below
// depends on this too when it compares piped bytes with those of a file.
TEST_F(KubPackageTest, SameContentsGiveTheSameBytes)
{
    const QString a = WritePackage(m_folder + QStringLiteral("/a.kub"), MakeManifest(L"Pump"));
    const QString b = WritePackage(m_folder + QStringLiteral("/b.kub"), MakeManifest(L"Pump"));
    EXPECT_EQ(ReadFile(a), ReadFile(b));
}

TEST_F(KubPackageTest, AppInfoOfAPackage)
{
    const QString path = WritePackage(m_folder + QStringLiteral("/Pump.kub"), MakeManifest(L"Pump"));
    std::wstring name, version, error;
    ASSERT_TRUE(ornisdax::KubZipUtils::GetProjectAppInfo(path.toStdWString(), name, version, error));
    EXPECT_EQ(name, L"OrnisDesigner");
    EXPECT_EQ(version, L"2.3.1");
    EXPECT_TRUE(error.empty());

    // The old value shows that a failed call clears the name and does not leave the result of an
    // earlier package standing.
    name = L"stale";
    EXPECT_FALSE(ornisdax::KubZipUtils::GetProjectAppInfo(
        (m_folder + QStringLiteral("/none.kub")).toStdWString(), name, version, error));
    EXPECT_TRUE(name.empty());
    EXPECT_FALSE(error.empty());
}

TEST_F(KubPackageTest, DamagedArchivesAreRefusedWithoutWriting)
{
    const QByteArray good =
        ReadFile(WritePackage(m_folder + QStringLiteral("/good.kub"), MakeManifest(L"Pump")));
    // QByteArray shares its data until one copy is changed, so the writes below leave good as it
    // was. XOR with a non-zero value is certain to change each of the 20 bytes from 40 to 59,
    // whatever they hold.
    QByteArray flipped = good;
    // Inside the compressed manifest: the checksum no longer matches.
    for (int i = 40; i < 60; ++i)
        flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);

    brel::KubManifest withImage = MakeManifest(L"Pump");
    // Serializing does not look at any archive, so a manifest can name an image that raw5.zip does
    // not contain.
    withImage.images = {L"missing.png"};

    // The rows go from broken containers through broken manifests to entries that contradict each
    // other. In the two "extra" rows one name would have to be a file and a folder at once, which
    // could not be extracted even though each entry alone is acceptable.
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"truncated", good.left(good.size() / 2)},
        {"corrupted data", flipped},
        {"not a zip", QByteArray("this is plain text, not an archive")},
        {"empty file", QByteArray()},
        {"no manifest",
         ReadFile(WriteRawZip(m_folder + QStringLiteral("/raw1.zip"), {{"readme.txt", "hi"}}))},
        {"manifest not JSON",
         ReadFile(WriteRawZip(m_folder + QStringLiteral("/raw2.zip"), {{"manifest.json", "{"}}))},
        {"other format", ReadFile(WriteRawZip(m_folder + QStringLiteral("/raw3.zip"),
                                              {{"manifest.json", R"({"format":"zip","familyTypes":[]})"}}))},
        {"newer format version",
         ReadFile(WriteRawZip(
             m_folder + QStringLiteral("/raw4.zip"),
             {{"manifest.json", R"({"format":"ornis-kub","formatVersion":2,"familyTypes":[]})"}}))},
        {"listed image missing",
         ReadFile(WriteRawZip(m_folder + QStringLiteral("/raw5.zip"),
                              {{"manifest.json", brel::KubPackage::SerializeManifest(withImage)}}))},
        {"a file that is also a folder",
         ReadFile(WriteRawZip(m_folder + QStringLiteral("/raw7.zip"),
                              {{"extra", "x"}, {"extra/inner.txt", "y"}, {"manifest.json", kManifest}}))},
        {"a file that is also a folder entry",
         ReadFile(WriteRawZip(m_folder + QStringLiteral("/raw8.zip"),
                              {{"extra", "x"}, {"extra/", ""}, {"manifest.json", kManifest}}))},
        {"duplicate type names",
         ReadFile(WriteRawZip(m_folder + QStringLiteral("/raw6.zip"),
                              {{"manifest.json", R"({"format":"ornis-kub","formatVersion":1,)"
                                                 R"("familyTypes":[{"name":"A"},{"name":"A"}]})"}}))},
    };
    for (const auto& c : cases)
    {
        // All the cases are read from one file name, so only the bytes can make a difference.
        // Truncating on open keeps a longer earlier case from leaving its tail behind a shorter
        // one.
        const QString path = m_folder + QStringLiteral("/case.kub");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        // A target for each case, for example "target-not-a-zip", so that a file found below it
        // can only come from this case.
        const QString target =
            m_folder + QStringLiteral("/target-") + QString::fromLatin1(c.name).replace(' ', '-');

        brel::KubManifest manifest;
        std::wstring error;
        EXPECT_FALSE(brel::KubPackage::Check(path.toStdWString(), error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        // Cleared between the calls so that each of the three has to set a reason itself and
        // cannot pass on the text of the one before.
        error.clear();
        EXPECT_FALSE(brel::KubPackage::ReadManifest(path.toStdWString(), manifest, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        error.clear();
        EXPECT_FALSE(brel::KubPackage::ExtractTo(path.toStdWString(), target.toStdWString(), nullptr, error))
            << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        // Checked after the extraction was refused: a half-finished extraction that only reported
        // its failure would leave files here.
        EXPECT_TRUE(FilesBelow(target).isEmpty()) << c.name;
    }
}

// Packages small enough to be read in one piece and larger ones read from the file are checked alike.
TEST_F(KubPackageTest, SmallAndLargePackagesAreCheckedAlike)
{
    // Bytes that do not compress, so the archive keeps the entry's size.
    std::string noise(3 << 20, '\0');
    // A fixed start value makes the bytes the same on every run, so a failure can be repeated. The
    // unsigned arithmetic wraps modulo 2^32, which is well defined.
    uint32_t state = 12345;
    for (char& c : noise)
    {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after a short
        // period; the lowest byte alone would recur every 256 steps and compress well.
        c = static_cast<char>(state >> 24);
    }
    const struct
    {
        // The small image has 64 << 10 = 65,536 bytes, the large one the full 3 << 20 = 3,145,728.
        const char* name;
        std::string image;
    } cases[] = {{"small", noise.substr(0, 64 << 10)}, {"large", noise}};
    for (const auto& c : cases)
    {
        const QString path = m_folder + QStringLiteral("/") + QLatin1String(c.name) + QStringLiteral(".kub");
        WriteRawZip(path, {{"manifest.json", kManifest}, {"images/extra.bin", c.image}});
        std::wstring error;
        EXPECT_TRUE(brel::KubPackage::Check(path.toStdWString(), error)) << c.name;
        EXPECT_TRUE(error.empty()) << c.name;

        // The image's bytes changed in the middle: its checksum no longer matches.
        QByteArray bytes = ReadFile(path);
        // Finding the image's first 16 bytes unchanged in the archive works only because the noise
        // is not compressed. The position is above 0, as an entry's header comes before its data,
        // and -1 would mean that the bytes were not found.
        const int start = bytes.indexOf(QByteArray::fromStdString(c.image.substr(0, 16)));
        ASSERT_GT(start, 0) << c.name;
        // For the large case this is start + 1,572,864, deep inside the image data. The zip
        // headers stay intact, so only reading the whole entry and comparing its checksum can
        // reveal the change.
        const int middle = start + static_cast<int>(c.image.size() / 2);
        bytes[middle] = static_cast<char>(bytes[middle] ^ 0x5a);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        EXPECT_FALSE(brel::KubPackage::Check(path.toStdWString(), error)) << c.name;
        // The text is checked as well, so a refusal for some unrelated reason does not count.
        EXPECT_NE(error.find(L"corrupt"), std::wstring::npos) << c.name;
    }
}

TEST(KubEntryName, OnlyNamesInsideTheTarget)
{
    // Names are judged as text, without resolving them: "a/.." is refused although it would end
    // inside the target. A trailing slash marks a folder and is accepted, while empty, "." and
    // ".." parts, backslashes, drive letters and line breaks are not.
    const struct
    {
        const char* name;
        bool safe;
    } cases[] = {
        {"manifest.json", true},  {"images/plan.png", true},
        {"images/", true},        {"a/b/c.txt", true},
        {"../evil.txt", false},   {"images/../../x", false},
        {"a/..", false},          {"/etc/passwd", false},
        {"images\\..\\x", false}, {"C:/x.txt", false},
        {"c:x.txt", false},       {"a//b", false},
        {"./a", false},           {"", false},
        {"a\nb", false},          {"..", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(brel::KubPackage::IsSafeEntryName(c.name), c.safe) << c.name;
}

TEST_F(KubPackageTest, PathEscapingArchivesAreRefusedWithoutWriting)
{
    const char* const evilNames[] = {"../escaped.txt", "images/../../escaped.txt", "/tmp/ornis-escaped.txt",
                                     "images\\..\\..\\escaped.txt", "C:/escaped.txt"};
    for (const char* evil : evilNames)
    {
        // The escaping entry comes last, behind a good manifest and a good image. A reader that
        // checked names while writing would already have put those two on disk, so the empty
        // folder below shows that all names are checked first.
        const QString path =
            WriteRawZip(m_folder + QStringLiteral("/evil.kub"),
                        {{"manifest.json", kManifest}, {"images/a.png", "a"}, {evil, "owned"}});
        // The target sits one level down so that "../escaped.txt" and "images/../../escaped.txt"
        // would both land in inner, which the check below searches.
        const QString target = m_folder + QStringLiteral("/inner/target");
        brel::KubManifest manifest;
        std::wstring error;
        EXPECT_FALSE(brel::KubPackage::ReadManifest(path.toStdWString(), manifest, error)) << evil;
        EXPECT_FALSE(brel::KubPackage::ExtractTo(path.toStdWString(), target.toStdWString(), nullptr, error))
            << evil;
        EXPECT_NE(QString::fromStdWString(error).indexOf(QStringLiteral("outside")), -1) << evil;
        EXPECT_TRUE(FilesBelow(m_folder + QStringLiteral("/inner")).isEmpty()) << evil;
        EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/ornis-escaped.txt")));

        // A family load reads the same way.
        CurrentDocument doc;
        // Declared after doc, so it is destroyed first and never outlives the document it belongs
        // to.
        auto t = brel::IUserTransaction::Create(doc.get(), L"load", true);
        EXPECT_EQ(brel::FamilyUtils::LoadFamily(doc.get(), {path.toStdWString()}, error, nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(doc.get()->GetFamilyCount(), 0u);
    }
}

TEST_F(KubPackageTest, ExtractionRefusesALinkInTheTarget)
{
    const QString path =
        WritePackage(m_folder + QStringLiteral("/Pump.kub"), MakeManifest(L"Pump"), {{L"a.png", "a"}});
    const QString elsewhere = MakeTempFolder(QStringLiteral("elsewhere"));
    const QString target = m_folder + QStringLiteral("/target");
    ASSERT_TRUE(QDir().mkpath(target));
    // The package stores its image as images/a.png, and here target/images points to another
    // folder. Following the link would write the image to a place outside the target although the
    // entry's name is harmless.
    ASSERT_TRUE(QFile::link(elsewhere, target + QStringLiteral("/images")));
    std::wstring error;
    EXPECT_FALSE(brel::KubPackage::ExtractTo(path.toStdWString(), target.toStdWString(), nullptr, error));
    EXPECT_TRUE(FilesBelow(elsewhere).isEmpty());
    // The manifest is missing as well, so the link is noticed before the first file is written and
    // not only when the image's turn comes.
    EXPECT_FALSE(QFile::exists(target + QStringLiteral("/manifest.json")));
}

TEST_F(KubPackageTest, FailedWritesLeaveNoFileAndKeepTheOldOne)
{
    const QString path = WritePackage(m_folder + QStringLiteral("/Pump.kub"), MakeManifest(L"Pump"));
    const QByteArray before = ReadFile(path);

    brel::KubManifest duplicateTypes = MakeManifest(L"Pump", {L"A", L"A"});
    brel::KubManifest badGeometry = MakeManifest(L"Pump");
    // Valid JSON, but an array: the writer has to check the kind of value and not just whether the
    // text parses.
    badGeometry.geometryDefinition = L"[1,2]";
    const struct
    {
        const char* name;
        brel::KubManifest manifest;
        std::map<std::wstring, std::string> images;
    } cases[] = {
        {"duplicate type names", duplicateTypes, {}},
        {"geometry not an object", badGeometry, {}},
        {"image name with a folder", MakeManifest(L"Pump"), {{L"../x.png", "x"}}},
    };
    for (const auto& c : cases)
    {
        std::wstring error;
        EXPECT_FALSE(brel::KubPackage::Write(path.toStdWString(), c.manifest, c.images, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_EQ(ReadFile(path), before) << c.name;
        // Hidden files are listed too, so a temporary file left behind by the failed write would
        // show up next to the package.
        EXPECT_EQ(QDir(m_folder).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("Pump.kub")})
            << c.name;
    }
    // A target below a plain file cannot be created.
    std::wstring error;
    // Pump.kub is a regular file, so it cannot serve as the parent folder of inside.kub.
    EXPECT_FALSE(brel::KubPackage::Write((path + QStringLiteral("/inside.kub")).toStdWString(),
                                         MakeManifest(L"P"), {}, error));
    EXPECT_FALSE(error.empty());
}

// A pipe or a device at the target name gets the package's bytes (the same bytes a file gets) and stays what
// it is; a full device is a failed write with its reason.
TEST_F(KubPackageTest, APackageWrittenToAPipeOrADeviceGoesIntoIt)
{
    const QString file = WritePackage(m_folder + QStringLiteral("/Pump.kub"), MakeManifest(L"Pump"));
    const QByteArray expected = ReadFile(file);
    ASSERT_FALSE(expected.isEmpty());

    const QByteArray pipe = QFile::encodeName(m_folder + QStringLiteral("/pipe.kub"));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    // The reading end is opened first and without blocking, so the open returns although nobody
    // writes yet, and the writer then finds a reader. Nothing is read until Write returns, so the
    // whole package has to fit into the pipe's buffer.
    const int reader = ::open(pipe.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::wstring error;
    ASSERT_TRUE(brel::KubPackage::Write(QString::fromLocal8Bit(pipe).toStdWString(), MakeManifest(L"Pump"),
                                        {}, error))
        << error;
    // The 16 spare bytes let an output that is too long show itself as a larger count than
    // expected.
    QByteArray received(expected.size() + 16, '\0');
    EXPECT_EQ(::read(reader, received.data(), static_cast<std::size_t>(received.size())), expected.size());
    ::close(reader);
    received.truncate(expected.size());
    EXPECT_EQ(received, expected);
    struct stat st
    {
    };
    // lstat does not follow links, so this sees what stands at the name itself: a file renamed
    // over the pipe would fail the next check.
    ASSERT_EQ(::lstat(pipe.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    const QByteArray full = QFile::encodeName(m_folder + QStringLiteral("/full.kub"));
    // Making device nodes usually needs privileges, hence the skip. The pipe half of the test has
    // already run by then.
    if (!ornistest::MakeDeviceTwin(QString::fromLocal8Bit(full), 1, 7))
        GTEST_SKIP() << "no device nodes can be made and opened here";
    error.clear();
    EXPECT_FALSE(brel::KubPackage::Write(QString::fromLocal8Bit(full).toStdWString(), MakeManifest(L"Pump"),
                                         {}, error));
    EXPECT_NE(error.find(L"No space left on device"), std::wstring::npos) << error;
    ASSERT_EQ(::lstat(full.constData(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // QDir::System is needed to list pipes and devices, which QDir::Files leaves out. The exact
    // list also rules out a leftover temporary file.
    EXPECT_EQ(
        QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
        (QStringList{QStringLiteral("Pump.kub"), QStringLiteral("full.kub"), QStringLiteral("pipe.kub")}));
}

TEST_F(KubPackageTest, PackageWithoutBasicInformationLoadsAsSuch)
{
    brel::KubManifest manifest = MakeManifest(L"Pump");
    manifest.hasBasicInformation = false;
    const QString path = WritePackage(m_folder + QStringLiteral("/Bare.kub"), manifest);
    brel::KubManifest read;
    std::wstring error;
    ASSERT_TRUE(brel::KubPackage::ReadManifest(path.toStdWString(), read, error));
    EXPECT_FALSE(read.hasBasicInformation);

    CurrentDocument doc;
    auto t = brel::IUserTransaction::Create(doc.get(), L"load", true);
    brel::IFamily* family =
        brel::FamilyUtils::LoadFamily(doc.get(), {path.toStdWString()}, error, nullptr, nullptr);
    ASSERT_NE(family, nullptr);
    // The family takes its name from the file, Bare.kub, and not from the manifest, which says
    // Pump.
    EXPECT_EQ(family->GetName(), L"Bare");
    EXPECT_EQ(family->GetBasicInformation(), nullptr);
}
