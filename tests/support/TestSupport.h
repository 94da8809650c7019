#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace ornistest
{
// Points ORNIS_HOME and ORNIS_LOG_FILE at a fresh temporary folder of this process.
void PrepareProcessHome();
QString ProcessHome();
QString LogFilePath();
QByteArray ReadLog();
// A new empty folder below the process home.
QString MakeTempFolder(const QString& name);
// A character device at `path` twin to the system's (1, 3 is /dev/null, 1, 7 /dev/full), so that a test
// writes to a device without touching a real one. False where device nodes cannot be made or opened.
bool MakeDeviceTwin(const QString& path, unsigned major, unsigned minor);

// Writes `bytes` to `path`, making its folder; whether the whole of it was written.
bool WriteFile(const QString& path, const QByteArray& bytes);
// The bytes of the file at `path`; empty when it cannot be read.
QByteArray ReadFile(const QString& path);

// Runs the event loop until `done` holds or `timeoutMs` passes. Returns whether `done` held.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// Runs the event loop until `sender` emits `signal` once, or `timeoutMs` passes.
template <typename Sender, typename Signal>
bool WaitForSignal(Sender* sender, Signal signal, int timeoutMs = 10000)
{
    bool fired = false;
    QEventLoop loop;
    auto connection = QObject::connect(sender, signal, &loop,
                                       [&]()
                                       {
                                           fired = true;
                                           loop.quit();
                                       });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!fired)
        loop.exec();
    QObject::disconnect(connection);
    return fired;
}

// Secrets that no log file of this process may contain; checked when the suite ends.
void AddSecretToCheck(const QByteArray& secret);
// The log files below the process home that contain a registered secret.
QStringList LogFilesLeakingSecrets();

// Debug warning texts recorded since the last call, then clears the record.
std::vector<std::wstring> TakeDebugWarnings();
} // namespace ornistest
