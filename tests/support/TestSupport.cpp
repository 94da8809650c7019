/*
 * Gives a test process a temporary home and builds its folder, log and secret helpers on it.
 * PrepareProcessHome must run first, since the folder helper and the leak check start from the
 * home's path. Registered secrets gather in one list for the whole process, and the leak check
 * searches the logs for them at the end.
 */
#include "support/TestSupport.h"

#include "platform/modelling/DebugMessageMgr.h"
#include "platform/modelling/LogManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace ornistest
{
namespace
{
// A function-local static exists from its first use, whatever the order of static initialisation,
// and its destructor removes the folder at process exit.
std::unique_ptr<QTemporaryDir>& HomeDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}
} // namespace

void PrepareProcessHome()
{
    HomeDir() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ornis-test-XXXXXX"));
    const QString home = HomeDir()->path();
    qputenv("ORNIS_HOME", home.toUtf8());
    qputenv("ORNIS_LOG_FILE", (home + QStringLiteral("/logs/test.log")).toUtf8());
}

QString ProcessHome()
{
    return HomeDir() ? HomeDir()->path() : QString();
}

QString LogFilePath()
{
    return qEnvironmentVariable("ORNIS_LOG_FILE");
}

QByteArray ReadLog()
{
    brel::LogSink::Flush();
    QFile f(LogFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool MakeDeviceTwin(const QString& path, unsigned major, unsigned minor)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mknod(native.constData(), S_IFCHR | 0666, makedev(major, minor)) != 0)
        return false;
    // Making a node can succeed where opening it is refused, as on a file system mounted nodev, so
    // a trial open decides.
    const int probe = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
    if (probe < 0)
        return false;
    ::close(probe);
    return true;
}

QString MakeTempFolder(const QString& name)
{
    static int counter = 0;
    // The counter is shared by all names: "a" then "b" give a-1 and b-2, so two calls with one
    // name never share a folder.
    const QString path =
        ProcessHome() + QStringLiteral("/tmp/") + name + QLatin1Char('-') + QString::number(++counter);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as failure too, because the number of bytes written must match.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done())
    {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

namespace
{
std::vector<QByteArray>& Secrets()
{
    static std::vector<QByteArray> secrets;
    return secrets;
}
} // namespace

void AddSecretToCheck(const QByteArray& secret)
{
    // An empty byte array is contained in any content, so registering one would report each
    // readable log as leaking.
    if (!secret.isEmpty())
        Secrets().push_back(secret);
}

QStringList LogFilesLeakingSecrets()
{
    brel::LogSink::Flush();
    QStringList leaking;
    QDirIterator it(ProcessHome(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        for (const QByteArray& secret : Secrets())
            if (content.contains(secret))
            {
                leaking << file.fileName();
                // One secret is enough: stopping here lists a file once even when it holds
                // several.
                break;
            }
    }
    return leaking;
}

std::vector<std::wstring> TakeDebugWarnings()
{
    auto* mgr = brel::DebugMessageMgr::GetDebugMessageMgr();
    auto texts = mgr->GetMessageTexts();
    mgr->Clear();
    return texts;
}
} // namespace ornistest
