// The command-line front end: the CPU it uses while it waits for an answer, and one query on the embedded
// default against the same query to a running `serve`.
#include "BenchSupport.h"

#include "cloud/CloudEmulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace ornisbench;

namespace
{
// The emulator, the serve process and the clients that query them are all given this same token.
const char* const kToken = "bench-token-c1e9";
constexpr int kDelayMs = 1500;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The member pointer selects which ChildRun figure to take, so one function serves any of its
// double fields.
double MedianOf(const std::vector<ChildRun>& runs, double ChildRun::*field)
{
    std::vector<double> values;
    for (const auto& run : runs)
        values.push_back(run.*field);
    return Median(values);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The directory is removed when this object is destroyed, on the early returns too, so the
    // homes, logs and server output below last only as long as main.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/ornis-bench-XXXXXX"));
    const std::string base = root.path().toStdString();
    const std::vector<std::string> query = {ORNIS_CLI_PATH, "specifications", "demo-project",
                                            "1001",         "--version",      "2"};
    bool met = true;

    // 1. Waiting: the same query answered at once and after a delay; the difference is the wait's CPU.
    ornisdax::cloudemu::Options options;
    options.stateDir = base + "/cloud";
    options.tokens = {kToken};
    ornisdax::cloudemu::CloudEmulator emulator(options);
    std::string error;
    if (!emulator.Start(&error) ||
        !emulator.SeedFromDirectory(std::string(ORNIS_SOURCE_DATA_DIR) + "/sample-project", &error))
        return 1;
    // The empty value makes RunChild drop that variable, so a setting inherited from the caller's
    // shell does not reach the child.
    const std::map<std::string, std::string> remote = {{"ORNIS_STRUCTURE_ENDPOINT", emulator.BaseUrl()},
                                                       {"ORNIS_STATIC_ENDPOINT", ""},
                                                       {"ORNIS_TOKEN", kToken},
                                                       {"ORNIS_HOME", base + "/wait-home"},
                                                       {"ORNIS_LOG_FILE", base + "/wait.log"}};
    std::vector<ChildRun> prompt;
    std::vector<ChildRun> delayed;
    for (int round = 0; round < 3; ++round)
    {
        // Clearing first keeps the previous round's delay out of the prompt run.
        emulator.ClearFaults();
        prompt.push_back(RunChild(query, remote));
        ornisdax::cloudemu::Fault slow;
        slow.pathRegex = "/family_types$";
        slow.delayMs = kDelayMs;
        slow.times = 1;
        emulator.AddFault(slow);
        delayed.push_back(RunChild(query, remote));
        // A failed query has no meaningful CPU figure, so the benchmark stops before it prints a
        // row.
        if (prompt.back().exitCode != 0 || delayed.back().exitCode != 0)
            return 1;
    }
    std::printf("== command-line front end (medians)\n");
    // Both medians contain the same start-up and query work, so subtracting leaves the cost of
    // waiting: 62 ms against 60 ms means 2 ms. Noise can push the difference below zero, hence the
    // clamp at 0 in the row.
    const double waitCpu = MedianOf(delayed, &ChildRun::cpuMs) - MedianOf(prompt, &ChildRun::cpuMs);
    char note[128];
    std::snprintf(note, sizeof note, "(CPU %.1f ms with a %d ms wait, %.1f ms without)",
                  MedianOf(delayed, &ChildRun::cpuMs), kDelayMs, MedianOf(prompt, &ChildRun::cpuMs));
    // The bound is 2% of the delay, 1500 * 0.02 = 30 ms. The call stands left of && so that the
    // row is printed whatever `met` holds; the ratio row further down does the same.
    met = PrintBoundRow("CPU time spent waiting for a delayed answer", std::max(0.0, waitCpu), "ms",
                        kDelayMs * 0.02, note) &&
          met;
    emulator.Stop();

    // 2. The embedded default against a running `serve`.
    const std::string serveOut = base + "/serve.out";
    const std::map<std::string, std::string> serveEnv = {{"ORNIS_TOKEN", kToken},
                                                         {"ORNIS_HOME", base + "/serve-home"},
                                                         {"ORNIS_LOG_FILE", base + "/serve.log"}};
    pid_t serve = 0;
    {
        std::vector<std::string> args = {ORNIS_CLI_PATH, "serve", "--port", "0"};
        const pid_t pid = fork();
        if (pid == 0)
        {
            // Redirected before execv because the new program inherits the open stdout; the parent
            // reads the server's URL from this file.
            std::freopen(serveOut.c_str(), "w", stdout);
            for (const auto& [name, value] : serveEnv)
                setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv fails. Unlike a return or exit, _exit runs no destructors or
            // exit handlers, so the forked copy does not remove the parent's temporary directory.
            _exit(127);
        }
        serve = pid;
    }
    std::string url;
    // Polls up to 500 times with 10 ms pauses, so for about five seconds. The URL is accepted only
    // once a space follows it, which rules out taking a half-written one.
    for (int i = 0; i < 500 && url.empty(); ++i)
    {
        const std::string text = ReadText(serveOut);
        const auto at = text.find("http://");
        if (at != std::string::npos && text.find(' ', at) != std::string::npos)
            url = text.substr(at, text.find(' ', at) - at);
        else
            usleep(10000);
    }
    if (url.empty())
    {
        kill(serve, SIGTERM);
        return 1;
    }
    const std::map<std::string, std::string> toServe = {{"ORNIS_STRUCTURE_ENDPOINT", url},
                                                        {"ORNIS_STATIC_ENDPOINT", ""},
                                                        {"ORNIS_TOKEN", kToken},
                                                        {"ORNIS_HOME", base + "/client-home"},
                                                        {"ORNIS_LOG_FILE", base + "/client.log"}};
    const std::map<std::string, std::string> embedded = {{"ORNIS_STRUCTURE_ENDPOINT", ""},
                                                         {"ORNIS_STATIC_ENDPOINT", ""},
                                                         {"ORNIS_TOKEN", ""},
                                                         {"ORNIS_HOME", base + "/embedded-home"},
                                                         {"ORNIS_LOG_FILE", base + "/embedded.log"}};
    RunChild(query, embedded); // the first run seeds the embedded cloud
    // This result is discarded too, so the client home's first use is not timed either.
    RunChild(query, toServe);
    // Fifteen rounds, an odd number, make each median a time that was really measured, and
    // Interleaved swaps which side goes first in every other round.
    const auto [own, running] = Interleaved(
        15,
        [&]()
        {
            const ChildRun run = RunChild(query, embedded);
            // A failed run counts as 1e9 ms. One failure in fifteen shifts the median by at most
            // one rank, while eight turn it into 1e9 and the goal is missed.
            return run.exitCode == 0 ? run.wallMs : 1e9;
        },
        [&]()
        {
            const ChildRun run = RunChild(query, toServe);
            return run.exitCode == 0 ? run.wallMs : 1e9;
        });
    // The goal allows the embedded query 1.3 times the served one: 12 ms against 10 ms gives 1.2
    // and passes, 14 ms gives 1.4 and misses.
    met =
        PrintRatioRow("one query on the embedded default vs a running serve", own, running, "ms", 1.3) && met;
    kill(serve, SIGTERM);
    int status = 0;
    // Waits until the server has ended, so it is reaped and no longer uses its home and log when
    // the temporary directory is removed.
    waitpid(serve, &status, 0);
    // The exit code is 0 only if both goals were met; the setup failures above return 1 as well.
    return met ? 0 : 1;
}
