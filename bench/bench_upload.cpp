// Memory of a package upload: the upload service streams the file from disk, so the peak resident memory
// of the process must not grow with the package size. Each size runs in a process of its own (the peak
// is per process) against a loopback sink that counts the bytes it receives and answers like the cloud's
// upload route.
#include "platform/servicekit/UploadTask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtGlobal>

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace
{
// "VmHWM" (peak) or "VmRSS" (now) of this process, in KiB.
long StatusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
    {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

bool WritePackage(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1 << 20, '\0');
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>((i * 131) ^ (i >> 7));
    for (qint64 written = 0; written < bytes; written += chunk.size())
    {
        const qint64 size = std::min<qint64>(chunk.size(), bytes - written);
        if (file.write(chunk.constData(), size) != size)
            return false;
    }
    return true;
}

int MeasureOne(int megabytes)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/bench.kub");
    const qint64 size = static_cast<qint64>(megabytes) << 20;
    if (!WritePackage(path, size))
    {
        std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
        return 1;
    }

    httplib::Server sink;
    std::atomic<long long> received{0};
    sink.Post(R"(/structural/project/bench/suite/file/upload)",
              [&](const httplib::Request&, httplib::Response& response, const httplib::ContentReader& reader)
              {
                  long long total = 0;
                  reader(
                      [&](const char*, size_t length)
                      {
                          total += static_cast<long long>(length);
                          return true;
                      });
                  received = total;
                  response.set_content(
                      R"({"code":"success","message":"","data":{"fileId":"bench","fileName":)"
                      R"("bench.kub","size":)" +
                          std::to_string(total) + "}}",
                      "application/json");
              });
    const int port = sink.bind_to_any_port("127.0.0.1");
    std::thread server([&]() { sink.listen_after_bind(); });
    qputenv("ORNIS_STRUCTURE_ENDPOINT", QByteArray("http://127.0.0.1:") + QByteArray::number(port));
    qputenv("ORNIS_TOKEN", "bench-token");

    const long before = StatusKiB("VmRSS");
    auto task = std::make_shared<ornisdax::UploadTask>(L"bench", L"bench.kub", path.toStdWString(), nullptr);
    QElapsedTimer timer;
    timer.start();
    ornisdax::UploadTaskManager::Get()->AddTasks({task});
    const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    const long peak = StatusKiB("VmHWM");
    sink.stop();
    server.join();

    const bool ok = !task->GetBodyDataString().empty() && received == size;
    std::printf(
        "upload %4d MB: %s, received %lld bytes in %.2f s (%.0f MB/s), RSS before %ld KiB, peak %ld KiB, "
        "peak above start %ld KiB\n",
        megabytes, ok ? "ok" : "FAILED", static_cast<long long>(received), seconds,
        seconds > 0 ? megabytes / seconds : 0.0, before, peak, peak - before);
    return ok ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int sizeAt = args.indexOf(QStringLiteral("--size-mb"));
    if (sizeAt > 0 && sizeAt + 1 < args.size())
        return MeasureOne(args[sizeAt + 1].toInt());
    // Google Benchmark's options are not used here; every size runs in a child process of its own.
    int status = 0;
    for (const int megabytes : {2, 20, 200})
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), {QStringLiteral("--size-mb"), QString::number(megabytes)});
        if (!child.waitForFinished(10 * 60 * 1000) || child.exitCode() != 0)
            status = 1;
    }
    return status;
}
