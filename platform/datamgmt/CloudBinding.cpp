/*
 * Binds a local component store to the cloud it synchronises with, so that one store is not used
 * with two clouds. The configured endpoint is reduced to an origin text, which is compared with
 * the origins in the store's sync_state table or written there for a project. The check has to
 * come before any exchange, since its error message says that nothing was sent or fetched. The
 * only state shared in memory is the endpoint of the embedded cloud, guarded by its own mutex.
 */
#include "platform/datamgmt/CloudBinding.h"

#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/modelling/LogManager.h"
#include "platform/servicekit/EnvService.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <mutex>

namespace ornis
{
namespace
{
using localdb::Database;
using localdb::Statement;
using localdb::Transaction;

std::mutex s_embeddedMutex;
QString s_embeddedEndpoint;

QString WithoutTrailingSlash(QString url)
{
    // Removes repeated slashes too. The configured and the embedded endpoint both pass through
    // here, so a trailing slash does not affect their comparison.
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// scheme://host:port, the port written out so that "http://h" and "http://h:80" are one cloud. An endpoint
// that is no URL stands for itself, so that it never passes for another cloud.
std::wstring OriginOf(const QString& endpoint)
{
    const QUrl url(endpoint, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (!url.isValid() || scheme.isEmpty() || host.isEmpty())
        return endpoint.toStdWString();
    // The argument is the port used when the URL names none. For a scheme other than http and
    // https it is -1, and the origin then has no port part.
    const int port = url.port(scheme == QLatin1String("https")  ? 443
                              : scheme == QLatin1String("http") ? 80
                                                                : -1);
    // QUrl gives an IPv6 host without brackets. They are put back so that the port can be told
    // from the address, as in "[::1]:80".
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return (scheme + QStringLiteral("://") + shownHost +
            (port >= 0 ? QLatin1Char(':') + QString::number(port) : QString()))
        .toStdWString();
}

std::wstring Shown(const std::wstring& origin)
{
    if (origin == CloudBinding::kEmbedded)
        return L"the embedded sample cloud (no ORNIS_STRUCTURE_ENDPOINT)";
    if (origin.empty())
        return L"no cloud (ORNIS_STRUCTURE_ENDPOINT is not set)";
    return origin;
}

std::wstring HowToReach(const std::wstring& origin)
{
    if (origin == CloudBinding::kEmbedded)
        return L"run without ORNIS_STRUCTURE_ENDPOINT";
    // Check passes only origins read from the store, and its query leaves out blank ones, so there
    // is an address to name here.
    return L"set ORNIS_STRUCTURE_ENDPOINT to " + origin;
}
} // namespace

// This word is stored in sync_state as an origin. With another text, stores already bound to the
// embedded cloud would no longer match.
const wchar_t* const CloudBinding::kEmbedded = L"embedded";

std::wstring CloudBinding::CurrentOrigin()
{
    const QString endpoint =
        WithoutTrailingSlash(QString::fromStdWString(ornisdax::EnvService::GetVoskStructureEndPoint()));
    if (endpoint.isEmpty())
        return std::wstring();
    {
        std::lock_guard<std::mutex> lock(s_embeddedMutex);
        // The embedded cloud is known by a fixed word and not by its address, so a store stays
        // bound to it even if the endpoint differs in another run.
        if (!s_embeddedEndpoint.isEmpty() && endpoint == s_embeddedEndpoint)
            return kEmbedded;
    }
    return OriginOf(endpoint);
}

void CloudBinding::SetEmbeddedEndpoint(const std::wstring& endpoint)
{
    std::lock_guard<std::mutex> lock(s_embeddedMutex);
    s_embeddedEndpoint = WithoutTrailingSlash(QString::fromStdWString(endpoint));
}

bool CloudBinding::Check(const std::wstring& dbPath, const std::wstring& projectId,
                         const std::wstring& origin, std::wstring& error)
{
    error.clear();
    // Without a store file there is no binding that could conflict.
    if (dbPath.empty() || !ComponentFileUtils::Exists(dbPath))
        return true;
    Database db;
    std::wstring openError;
    if (!db.Open(dbPath, false, openError))
    {
        error = L"cannot read the local component store: " + openError;
        return false;
    }
    // The query looks for a conflict in the rows of all projects, not just the given one.
    // "project_id <> ?2" is 0 for the project's own row and 1 for others, so its own row sorts
    // first. With P1 bound to A and P2 to B, a check of P2 against C names B.
    Statement statement;
    // The project's own row first: its cloud is the one to name.
    if (!db.Prepare(
            "SELECT project_id, cloud_origin FROM sync_state WHERE cloud_origin <> '' AND cloud_origin "
            "<> ?1 ORDER BY project_id <> ?2, project_id LIMIT 1",
            statement))
    {
        error = L"cannot read the local component store: " + db.LastError();
        return false;
    }
    // An empty origin differs from each stored one, so a store that is already bound fails the
    // check when no endpoint is set.
    statement.Bind(1, origin);
    statement.Bind(2, projectId);
    if (!statement.Step())
    {
        // No row means either no conflict or a failed read. The two must be told apart, or a read
        // error would pass as a match.
        if (statement.Failed())
        {
            error = L"cannot read the local component store: " + db.LastError();
            return false;
        }
        return true;
    }
    const std::wstring boundProject = statement.Text(0);
    const std::wstring stored = statement.Text(1);
    error = L"this product root's store synchronises with " + Shown(stored) + L" (project " + boundProject +
            L"), not with " + Shown(origin) + L"; nothing was sent or fetched. To go on, " +
            HowToReach(stored) + L", or use a new product root (ORNIS_HOME) for " + Shown(origin);
    brel::LogSink::Write(brel::LogSink::Level::Error, error);
    return false;
}

bool CloudBinding::CheckCurrent(const std::wstring& projectId, std::wstring& error)
{
    return Check(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), projectId, CurrentOrigin(),
                 error);
}

bool CloudBinding::Record(const std::wstring& dbPath, const std::wstring& projectId,
                          const std::wstring& origin, std::wstring& error)
{
    error.clear();
    // With no cloud or no project there is nothing to bind; this counts as success and leaves the
    // store unopened.
    if (origin.empty() || projectId.empty())
        return true;
    Database db;
    if (!db.Open(dbPath, true, error))
        return false;
    Transaction transaction(db);
    Statement statement;
    if (!transaction.IsOpen() ||
        !db.Prepare(
            "INSERT INTO sync_state (project_id, last_change_seq, last_sync_at, cloud_origin) VALUES "
            "(?1, 0, ?2, ?3) ON CONFLICT (project_id) DO UPDATE SET cloud_origin = excluded.cloud_origin "
            "WHERE cloud_origin = ''",
            statement))
    {
        error = db.LastError();
        return false;
    }
    statement.Bind(1, projectId);
    statement.Bind(2, QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdWString());
    statement.Bind(3, origin);
    statement.Step();
    // An INSERT without RETURNING yields no row, so the result of Step is ignored and Failed tells
    // whether it worked.
    if (statement.Failed() || !transaction.Commit())
    {
        error = db.LastError();
        return false;
    }
    return true;
}

bool CloudBinding::RecordCurrent(const std::wstring& projectId, std::wstring& error)
{
    return Record(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), projectId, CurrentOrigin(),
                  error);
}

std::wstring CloudBinding::StoredOrigin(const std::wstring& dbPath, const std::wstring& projectId)
{
    // A missing store, a failed read, an unknown project and a blank binding all give an empty
    // text, so callers cannot tell them apart.
    if (dbPath.empty() || !ComponentFileUtils::Exists(dbPath))
        return std::wstring();
    Database db;
    std::wstring error;
    Statement statement;
    if (!db.Open(dbPath, false, error) ||
        !db.Prepare("SELECT cloud_origin FROM sync_state WHERE project_id = ?1", statement))
        return std::wstring();
    statement.Bind(1, projectId);
    return statement.Step() ? statement.Text(0) : std::wstring();
}
} // namespace ornis
