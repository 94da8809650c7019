#include "platform/servicekit/RequestLimits.h"

#include "platform/servicekit/DaxLogger.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariant>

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

const Setting kInactivity{"ORNIS_HTTP_TIMEOUT_MS", kDefaultInactivityMs, kMaxTimeoutMs};
const Setting kTotal{"ORNIS_HTTP_TOTAL_TIMEOUT_MS", kDefaultTotalMs, kMaxTimeoutMs};
const Setting kMaxBytes{"ORNIS_HTTP_MAX_RESPONSE_BYTES", kDefaultMaxResponseBytes, 1ll << 40};

// The value of the variable, or an empty text with `usable` true when it is not set.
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
        const QByteArray key = QByteArray(setting.name) + '=' + qgetenv(setting.name);
        std::lock_guard<std::mutex> lock(mutex);
        if (warned.insert(key).second)
            IDaxLogger::Get()->Warn(DaxLogObject(WarningFor(setting)));
    }
    return value;
}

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

void RequestLimits::BoundJsonReply(QNetworkReply* reply)
{
    if (!reply)
        return;
    const int totalMs = JsonTotalTimeoutMs();
    const qint64 maxBytes = MaxJsonResponseBytes();
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply,
                     [reply, totalMs]()
                     { AbortWith(reply, QStringLiteral("no complete answer within %1 ms").arg(totalMs)); });
    timer->start(totalMs);
    // The reply keeps what it received until it is read: stop a body past the bound as it grows.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maxBytes](qint64 received, qint64 total)
                     {
                         if (received > maxBytes || total > maxBytes)
                             AbortWith(reply,
                                       QStringLiteral("the answer is larger than %1 bytes").arg(maxBytes));
                     });
}

QString RequestLimits::AbortReason(const QNetworkReply* reply)
{
    return reply ? reply->property(kAbortReasonProperty).toString() : QString();
}
} // namespace ornisdax
