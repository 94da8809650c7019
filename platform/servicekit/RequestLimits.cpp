/*
 * Reads the request bounds from environment variables and enforces them on Qt replies. Each
 * setting is read anew whenever a reply is bounded, and an unusable value falls back to its
 * default. A watchdog per thread stamps a reply when its progress signals arrive, checks all
 * stamps on a shared timer, and aborts a reply that has passed a bound. The reason is stored on
 * the reply itself, where AbortReason finds it, so a caller should ask for it once the reply has
 * finished.
 */
#include "platform/servicekit/RequestLimits.h"

#include "platform/servicekit/DaxLogger.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QNetworkReply>
#include <QPair>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <mutex>
#include <set>

namespace ornisdax
{
namespace
{
constexpr int kDefaultInactivityMs = 30000;
constexpr int kMaxTimeoutMs = 600000;
constexpr int kDefaultTotalMs = 120000;
constexpr qint64 kDefaultMaxResponseBytes = 64ll * 1024 * 1024;
const char* const kAbortReasonProperty = "ornisAbortReason";

struct Setting
{
    const char* name;
    qint64 fallback;
    qint64 max;
};

// The largest values matter to the callers too: the two timeouts are cast to int, and 600000 fits.
const Setting kInactivity{"ORNIS_HTTP_TIMEOUT_MS", kDefaultInactivityMs, kMaxTimeoutMs};
const Setting kTotal{"ORNIS_HTTP_TOTAL_TIMEOUT_MS", kDefaultTotalMs, kMaxTimeoutMs};
const Setting kMaxBytes{"ORNIS_HTTP_MAX_RESPONSE_BYTES", kDefaultMaxResponseBytes, 1ll << 40};

// The variable's value within its bound; the default when it is not set, or when it is unusable
// (`usable` false then).
qint64 Read(const Setting& setting, bool* usable)
{
    const QByteArray text = qgetenv(setting.name).trimmed();
    *usable = true;
    if (text.isEmpty())
        return setting.fallback;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value <= 0)
    {
        *usable = false;
        return setting.fallback;
    }
    // A value above the bound is usable and lowered without a warning:
    // ORNIS_HTTP_TIMEOUT_MS=900000 gives 600000, while "30s" or "0" gives the default 30000.
    return std::min(value, setting.max);
}

QString WarningFor(const Setting& setting)
{
    bool usable = true;
    Read(setting, &usable);
    if (usable)
        return QString();
    return QStringLiteral("%1=\"%2\" is not a positive whole number; %3 is used")
        .arg(QLatin1String(setting.name), QString::fromUtf8(qgetenv(setting.name)))
        .arg(setting.fallback);
}

// Each unusable value is logged once, not on every request.
qint64 Value(const Setting& setting)
{
    bool usable = true;
    const qint64 value = Read(setting, &usable);
    if (!usable)
    {
        static std::mutex mutex;
        static std::set<QByteArray> warned;
        // The key joins name and value, so a variable changed to another unusable value is logged
        // again. The set is shared by all threads, hence the mutex.
        const QByteArray key = QByteArray(setting.name) + '=' + qgetenv(setting.name);
        std::lock_guard<std::mutex> lock(mutex);
        if (warned.insert(key).second)
            IDaxLogger::Get()->Warn(DaxLogObject(WarningFor(setting)));
    }
    return value;
}

// Keeps the first reason given. It is stored before the abort because abort emits finished at
// once, and a handler of that signal must already find the reason.
void AbortWith(QNetworkReply* reply, const QString& reason)
{
    // The reply may have received everything already (its transfer runs ahead of this thread's signals):
    // the reason then still makes the reply a failure.
    if (!reply->property(kAbortReasonProperty).toString().isEmpty())
        return;
    reply->setProperty(kAbortReasonProperty, reason);
    if (reply->isRunning())
        reply->abort();
}
} // namespace

int RequestLimits::InactivityTimeoutMs()
{
    return static_cast<int>(Value(kInactivity));
}

int RequestLimits::JsonTotalTimeoutMs()
{
    return static_cast<int>(Value(kTotal));
}

qint64 RequestLimits::MaxJsonResponseBytes()
{
    return Value(kMaxBytes);
}

QString RequestLimits::ConfigurationWarnings()
{
    QStringList lines;
    for (const Setting* setting : {&kInactivity, &kTotal, &kMaxBytes})
    {
        const QString warning = WarningFor(*setting);
        if (!warning.isEmpty())
            lines << warning;
    }
    return lines.join(QLatin1Char('\n'));
}

namespace
{
// Watches the bounded replies of this thread with one timer, instead of a timer per reply restarted on
// every chunk: data arriving only stamps the reply's time.
class ReplyWatchdog : public QObject
{
public:
    // One watchdog per thread, because its timer runs in the event loop of the thread that created
    // it, and its map has no lock. That thread must therefore run an event loop for the time
    // bounds to take effect.
    static ReplyWatchdog& ForThisThread()
    {
        static thread_local ReplyWatchdog* watchdog = new ReplyWatchdog();
        return *watchdog;
    }

    void Watch(QNetworkReply* reply, int inactivityMs, int totalMs, qint64 maxBytes)
    {
        const qint64 now = m_clock.elapsed();
        m_watched.insert(reply, Watched{now, now, inactivityMs, totalMs});
        // The announced size counts as well as the received one, so with a bound of 67108864 bytes
        // an answer announcing 70000000 is aborted before that much has arrived. An unknown size
        // is reported as -1 and does not trip the check; a negative maxBytes turns it off.
        QObject::connect(
            reply, &QNetworkReply::downloadProgress, this,
            [this, reply, maxBytes](qint64 received, qint64 total)
            {
                Touch(reply);
                if (maxBytes >= 0 && (received > maxBytes || total > maxBytes))
                    AbortWith(reply, QStringLiteral("the answer is larger than %1 bytes").arg(maxBytes));
            });
        QObject::connect(reply, &QNetworkReply::uploadProgress, this, [this, reply]() { Touch(reply); });
        QObject::connect(reply, &QNetworkReply::finished, this, [this, reply]() { m_watched.remove(reply); });
        // A reply destroyed before it finishes must leave the map too, or Check would abort a
        // dangling pointer.
        QObject::connect(reply, &QObject::destroyed, this, [this, reply]() { m_watched.remove(reply); });
        const int bound = totalMs > 0 ? std::min(inactivityMs, totalMs) : inactivityMs;
        // Checks five times per shortest bound, within 10 to 200 ms: a 30000 ms bound gives a tick
        // of 200, a 400 ms bound 80, a 20 ms bound 10. An abort can thus come about one tick late.
        const int tick = std::clamp(bound / 5, 10, 200);
        // The timer is only ever made faster while it runs, so a reply with long bounds does not
        // delay the checks of one with short bounds.
        if (!m_timer.isActive() || m_timer.interval() > tick)
            m_timer.start(tick);
    }

private:
    struct Watched
    {
        qint64 startMs;
        qint64 lastMs;
        int inactivityMs;
        int totalMs; // 0: no total bound
    };

    ReplyWatchdog()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, this, [this]() { Check(); });
    }

    void Touch(QNetworkReply* reply)
    {
        // Looks up without inserting, so a late progress signal cannot bring back a reply already
        // removed.
        const auto found = m_watched.find(reply);
        if (found != m_watched.end())
            found->lastMs = m_clock.elapsed();
    }

    void Check()
    {
        const qint64 now = m_clock.elapsed();
        // Aborting emits finished, whose handler removes from m_watched, so expired replies are
        // collected first and aborted after the iteration.
        QVector<QPair<QNetworkReply*, QString>> expired;
        for (auto it = m_watched.cbegin(); it != m_watched.cend(); ++it)
        {
            if (it->totalMs > 0 && now - it->startMs >= it->totalMs)
                expired.append(
                    {it.key(), QStringLiteral("no complete answer within %1 ms").arg(it->totalMs)});
            else if (now - it->lastMs >= it->inactivityMs)
                expired.append(
                    {it.key(), QStringLiteral("no data from the cloud for %1 ms").arg(it->inactivityMs)});
        }
        for (const auto& entry : expired)
        {
            m_watched.remove(entry.first);
            AbortWith(entry.first, entry.second);
        }
        // Without replies the timer rests; the next Watch starts it again with its own tick.
        if (m_watched.isEmpty())
            m_timer.stop();
    }

    QElapsedTimer m_clock;
    QTimer m_timer;
    QHash<QNetworkReply*, Watched> m_watched;
};
} // namespace

void RequestLimits::BoundJsonReply(QNetworkReply* reply)
{
    if (reply)
        ReplyWatchdog::ForThisThread().Watch(reply, InactivityTimeoutMs(), JsonTotalTimeoutMs(),
                                             MaxJsonResponseBytes());
}

void RequestLimits::BoundTransferReply(QNetworkReply* reply)
{
    // A total of 0 and a size of -1 switch those two bounds off.
    if (reply)
        ReplyWatchdog::ForThisThread().Watch(reply, InactivityTimeoutMs(), 0, -1);
}

QString RequestLimits::AbortReason(const QNetworkReply* reply)
{
    return reply ? reply->property(kAbortReasonProperty).toString() : QString();
}
} // namespace ornisdax
