// One writer per product root: the lock itself (re-entrant per thread, other threads and processes wait
// within the bound and give up with the reason), and the command line's writers run as real processes on one
// root against the in-process emulator.
#include "SyncTestSupport.h"
#include "support/CliTestSupport.h"

#include "platform/modelling/KubPackage.h"
#include "platform/settings/ProductRootLock.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

ORNIS_USE_EMULATOR();

namespace
{
using namespace synctest;
using ornis::ProductRootLock;
using ornistest::CliRun;

const QString kBobEdit = QStringLiteral(ORNIS_TEST_DATA_DIR "/demo/bob-pump-edit.json");

// A running ornis-components whose standard error is gathered while it runs.
class Child
{
public:
    void Start(const QProcessEnvironment& env, const QStringList& args)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(ORNIS_CLI_PATH), args);
        ASSERT_TRUE(m_process.waitForStarted(10000));
    }
    // Waits until standard error holds `text`; false after 30 s or when the process ended without it.
    bool WaitForError(const QString& text)
    {
        return ornistest::WaitUntil(
                   [&]()
                   {
                       m_err += QString::fromUtf8(m_process.readAllStandardError());
                       return m_err.contains(text) || m_process.state() == QProcess::NotRunning;
                   },
                   30000) &&
               m_err.contains(text);
    }
    CliRun Finish()
    {
        CliRun run;
        if (!m_process.waitForFinished(60000))
        {
            m_process.kill();
            m_process.waitForFinished(5000);
            run.err = QStringLiteral("timed out");
            return run;
        }
        run.exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        run.out = QString::fromUtf8(m_process.readAllStandardOutput());
        run.err = m_err + QString::fromUtf8(m_process.readAllStandardError());
        return run;
    }
    void Kill()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    qint64 Pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QString m_err;
};

int Occurrences(const QString& text, const QString& part)
{
    return text.count(part);
}

class ProductRootLockTest : public ornistest::CloudTest
{
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        m_home = ornistest::MakeTempFolder(QStringLiteral("lock-home"));
        qputenv("ORNIS_HOME", m_home.toUtf8());
        qunsetenv("ORNIS_LOCK_TIMEOUT_MS");
        ProductRootLock::SetHolderName(std::wstring());
    }
    void TearDown() override
    {
        ProductRootLock::SetHolderName(std::wstring());
        ProductRootLock::SetWaitNotice(nullptr);
        qunsetenv("ORNIS_LOCK_TIMEOUT_MS");
        CloudTest::TearDown();
    }
    QProcessEnvironment Env(int lockTimeoutMs = -1) const
    {
        QProcessEnvironment env = ornistest::EmulatorCliEnvironment(m_home);
        if (lockTimeoutMs >= 0)
            env.insert(QStringLiteral("ORNIS_LOCK_TIMEOUT_MS"), QString::number(lockTimeoutMs));
        return env;
    }

    QString m_home;
};

TEST_F(ProductRootLockTest, NestedTakesOfOneThreadHoldAndAnotherThreadWaitsThenGivesUpWithTheReason)
{
    qputenv("ORNIS_LOCK_TIMEOUT_MS", "150");
    std::vector<std::wstring> notices;
    ProductRootLock::SetWaitNotice([&notices](const std::wstring& text) { notices.push_back(text); });
    auto outer = std::make_unique<ProductRootLock>(L"outer");
    ASSERT_TRUE(outer->IsHeld()) << N(outer->GetError());
    {
        const ProductRootLock inner(L"inner");
        EXPECT_TRUE(inner.IsHeld()) << N(inner.GetError());
    }
    // The inner guard's end leaves the outer one holding.
    bool otherHeld = true;
    std::wstring otherError;
    std::thread(
        [&]()
        {
            const ProductRootLock other(L"other");
            otherHeld = other.IsHeld();
            otherError = other.GetError();
        })
        .join();
    EXPECT_FALSE(otherHeld);
    EXPECT_NE(otherError.find(L"another thread of this process"), std::wstring::npos) << N(otherError);
    EXPECT_NE(otherError.find(L"gave up after 150 ms"), std::wstring::npos) << N(otherError);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind(L"waiting for ", 0), 0u) << N(notices[0]);

    outer.reset();
    std::thread(
        [&]()
        {
            const ProductRootLock other(L"other");
            otherHeld = other.IsHeld();
        })
        .join();
    EXPECT_TRUE(otherHeld);
}

TEST_F(ProductRootLockTest, AnUnusableTimeoutIsRefusedWithAWarningAndTheDefaultUsed)
{
    struct Case
    {
        const char* value;
        int expectedMs;
        bool warned;
    };
    const Case cases[] = {{"", 60000, false},  {"0", 0, false},       {"2500", 2500, false},
                          {"-1", 60000, true}, {"soon", 60000, true}, {"1.5", 60000, true}};
    for (const auto& c : cases)
    {
        qputenv("ORNIS_LOCK_TIMEOUT_MS", c.value);
        EXPECT_EQ(ProductRootLock::WaitTimeoutMs(), c.expectedMs) << c.value;
        EXPECT_EQ(!ProductRootLock::ConfigurationWarning().empty(), c.warned) << c.value;
    }
}

TEST_F(ProductRootLockTest, AWriterWaitsForAHeldRootSaysSoOnceAndFailsWithTheReasonWhileAReaderDoesNotWait)
{
    const std::wstring project = SeedSampleProject("lock-held");
    ASSERT_EQ(ornistest::RunCli(Env(), {QStringLiteral("sync"), QStringLiteral("--project"),
                                        QString::fromStdWString(project)})
                  .exitCode,
              0);
    ProductRootLock::SetHolderName(L"lock test holder");
    const ProductRootLock held(L"test");
    ASSERT_TRUE(held.IsHeld()) << N(held.GetError());

    const CliRun edit =
        ornistest::RunCli(Env(300), {QStringLiteral("local-edit"), kBobEdit, QStringLiteral("--project"),
                                     QString::fromStdWString(project)});
    const QString holder = QStringLiteral("lock test holder (pid %1)").arg(::getpid());
    EXPECT_EQ(edit.exitCode, 1) << edit;
    EXPECT_EQ(Occurrences(edit.err,
                          QStringLiteral("waiting for ") + holder + QStringLiteral(" on this product root")),
              1)
        << edit;
    EXPECT_TRUE(edit.err.contains(QStringLiteral("is in use by ") + holder +
                                  QStringLiteral("; gave up after 300 ms")))
        << edit;
    EXPECT_FALSE(edit.out.contains(QStringLiteral("saved component"))) << edit;
    // Nothing was saved: the pump carries no change mark.
    EXPECT_EQ(StoreState()[L"1001"].second, OrnisComponentClean);

    // A reader runs at once on the held root (with the default bound, a wait would show and last a minute).
    const CliRun list =
        ornistest::RunCli(Env(), {QStringLiteral("local-list"), QStringLiteral("B01"),
                                  QStringLiteral("--project"), QString::fromStdWString(project)});
    EXPECT_EQ(list.exitCode, 0) << list;
    EXPECT_FALSE(list.err.contains(QStringLiteral("waiting for"))) << list;
    EXPECT_TRUE(list.out.contains(QStringLiteral("Pump"))) << list;
}

TEST_F(ProductRootLockTest, TwoSyncsAtOnceTakeTurnsTheCloudGetsTheEditOnceAndBothReportWhatTheyDid)
{
    const std::wstring project = SeedSampleProject("lock-two-syncs");
    const QString p = QString::fromStdWString(project);
    ASSERT_EQ(ornistest::RunCli(Env(), {QStringLiteral("sync"), QStringLiteral("--project"), p}).exitCode, 0);
    const CliRun edit =
        ornistest::RunCli(Env(), {QStringLiteral("local-edit"), kBobEdit, QStringLiteral("--project"), p});
    ASSERT_EQ(edit.exitCode, 0) << edit;
    ornistest::Emu().ClearJournal();

    // The first sync is held by the cloud at its first request, with the lock; the second starts then.
    ornisdax::cloudemu::Fault hold;
    hold.method = "GET";
    hold.pathRegex = "/changes$";
    hold.hang = true;
    hold.times = 1;
    ornistest::Emu().AddFault(hold);
    const QStringList args{QStringLiteral("sync"), QStringLiteral("--project"), p, QStringLiteral("--json")};
    Child first;
    first.Start(Env(), args);
    ASSERT_TRUE(ornistest::Emu().WaitForHangingRequests(1, 30000));
    Child second;
    second.Start(Env(), args);
    EXPECT_TRUE(second.WaitForError(
        QStringLiteral("waiting for ornis-components sync (pid %1) on this product root").arg(first.Pid())));
    ornistest::Emu().ReleaseHangs();
    const CliRun a = first.Finish();
    const CliRun b = second.Finish();

    EXPECT_EQ(a.exitCode, 0) << a;
    EXPECT_EQ(b.exitCode, 0) << b;
    EXPECT_EQ(Requests("PUT", "/suite/1001/upgrade"), 1);
    const QJsonObject sentByA = QJsonDocument::fromJson(a.out.toUtf8()).object();
    const QJsonObject sentByB = QJsonDocument::fromJson(b.out.toUtf8()).object();
    EXPECT_TRUE(sentByA.value(QStringLiteral("succeeded")).toBool()) << a;
    EXPECT_EQ(sentByA[QStringLiteral("sent")][QStringLiteral("modifications")].toArray().size(), 1) << a;
    EXPECT_TRUE(sentByB.value(QStringLiteral("succeeded")).toBool()) << b;
    EXPECT_EQ(sentByB[QStringLiteral("sent")][QStringLiteral("modifications")].toArray().size(), 0) << b;
    EXPECT_EQ(Occurrences(b.err, QStringLiteral("waiting for")), 1) << b;
    EXPECT_EQ(Occurrences(a.err, QStringLiteral("waiting for")), 0) << a;
}

TEST_F(ProductRootLockTest, FourPullsAtOnceLeaveEveryRowNamingAWholeFile)
{
    const std::wstring project = SeedSampleProject("lock-four-pulls");
    std::vector<std::unique_ptr<Child>> pulls;
    for (int i = 0; i < 4; ++i)
    {
        pulls.push_back(std::make_unique<Child>());
        pulls.back()->Start(
            Env(), {QStringLiteral("pull"), QStringLiteral("--project"), QString::fromStdWString(project)});
    }
    for (auto& pull : pulls)
    {
        const CliRun run = pull->Finish();
        EXPECT_EQ(run.exitCode, 0) << run;
    }
    const auto stored = StoreState();
    ASSERT_EQ(stored.size(), 4u);
    const QString folder3D = QString::fromStdWString(OrnisFilePathSettings::GetCurrentProduct3DFolderPath());
    for (const auto& entry : stored)
    {
        const auto component = ReadLocal(entry.first);
        ASSERT_TRUE(component) << N(entry.first);
        const QString base = folder3D + QLatin1Char('/') +
                             QString::fromStdWString(component->GetFolderName()) + QLatin1Char('/');
        brel::KubManifest manifest;
        std::wstring error;
        EXPECT_TRUE(brel::KubPackage::ReadManifest(
            (base + QString::fromStdWString(component->GetFileName())).toStdWString(), manifest, error))
            << N(entry.first) << ": " << N(error);
        if (!component->GetThumbnailFileName().empty())
        {
            EXPECT_GT(QFileInfo(base + QString::fromStdWString(component->GetThumbnailFileName())).size(), 0)
                << N(entry.first);
        }
    }
}

TEST_F(ProductRootLockTest, TheLockOfAKilledWriterIsTakenOver)
{
    const std::wstring project = SeedSampleProject("lock-killed");
    const QString p = QString::fromStdWString(project);
    ornisdax::cloudemu::Fault hold;
    hold.method = "GET";
    hold.pathRegex = "/changes$";
    hold.hang = true;
    hold.times = 1;
    ornistest::Emu().AddFault(hold);
    Child killed;
    killed.Start(Env(), {QStringLiteral("sync"), QStringLiteral("--project"), p});
    ASSERT_TRUE(ornistest::Emu().WaitForHangingRequests(1, 30000));
    // The lock file names the holder while it runs.
    EXPECT_EQ(QString::fromUtf8(ornistest::ReadFile(m_home + QStringLiteral("/db/writer.lock"))),
              QStringLiteral("%1\nornis-components sync\n").arg(killed.Pid()));
    killed.Kill();
    ornistest::Emu().ReleaseHangs();

    const CliRun next = ornistest::RunCli(Env(), {QStringLiteral("sync"), QStringLiteral("--project"), p});
    EXPECT_EQ(next.exitCode, 0) << next;
    EXPECT_FALSE(next.err.contains(QStringLiteral("waiting for"))) << next;
    EXPECT_EQ(StoreState().size(), 4u);
}
} // namespace
