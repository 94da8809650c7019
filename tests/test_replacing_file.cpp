// brel::ReplacingFile: every write goes through a temporary file that replaces the name itself.
#include "platform/modelling/ReplacingFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// An absent or unreadable file yields the same empty array as an empty one, so a comparison with
// non-empty text proves both that the file exists and what it holds.
QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden brings in dot files and System brings in pipes, sockets and device nodes, so a leftover
// temporary file shows up even under a hidden name. Folders are left out because QDir::Dirs is not
// set. Sorting by name lets the tests compare whole lists.
QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}
} // namespace

// A symbolic link sits at the target name when the write starts. Opening the name directly would
// follow the link and overwrite victim.txt; the checks after the commit show that only the link
// itself gave way.
TEST(ReplacingFile, ALinkAtTheNameIsReplacedAndItsTargetKept)
{
    const QString folder = ornistest::MakeTempFolder(QStringLiteral("replacing-link"));
    const QString victim = folder + QStringLiteral("/victim.txt");
    QFile original(victim);
    ASSERT_TRUE(original.open(QIODevice::WriteOnly));
    original.write("keep me");
    // Closing flushes the text to disk, so the later Read of the victim sees it.
    original.close();
    const QString name = folder + QStringLiteral("/out.bin");
    ASSERT_TRUE(QFile::link(victim, name));

    brel::ReplacingFile file(name);
    ASSERT_TRUE(file.open()) << file.errorString().toStdString();
    EXPECT_EQ(file.write(QByteArray("new bytes")), 9);
    ASSERT_TRUE(file.commit()) << file.errorString().toStdString();
    EXPECT_FALSE(QFileInfo(name).isSymLink());
    EXPECT_EQ(Read(name), QByteArray("new bytes"));
    EXPECT_EQ(Read(victim), QByteArray("keep me"));
    // Exactly these two names may remain: a third would be a temporary file that outlived the
    // commit.
    EXPECT_EQ(Entries(folder), (QStringList{QStringLiteral("out.bin"), QStringLiteral("victim.txt")}));
}

// Each write has its own block, so the object's destructor has run before the next step looks at
// the folder. The first block commits the content that the second, uncommitted one has to leave
// alone.
TEST(ReplacingFile, AnAbandonedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    const QString folder = ornistest::MakeTempFolder(QStringLiteral("replacing-cancel"));
    const QString name = folder + QStringLiteral("/out.bin");
    {
        brel::ReplacingFile first(name);
        ASSERT_TRUE(first.open());
        first.write(QByteArray("first"));
        ASSERT_TRUE(first.commit());
    }
    {
        brel::ReplacingFile second(name);
        ASSERT_TRUE(second.open());
        second.write(QByteArray("second, never committed"));
        // Two entries are out.bin from the first block and the uncommitted temporary file, which
        // shows that new bytes do not touch the old file while writing is under way.
        EXPECT_EQ(Entries(folder).size(), 2); // the temporary file beside the name
    }
    EXPECT_EQ(Read(name), QByteArray("first"));
    EXPECT_EQ(Entries(folder), QStringList{QStringLiteral("out.bin")});
}

// Temporary files are commonly created with mode 0600, which would stay on the file after it takes
// over the name. The test expects the mode that an ordinary create gives instead.
TEST(ReplacingFile, TheFileGetsThePermissionsAPlainCreateWouldGive)
{
    const QString folder = ornistest::MakeTempFolder(QStringLiteral("replacing-mode"));
    const QString name = folder + QStringLiteral("/out.bin");
    brel::ReplacingFile file(name);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.commit());
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. The mask
    // belongs to the whole process, and files created in between would get wider permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Masking with 0777 drops the file type bits. With a mask of 022, for instance, the expected
    // mode is 0666 & ~022 = 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// The two failures surface at different steps: a missing folder already stops open(), while a
// folder at the name lets open() and write() go ahead and is reported by commit().
TEST(ReplacingFile, AMissingFolderOrAFolderAtTheNameFailsWithAReason)
{
    const QString folder = ornistest::MakeTempFolder(QStringLiteral("replacing-fail"));
    brel::ReplacingFile missing(folder + QStringLiteral("/no/such/out.bin"));
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(missing.errorString().isEmpty());
    // After a failed open, a write returns -1 and a commit returns false, so a caller that checks
    // only the commit still learns of the failure.
    EXPECT_EQ(missing.write(QByteArray("x")), -1);
    EXPECT_FALSE(missing.commit());

    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/taken")));
    brel::ReplacingFile overFolder(folder + QStringLiteral("/taken"));
    ASSERT_TRUE(overFolder.open());
    overFolder.write(QByteArray("x"));
    EXPECT_FALSE(overFolder.commit());
    EXPECT_FALSE(overFolder.errorString().isEmpty());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/taken")).isDir());
    // The folder "taken" is not listed, since Entries skips folders. The object is still alive
    // here, so the empty list means the failed commit removed the temporary file without waiting
    // for the destructor.
    EXPECT_EQ(Entries(folder), QStringList());
}

// A pipe at the name is written into: the reader gets the bytes and the pipe stays a pipe, no file beside it.
TEST(ReplacingFile, APipeAtTheNameIsWrittenIntoAndAPipeNobodyReadsFailsAtOnce)
{
    const QString folder = ornistest::MakeTempFolder(QStringLiteral("replacing-pipe"));
    const QString name = folder + QStringLiteral("/out.pipe");
    const QByteArray path = QFile::encodeName(name);
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);

    // A blocking open for writing would wait until some process opened the read end, and the test
    // would hang here. The expected result is an immediate failure with its own text.
    brel::ReplacingFile unread(name);
    EXPECT_FALSE(unread.open());
    EXPECT_EQ(unread.errorString(), QStringLiteral("no process reads the pipe"));

    // The read end has to be open before file.open(), or that would fail like the one above.
    // O_NONBLOCK lets this open return although nobody writes yet.
    const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    brel::ReplacingFile file(name);
    ASSERT_TRUE(file.open()) << file.errorString().toStdString();
    EXPECT_EQ(file.write(QByteArray("through the pipe")), 16);
    ASSERT_TRUE(file.commit()) << file.errorString().toStdString();
    // The zero fill ends the text after the 16 bytes read, so QByteArray(bytes) below stops at the
    // right place.
    char bytes[64] = {};
    EXPECT_EQ(::read(reader, bytes, sizeof bytes), 16);
    ::close(reader);
    EXPECT_EQ(QByteArray(bytes), QByteArray("through the pipe"));
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(path.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(Entries(folder), QStringList{QStringLiteral("out.pipe")});
}

// Twins of /dev/null and /dev/full made in a test folder (only where device nodes may be made): written
// into, never replaced by a file, and a full device is a failed write.
TEST(ReplacingFile, ADeviceAtTheNameIsWrittenIntoAndAFullOneFails)
{
    const QString folder = ornistest::MakeTempFolder(QStringLiteral("replacing-device"));
    const QByteArray null = QFile::encodeName(folder + QStringLiteral("/null"));
    const QByteArray full = QFile::encodeName(folder + QStringLiteral("/full"));
    // The numbers are the Linux major and minor device numbers: 1, 3 for the null device and 1, 7
    // for the full one. Where either node cannot be made, the test is skipped instead of failing.
    if (!ornistest::MakeDeviceTwin(QString::fromLocal8Bit(null), 1, 3) ||
        !ornistest::MakeDeviceTwin(QString::fromLocal8Bit(full), 1, 7))
        GTEST_SKIP() << "no device nodes can be made and opened here";

    brel::ReplacingFile toNull(QString::fromLocal8Bit(null));
    ASSERT_TRUE(toNull.open()) << toNull.errorString().toStdString();
    EXPECT_EQ(toNull.write(QByteArray("gone")), 4);
    EXPECT_TRUE(toNull.commit()) << toNull.errorString().toStdString();

    brel::ReplacingFile toFull(QString::fromLocal8Bit(full));
    ASSERT_TRUE(toFull.open()) << toFull.errorString().toStdString();
    // The error has to come from write() itself and not wait for the commit. The failure then
    // sticks: commit() returns false as well.
    EXPECT_EQ(toFull.write(QByteArray("no room")), -1);
    EXPECT_EQ(toFull.errorString(), QStringLiteral("No space left on device"));
    EXPECT_FALSE(toFull.commit());

    for (const QByteArray& device : {null, full})
    {
        struct stat st
        {
        };
        // lstat looks at the name itself without following a link, so a link put in place of the
        // node would be noticed too.
        ASSERT_EQ(::lstat(device.constData(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << device.constData();
    }
    EXPECT_EQ(Entries(folder), (QStringList{QStringLiteral("full"), QStringLiteral("null")}));
}

TEST(ReplacingFile, ASocketAtTheNameIsRefused)
{
    const QString folder = ornistest::MakeTempFolder(QStringLiteral("replacing-socket"));
    const QString name = folder + QStringLiteral("/out.sock");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    // The strict comparison leaves at least one byte of the zeroed sun_path after the copied name,
    // which serves as its terminator.
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    // Binding creates the socket node in the folder. Closing the descriptor later does not remove
    // it, so the checks at the end can still find it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    brel::ReplacingFile file(name);
    EXPECT_FALSE(file.open());
    EXPECT_EQ(file.errorString(), QStringLiteral("not a regular file"));
    EXPECT_FALSE(file.commit());
    ::close(sock);
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(path.constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(Entries(folder), QStringList{QStringLiteral("out.sock")});
}
