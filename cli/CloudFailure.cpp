/*
 * Turns a failed cloud call into one sentence a user can act on, and checks the endpoint
 * variables. ExplainCloudFailure takes the failure that RequestFailureNote holds, tests it from
 * status to status, and uses the library's own text when nothing was noted. ForgetCloudFailure
 * belongs before a call, since a failure left from an earlier one would otherwise be given as the
 * reason for the next.
 */
#include "cli/CloudFailure.h"

#include "cli/Configuration.h"

#include "platform/servicekit/RequestFailureNote.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>
#include <QtGlobal>

namespace ornisdax::cli
{
namespace
{
// Keep this a whole number of seconds: the timeout message divides it by 1000 as integers, so 5500
// would still print "5 s".
constexpr int kProbeTimeoutMs = 5000;

// An unset and an empty variable both count as no problem.
std::optional<QString> UrlProblem(const char* variable)
{
    const QString text = qEnvironmentVariable(variable);
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
        !url.host().isEmpty())
        return std::nullopt;
    return QStringLiteral("%1 is not a URL: '%2' (expected http[s]://host[:port][/path])")
        .arg(SettingName(variable), text);
}

// Whether the cloud's address takes a connection at all, and the system's reason when it does not; empty
// when it does.
QString ProbeConnection(const QUrl& url)
{
    // The waiting call below needs no event loop, but it blocks the caller for up to
    // kProbeTimeoutMs.
    QTcpSocket socket;
    const int defaultPort = url.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    socket.connectToHost(url.host(), static_cast<quint16>(url.port(defaultPort)));
    if (socket.waitForConnected(kProbeTimeoutMs))
    {
        // Only the fact of the connection matters, so it is dropped at once without a graceful
        // close.
        socket.abort();
        return QString();
    }
    switch (socket.error())
    {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("host not found");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("no connection within %1 s").arg(kProbeTimeoutMs / 1000);
    default:
        return socket.errorString().toLower();
    }
}

// The envelope's refusal ("internal request error: custom code - C, message - M") in plain words.
std::optional<QString> EnvelopeRefusal(const QString& text)
{
    // The code ends at the first comma; the message runs to the end of the text, line breaks and
    // further commas included.
    static const QRegularExpression refusal(QStringLiteral("custom code - ([^,]*), message - (.*)$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const auto match = refusal.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Lower-cased so that "NOT_FOUND" and "not_found" take the same branch.
    const QString code = match.captured(1).trimmed().toLower();
    const QString message = match.captured(2).trimmed();
    if (code == QLatin1String("not_found"))
        return message.isEmpty()
                   ? QStringLiteral("the cloud found no such component or project")
                   : QStringLiteral("the cloud found no such component or project: %1").arg(message);
    return message.isEmpty() ? QStringLiteral("the cloud refused the request (%1)").arg(code)
                             : QStringLiteral("the cloud refused the request: %1 (%2)").arg(message, code);
}
} // namespace

std::optional<QString> EndpointProblem()
{
    // Only the first problem is reported, so with two bad addresses the second shows up once the
    // first is corrected.
    if (auto problem = UrlProblem("ORNIS_STRUCTURE_ENDPOINT"))
        return problem;
    return UrlProblem("ORNIS_STATIC_ENDPOINT");
}

void ForgetCloudFailure()
{
    RequestFailureNote::Take();
}

QString ExplainCloudFailure(const QString& libraryText)
{
    // Taken before any branch, so that no return path leaves the failure behind for the next call.
    const auto noted = RequestFailureNote::Take();
    if (noted && (noted->httpStatus == 401 || noted->httpStatus == 403))
        return QStringLiteral("the cloud refused the token (HTTP %1): check %2")
            .arg(noted->httpStatus)
            .arg(TokenSource());
    // Status 0 stands for a request that got no HTTP status. The address is then probed anew,
    // which can add up to 5 s before the message appears.
    if (noted && noted->httpStatus == 0)
    {
        const QUrl url(QString::fromStdWString(noted->url));
        const QString base = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString();
        const QString refused = url.host().isEmpty() ? QString() : ProbeConnection(url);
        if (!refused.isEmpty())
            return QStringLiteral("cannot connect to %1: %2").arg(base, refused);
        // Reached when the probe connects after all or the URL has no host; the noted reason is
        // then the best explanation left.
        return QStringLiteral("no usable answer from %1: %2")
            .arg(base, QString::fromStdWString(noted->reason));
    }
    if (noted && noted->httpStatus >= 500)
        return QStringLiteral("the cloud failed (HTTP %1) at %2: try again later")
            .arg(noted->httpStatus)
            .arg(QString::fromStdWString(noted->url));
    if (noted && noted->httpStatus == 404)
        return QStringLiteral("the cloud has no %1 (HTTP 404): check the project id and %2")
            .arg(QString::fromStdWString(noted->url), SettingName("ORNIS_STRUCTURE_ENDPOINT"));
    // Catches the statuses not handled above, such as 429.
    if (noted)
        return QStringLiteral("the cloud answered HTTP %1 for %2")
            .arg(noted->httpStatus)
            .arg(QString::fromStdWString(noted->url));
    if (auto refusal = EnvelopeRefusal(libraryText))
        return *refusal;
    return libraryText;
}
} // namespace ornisdax::cli
