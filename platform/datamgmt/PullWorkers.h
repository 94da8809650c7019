#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

// The pull's workers: a bounded number of threads that take tasks by index.
namespace ornis::pull
{
// Worker count of the pull: ORNIS_PULL_CONCURRENCY when it holds 1 to 64, else 8.
int PullConcurrency();
// Changes asked for per page of the change list: ORNIS_PULL_PAGE_SIZE when it holds 1 to 100000, else 1000.
int PullPageSize();

// Threads for `tasks` tasks of which one thread should do at least `tasksPerWorker`: a short pull is not
// worth a thread and a connection per task, a long one still gets all `workers`.
int WorkersFor(std::size_t tasks, std::size_t tasksPerWorker, int workers);
// Least records a worker reads before another worker is worth starting (records travel many to a request).
constexpr std::size_t kRecordsPerWorker = 25;
// Files a worker downloads before another is started: one, since a download waits on the cloud's latency,
// which a distant cloud makes far dearer than a thread.
constexpr std::size_t kFilesPerWorker = 1;
// Components a worker converts or names before another is worth starting: that work waits on nothing, and
// starting a thread costs about as much as a few dozen of them.
constexpr std::size_t kConversionsPerWorker = 100;
// Downloaded files a follower checks and moves into place before another is worth starting.
constexpr std::size_t kSettlesPerFollower = 50;

// Runs task(0 .. count-1) on up to `workers` threads; the calling thread only waits and calls `tick` (about
// every tenth of a second while tasks run, and once when they are done), so progress is reported on the
// thread that started the work. With one worker the tasks run on the calling thread. After the first failure
// no further task is started; `error` receives its text.
bool RunTasks(std::size_t count, int workers, const std::function<bool(std::size_t, std::wstring&)>& task,
              const std::function<void()>& tick, std::wstring& error);

// Runs first(i) for every index on up to `workers` threads, and second(i), for each index whose first step
// succeeded, on up to `followers` threads of their own, so that the first step's threads go straight on to
// the next index. After the first failure of either step no further step starts; `error` receives its text.
// `tick` as for RunTasks. With no thread to spare for the second steps, each runs right after its first.
bool RunTasksInTwoSteps(std::size_t count, int workers, int followers,
                        const std::function<bool(std::size_t, std::wstring&)>& first,
                        const std::function<bool(std::size_t, std::wstring&)>& second,
                        const std::function<void()>& tick, std::wstring& error);

// The lock the pull's threads take to create, rename or remove an entry of the folder holding `path`
// (either separator). The file system takes one lock per folder for these; threads queued on it in the
// kernel spin for it, burning more than the work itself, while threads queued here sleep.
std::mutex& FolderEntryLock(const std::wstring& path);

// The text a task's failure by exception is told with (RunTasks).
std::wstring FailureText(const std::exception& e);

} // namespace ornis::pull
