// Downloading a 200 MiB package with `ornis-components download` against curl on the same URL: wall time,
// CPU time and peak memory of each process; and the emulator's memory while it serves the file again and
// again.
#include "BenchSupport.h"

#include "cloud/CloudEmulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <httplib.h>
#include <json/json.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace ornisbench;

namespace
{
// Compares the command-line download with curl against an emulator that runs inside this process,
// so reading this process's resident memory measures the emulator. main builds an oversized
// package, seeds the emulator from it, asks for the package URL, then times the two clients in
// turn on that one file. Eight parallel downloads follow before memory is read again. The limits
// on CPU time, client peak memory and emulator growth are folded into one flag, which becomes the
// exit status.
const char* const kToken = "bench-token-0b5e44";
constexpr std::size_t kPaddingBytes = 200u * 1024u * 1024u;

// Scans the kernel's status text for the resident size, which is given in KiB. stod skips the
// padding and stops at the unit, so "VmRSS:   51200 kB" gives 50. Without such a line the result
// is 0.
double ResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The sample package with a 200 MiB stored entry added, so it stays a package.
bool MakeBigPackage(const std::string& source, const std::string& target, const std::string& scratch)
{
    // The copy is what gets modified, so the source archive stays as it was even when a later step
    // returns false.
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    {
        // The inner scope closes the stream, which flushes the last bytes to disk before libzip
        // reads the file.
        std::ofstream padding(scratch, std::ios::binary);
        std::string chunk(1u << 20, '\0');
        // The multiplier scatters the byte values instead of leaving a run of zeros: index 0 gives
        // 0, and index 1 gives 2654435761 >> 13 = 324027, whose low byte is 187.
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (std::size_t written = 0; written < kPaddingBytes; written += chunk.size())
            padding.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    int error = 0;
    zip_t* archive = zip_open(target.c_str(), 0, &error);
    if (!archive)
        return false;
    // Start 0 with length -1 takes the whole file. libzip reads it during zip_close, not here, so
    // the scratch file has to exist until the close has returned.
    zip_source_t* file = zip_source_file(archive, scratch.c_str(), 0, -1);
    const zip_int64_t index = zip_file_add(archive, "images/padding.bin", file, ZIP_FL_OVERWRITE);
    // Storing without compression keeps the entry at its full 200 MiB, so the transfer size does
    // not depend on how well the pattern would compress.
    if (index < 0 ||
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)
        return false;
    const bool ok = zip_close(archive) == 0;
    std::filesystem::remove(scratch);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/ornis-bench-XXXXXX"));
    const std::string base = root.path().toStdString();
    const std::string seed = base + "/seed";
    std::filesystem::copy(std::string(ORNIS_SOURCE_DATA_DIR) + "/sample-project", seed,
                          std::filesystem::copy_options::recursive);
    if (!MakeBigPackage(seed + "/packages/pump-v1.kub", seed + "/packages/pump-v1.kub.big",
                        base + "/padding"))
        return 1;
    // The enlarged archive takes the sample's file name, so the seed directory keeps its layout
    // and the emulator picks it up in place of the small one.
    std::filesystem::rename(seed + "/packages/pump-v1.kub.big", seed + "/packages/pump-v1.kub");
    // Measured after the padding went in, as this is the size a complete download must have.
    const auto packageBytes = std::filesystem::file_size(seed + "/packages/pump-v1.kub");

    ornisdax::cloudemu::Options options;
    options.stateDir = base + "/cloud";
    options.tokens = {kToken};
    ornisdax::cloudemu::CloudEmulator emulator(options);
    std::string error;
    if (!emulator.Start(&error) || !emulator.SeedFromDirectory(seed, &error))
    {
        std::fprintf(stderr, "emulator: %s\n", error.c_str());
        return 1;
    }
    httplib::Client probe("127.0.0.1", emulator.Port());
    const auto answer =
        probe.Get("/structural/project/demo-project/suite/1001/1", {{"Authorization", kToken}});
    // A failed request parses as an empty body and leaves the envelope null, so the URL comes out
    // empty and the run ends below.
    Json::Value envelope;
    Json::Reader().parse(answer ? answer->body : std::string(), envelope);
    const std::string url = envelope["data"].asString();
    if (url.empty())
        return 1;

    const std::map<std::string, std::string> env = {{"ORNIS_STRUCTURE_ENDPOINT", emulator.BaseUrl()},
                                                    {"ORNIS_STATIC_ENDPOINT", ""},
                                                    {"ORNIS_TOKEN", kToken},
                                                    {"ORNIS_USER_ID", "bench-user"},
                                                    {"ORNIS_HOME", base + "/cli-home"},
                                                    {"ORNIS_LOG_FILE", base + "/cli.log"}};
    const std::string target = base + "/download.kub";
    const std::vector<std::string> cli = {ORNIS_CLI_PATH, "download", "demo-project", "1001",
                                          "--version",    "1",        "--output",     target};
    const std::vector<std::string> curl = {
        "curl", "-s", "-f", "-o", target, "-H", std::string("Authorization: ") + kToken, url};

    // Taken after seeding and the probe, so their memory is in the baseline and not counted as
    // growth.
    const double residentBefore = ResidentMiB();
    std::vector<ChildRun> cliRuns;
    std::vector<ChildRun> curlRuns;
    // Alternating the two clients spreads any drift in machine load over both. They write to the
    // same target, so the size check has to come before curl overwrites the file.
    for (int round = 0; round < 3; ++round)
    {
        cliRuns.push_back(RunChild(cli, env));
        if (cliRuns.back().exitCode != 0 || std::filesystem::file_size(target) != packageBytes)
        {
            std::fprintf(stderr, "the download failed (see %s/cli.log)\n", base.c_str());
            return 1;
        }
        curlRuns.push_back(RunChild(curl, {}));
        if (curlRuns.back().exitCode != 0)
            return 1;
    }
    // More downloads, eight at once, for the emulator's memory.
    std::vector<std::thread> parallel;
    // The index is captured by value because the loop changes it while threads run; it gives each
    // download its own output file. The other captures are references, valid because the threads
    // are joined in this function.
    for (int i = 0; i < 8; ++i)
        parallel.emplace_back(
            [&, i]()
            {
                RunChild({"curl", "-s", "-o", base + "/parallel-" + std::to_string(i), "-H",
                          std::string("Authorization: ") + kToken, url},
                         {});
            });
    for (auto& thread : parallel)
        thread.join();
    const double residentAfter = ResidentMiB();

    auto median = [](const std::vector<ChildRun>& runs, double ChildRun::*field)
    {
        std::vector<double> values;
        for (const auto& run : runs)
            values.push_back(run.*field);
        return Median(values);
    };
    std::printf("== transfer of a %.0f MiB package (medians of 3 interleaved runs)\n",
                packageBytes / 1048576.0);
    bool met = true;
    // The result is not folded into the flag, so wall time is reported but cannot fail the
    // benchmark.
    PrintRatioRow("download wall time vs curl", median(cliRuns, &ChildRun::wallMs),
                  median(curlRuns, &ChildRun::wallMs), "ms", 0);
    // The call stands left of && so that its row is printed even when an earlier limit was missed.
    met = PrintRatioRow("download CPU time vs curl", median(cliRuns, &ChildRun::cpuMs),
                        median(curlRuns, &ChildRun::cpuMs), "ms", 1.5) &&
          met;
    char note[64];
    std::snprintf(note, sizeof note, "(curl: %.1f MiB)", median(curlRuns, &ChildRun::maxRssMiB));
    met =
        PrintBoundRow("download peak memory", median(cliRuns, &ChildRun::maxRssMiB), "MiB", 40, note) && met;
    // The 14 downloads are 3 by the command line, 3 by curl and 8 in parallel. The buffer can be
    // reused because the previous row is already printed.
    std::snprintf(note, sizeof note, "(%.0f MiB before, %.0f after 14 downloads)", residentBefore,
                  residentAfter);
    // One retained copy of the 200 MiB package would already exceed this limit of 32.
    met = PrintBoundRow("emulator memory growth while serving it", residentAfter - residentBefore, "MiB", 32,
                        note) &&
          met;
    emulator.Stop();
    return met ? 0 : 1;
}
