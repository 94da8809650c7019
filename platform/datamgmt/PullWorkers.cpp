/*
 * Spreads indexed tasks over a bounded number of threads, and works out the thread counts, page
 * size and folder locks that go with them. RunTasks deals out indices from a shared atomic counter
 * while the calling thread ticks until the workers have counted themselves finished.
 * RunTasksInTwoSteps puts its first steps through RunTasks and queues each index that succeeds for
 * a second group of threads. A task that throws counts as failed, and threads are joined before
 * either function returns, so what the tasks capture need only outlive the call.
 */
#include "platform/datamgmt/PullWorkers.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ornis::pull
{
namespace
{
constexpr int kDefaultConcurrency = 8;
constexpr int kMaxConcurrency = 64;
// The longest wait between two ticks; a worker that ends wakes the waiting thread sooner.
constexpr int kProgressTickMs = 100;

// Runs one task; a throw is a failure with its text.
bool Attempt(const std::function<bool(std::wstring&)>& task, std::wstring& taskError)
{
    try
    {
        return task(taskError);
    }
    catch (const std::exception& e)
    {
        taskError = FailureText(e);
    }
    catch (...)
    {
        taskError = L"unexpected failure";
    }
    return false;
}
} // namespace

std::wstring FailureText(const std::exception& e)
{
    return QString::fromUtf8(e.what()).toStdWString();
}

std::mutex& FolderEntryLock(const std::wstring& path)
{
    // A few locks shared by hash: folders that share one only wait on each other a little more.
    static std::mutex s_locks[16];
    // The lock follows the folder's text, so only paths that spell a folder alike are sure to meet
    // on one lock. A path without a separator counts as the empty folder. Two folders can share a
    // mutex, so a thread that holds one of these locks must not take a second.
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::size_t hash =
        std::hash<std::wstring>()(slash == std::wstring::npos ? std::wstring() : path.substr(0, slash));
    return s_locks[hash % 16];
}

int PullConcurrency()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ORNIS_PULL_CONCURRENCY", &ok);
    // A value out of range is not clamped: 100 gives 8, not 64. An unset or non-numeric variable
    // leaves ok false and gives 8 too.
    return ok && value >= 1 && value <= kMaxConcurrency ? value : kDefaultConcurrency;
}

int PullPageSize()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ORNIS_PULL_PAGE_SIZE", &ok);
    return ok && value >= 1 && value <= 100000 ? value : 1000;
}

int WorkersFor(std::size_t tasks, std::size_t tasksPerWorker, int workers)
{
    // Division rounded up: 60 tasks at 25 per worker give (60 + 24) / 25 = 3 workers. No tasks
    // still give 1, and a tasksPerWorker of 0 counts as 1.
    const std::size_t wanted =
        (tasks + std::max<std::size_t>(1, tasksPerWorker) - 1) / std::max<std::size_t>(1, tasksPerWorker);
    return static_cast<int>(
        std::clamp<std::size_t>(wanted, 1, static_cast<std::size_t>(std::max(1, workers))));
}

bool RunTasks(std::size_t count, int workers, const std::function<bool(std::size_t, std::wstring&)>& task,
              const std::function<void()>& tick, std::wstring& error)
{
    if (count == 0)
        return true;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable finishedChanged;
    std::size_t finished = 0;
    std::wstring firstError;
    const std::size_t threads = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, workers)));
    if (threads == 1)
    {
        // No thread to start for work one thread does anyway.
        for (std::size_t index = 0; index < count; ++index)
        {
            std::wstring taskError;
            const bool ok = Attempt([&](std::wstring& text) { return task(index, text); }, taskError);
            tick();
            if (!ok)
            {
                error = taskError;
                return false;
            }
        }
        return true;
    }
    auto work = [&]()
    {
        while (!failed)
        {
            // The atomic increment gives each index to one thread only. The counter runs past
            // count as the threads find nothing left, hence the check below.
            const std::size_t index = next++;
            if (index >= count)
                break;
            std::wstring taskError;
            const bool ok = Attempt([&](std::wstring& text) { return task(index, text); }, taskError);
            if (!ok)
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Only the thread that turns the flag stores its text; tasks already running may
                // fail later, and their texts are dropped.
                if (!failed.exchange(true))
                    firstError = taskError;
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        finishedChanged.notify_all();
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        pool.emplace_back(work);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (finished < threads)
        {
            finishedChanged.wait_for(lock, std::chrono::milliseconds(kProgressTickMs));
            if (finished == threads)
                break;
            // Released during the tick, so that a slow one does not keep workers from noting a
            // failure or their end.
            lock.unlock();
            tick();
            lock.lock();
        }
    }
    // Once when done, also when the tasks ended before the first wait.
    tick();
    for (auto& thread : pool)
        thread.join();
    if (failed)
    {
        error = firstError;
        return false;
    }
    return true;
}

bool RunTasksInTwoSteps(std::size_t count, int workers, int followers,
                        const std::function<bool(std::size_t, std::wstring&)>& first,
                        const std::function<bool(std::size_t, std::wstring&)>& second,
                        const std::function<void()>& tick, std::wstring& error)
{
    if (count == 0)
        return true;
    std::mutex mutex;
    std::condition_variable readyChanged;
    std::deque<std::size_t> ready; // first steps done, second ones not begun
    bool closed = false;           // no more first steps
    std::atomic<bool> stopped{false};
    std::wstring secondError; // the first failure of a second step
    auto follow = [&]()
    {
        for (;;)
        {
            std::size_t index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                readyChanged.wait(lock, [&]() { return !ready.empty() || closed || stopped; });
                // Closing alone does not end a follower: it empties the queue first. A stop leaves
                // the queued indices undone.
                if (stopped || ready.empty())
                    return;
                index = ready.front();
                ready.pop_front();
            }
            std::wstring taskError;
            if (!Attempt([&](std::wstring& text) { return second(index, text); }, taskError))
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The text must not be empty, since an empty secondError means below that no
                // second step failed.
                if (!stopped.exchange(true))
                    secondError = taskError.empty() ? L"unexpected failure" : taskError;
                readyChanged.notify_all();
            }
        }
    };
    std::vector<std::thread> pool;
    try
    {
        // No more followers than second steps.
        const std::size_t wanted =
            std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, followers)));
        for (std::size_t i = 0; i < wanted; ++i)
            pool.emplace_back(follow);
    }
    catch (const std::system_error&)
    {
        // Fewer followers, or none: then each second step runs on its first step's thread.
    }
    // Settled before the first steps start, so their threads read it without the lock.
    const bool inlineSecond = pool.empty();
    std::wstring firstError;
    const bool firstOk = RunTasks(
        count, workers,
        [&](std::size_t index, std::wstring& taskError)
        {
            // A failed second step ends the first steps here: returning false makes RunTasks deal
            // out no more indices.
            if (stopped || !first(index, taskError))
                return false;
            if (inlineSecond)
                return second(index, taskError);
            {
                std::lock_guard<std::mutex> lock(mutex);
                ready.push_back(index);
            }
            readyChanged.notify_one();
            return true;
        },
        tick, firstError);
    {
        // Set under the lock, so that a follower between testing its condition and falling asleep
        // cannot miss the change.
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        // After a failed first step nothing more is begun.
        if (!firstOk)
            stopped = true;
    }
    readyChanged.notify_all();
    // Followers may still be working through the queue here, after the last tick.
    for (auto& thread : pool)
        thread.join();
    // Looked at first, because a first step turned away by the stop fails with an empty text,
    // which would hide the real reason.
    if (!secondError.empty())
    {
        error = secondError;
        return false;
    }
    if (!firstOk)
    {
        error = firstError;
        return false;
    }
    return true;
}
} // namespace ornis::pull
