// Log entries written from UTF-8 parts: the same text as through UTF-16, registered secrets masked.
#include "support/TestSupport.h"

#include "platform/modelling/LogManager.h"
#include "platform/servicekit/DaxLogger.h"
#include "platform/servicekit/UserService.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <gtest/gtest.h>

using namespace ornisdax;

namespace
{
// Puts a variable back as it was: unset stays unset.
void Restore(const char* name, const QByteArray& value)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

// The text of the log written since `before` (the log's size then).
QByteArray LogSince(int before)
{
    return ornistest::ReadLog().mid(before);
}
} // namespace

TEST(LogEntries, BodiesInUtf8AreTheBodiesLoggedThroughUtf16)
{
    const QByteArray bodies[] = {
        QByteArray("{\"code\":\"success\"}"),
        QByteArray("性能参数 m³/h \xF0\x9F\x98\x80"),
        QByteArray("\xEF\xBB\xBF{}"), // a leading byte order mark is dropped
        QByteArray("a\xEF\xBB\xBF"
                   "b"),       // one further on is kept
        QByteArray("a\0b", 3), // the text ends at a NUL
        QByteArray("abcdefghijklm\0nopqrstuvwxyz", 27),
        QByteArray("\xC0\x80 \xE0\x80\x80 \xED\xA0\x80 \xF4\x90\x80\x80"), // overlong, surrogate, too large
        QByteArray("\x80 \xC2 \xF8\x88\x80\x80\x80 \xFF"),                 // stray and broken sequences
        QByteArray("ends in the middle \xE6\x80"),
        QByteArray("\xEF\xBF\xBE \xEF\xBF\xBF \xF4\x8F\xBF\xBF"), // noncharacters are characters
        QByteArray(9000, 'x'),                                    // above the bound
        QByteArray(8191, 'x') + "\xE6\x80\xA7",                   // cut before the character
    };
    for (const QByteArray& body : bodies)
    {
        SCOPED_TRACE(body.left(40).toHex().toStdString());
        EXPECT_EQ(LoggedBodyUtf8(body), LoggedBody(body).toUtf8());
    }
}

TEST(LogEntries, Utf8PartsJoinAsTheirTextAndMaskEverySecret)
{
    brel::LogSink::RegisterSecret(L"tok-3f9\u00e9");
    ornistest::AddSecretToCheck("tok-3f9\xC3\xA9");
    const int before = ornistest::ReadLog().size();
    IDaxLogger::Get()->Info({DaxLogObject("head tok-3f"),
                             DaxLogObject::Utf8("9\xC3\xA9 body tok-3f9\xC3\xA9 tail"),
                             DaxLogObject(QStringLiteral(" end"))});
    IDaxLogger::Get()->Error(DaxLogObject::Utf8("only \"tok-3f9\xC3\xA9\",tok-3f9\xC3\xA9!"));
    IDaxLogger::Get()->Info(DaxLogObject("GET /x?token=tok-3f9\xC3\xA9&v=1 Authorization: tok-3f9\xC3\xA9"));
    const QByteArray log = LogSince(before);
    EXPECT_TRUE(log.contains("[INFO] head *** body *** tail end\n")) << log.constData();
    EXPECT_TRUE(log.contains("[ERROR] only \"***\",***!\n")) << log.constData();
    EXPECT_TRUE(log.contains("[INFO] GET /x?token=***&v=1 Authorization: ***\n")) << log.constData();
    EXPECT_FALSE(log.contains("tok-3f9"));
}

// A short token is masked where a token stands (a header, a query string, a JSON member), never inside the
// words of a line that merely holds its letters.
TEST(LogEntries, AShortTokenIsMaskedOnlyWhereATokenStands)
{
    brel::LogSink::RegisterSecret(L"t");
    const int before = ornistest::ReadLog().size();
    IDaxLogger::Get()->Info(DaxLogObject("reading component records"));
    IDaxLogger::Get()->Info(DaxLogObject::Utf8("Authorization: t, body {\"token\":\"t\"} url ?a=t&b=2"));
    EXPECT_EQ(brel::LogSink::Scrub(L"downloading component files"), L"downloading component files");
    EXPECT_EQ(brel::LogSink::Scrub(L"token t"), L"token ***");
    const QByteArray log = LogSince(before);
    EXPECT_TRUE(log.contains("[INFO] reading component records\n")) << log.constData();
    EXPECT_TRUE(log.contains("[INFO] Authorization: ***, body {\"token\":\"***\"} url ?a=***&b=2\n"))
        << log.constData();
}

TEST(LogEntries, PartsUtf8CannotCarryAreWrittenThroughUtf16)
{
    // A surrogate pair split over two parts is one character of the entry.
    const QString high(QChar(0xD83D));
    const QString low(QChar(0xDE00));
    const DaxLogObject entry{DaxLogObject(QStringLiteral("pair ") + high), DaxLogObject(low),
                             DaxLogObject::Utf8(" after")};
    QByteArray utf8;
    EXPECT_FALSE(entry.ToUtf8(&utf8));
    EXPECT_EQ(entry.ToText(), QStringLiteral("pair \U0001F600 after"));
    const int before = ornistest::ReadLog().size();
    IDaxLogger::Get()->Info(entry);
    EXPECT_TRUE(LogSince(before).contains("[INFO] pair \xF0\x9F\x98\x80 after\n"));
}

TEST(LogEntries, EveryTokenTheUserServiceHandsOutIsMasked)
{
    const QByteArray saved = qgetenv("ORNIS_TOKEN");
    // A token that comes back after another is still masked, as is each new one.
    const char* const tokens[] = {"tok-first-81c2", "tok-second-5a0e", "tok-first-81c2", "tok-third-d3b9"};
    const int before = ornistest::ReadLog().size();
    for (const char* token : tokens)
    {
        ornistest::AddSecretToCheck(token);
        qputenv("ORNIS_TOKEN", token);
        EXPECT_EQ(UserService::Get()->GetToken(), QString::fromLatin1(token).toStdWString());
        IDaxLogger::Get()->Info(DaxLogObject(std::string("sent with ") + token + " as token"));
    }
    Restore("ORNIS_TOKEN", saved);
    const QByteArray log = LogSince(before);
    EXPECT_EQ(log.count("[INFO] sent with *** as token\n"), 4) << log.constData();
    EXPECT_FALSE(log.contains("tok-")) << log.constData();
}

TEST(LogEntries, EntriesReachTheFileManyAtATimeAndFailuresAtOnce)
{
    const QByteArray saved = qgetenv("ORNIS_LOG_FILE");
    const QString path =
        ornistest::MakeTempFolder(QStringLiteral("buffered-log")) + QStringLiteral("/ornis.log");
    qputenv("ORNIS_LOG_FILE", QFile::encodeName(path));
    // Four entries of 3000 bytes: more than a page, less than the sink's buffer.
    for (const char letter : {'a', 'b', 'c', 'd'})
        IDaxLogger::Get()->Info(DaxLogObject::Utf8(QByteArray(3000, letter)));
    EXPECT_EQ(QFileInfo(path).size(), 0);
    IDaxLogger::Get()->Error(DaxLogObject("a failure"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    for (const char letter : {'a', 'b', 'c', 'd'})
        EXPECT_TRUE(written.contains("[INFO] " + QByteArray(3000, letter) + "\n")) << letter;
    EXPECT_TRUE(written.endsWith("[ERROR] a failure\n"));
    Restore("ORNIS_LOG_FILE", saved);
    brel::LogSink::Flush();
}
