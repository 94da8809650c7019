// The bounds every cloud request lives within: the size of a JSON answer, the total time of a JSON
// request, no total time for a file transfer, and the log's share of a large body.
#include "support/CliTestSupport.h"
#include "support/CloudTestSupport.h"

#include "platform/modelling/LogManager.h"
#include "platform/servicekit/CustomFileReply.h"
#include "platform/servicekit/RequestLimits.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <string>

using namespace ornistest;
using namespace ornisdax;

ORNIS_USE_EMULATOR();

namespace
{
// Sets environment variables for one scope and puts the previous values back.
class ScopedEnv
{
public:
    // Each old value is read before the new one is set; a null value unsets the variable. Give a
    // name only once: the destructor restores in listed order, so a second entry would put back
    // the value the first had set.
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& value : values)
        {
            m_previous.emplace_back(value.first, qgetenv(value.first));
            if (value.second)
                qputenv(value.first, value.second);
            else
                qunsetenv(value.first);
        }
    }
    ~ScopedEnv()
    {
        for (const auto& previous : m_previous)
        {
            // qgetenv gives a null array for an unset variable, but an empty, non-null one for a
            // variable set to nothing.
            if (previous.second.isNull())
                qunsetenv(previous.first);
            else
                qputenv(previous.first, previous.second);
        }
    }

private:
    // The names are kept as bare pointers and must outlive the object, as string literals do; the
    // old values are copies.
    std::vector<std::pair<const char*, QByteArray>> m_previous;
};

// The wrapper around the padding adds 41 bytes, so a size of 3000 gives an answer of 3041.
std::string SpecificationsAnswerOfSize(int size)
{
    std::string padding(static_cast<std::size_t>(size), 'x');
    return R"({"code":"success","message":")" + padding + R"(","data":[]})";
}

mode_t ModeOf(const QString& path)
{
    // A zeroed variable, not a type: struct is needed because stat also names the function.
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // Cuts off the file type, so 0100600 gives 0600. The 0 returned when stat fails matches none
    // of the modes expected by the tests below.
    return info.st_mode & 07777;
}

class RequestBounds : public CloudTest
{
};
} // namespace

TEST_F(RequestBounds, AJsonAnswerPastTheSizeBoundFailsAndSaysWhy)
{
    ScopedEnv env{{"ORNIS_HTTP_MAX_RESPONSE_BYTES", "4000"}};
    struct Case
    {
        int bodyBytes;
        bool fails;
    } cases[] = {{3000, false}, {20000, true}, {3u << 20, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bodyBytes);
        Emu().ClearFaults();
        cloudemu::Fault big;
        big.pathRegex = "/family_types$";
        big.rawBody = SpecificationsAnswerOfSize(c.bodyBytes);
        Emu().AddFault(big);
        auto reply = Await(Cloud()->GetSpecifications(kProject, kPump, 1));
        const std::wstring error = reply->GetErrorMessage();
        if (c.fails)
            EXPECT_NE(error.find(L"the answer is larger than 4000 bytes"), std::wstring::npos)
                << "error: " << QString::fromStdWString(error).toStdString();
        else
            EXPECT_TRUE(error.empty()) << QString::fromStdWString(error).toStdString();
    }
}

TEST_F(RequestBounds, ABlockingRequestPastTheSizeBoundFails)
{
    ScopedEnv env{{"ORNIS_HTTP_MAX_RESPONSE_BYTES", "4000"}};
    cloudemu::Fault big;
    big.pathRegex = "/suites/search$";
    big.rawBody = R"({"code":"success","message":"ok","data":{"list":[{"status":"DRAFT","id":"7","name":")" +
                  std::string(20000, 'n') + R"("}]}})";
    Emu().AddFault(big);
    // This call hands back a plain container with no error, so a refused answer looks like an
    // empty list; the log tells the two apart.
    EXPECT_TRUE(Cloud()->GetUnReleasedComponents(kProject).empty());
    EXPECT_TRUE(ReadLog().contains("the answer is larger than 4000 bytes"));

    // The same kind of answer in small form gives one entry, so the empty result above came from
    // the size and not from the content.
    Emu().ClearFaults();
    big.rawBody =
        R"({"code":"success","message":"ok","data":{"list":[{"status":"DRAFT","id":"7","name":"n"}]}})";
    Emu().AddFault(big);
    const auto unreleased = Cloud()->GetUnReleasedComponents(kProject);
    ASSERT_EQ(unreleased.size(), 1u);
    EXPECT_EQ(unreleased.begin()->first, L"7");
}

TEST_F(RequestBounds, AJsonRequestHasATotalBoundWhileAFileTransferHasNone)
{
    // Fetched before the limits and the delay are set, as this request would itself run into them.
    auto urlReply = Await(Cloud()->GetComponentDownloadUrl(kProject, kPump, 1));
    ASSERT_TRUE(urlReply->GetErrorMessage().empty());
    const std::wstring url = urlReply->GetData();

    // The cloud is silent for longer than the total bound, far less than the inactivity bound.
    ScopedEnv env{{"ORNIS_HTTP_TOTAL_TIMEOUT_MS", "300"}, {"ORNIS_HTTP_TIMEOUT_MS", "20000"}};
    // No path is set, so the delay is not tied to one request. A JSON request is cut off at 300
    // ms, while the download waits out the 1200 ms.
    cloudemu::Fault slow;
    slow.delayMs = 1200;
    Emu().AddFault(slow);

    auto json = Await(Cloud()->GetSpecifications(kProject, kPump, 1));
    EXPECT_NE(json->GetErrorMessage().find(L"no complete answer within 300 ms"), std::wstring::npos)
        << QString::fromStdWString(json->GetErrorMessage()).toStdString();
    EXPECT_TRUE(Cloud()->GetUnReleasedComponents(kProject).empty());

    const QString target = MakeTempFolder(QStringLiteral("bounds")) + QStringLiteral("/Pump.kub");
    std::unique_ptr<CustomFileReply> file(Cloud()->DownloadComponent(url, target.toStdWString()));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(WaitForSignal(file.get(), &CustomReplyBase::Finished, 20000));
    EXPECT_TRUE(file->GetErrorMessage().empty())
        << QString::fromStdWString(file->GetErrorMessage()).toStdString();
    EXPECT_GT(QFileInfo(target).size(), 0);
}

TEST(RequestLimitValues, UnusableValuesAreRefusedWithAWarning)
{
    // The whole text must be a positive number: 12ms is refused rather than read as 12. A null
    // value leaves the variable unset, which gives the same 30000 but no warning.
    struct Case
    {
        const char* value;
        int expected;
        bool warned;
    } cases[] = {{nullptr, 30000, false}, {"1500", 1500, false}, {"0", 30000, true},
                 {"-20", 30000, true},    {"soon", 30000, true}, {"12ms", 30000, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // The other two limits are unset so that a value from outside cannot add a warning of its
        // own.
        ScopedEnv env{{"ORNIS_HTTP_TIMEOUT_MS", c.value},
                      {"ORNIS_HTTP_TOTAL_TIMEOUT_MS", nullptr},
                      {"ORNIS_HTTP_MAX_RESPONSE_BYTES", nullptr}};
        EXPECT_EQ(RequestLimits::InactivityTimeoutMs(), c.expected);
        const QString warnings = RequestLimits::ConfigurationWarnings();
        EXPECT_EQ(!warnings.isEmpty(), c.warned) << warnings.toStdString();
        if (c.warned)
        {
            EXPECT_TRUE(warnings.contains(QStringLiteral("ORNIS_HTTP_TIMEOUT_MS")));
            EXPECT_TRUE(
                ReadLog().contains(("ORNIS_HTTP_TIMEOUT_MS=\"" + std::string(c.value) + "\"").c_str()));
        }
    }
}

TEST_F(RequestBounds, ALargeBodyIsLoggedUpToTheBoundWithItsSize)
{
    cloudemu::Fault big;
    big.pathRegex = "/family_types$";
    // The answer is 50041 bytes, of which at most 8192 reach the log. Those include 29 bytes ahead
    // of the padding, so the longest run of x is 8163, and one of 9000 would show that too much
    // was logged. The bound holds for the log alone: the reply itself succeeds.
    big.rawBody = SpecificationsAnswerOfSize(50000);
    Emu().AddFault(big);
    auto reply = Await(Cloud()->GetSpecifications(kProject, kPump, 1));
    EXPECT_TRUE(reply->GetErrorMessage().empty());
    const QByteArray log = ReadLog();
    EXPECT_TRUE(log.contains(QByteArray("(") + QByteArray::number(static_cast<int>(big.rawBody.size())) +
                             " bytes, the first 8192 logged)"));
    EXPECT_FALSE(log.contains(QByteArray(9000, 'x')));
}

TEST(ProductFiles, TheRootIsCreatedOwnerOnlyAndTheLogIsTheOwnersAlone)
{
    const QString home = ProcessHome() + QStringLiteral("/fresh-root");
    {
        // The temporary bytes live until the end of this declaration, long enough for the
        // constructor to hand them to qputenv.
        ScopedEnv env{{"ORNIS_HOME", home.toUtf8().constData()}, {"ORNIS_LOG_FILE", nullptr}};
        OrnisFilePathSettings::GetCurrentProductDBFilePath();
        brel::LogSink::Write(brel::LogSink::Level::Info, L"first entry");
        brel::LogSink::Flush();
        EXPECT_EQ(ModeOf(home), static_cast<mode_t>(0700));
        const QString log = QString::fromStdWString(OrnisFilePathSettings::GetLogFilePath());
        EXPECT_TRUE(QFileInfo::exists(log));
        EXPECT_EQ(ModeOf(log), static_cast<mode_t>(0600));
    }
    // Outside the scope the old variables are back, and this entry makes the sink take up the
    // suite's log again for the tests after it.
    brel::LogSink::Write(brel::LogSink::Level::Info, L"back in the suite's log");
}

TEST(ProductFiles, TheLogRotatesAtItsSizeBoundKeepingAFewFiles)
{
    const QString folder = MakeTempFolder(QStringLiteral("rotation"));
    {
        ScopedEnv env{{"ORNIS_LOG_FILE", (folder + QStringLiteral("/r.log")).toUtf8().constData()},
                      {"ORNIS_LOG_MAX_BYTES", "4000"},
                      {"ORNIS_LOG_KEEP", "2"}};
        // The texts alone come to 27490 bytes, from 67 for entry 0 to 69 for entry 399, while
        // three files of 4000 hold 12000. So the log has to rotate more than twice and drop old
        // files to end with r.log and two kept ones.
        for (int i = 0; i < 400; ++i)
            brel::LogSink::Write(brel::LogSink::Level::Info,
                                 L"entry " + std::to_wstring(i) + std::wstring(60, L'.'));
        brel::LogSink::Flush();
    }
    brel::LogSink::Write(brel::LogSink::Level::Info, L"back in the suite's log");
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files,
              (QStringList{QStringLiteral("r.1.log"), QStringLiteral("r.2.log"), QStringLiteral("r.log")}));
    for (const QString& file : files)
    {
        EXPECT_LE(QFileInfo(folder + QLatin1Char('/') + file).size(), 4000) << file.toStdString();
        EXPECT_EQ(ModeOf(folder + QLatin1Char('/') + file), static_cast<mode_t>(0600)) << file.toStdString();
    }
    QFile newest(folder + QStringLiteral("/r.log"));
    ASSERT_TRUE(newest.open(QIODevice::ReadOnly));
    EXPECT_TRUE(newest.readAll().contains("entry 399"));
}

TEST_F(RequestBounds, ATransferThatStopsSendingEndsOnInactivityAndLeavesNoFile)
{
    auto urlReply = Await(Cloud()->GetComponentDownloadUrl(kProject, kPump, 1));
    ASSERT_TRUE(urlReply->GetErrorMessage().empty());
    ScopedEnv env{{"ORNIS_HTTP_TIMEOUT_MS", "300"}};
    cloudemu::Fault hang;
    hang.pathRegex = "^/structural/file/";
    hang.hang = true;
    Emu().AddFault(hang);
    const QString target = MakeTempFolder(QStringLiteral("inactive")) + QStringLiteral("/Pump.kub");
    std::unique_ptr<CustomFileReply> file(
        Cloud()->DownloadComponent(urlReply->GetData(), target.toStdWString()));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(WaitForSignal(file.get(), &CustomReplyBase::Finished, 20000));
    // The transfer is ended by its own 300 ms bound, far earlier than the 20000 ms the wait
    // allows, and it reports code 0.
    EXPECT_EQ(file->GetErrorMessage(),
              L"request error: http code - 0, message - no data from the cloud for 300 ms");
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(RequestLimitValues, TheCommandLineWarnsOfAnUnusableTimeOutAndStillRuns)
{
    // The command line runs as a process of its own, so it gets the variable through its
    // environment and not through ScopedEnv.
    QProcessEnvironment env = CliEnvironment(MakeTempFolder(QStringLiteral("cli-warning")));
    env.insert(QStringLiteral("ORNIS_HTTP_TIMEOUT_MS"), QStringLiteral("0"));
    const CliRun run =
        RunCli(env, {QStringLiteral("specifications"), QStringLiteral("demo-project"), QStringLiteral("1001"),
                     QStringLiteral("--version"), QStringLiteral("2")});
    EXPECT_EQ(run.exitCode, 0) << run;
    // The warning goes to the error stream, so the output stays free for the specifications, and
    // the exit code remains 0.
    EXPECT_TRUE(run.err.contains(
        QStringLiteral("warning: ORNIS_HTTP_TIMEOUT_MS=\"0\" is not a positive whole number; 30000 is used")))
        << run;
    EXPECT_TRUE(run.out.contains(QStringLiteral("DN100"))) << run;
}
