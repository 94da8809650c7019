#pragma once

// A small harness shared by the benchmarks: timing, medians of interleaved rounds, child processes with
// their resource use, and the printed rows (the project's figure, its raw peer's, the ratio, the goal).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace ornisbench
{
inline double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline double TimeMs(const std::function<void()>& work)
{
    const double start = NowMs();
    work();
    return NowMs() - start;
}

// Runs `a` and `b` alternately `rounds` times and gives the median of each.
inline std::pair<double, double> Interleaved(int rounds, const std::function<double()>& a,
                                             const std::function<double()>& b)
{
    std::vector<double> first;
    std::vector<double> second;
    for (int i = 0; i < rounds; ++i)
    {
        if (i % 2 == 0)
        {
            first.push_back(a());
            second.push_back(b());
        }
        else
        {
            second.push_back(b());
            first.push_back(a());
        }
    }
    return {Median(first), Median(second)};
}

struct ChildRun
{
    int exitCode = -1;
    double wallMs = 0;
    double cpuMs = 0;
    double maxRssMiB = 0;
};

// Runs a program with extra environment variables (an empty value removes the variable) and waits for it,
// with the child's CPU time and peak resident memory. Standard output and error go to `outputFile`.
inline ChildRun RunChild(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::string& outputFile = "/dev/null")
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (env.find(name) == env.end())
            environment.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (!value.empty())
            environment.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ChildRun run;
    pid_t pid = 0;
    const double start = NowMs();
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
    {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    // The peak is read from the child's own memory map: its rusage would also count the parent's peak,
    // which a spawned child inherits until it runs its program.
    int status = 0;
    rusage usage{};
    double peakKiB = 0;
    const std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
    while (wait4(pid, &status, WNOHANG, &usage) == 0)
    {
        std::FILE* file = std::fopen(statusFile.c_str(), "r");
        if (file)
        {
            char line[256];
            while (std::fgets(line, sizeof line, file))
                if (std::strncmp(line, "VmHWM:", 6) == 0)
                    peakKiB = std::max(peakKiB, std::atof(line + 6));
            std::fclose(file);
        }
        usleep(2000);
    }
    run.wallMs = NowMs() - start;
    posix_spawn_file_actions_destroy(&actions);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    run.maxRssMiB = peakKiB / 1024.0;
    return run;
}

// One row: the project's figure against its peer's, the ratio and whether it meets its goal (none when
// `goalRatio` is not positive).
inline bool PrintRatioRow(const char* row, double project, double peer, const char* unit, double goalRatio)
{
    const double ratio = peer > 0 ? project / peer : 0;
    if (goalRatio <= 0)
    {
        std::printf("%-58s project %9.3f %-4s peer %9.3f %-4s ratio %6.2f  (no goal)\n", row, project, unit,
                    peer, unit, ratio);
        std::fflush(stdout);
        return true;
    }
    const bool met = ratio <= goalRatio;
    std::printf("%-58s project %9.3f %-4s peer %9.3f %-4s ratio %6.2f  goal <= %.2f  %s\n", row, project,
                unit, peer, unit, ratio, goalRatio, met ? "met" : "MISSED");
    std::fflush(stdout);
    return met;
}

// A row whose goal is an absolute bound.
inline bool PrintBoundRow(const char* row, double value, const char* unit, double bound,
                          const char* note = "")
{
    const bool met = value <= bound;
    std::printf("%-58s value   %9.3f %-4s goal <= %.2f %s  %s %s\n", row, value, unit, bound, unit,
                met ? "met" : "MISSED", note);
    std::fflush(stdout);
    return met;
}

inline void PrintInfoRow(const char* row, const std::string& text)
{
    std::printf("%-58s %s\n", row, text.c_str());
    std::fflush(stdout);
}
} // namespace ornisbench
