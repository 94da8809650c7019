// brel::ReplacingFile: every write goes through a temporary file that replaces the name itself.
#include "platform/modelling/ReplacingFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}
} // namespace

TEST(ReplacingFile, ALinkAtTheNameIsReplacedAndItsTargetKept)
{
    const QString folder = ornistest::MakeTempFolder(QStringLiteral("replacing-link"));
    const QString victim = folder + QStringLiteral("/victim.txt");
    QFile original(victim);
    ASSERT_TRUE(original.open(QIODevice::WriteOnly));
    original.write("keep me");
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
    EXPECT_EQ(Entries(folder), (QStringList{QStringLiteral("out.bin"), QStringLiteral("victim.txt")}));
}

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
        EXPECT_EQ(Entries(folder).size(), 2); // the temporary file beside the name
    }
    EXPECT_EQ(Read(name), QByteArray("first"));
    EXPECT_EQ(Entries(folder), QStringList{QStringLiteral("out.bin")});
}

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
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(ReplacingFile, AMissingFolderOrAFolderAtTheNameFailsWithAReason)
{
    const QString folder = ornistest::MakeTempFolder(QStringLiteral("replacing-fail"));
    brel::ReplacingFile missing(folder + QStringLiteral("/no/such/out.bin"));
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(missing.errorString().isEmpty());
    EXPECT_EQ(missing.write(QByteArray("x")), -1);
    EXPECT_FALSE(missing.commit());

    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/taken")));
    brel::ReplacingFile overFolder(folder + QStringLiteral("/taken"));
    ASSERT_TRUE(overFolder.open());
    overFolder.write(QByteArray("x"));
    EXPECT_FALSE(overFolder.commit());
    EXPECT_FALSE(overFolder.errorString().isEmpty());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/taken")).isDir());
    EXPECT_EQ(Entries(folder), QStringList());
}
