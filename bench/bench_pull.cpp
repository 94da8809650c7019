// The pull's throughput and memory against curl: 1,000 packages of 50 KB and 10 packages of 100 MB served by
// `ornis-components serve`, pulled by `ornis-components pull` (8 at a time) and fetched by
// `curl --parallel --parallel-max 8` from the same server in the same run. Prints the ratio of throughputs
// (package bytes per second of the whole pull against curl's, medians of interleaved rounds) and the pull's
// peak resident memory.
// `--quick` runs a tenth of each size, where only the memory goal holds.
#include "BenchSupport.h"

#include "cloud/CloudEmulator.h"
#include "platform/modelling/KubPackage.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <json/json.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace
{
const char* const kToken = "bench-token-7c0d";

struct RunResult
{
    int status = -1;
    double seconds = 0;
    long peakKiB = 0;
};

// Runs a program to its end; wall time and peak resident memory from the kernel's accounting.
RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
              const std::string& outputFile = std::string())
{
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    for (const auto& e : extraEnv)
        envText.push_back(e);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.empty() ? "/dev/null" : outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    RunResult result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        return result;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakKiB = usage.ru_maxrss;
    return result;
}

std::string Bytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (std::size_t i = 0; i + 8 <= size; i += 8)
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&bytes[i], &x, 8);
    }
    return bytes;
}

// A whole .kub package of about `size` bytes: the pull refuses anything else. Its images hold the bytes, in
// pieces of at most 32 MiB (a package entry holds at most 64 MiB).
std::string PackageBytes(std::size_t size, unsigned seed)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/p.kub");
    brel::KubManifest manifest;
    manifest.familyName = L"P" + std::to_wstring(seed);
    manifest.categoryCode = L"B01";
    manifest.familyTypes.push_back({L"DN100", {}});
    constexpr std::size_t kPiece = 32u * 1024 * 1024;
    std::map<std::wstring, std::string> images;
    for (std::size_t at = 0, piece = 0; at < size; at += kPiece, ++piece)
        images[L"body-" + std::to_wstring(piece) + L".bin"] =
            Bytes(std::min(kPiece, size - at), seed * 131u + static_cast<unsigned>(piece));
    std::wstring error;
    if (!brel::KubPackage::Write(path.toStdWString(), manifest, images, error))
    {
        std::fprintf(stderr, "cannot make a package of %zu bytes: %ls\n", size, error.c_str());
        return std::string();
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

struct Case
{
    std::string project;
    int count;
    std::size_t size;
};

// Seeds the case's project into the state folder: packages stored under known ids, one family type each.
bool Seed(ornisdax::cloudemu::CloudEmulator& emulator, const Case& c)
{
    Json::Value root(Json::objectValue);
    root["project"]["id"] = c.project;
    for (int i = 0; i < c.count; ++i)
    {
        const std::string fileId = c.project + "-" + std::to_string(i);
        const std::string package = PackageBytes(c.size, static_cast<unsigned>(i));
        if (package.empty() || !emulator.PutFile(fileId, package))
        {
            std::fprintf(stderr, "cannot seed %s\n", fileId.c_str());
            return false;
        }
        Json::Value component(Json::objectValue);
        component["id"] = std::to_string(700000 + i);
        component["name"] = "P" + std::to_string(i);
        component["categoryCode"] = "B01";
        Json::Value version(Json::objectValue);
        version["version"] = 1;
        version["packageFileId"] = fileId;
        Json::Value type(Json::objectValue);
        type["name"] = "DN100";
        type["uuid"] = "uuid-" + std::to_string(i);
        version["familyTypes"].append(type);
        component["versions"].append(version);
        root["components"].append(component);
    }
    std::string error;
    if (!emulator.SeedProjectJson(Json::writeString(Json::StreamWriterBuilder(), root), ".", &error))
    {
        std::fprintf(stderr, "seed failed: %s\n", error.c_str());
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::vector<Case> cases = {
        {"bench-small", quick ? 100 : 1000, 50 * 1024},
        {"bench-large", quick ? 1 : 10, (quick ? 10u : 100u) * 1024 * 1024},
    };
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/ornis-bench-pull-XXXXXX"));
    const std::string base = root.path().toStdString();
    const std::string stateDir = base + "/state";
    // Seeded in a child process: the children spawned below inherit the memory high-water mark of the
    // process that starts them, which must stay small for the pull's figure to be its own.
    const pid_t seeder = fork();
    if (seeder == 0)
    {
        ornisdax::cloudemu::Options options;
        options.stateDir = stateDir;
        options.tokens = {kToken};
        ornisdax::cloudemu::CloudEmulator emulator(options);
        for (const auto& c : cases)
            if (!Seed(emulator, c))
                _exit(1);
        _exit(0);
    }
    int seeded = -1;
    if (seeder < 0 || waitpid(seeder, &seeded, 0) != seeder || !WIFEXITED(seeded) || WEXITSTATUS(seeded) != 0)
    {
        std::fprintf(stderr, "the cloud could not be seeded\n");
        return 1;
    }

    // The server: `ornis-components serve` on an ephemeral port, read from its first line.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 1;
    const std::string cli = ORNIS_CLI_PATH;
    const std::string serveHome = base + "/serve-home";
    std::vector<std::string> serveEnv = {std::string("ORNIS_TOKEN=") + kToken, "ORNIS_HOME=" + serveHome};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ORNIS_", 6) != 0)
            envText.emplace_back(*e);
    envText.insert(envText.end(), serveEnv.begin(), serveEnv.end());
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<std::string> serveArgs = {cli, "serve", "--no-seed", "--port", "0", "--state-dir", stateDir};
    std::vector<char*> serveArgv;
    for (auto& a : serveArgs)
        serveArgv.push_back(const_cast<char*>(a.c_str()));
    serveArgv.push_back(nullptr);
    pid_t server = 0;
    if (posix_spawn(&server, cli.c_str(), &actions, nullptr, serveArgv.data(), envp.data()) != 0)
        return 1;
    close(pipeFds[1]);
    std::string line;
    char ch = 0;
    while (read(pipeFds[0], &ch, 1) == 1 && ch != '\n')
        line += ch;
    const auto at = line.find("http://");
    if (at == std::string::npos)
    {
        std::fprintf(stderr, "the server did not start: %s\n", line.c_str());
        kill(server, SIGTERM);
        return 1;
    }
    const std::string url = line.substr(at, line.find(' ', at) - at);

    std::printf("%-12s %8s %10s %12s %12s %8s %14s %s\n", "case", "files", "MB", "pull MB/s", "curl MB/s",
                "ratio", "pull peak RSS",
                "(medians of interleaved rounds; goal: ratio >= 0.80, peak < 150 MB)");
    int failures = 0;
    bool met = true;
    for (const auto& c : cases)
    {
        // curl: the same packages, as many at a time as the pull fetches.
        const std::string curlDir = base + "/curl-" + c.project;
        const std::string config = curlDir + ".cfg";
        {
            QFile file(QString::fromStdString(config));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray("header = \"Authorization: ") + kToken + "\"\n");
            for (int i = 0; i < c.count; ++i)
                file.write(QByteArray::fromStdString("url = \"" + url + "/structural/file/" + c.project +
                                                     "-" + std::to_string(i) + "\"\noutput = \"" + curlDir +
                                                     "/" + std::to_string(i) + "\"\n"));
        }
        const char* concurrency = std::getenv("ORNIS_PULL_CONCURRENCY");
        const std::string home = base + "/home-" + c.project;
        long peakKiB = 0;
        auto runCurl = [&]()
        {
            QDir().mkpath(QString::fromStdString(curlDir));
            const RunResult curl = Run(
                {"/usr/bin/curl", "--silent", "--fail", "--parallel", "--parallel-max", "8", "-K", config},
                {});
            QDir(QString::fromStdString(curlDir)).removeRecursively();
            if (curl.status != 0)
                ++failures;
            return curl.seconds;
        };
        auto runPull = [&]()
        {
            // Every round pulls into an empty product root.
            const RunResult pull =
                Run({cli, "pull", "--project", c.project},
                    {"ORNIS_STRUCTURE_ENDPOINT=" + url, std::string("ORNIS_TOKEN=") + kToken,
                     "ORNIS_HOME=" + home,
                     std::string("ORNIS_PULL_CONCURRENCY=") + (concurrency ? concurrency : "8")});
            QDir(QString::fromStdString(home)).removeRecursively();
            if (pull.status != 0)
                ++failures;
            peakKiB = std::max(peakKiB, pull.peakKiB);
            return pull.seconds;
        };
        const int rounds = c.count > 10 ? (quick ? 3 : 7) : (quick ? 1 : 3);
        const auto [pullSeconds, curlSeconds] = ornisbench::Interleaved(rounds, runPull, runCurl);
        const double megabytes = static_cast<double>(c.size) * c.count / (1024.0 * 1024.0);
        const double pullRate = megabytes / pullSeconds;
        const double curlRate = megabytes / curlSeconds;
        const double peakMB = static_cast<double>(peakKiB) / 1024.0;
        // At a tenth of the size, starting the process is most of a pull's time: the ratio has no goal there.
        const bool caseMet = (quick || pullRate >= 0.8 * curlRate) && peakMB < 150;
        met = met && caseMet;
        std::printf("%-12s %8d %10.1f %12.1f %12.1f %8.2f %11.1f MB %s\n", c.project.c_str(), c.count,
                    megabytes, pullRate, curlRate, pullRate / curlRate, peakMB,
                    !caseMet ? "MISSED" : (quick ? "met (memory only with --quick)" : "met"));
        std::fflush(stdout);
    }
    if (failures)
        std::fprintf(stderr, "%d runs of curl or the pull failed\n", failures);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return failures == 0 && met ? 0 : 1;
}
