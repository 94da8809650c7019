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
#include <thread>
#include <vector>

namespace ornis::pull
{
namespace
{
constexpr int kDefaultConcurrency = 8;
constexpr int kMaxConcurrency = 64;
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
        taskError = QString::fromUtf8(e.what()).toStdWString();
    }
    catch (...)
    {
        taskError = L"unexpected failure";
    }
    return false;
}
} // namespace

std::mutex& FolderEntryLock(const std::wstring& path)
{
    // A few locks shared by hash: folders that share one only wait on each other a little more.
    static std::mutex s_locks[16];
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::size_t hash =
        std::hash<std::wstring>()(slash == std::wstring::npos ? std::wstring() : path.substr(0, slash));
    return s_locks[hash % 16];
}

int PullConcurrency()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ORNIS_PULL_CONCURRENCY", &ok);
    return ok && value >= 1 && value <= kMaxConcurrency ? value : kDefaultConcurrency;
}

int PullPageSize()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ORNIS_PULL_PAGE_SIZE", &ok);
    return ok && value >= 1 && value <= 100000 ? value : 1000;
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
    auto work = [&]()
    {
        while (!failed)
        {
            const std::size_t index = next++;
            if (index >= count)
                break;
            std::wstring taskError;
            const bool ok = Attempt([&](std::wstring& text) { return task(index, text); }, taskError);
            if (!ok)
            {
                std::lock_guard<std::mutex> lock(mutex);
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

} // namespace ornis::pull
