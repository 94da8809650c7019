// The upload service against the emulator: the upload route, bounded concurrency, progress, failures and
// the time-out.
#include "support/CloudTestSupport.h"

#include "platform/quil/QuilProgressBar.h"
#include "platform/servicekit/UploadTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace ornisdax;
using ornistest::Emu;
using ornistest::EmulatorEnvironment;

// Each test writes package files, wraps them in UploadTask objects and hands them to
// UploadTaskManager::AddTasks, then checks both ends: the body or error text left in the task, and
// the requests in the emulator's journal. AddTasks returns only when the uploads have ended, so
// results are read right after it; a test that holds uploads back needs a second thread to release
// them or a time-out to end them. Faults added to the emulator make uploads fail or hang.
// Concurrency, time-out and token come from environment variables, which outlive a test unless
// they are put back.
ORNIS_USE_EMULATOR();

namespace
{
using Tasks = std::vector<std::shared_ptr<UploadTask>>;

QString WritePackage(const QString& name, const QByteArray& bytes)
{
    const QString folder = ornistest::MakeTempFolder(QStringLiteral("packages"));
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    // Comparing the count also catches a short write. The file is closed when `file` goes out of
    // scope, so the uploader finds all the bytes on disk.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    return path;
}

std::shared_ptr<UploadTask> Task(const QString& path, const std::wstring& label = L"",
                                 const std::wstring& project = L"demo-project")
{
    return std::make_shared<UploadTask>(project, label, path.toStdWString(), nullptr);
}

// Filters the journal by route, so other requests do not disturb the counts. Refused uploads are
// included.
std::vector<cloudemu::JournalEntry> Uploads()
{
    std::vector<cloudemu::JournalEntry> uploads;
    for (const auto& entry : Emu().Journal())
        if (entry.path.find("/suite/file/upload") != std::string::npos)
            uploads.push_back(entry);
    return uploads;
}

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // A parse error fails the test but does not stop it; the caller still gets a value to look
    // into.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// Records every progress report with the thread it came on.
struct RecordingProgress : quil::QuilProgressBar
{
    std::vector<quil::QuilProgress> updates;
    bool offThread = false;
    void Update(const quil::QuilProgress& progress) override
    {
        // The flag is sticky: one report from another thread keeps it true, whatever follows.
        offThread = offThread || QThread::currentThread() != QCoreApplication::instance()->thread();
        updates.push_back(progress);
    }
};

class UploadTaskTest : public ornistest::CloudTest
{
protected:
    // Runs even when an ASSERT has left a test early, so no setting leaks into the next test. The
    // progress bar is cleared because a registered one is a local object of its test.
    void TearDown() override
    {
        qunsetenv("ORNIS_UPLOAD_CONCURRENCY");
        qunsetenv("ORNIS_HTTP_TIMEOUT_MS");
        quil::QuilProgressBar::SetApplicationProgressBar(nullptr);
        ornistest::CloudTest::TearDown();
    }
};

TEST_F(UploadTaskTest, UploadsThePackageWithItsLabelAndKeepsTheStoredRecord)
{
    // The length is given because the data holds a zero byte, at which a constructor without it
    // would stop: 4 + 15 + 3 = 22 bytes, the size the stored record must report.
    const QByteArray bytes = QByteArray("PK\x03\x04 package bytes \x00\x01\xff", 22);
    const QString path = WritePackage(QStringLiteral("pump.kub"), bytes);
    // The label mixes a non-ASCII character, a space, "&" and "=". In the request 泵 must appear as
    // its three UTF-8 bytes, E6 B3 B5, and the space as %20 rather than "+".
    auto task = Task(path, L"泵 a&b=c.kub");
    // Application name and version are set before AddTasks, which sends the request that carries
    // them.
    task->SetKubProjectAppName(L"Ornis Designer");
    task->SetKubProjectAppVersion(L"3.2");
    UploadTaskManager::Get()->AddTasks({task});

    const auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const auto& sent = uploads[0];
    EXPECT_EQ(sent.method, "POST");
    // Every part of the label is percent-encoded: "&" and "=" do not start another query parameter.
    EXPECT_EQ(sent.rawTarget,
              "/structural/project/demo-project/suite/file/upload?fileName=%E6%B3%B5%20a%26b%3Dc.kub"
              "&appName=Ornis%20Designer&appVersion=3.2");
    EXPECT_EQ(sent.Header("authorization"), EmulatorEnvironment::kToken);
    EXPECT_EQ(sent.body, bytes.toStdString());
    EXPECT_EQ(sent.status, 200);

    // The task keeps the record of the stored package, ready to be registered.
    EXPECT_TRUE(task->GetErrorMessage().empty());
    const Json::Value record = Parse(task->GetBodyDataString());
    EXPECT_EQ(record["fileName"].asString(), "泵 a&b=c.kub");
    EXPECT_EQ(record["size"].asInt64(), 22);
    EXPECT_EQ(record["fileId"].asString().size(), 32u);
    EXPECT_FALSE(record.isMember("code")) << "the envelope is not the record";
}

TEST_F(UploadTaskTest, WithoutALabelTheFileNameIsSent)
{
    const QString path = WritePackage(QStringLiteral("Wall_01.kub"), "bytes");
    // The store writes Windows-style paths; the file is found all the same.
    auto task = Task(QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')));
    UploadTaskManager::Get()->AddTasks({task});
    const auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // Only the last part of the path is sent, although the path was given with backslashes;
    // without an application name and version those parameters are absent.
    EXPECT_EQ(uploads[0].rawTarget,
              "/structural/project/demo-project/suite/file/upload?fileName=Wall_01.kub");
    EXPECT_FALSE(task->GetBodyDataString().empty())
        << QString::fromStdWString(task->GetErrorMessage()).toStdString();
}

TEST_F(UploadTaskTest, FailedUploadsEndWithAnErrorAndNoBody)
{
    const QString path = WritePackage(QStringLiteral("a.kub"), "bytes");
    struct Case
    {
        const char* name;
        cloudemu::Fault fault;
        std::wstring project;
        QString path;
    };
    cloudemu::Fault status;
    status.pathRegex = "/suite/file/upload";
    status.httpStatus = 500;
    cloudemu::Fault refusal;
    refusal.pathRegex = "/suite/file/upload";
    refusal.envelopeCode = "error";
    cloudemu::Fault malformed;
    malformed.pathRegex = "/suite/file/upload";
    malformed.body = cloudemu::Fault::Body::Malformed;
    cloudemu::Fault dropped;
    dropped.pathRegex = "/suite/file/upload";
    dropped.drop = true;
    cloudemu::Fault none;
    // This pattern matches only an empty path, so the fault never touches an upload; it lets the
    // last two cases run through the same loop and fail for reasons of their own.
    none.pathRegex = "^$";
    const Case cases[] = {
        {"HTTP 500", status, L"demo-project", path},
        {"envelope refusal", refusal, L"demo-project", path},
        {"answer not JSON", malformed, L"demo-project", path},
        {"connection dropped", dropped, L"demo-project", path},
        {"unknown project", none, L"no-such-project", path},
        {"missing file", none, L"demo-project", path + QStringLiteral(".missing")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared first, so that each case meets its own fault and not those of earlier cases as
        // well.
        Emu().ClearFaults();
        Emu().AddFault(c.fault);
        auto task = Task(c.path, L"", c.project);
        // The null entry checks that AddTasks passes over an empty pointer and still finishes the
        // real task.
        UploadTaskManager::Get()->AddTasks({task, nullptr});
        EXPECT_TRUE(task->GetBodyDataString().empty());
        EXPECT_FALSE(task->GetErrorMessage().empty());
    }
    Emu().ClearFaults();
}

TEST_F(UploadTaskTest, AMissingFileSendsNothing)
{
    auto task = Task(QStringLiteral("/no/such/folder/x.kub"));
    UploadTaskManager::Get()->AddTasks({task});
    // The error arises before any request is made, which the error text alone would not show.
    EXPECT_TRUE(Uploads().empty());
    EXPECT_FALSE(task->GetErrorMessage().empty());
}

TEST_F(UploadTaskTest, AtMostTheConfiguredNumberRunAtOnce)
{
    qputenv("ORNIS_UPLOAD_CONCURRENCY", "2");
    ASSERT_EQ(UploadTaskManager::Get()->GetConcurrency(), 2);
    cloudemu::Fault hold;
    hold.pathRegex = "/suite/file/upload";
    // Every matching upload is held in the emulator until ReleaseHangs, which makes the number in
    // flight countable.
    hold.hang = true;
    Emu().AddFault(hold);
    Tasks tasks;
    for (int i = 0; i < 5; ++i)
        tasks.push_back(Task(WritePackage(QStringLiteral("p%1.kub").arg(i), QByteArray(100 + i, 'x'))));

    // The uploads block this thread; another one watches how many the emulator holds at once and lets
    // them go.
    std::atomic<std::size_t> mostAtOnce{0};
    std::atomic<std::size_t> released{0};
    std::thread conductor(
        [&]()
        {
            // With five uploads and a bound of two, the rounds hold 2, 2 and 1, so `released` goes
            // 2, 4, 5 and the loop ends with a maximum of 2.
            while (released < tasks.size())
            {
                // If no upload arrives within ten seconds the thread gives up, so the join below
                // cannot wait for ever.
                if (!Emu().WaitForHangingRequests(1, 10000))
                    break;
                // A client without a bound would have more requests in flight by now.
                Emu().WaitForHangingRequests(3, 300);
                // Counted before the release, since afterwards these uploads are no longer held.
                const std::size_t held = Emu().HangingRequestCount();
                mostAtOnce = std::max<std::size_t>(mostAtOnce, held);
                released += held;
                Emu().ReleaseHangs();
            }
        });
    // The conductor must already be running: this call returns only after the uploads it releases
    // have ended.
    UploadTaskManager::Get()->AddTasks(tasks);
    conductor.join();
    Emu().ClearFaults();
    EXPECT_EQ(mostAtOnce, 2u);
    EXPECT_EQ(Uploads().size(), 5u);
    for (const auto& task : tasks)
        EXPECT_FALSE(task->GetBodyDataString().empty());
}

TEST_F(UploadTaskTest, ConcurrencySetting)
{
    // Unset, zero, negative and non-numeric values all give the default of 4, while a number that
    // is too large is capped at 16. Each value takes effect at the next call, within the same
    // process.
    const struct
    {
        const char* value;
        int expected;
    } cases[] = {{nullptr, 4}, {"1", 1}, {"8", 8}, {"0", 4}, {"-3", 4}, {"many", 4}, {"1000", 16}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            qputenv("ORNIS_UPLOAD_CONCURRENCY", c.value);
        else
            qunsetenv("ORNIS_UPLOAD_CONCURRENCY");
        EXPECT_EQ(UploadTaskManager::Get()->GetConcurrency(), c.expected);
    }
}

TEST_F(UploadTaskTest, ProgressCountsBytesAndItemsOnTheCallingThread)
{
    RecordingProgress progress;
    quil::QuilProgressBar::SetApplicationProgressBar(&progress);
    Tasks tasks{Task(WritePackage(QStringLiteral("a.kub"), QByteArray(3000, 'a'))),
                Task(WritePackage(QStringLiteral("b.kub"), QByteArray(5000, 'b')))};
    UploadTaskManager::Get()->AddTasks(tasks);
    quil::QuilProgressBar::SetApplicationProgressBar(nullptr);

    // Stops the test before back() is called on an empty vector.
    ASSERT_FALSE(progress.updates.empty());
    EXPECT_FALSE(progress.offThread);
    const auto& last = progress.updates.back();
    EXPECT_EQ(last.itemsTotal, 2);
    EXPECT_EQ(last.itemsDone, 2);
    // The total is the sum over both packages, 3000 + 5000.
    EXPECT_EQ(last.bytesTotal, 8000);
    EXPECT_EQ(last.bytesDone, 8000);
    // Both uploads may run at once, yet the reported sum must not fall or pass the total. The loop
    // starts at 1 because each report is compared with the one before.
    for (std::size_t i = 1; i < progress.updates.size(); ++i)
    {
        EXPECT_GE(progress.updates[i].bytesDone, progress.updates[i - 1].bytesDone);
        EXPECT_LE(progress.updates[i].bytesDone, 8000);
    }
}

TEST_F(UploadTaskTest, ASilentCloudIsGivenUpAfterTheTimeOut)
{
    qputenv("ORNIS_HTTP_TIMEOUT_MS", "300");
    cloudemu::Fault hold;
    hold.pathRegex = "/suite/file/upload";
    hold.hang = true;
    Emu().AddFault(hold);
    auto task = Task(WritePackage(QStringLiteral("slow.kub"), "bytes"));
    UploadTaskManager::Get()->AddTasks({task});
    // The fault goes first, so that no later request is held; then the request the client has
    // given up is let go in the emulator.
    Emu().ClearFaults();
    Emu().ReleaseHangs();
    EXPECT_TRUE(task->GetBodyDataString().empty());
    EXPECT_FALSE(task->GetErrorMessage().empty());
}

TEST_F(UploadTaskTest, NobodySignedInSendsNoToken)
{
    const QByteArray token = qgetenv("ORNIS_TOKEN");
    qunsetenv("ORNIS_TOKEN");
    auto task = Task(WritePackage(QStringLiteral("a.kub"), "bytes"));
    UploadTaskManager::Get()->AddTasks({task});
    // Put back before the first ASSERT, which could otherwise leave the test early and the
    // following ones without a token.
    qputenv("ORNIS_TOKEN", token);
    const auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].headers.count("authorization"), 0u);
    // The upload is still sent without the header, and it is the emulator that refuses it.
    EXPECT_EQ(uploads[0].status, 401);
    EXPECT_TRUE(task->GetBodyDataString().empty());
}
} // namespace
