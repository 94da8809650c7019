/*
 * Takes the lock of a product root in two stages: first the turn among this process's threads, a
 * timed mutex per lock file, then an flock on the file itself, which competes with other
 * processes. Both stages share one deadline. A per-thread depth lets nested guards skip both
 * stages, and only the last guard released by the thread closes the file and passes the turn on.
 * Guards must therefore be destroyed on the thread that made them. Each failing path gives back
 * what it took and leaves the reason in the guard's error.
 */
#include "platform/settings/ProductRootLock.h"

#include "platform/modelling/LogManager.h"
#include "platform/quil/QuilProgressBar.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ornis
{
namespace
{
constexpr int kDefaultWaitMs = 60000;
// 24 hours are 86,400,000 ms, which fits an int, so the cast in WaitTimeoutMs loses nothing.
constexpr long long kMaxWaitMs = 24ll * 3600 * 1000;
const char* const kTimeoutVariable = "ORNIS_LOCK_TIMEOUT_MS";

using Clock = std::chrono::steady_clock;

// One product root as this process holds it: the threads of the process take turns on `turn`; the one whose
// turn it is holds the file lock through `fd`.
struct RootState
{
    std::timed_mutex turn;
    // Belongs to the thread that has the turn; -1 while no hold is in place.
    int fd = -1;
};

std::mutex s_statesMutex;
// Entries are never removed, and each state sits behind its own pointer, so the reference StateOf
// returns stays valid after the map's mutex is released.
std::map<std::string, std::unique_ptr<RootState>> s_states;
std::mutex s_settingsMutex;
std::wstring s_holderName;
std::function<void(const std::wstring&)> s_waitNotice;

// How deep each thread holds each root (a nested take costs nothing), and the id of that hold.
thread_local std::map<std::string, int> t_depth;
thread_local std::map<std::string, std::uint64_t> t_holdId;
// Starts at 1 because CurrentHoldId returns 0 for no hold.
std::atomic<std::uint64_t> s_nextHoldId{1};

RootState& StateOf(const std::string& path)
{
    std::lock_guard<std::mutex> lock(s_statesMutex);
    auto& state = s_states[path];
    if (!state)
        state = std::make_unique<RootState>();
    return *state;
}

// The value of ORNIS_LOCK_TIMEOUT_MS; `usable` false (and the default) when it is no whole number >= 0.
long long ReadTimeout(bool* usable)
{
    const QByteArray text = qgetenv(kTimeoutVariable).trimmed();
    *usable = true;
    if (text.isEmpty())
        return kDefaultWaitMs;
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    // Text such as "abc", "1.5" or "-5" ends here, while "0" is valid and means a single try
    // without waiting.
    if (!ok || value < 0)
    {
        *usable = false;
        return kDefaultWaitMs;
    }
    return std::min(value, kMaxWaitMs);
}

std::wstring HolderText(const std::wstring& operation)
{
    std::lock_guard<std::mutex> lock(s_settingsMutex);
    if (!s_holderName.empty())
        return s_holderName;
    QString program = QCoreApplication::applicationName();
    if (program.isEmpty())
        program = QStringLiteral("a process");
    return program.toStdWString() + (operation.empty() ? L"" : L" " + operation);
}

// "name (pid N)" from a lock file's content ("<pid>\n<name>\n"); empty when it names nobody yet.
std::wstring DescribeHolder(int fd)
{
    char buffer[1024];
    // Content "4711\nornis sync\n" gives "ornis sync (pid 4711)". The reader does not hold the
    // lock, so it may find the file empty between the holder's truncate and write; the empty
    // result then makes the messages say "another writer".
    const ssize_t read = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (read <= 0)
        return std::wstring();
    const QString text = QString::fromUtf8(buffer, static_cast<int>(read));
    const int newline = text.indexOf(QLatin1Char('\n'));
    if (newline <= 0)
        return std::wstring();
    bool ok = false;
    const qint64 pid = text.left(newline).toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::wstring();
    QString name = text.mid(newline + 1).trimmed();
    // The name reaches a terminal: one line of printable text.
    for (QChar& c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    if (name.isEmpty())
        name = QStringLiteral("a process");
    return QStringLiteral("%1 (pid %2)").arg(name).arg(pid).toStdWString();
}

bool Truncate(int fd)
{
    return ::ftruncate(fd, 0) == 0;
}

void WriteHolder(int fd, const std::wstring& holder)
{
    // The pid comes first, on a line of its own, because DescribeHolder parses everything before
    // the first newline as a number.
    const QByteArray text = QByteArray::number(static_cast<qint64>(::getpid())) + '\n' +
                            QString::fromStdWString(holder).toUtf8() + '\n';
    // Only a hint for those who wait: a failed write leaves the lock held all the same.
    if (Truncate(fd))
    {
        const ssize_t written = ::pwrite(fd, text.constData(), static_cast<size_t>(text.size()), 0);
        (void)written;
    }
}

void Notify(const std::wstring& text)
{
    brel::LogSink::Write(brel::LogSink::Level::Info, text);
    std::function<void(const std::wstring&)> notice;
    {
        std::lock_guard<std::mutex> lock(s_settingsMutex);
        // Copied under the mutex but called after its release, so a notice that itself calls
        // SetWaitNotice or SetHolderName does not deadlock.
        notice = s_waitNotice;
    }
    if (notice)
    {
        notice(text);
        return;
    }
    if (auto* progress = quil::QuilProgressBar::GetApplicationProgressBar())
    {
        quil::QuilProgress state;
        state.text = text;
        progress->Update(state);
    }
}

std::wstring WaitText(const std::wstring& holder, long long waitMs)
{
    return L"waiting for " + (holder.empty() ? std::wstring(L"another writer") : holder) +
           L" on this product root (at most " + std::to_wstring(waitMs) + L" ms, " +
           QString::fromLatin1(kTimeoutVariable).toStdWString() + L")";
}

std::wstring BusyText(const std::wstring& root, const std::wstring& holder, long long waitMs)
{
    return L"the product root " + root + L" is in use by " +
           (holder.empty() ? std::wstring(L"another writer") : holder) + L"; gave up after " +
           std::to_wstring(waitMs) + L" ms (" + QString::fromLatin1(kTimeoutVariable).toStdWString() + L")";
}
} // namespace

ProductRootLock::ProductRootLock(const std::wstring& operation)
{
    const std::wstring root = OrnisFilePathSettings::GetProductHomeFolderPath();
    m_path = QFile::encodeName(QString::fromStdWString(LockFilePath())).toStdString();
    // The reference survives later insertions into the map but not the erase on the failing paths,
    // which is why each of them returns right after it.
    int& depth = t_depth[m_path];
    if (depth > 0)
    {
        // The turn must not be tried again here: a std::timed_mutex is not recursive, and locking
        // it twice on one thread is undefined behaviour.
        ++depth;
        m_held = true;
        return;
    }
    bool usable = true;
    const long long waitMs = ReadTimeout(&usable);
    // One deadline for both waits: with 60000 ms, 45 s spent waiting for another thread leave 15 s
    // for the file.
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    const std::wstring holder = HolderText(operation);
    RootState& state = StateOf(m_path);
    bool told = false;
    if (!state.turn.try_lock())
    {
        // Another thread of this process writes: it is this process that holds the file.
        Notify(WaitText(holder + L" (pid " + std::to_wstring(::getpid()) + L", another thread)", waitMs));
        told = true;
        if (!state.turn.try_lock_until(deadline))
        {
            m_error = BusyText(root, L"another thread of this process", waitMs);
            t_depth.erase(m_path);
            return;
        }
    }
    // The file is not truncated on opening, since it may hold the name of the current holder.
    // O_CLOEXEC matters because an flock belongs to the open file description: a started program
    // that inherited the descriptor would keep the lock after this process closed it.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        m_error = L"cannot open the lock file " + LockFilePath() + L": " +
                  QString::fromLocal8Bit(std::strerror(errno)).toStdWString();
        state.turn.unlock();
        t_depth.erase(m_path);
        return;
    }
    auto pause = std::chrono::milliseconds(5);
    // A blocking flock could not keep to the deadline, so the lock is polled.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Saved at once, because later calls may change errno.
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK)
        {
            m_error = L"cannot lock " + LockFilePath() + L": " +
                      QString::fromLocal8Bit(std::strerror(error)).toStdWString();
            ::close(fd);
            state.turn.unlock();
            t_depth.erase(m_path);
            return;
        }
        // Skipped when the wait for another thread was already announced, so one guard gives at
        // most one notice.
        if (!told)
        {
            Notify(WaitText(DescribeHolder(fd), waitMs));
            told = true;
        }
        if (Clock::now() >= deadline)
        {
            m_error = BusyText(root, DescribeHolder(fd), waitMs);
            ::close(fd);
            state.turn.unlock();
            t_depth.erase(m_path);
            return;
        }
        // The pauses run 5, 10, 20, 40, 80 and then 100 ms, each cut to the time left so that a
        // last try falls at the deadline.
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
    WriteHolder(fd, holder);
    state.fd = fd;
    depth = 1;
    t_holdId[m_path] = s_nextHoldId++;
    m_held = true;
}

ProductRootLock::~ProductRootLock()
{
    if (!m_held)
        return;
    // Goes by the path stored at construction, so a change of ORNIS_HOME during the hold still
    // releases the right root.
    int& depth = t_depth[m_path];
    if (--depth > 0)
        return;
    t_depth.erase(m_path);
    t_holdId.erase(m_path);
    RootState& state = StateOf(m_path);
    // Nobody holds it now: the file names nobody (closing drops the lock). A name left behind is only a
    // hint; the next holder writes its own.
    Truncate(state.fd);
    ::close(state.fd);
    // Must come before the unlock: the next thread stores its own descriptor here as soon as it
    // has the turn and the file.
    state.fd = -1;
    state.turn.unlock();
}

void ProductRootLock::SetHolderName(const std::wstring& name)
{
    std::lock_guard<std::mutex> lock(s_settingsMutex);
    s_holderName = name;
}

void ProductRootLock::SetWaitNotice(std::function<void(const std::wstring&)> notice)
{
    std::lock_guard<std::mutex> lock(s_settingsMutex);
    s_waitNotice = std::move(notice);
}

int ProductRootLock::WaitTimeoutMs()
{
    bool usable = true;
    return static_cast<int>(ReadTimeout(&usable));
}

std::wstring ProductRootLock::ConfigurationWarning()
{
    bool usable = true;
    const long long value = ReadTimeout(&usable);
    if (usable)
        return std::wstring();
    return QStringLiteral("%1=\"%2\" is not a whole number of 0 or more; %3 is used")
        .arg(QLatin1String(kTimeoutVariable), QString::fromUtf8(qgetenv(kTimeoutVariable)))
        .arg(value)
        .toStdWString();
}

std::wstring ProductRootLock::LockFilePath()
{
    // Beside the store, in a folder of the product's own that nobody lists or copies as content.
    const std::wstring db = OrnisFilePathSettings::GetCurrentProductDBFilePath();
    // Asking for the database path also creates its folder, so the constructor can create the lock
    // file there. For example, /data/db/components.db gives /data/db/writer.lock.
    return db.substr(0, db.find_last_of(L'/')) + L"/writer.lock";
}
std::uint64_t ProductRootLock::CurrentHoldId()
{
    // Encoded just as in the constructor, as the path is the key of the thread's maps. The lookup
    // uses find so that asking adds no entry.
    const std::string path = QFile::encodeName(QString::fromStdWString(LockFilePath())).toStdString();
    const auto found = t_holdId.find(path);
    return found == t_holdId.end() ? 0 : found->second;
}
} // namespace ornis
