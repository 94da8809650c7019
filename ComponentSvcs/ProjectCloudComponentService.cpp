/*
 * Talks to the cloud service that keeps a project's components, in three styles. Typed requests
 * return at once with a wrapper around the pending Qt reply; signal requests return nothing and
 * emit their result when the reply finishes; blocking requests go through Exchange, which uses
 * cpprestsdk, and give their result to the caller directly. The first two styles share one network
 * manager and put the user's token on each request they build, while Exchange makes a new client
 * per call. The structure end point read in the constructor is the base address of the blocking
 * calls and of the URLs composed here.
 */
#include "ComponentSvcs/ProjectCloudComponentService.h"

#include "ComponentSvcs/framework/BlockingAnswers.h"
#include "ComponentSvcs/framework/EditRequestBodies.h"
#include "ComponentSvcs/framework/JsonBodyWriter.h"
#include "ComponentSvcs/framework/ModifyComponentReply.h"
#include "ComponentSvcs/framework/ParameterValues.h"
#include "ComponentSvcs/framework/RequestUrl.h"
#include "ComponentSvcs/framework/SignalReplyParsers.h"
#include "platform/category/IOrnisCategoryInfo.h"
#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/IOrnisProjectSettingComponent.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/modelling/LogManager.h"
#include "platform/modelling/StringUtil.h"
#include "platform/servicekit/AppService.h"
#include "platform/servicekit/CustomFileReply.h"
#include "platform/servicekit/DaxLogger.h"
#include "platform/servicekit/EnvService.h"
#include "platform/servicekit/ProxySettings.h"
#include "platform/servicekit/RequestLimits.h"
#include "platform/servicekit/UserService.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cpprest/http_client.h>

#include <new>

namespace ornisdax
{
namespace
{
const char* const kSourceFile = "ComponentSvcs/ProjectCloudComponentService";

// The existence check, asked both ways (the asynchronous request and the blocking one of a deletion).
const char* const kExistenceLog = "request for component of top version by id. request url:";

// Returns the path without the end point, because the two callers supply it differently: the
// asynchronous check puts it in front, while Exchange already has it as the base of its client.
QString ExistencePath(const std::wstring& projectId, const std::wstring& componentId)
{
    return FillUrlTemplate(QStringLiteral("/structural/project/%1/subject/suite/%2/exist"),
                           {UrlArg::Encoded(projectId), UrlArg::Encoded(componentId)});
}

// Function and line come from the caller, so a warning points to the place that found the problem
// and not to this helper.
void Warn(const char* function, int line, const wchar_t* message)
{
    brel::DebugMessageMgr::GetDebugMessageMgr()->ShowDebugWarn(kSourceFile, line, function, message, L"ornis",
                                                               L"2026-12-22");
}

// The same from the compiler's signature, qualified only when a warning is due.
void WarnIn(const char* prettyFunction, int line, const wchar_t* message)
{
    Warn(brel::QualifiedFunctionName(prettyFunction).c_str(), line, message);
}

// The reply's error, or the bound that stopped it.
QString ErrorText(const QNetworkReply* reply)
{
    // The reason of a bound wins over Qt's own error text, which would not tell which limit was
    // hit.
    const QString reason = RequestLimits::AbortReason(reply);
    return reason.isEmpty() ? reply->errorString() : reason;
}

// A token in the log is replaced by a fixed mask: nothing of it, not even its length, is kept.
QString MaskedToken(const QByteArray& token)
{
    return token.isEmpty() ? QStringLiteral("(empty)") : QStringLiteral("********");
}
} // namespace

ProjectCloudComponentService* ProjectCloudComponentService::s_pInstance = nullptr;

// Creates the service on first use and takes no lock. The first call therefore belongs on the
// thread that will send the requests, since a QNetworkAccessManager may be used only from the
// thread it lives in.
ProjectCloudComponentService* ProjectCloudComponentService::Get()
{
    if (!s_pInstance)
        s_pInstance = new ProjectCloudComponentService();
    return s_pInstance;
}

ProjectCloudComponentService::ProjectCloudComponentService() : QObject(nullptr)
{
    // Registered under the names the signals declare too, so queued connections and spies can carry them.
    qRegisterMetaType<std::shared_ptr<std::vector<IPerformanceCurveDefinition*>>>();
    qRegisterMetaType<std::shared_ptr<std::vector<IPerformanceCurve*>>>();
    qRegisterMetaType<std::shared_ptr<std::vector<ILegend*>>>();
    qRegisterMetaType<std::shared_ptr<std::vector<IPerformanceCurveDefinition*>>>(
        "std::shared_ptr<std::vector<IPerformanceCurveDefinition*> >");
    qRegisterMetaType<std::shared_ptr<std::vector<IPerformanceCurve*>>>(
        "std::shared_ptr<std::vector<IPerformanceCurve*> >");
    qRegisterMetaType<std::shared_ptr<std::vector<ILegend*>>>("std::shared_ptr<std::vector<ILegend*> >");
    qRegisterMetaType<std::wstring>("std::wstring"); // OnRequestFailed
    // Made without a QObject parent, so that the shared pointer is its single owner; a parent
    // would delete it a second time.
    m_spNetworkManager = std::make_shared<QNetworkAccessManager>(nullptr);
    // The manager takes ownership of the factory, so nothing here has to delete it.
    m_spNetworkManager->setProxyFactory(ProxySettings::NewQtFactory());
    // Both end points are read once and kept. The requests use these copies and do not ask
    // EnvService again.
    m_structureEndPoint = QString::fromStdWString(EnvService::GetVoskStructureEndPoint());
    m_staticEndPoint = QString::fromStdWString(EnvService::GetPovStaticEndPoint());
}

ProjectCloudComponentService::~ProjectCloudComponentService() = default;

// The token is fetched anew for each request, so one renewed between two calls is picked up by the
// next. The header holds the bare token, with no scheme word in front of it.
void ProjectCloudComponentService::ConfigureAuthorization(QNetworkRequest& request) const
{
    request.setRawHeader("Authorization", QString::fromStdWString(UserService::Get()->GetToken()).toUtf8());
}

// Only POST and PUT use the body; for the other two it is ignored. The null at the end covers a
// value outside the enumeration, which Attach then turns into a warning and a null wrapper.
QNetworkReply* ProjectCloudComponentService::Issue(Method method, const QNetworkRequest& request,
                                                   const QByteArray& body) const
{
    switch (method)
    {
    case Method::Get:
        return m_spNetworkManager->get(request);
    case Method::Post:
        return m_spNetworkManager->post(request, body);
    case Method::Put:
        return m_spNetworkManager->put(request, body);
    case Method::Delete:
        return m_spNetworkManager->deleteResource(request);
    }
    return nullptr;
}

QNetworkRequest ProjectCloudComponentService::BuildRequest(const QString& url, bool jsonBody) const
{
    QNetworkRequest request;
    request.setUrl(QUrl(url, QUrl::TolerantMode));
    // GET and DELETE requests carry no content, so their callers pass false and no content type is
    // declared.
    if (jsonBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    ConfigureAuthorization(request);
    return request;
}

// The URL is logged at the Info level and the authorization line only at Debug. Because of the
// mask, that line tells whether a token was set and nothing more.
void ProjectCloudComponentService::LogRequest(const QString& urlLogText, const QString& url,
                                              const QNetworkRequest& request) const
{
    IDaxLogger::Get()->Info(DaxLogObject(urlLogText + url));
    IDaxLogger::Get()->Debug({DaxLogObject("Authorization header: "),
                              DaxLogObject(MaskedToken(request.rawHeader("Authorization")))});
}

// Builds and logs in one step, before anything is sent. SendAsync calls the two halves separately,
// because it logs only after the request has left.
QNetworkRequest ProjectCloudComponentService::PrepareRequest(const QString& urlLogText, const QString& url,
                                                             bool jsonBody) const
{
    QNetworkRequest request = BuildRequest(url, jsonBody);
    LogRequest(urlLogText, url, request);
    return request;
}

// Last step of each request that returns a wrapper. It takes over the wrapper: with a null reply
// the wrapper is deleted here, so a caller must go on with the returned pointer and never with the
// one it passed in. As a template it serves both CustomReply and CustomFileReply; a wrapper type
// needs only SetReply.
template <typename Wrapper>
Wrapper* ProjectCloudComponentService::Attach(const char* prettyFunction, Wrapper* wrapper,
                                              QNetworkReply* reply) const
{
    if (!reply)
    {
        WarnIn(prettyFunction, __LINE__, L"pReply为空");
        delete wrapper;
        return nullptr;
    }
    wrapper->SetReply(reply);
    return wrapper;
}

// Common path of the typed requests: build, send, log, bound, then attach the reply to its
// wrapper. It returns null when nothing could be started, so callers have to check before they
// connect to the result. A wrapper passed in as pPrepared belongs to this method from then on and
// is deleted on failure.
template <typename T>
CustomReply<T>* ProjectCloudComponentService::SendAsync(const char* prettyFunction, Method method,
                                                        const QString& url, const QString& urlLogText,
                                                        const QByteArray& body, const QString& bodyLogText,
                                                        bool prepared, CustomReply<T>* pPrepared) const
{
    // Settles two things at once: whether a JSON content type is declared and whether the body is
    // logged.
    const bool hasBody = method == Method::Post || method == Method::Put;
    const QNetworkRequest request = BuildRequest(url, hasBody);
    // Kept as a lambda because it runs at one of two places, in the failure branch or after
    // sending. A request is logged once either way.
    const auto logRequest = [&]()
    {
        LogRequest(urlLogText, url, request);
        if (hasBody)
            IDaxLogger::Get()->Info(DaxLogObject(bodyLogText + LoggedBody(body)));
    };

    // The flag is needed beside the pointer. With `prepared` set, a null pPrepared means that the
    // caller's own allocation failed, and the request must not go out. Judged by the pointer
    // alone, that case would look like "no wrapper given", and a plain CustomReply would silently
    // take the place of the special one.
    CustomReply<T>* pCustomReply = prepared ? pPrepared : new (std::nothrow) CustomReply<T>();
    if (!pCustomReply || !m_spNetworkManager)
    {
        // The request is logged although it is not sent, so that the log shows what was attempted
        // just before the warning.
        logRequest();
        WarnIn(prettyFunction, __LINE__, L"pCustomReply 或m_spNetworkManager为空");
        delete pCustomReply;
        return nullptr;
    }
    // The request leaves first and is logged while it is on its way: the same lines in the same order,
    // without their cost between one answer and the next request of a caller that chains them.
    QNetworkReply* reply = Issue(method, request, body);
    logRequest();
    // The bound is set before control goes back to the event loop, so it is in force before the
    // answer is handled.
    RequestLimits::BoundJsonReply(reply);
    return Attach(prettyFunction, pCustomReply, reply);
}

CustomReply<std::vector<std::shared_ptr<ISpecification>>>*
ProjectCloudComponentService::GetSpecifications(const std::wstring& projectId,
                                                const std::wstring& componentId, const int& version) const
{
    // The end point goes in as Raw because it is a whole base address whose scheme and slashes
    // must survive. The ids go in as Encoded, since each has to stay within its own place in the
    // path. Project p1, component c7 and version 3 give the end point followed by
    // /structural/project/p1/suite/c7/family_types?version=3.
    return SendAsync<std::vector<std::shared_ptr<ISpecification>>>(
        __PRETTY_FUNCTION__, Method::Get,
        FillUrlTemplate(QStringLiteral("%1/structural/project/%2/suite/%3/family_types?version=%4"),
                        {UrlArg::Raw(m_structureEndPoint), UrlArg::Encoded(projectId),
                         UrlArg::Encoded(componentId), UrlArg::Number(version)}),
        QStringLiteral("request for specifications. request url: "));
}

CustomReply<std::shared_ptr<ISpecification>>*
ProjectCloudComponentService::GetSpecification(const std::wstring& projectId, const std::wstring& componentId,
                                               const int& version, const std::wstring& name) const
{
    // The version is part of the path here and not a query value: /suite/c7/3/family/info. The
    // family type is chosen by name in the query, where an unencoded "&" would cut the name short.
    return SendAsync<std::shared_ptr<ISpecification>>(
        __PRETTY_FUNCTION__, Method::Get,
        FillUrlTemplate(QStringLiteral("%1/structural/project/%2/suite/%3/%4/family/info?name=%5"),
                        {UrlArg::Raw(m_structureEndPoint), UrlArg::Encoded(projectId),
                         UrlArg::Encoded(componentId), UrlArg::Number(version), UrlArg::Encoded(name)}),
        QStringLiteral("request for specification info. request url:"));
}

CustomReply<std::shared_ptr<IDetailedProjectComponent>>*
ProjectCloudComponentService::GetDetailedComponent(const std::wstring& projectId,
                                                   const std::wstring& componentId, const int& version) const
{
    // Uses the same path form as the single specification, with the version as a segment, but ends
    // in /info and takes no query.
    return SendAsync<std::shared_ptr<IDetailedProjectComponent>>(
        __PRETTY_FUNCTION__, Method::Get,
        FillUrlTemplate(QStringLiteral("%1/structural/project/%2/suite/%3/%4/info"),
                        {UrlArg::Raw(m_structureEndPoint), UrlArg::Encoded(projectId),
                         UrlArg::Encoded(componentId), UrlArg::Number(version)}),
        QStringLiteral("request for detailed project component. request url:"));
}

// Asks the same resource as GetLegends, but hands the answer back through a typed wrapper with
// shared records. GetLegends takes the version as text and announces raw records by signal.
CustomReply<std::vector<std::shared_ptr<ILegend>>>*
ProjectCloudComponentService::GetComponentLegends(const std::wstring& projectId,
                                                  const std::wstring& componentId, const int& version) const
{
    return SendAsync<std::vector<std::shared_ptr<ILegend>>>(
        __PRETTY_FUNCTION__, Method::Get,
        FillUrlTemplate(QStringLiteral("%1/structural/project/%2/suite/%3/placeholder?version=%4"),
                        {UrlArg::Raw(m_structureEndPoint), UrlArg::Encoded(projectId),
                         UrlArg::Encoded(componentId), UrlArg::Number(version)}),
        QStringLiteral("request for component legends. request url: "));
}

// First of two steps to get a component's file. The URL is known only once this reply has
// finished, so DownloadComponent has to be started from its completion and not right after this
// call.
CustomReply<std::wstring>* ProjectCloudComponentService::GetComponentDownloadUrl(
    const std::wstring& projectId, const std::wstring& componentId, const int& version) const
{
    return SendAsync<std::wstring>(
        __PRETTY_FUNCTION__, Method::Get,
        FillUrlTemplate(QStringLiteral("%1/structural/project/%2/suite/%3/%4"),
                        {UrlArg::Raw(m_structureEndPoint), UrlArg::Encoded(projectId),
                         UrlArg::Encoded(componentId), UrlArg::Number(version)}),
        QStringLiteral("request for component download url. request url: "));
}

// No version is sent: the question concerns the component as a whole. A caller that cares about
// one version has to compare it with the answer itself, as CheckDeletedInCloud does.
CustomReply<std::shared_ptr<ProjectComponentExistingCheck>>*
ProjectCloudComponentService::CheckComponentExistsById(const std::wstring& projectId,
                                                       const std::wstring& componentId) const
{
    return SendAsync<std::shared_ptr<ProjectComponentExistingCheck>>(
        __PRETTY_FUNCTION__, Method::Get, m_structureEndPoint + ExistencePath(projectId, componentId),
        QLatin1String(kExistenceLog));
}

CustomFileReply* ProjectCloudComponentService::DownloadComponent(const std::wstring& url,
                                                                 const std::wstring& savePath) const
{
    // The URL is used as given, query included: it comes from GetComponentDownloadUrl.
    const QNetworkRequest request =
        PrepareRequest(QStringLiteral("request for downloading component file. request url: "),
                       QString::fromStdWString(url), false);
    auto* pCustomFileReply = new (std::nothrow) CustomFileReply();
    if (!pCustomFileReply || !m_spNetworkManager)
    {
        WarnIn(__PRETTY_FUNCTION__, __LINE__, L"pCustomFileReply 或m_spNetworkManager为空");
        delete pCustomFileReply;
        return nullptr;
    }
    // The target path is set before Attach hands over the reply, so the wrapper knows where to
    // save from the moment it has something to receive.
    pCustomFileReply->SetSaveFilePath(savePath);
    QNetworkReply* reply = m_spNetworkManager->get(request);
    // Files get the transfer bound and JSON answers the JSON one. Swapping them would hold a file
    // to the limits meant for an answer text.
    RequestLimits::BoundTransferReply(reply);
    return Attach(__PRETTY_FUNCTION__, pCustomFileReply, reply);
}

// Needs no earlier request for an address, unlike DownloadComponent: the URL is composed from the
// ids and the version. The wrapper and the manager are checked separately, so the warning tells
// which of them was missing.
CustomFileReply* ProjectCloudComponentService::DownloadComponentXml(const std::wstring& projectId,
                                                                    const std::wstring& componentId,
                                                                    const int& version,
                                                                    const std::wstring& savePath) const
{
    const QNetworkRequest request = PrepareRequest(
        QStringLiteral("request for downloading component xml. request url: "),
        FillUrlTemplate(QStringLiteral("%1/structural/project/%2/suite/%3/detail/xml?version=%4"),
                        {UrlArg::Raw(m_structureEndPoint), UrlArg::Encoded(projectId),
                         UrlArg::Encoded(componentId), UrlArg::Number(version)}),
        false);
    auto* pCustomFileReply = new (std::nothrow) CustomFileReply();
    if (!pCustomFileReply)
    {
        WarnIn(__PRETTY_FUNCTION__, __LINE__, L"pCustomFileReply为空");
        return nullptr;
    }
    pCustomFileReply->SetSaveFilePath(savePath);
    if (!m_spNetworkManager)
    {
        WarnIn(__PRETTY_FUNCTION__, __LINE__, L"m_spNetworkManager为空");
        // The wrapper exists by now and no reply will be attached to it, so it has to be released
        // before the null return.
        delete pCustomFileReply;
        return nullptr;
    }
    QNetworkReply* reply = m_spNetworkManager->get(request);
    RequestLimits::BoundTransferReply(reply);
    return Attach(__PRETTY_FUNCTION__, pCustomFileReply, reply);
}

// Asynchronous deletion of one version; the outcome arrives through the returned wrapper.
// SendDeleteComponent asks the same of the cloud but blocks, and refuses empty ids and versions
// below 1 before it sends.
CustomReply<bool>* ProjectCloudComponentService::DeleteComponent(const std::wstring& projectId,
                                                                 const std::wstring& componentId,
                                                                 const int& version) const
{
    const QNetworkRequest request =
        PrepareRequest(QStringLiteral("request for deleting component. request url: "),
                       FillUrlTemplate(QStringLiteral("%1/structural/project/%2/suite/%3?version=%4"),
                                       {UrlArg::Raw(m_structureEndPoint), UrlArg::Encoded(projectId),
                                        UrlArg::Encoded(componentId), UrlArg::Number(version)}),
                       false);
    auto* pCustomReply = new (std::nothrow) CustomReply<bool>();
    if (!pCustomReply || !m_spNetworkManager)
    {
        WarnIn(__PRETTY_FUNCTION__, __LINE__, L"pCustomReply为空");
        delete pCustomReply;
        return nullptr;
    }
    QNetworkReply* reply = m_spNetworkManager->deleteResource(request);
    RequestLimits::BoundJsonReply(reply);
    return Attach(__PRETTY_FUNCTION__, pCustomReply, reply);
}

// Sends the GET behind the signal-style methods and returns the bare reply. The caller owns it
// from then on: it connects the handler and has the reply deleted there. After a null return the
// callers just leave, so no signal follows and the warning is the only trace.
QNetworkReply* ProjectCloudComponentService::IssueSignalRequest(const std::string& function,
                                                                const QString& url) const
{
    const QNetworkRequest request = PrepareRequest(QStringLiteral("request:"), url, false);
    if (!m_spNetworkManager)
    {
        Warn(function.c_str(), __LINE__, L"m_spNetworkManager 为空");
        return nullptr;
    }
    QNetworkReply* reply = m_spNetworkManager->get(request);
    if (!reply)
        Warn(function.c_str(), __LINE__, L"reply 为空");
    RequestLimits::BoundJsonReply(reply);
    return reply;
}

// Each finished reply leads to one OnGotLegends, also after a failure; the list then holds
// whatever the parser made of an empty or faulty body. A receiver that must tell "no legends" from
// "failed" has to listen to OnRequestFailed as well, which comes first.
void ProjectCloudComponentService::GetLegends(std::wstring projectId, std::wstring componentId,
                                              std::wstring version)
{
    const std::string function = brel::QualifiedFunctionName(__PRETTY_FUNCTION__);
    const QString url =
        FillUrlTemplate(QStringLiteral("%1/structural/project/%2/suite/%3/placeholder?version=%4"),
                        {UrlArg::Raw(m_structureEndPoint), UrlArg::Encoded(projectId),
                         UrlArg::Encoded(componentId), UrlArg::Encoded(version)});
    QNetworkReply* reply = IssueSignalRequest(function, url);
    if (!reply)
        return;
    // Captured by value, so the answer is parsed with the end point that held when the request was
    // sent.
    const QString staticEndPoint = m_staticEndPoint;
    // The reply is both sender and context, so the connection ends with it. The handler emits
    // through `this`, which requires the service to outlive its pending replies.
    connect(
        reply, &QNetworkReply::finished, reply,
        [this, reply, url, staticEndPoint]()
        {
            // A reply stopped by a bound counts as failed even if Qt reports no error for it.
            const bool bounded = !RequestLimits::AbortReason(reply).isEmpty();
            std::wstring problem;
            if (reply->error() != QNetworkReply::NoError || bounded)
            {
                IDaxLogger::Get()->Error(
                    DaxLogObject(QStringLiteral("request error. code:%1, message:%2")
                                     .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
                                     .arg(ErrorText(reply))));
                problem = ErrorText(reply).toStdWString();
            }
            const QByteArray body = bounded ? QByteArray() : reply->readAll();
            IDaxLogger::Get()->Info(DaxLogObject(QStringLiteral("response from ") + url +
                                                 QStringLiteral("\r\n") + LoggedBody(body)));
            // The parser may report a problem only while none is known. After a transport error
            // the body is often empty, and a complaint about that would replace the real cause.
            auto spLegends = std::make_shared<std::vector<ILegend*>>(
                ParseLegends(body, staticEndPoint, problem.empty() ? &problem : nullptr));
            if (!problem.empty())
                emit OnRequestFailed(problem);
            emit OnGotLegends(spLegends);
            // Deletion is deferred because this code runs inside a signal of the reply; deleting
            // it directly would destroy the sender in the middle of its own emission.
            reply->deleteLater();
        },
        Qt::DirectConnection);
}

namespace
{
// The shared list a signal carries; null when it cannot be allocated.
template <typename Record> std::shared_ptr<std::vector<Record*>> MakeSignalList()
{
    // A failed allocation becomes null instead of an exception, since Qt does not support
    // exceptions that leave a handler and pass through its event loop. The handlers can then still
    // warn and release the reply.
    try
    {
        // The shared pointer owns the list only. The raw records in it are not deleted along with
        // it.
        return std::make_shared<std::vector<Record*>>();
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

// Logs the answer and gives its body; the transport's or a bound's error, if any, in `problem`.
void LogCurveAnswer(QNetworkReply* reply, const QString& url, QByteArray& body, std::wstring& problem)
{
    // `problem` is written only on failure, so callers must pass it empty. They later use its
    // emptiness to decide whether the parser may still report an error of its own.
    const bool bounded = !RequestLimits::AbortReason(reply).isEmpty();
    if (reply->error() != QNetworkReply::NoError || bounded)
        problem = ErrorText(reply).toStdWString();
    if (!problem.empty())
        IDaxLogger::Get()->Error(
            DaxLogObject(QStringLiteral("fail to get response from ") + url + QStringLiteral("\r\n") +
                         QStringLiteral("error code:%1, message:%2")
                             .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
                             .arg(ErrorText(reply))));
    // An answer past a bound is not read: it counts as no answer.
    body = bounded ? QByteArray() : reply->readAll();
    IDaxLogger::Get()->Info(
        DaxLogObject(QStringLiteral("response from ") + url + QStringLiteral("\r\n") + LoggedBody(body)));
}
} // namespace

// Works like GetLegends, with one more way out: if the list cannot be allocated, neither signal is
// emitted and only the warning remains. In the other cases the definitions are announced, after
// OnRequestFailed if there was a problem.
void ProjectCloudComponentService::GetPerformanceCurveDefinitions(std::wstring projectId,
                                                                  std::wstring componentId,
                                                                  std::wstring version)
{
    // Resolved here and captured, because inside the lambda __PRETTY_FUNCTION__ would name the
    // lambda's call operator and not this method.
    const std::string function = brel::QualifiedFunctionName(__PRETTY_FUNCTION__);
    const QString url = FillUrlTemplate(
        QStringLiteral("%1/structural/project/%2/suite/%3/performance/curve/define?version=%4"),
        {UrlArg::Raw(m_structureEndPoint), UrlArg::Encoded(projectId), UrlArg::Encoded(componentId),
         UrlArg::Encoded(version)});
    QNetworkReply* reply = IssueSignalRequest(function, url);
    if (!reply)
        return;
    connect(
        reply, &QNetworkReply::finished, reply,
        [this, reply, url, function]()
        {
            QByteArray body;
            std::wstring problem;
            LogCurveAnswer(reply, url, body, problem);
            auto spCurveDefinitions = MakeSignalList<IPerformanceCurveDefinition>();
            if (!spCurveDefinitions)
                Warn(function.c_str(), __LINE__, L"spCurveDefinitions 为空");
            else
            {
                *spCurveDefinitions =
                    ParseCurveDefinitions(body, function, problem.empty() ? &problem : nullptr);
                if (!problem.empty())
                    emit OnRequestFailed(problem);
                emit OnGotPerformanceCurveDefinitions(spCurveDefinitions);
            }
            // Stands after both branches, so that the reply is released when the allocation failed
            // too.
            reply->deleteLater();
        },
        Qt::DirectConnection);
}

void ProjectCloudComponentService::GetPerformanceCurve(std::wstring projectId, std::wstring componentId,
                                                       long long curveId, std::wstring familyType,
                                                       std::wstring version)
{
    const std::string function = brel::QualifiedFunctionName(__PRETTY_FUNCTION__);
    // The values follow the placeholders and not the parameter list: version is %5 and familyType
    // is %6, although familyType comes first in the signature. Both are texts, so the compiler
    // would not notice a swap.
    const QString url = FillUrlTemplate(
        QStringLiteral(
            "%1/structural/project/%2/suite/%3/performance/curve/data?curveId=%4&version=%5&familyType=%6"),
        {UrlArg::Raw(m_structureEndPoint), UrlArg::Encoded(projectId), UrlArg::Encoded(componentId),
         UrlArg::Number(curveId), UrlArg::Encoded(version), UrlArg::Encoded(familyType)});
    QNetworkReply* reply = IssueSignalRequest(function, url);
    if (!reply)
        return;
    connect(
        reply, &QNetworkReply::finished, reply,
        [this, reply, url, function]()
        {
            QByteArray body;
            std::wstring problem;
            LogCurveAnswer(reply, url, body, problem);
            auto spCurves = MakeSignalList<IPerformanceCurve>();
            if (!spCurves)
                Warn(function.c_str(), __LINE__, L"spCurves 为空");
            else
            {
                // Starts as false, so a parser that gives up early leads to the ordinary signal
                // with its list and not to OnGotNullValue.
                bool nullValue = false;
                *spCurves = ParseCurves(body, nullValue, function, problem.empty() ? &problem : nullptr);
                if (!problem.empty())
                    emit OnRequestFailed(problem);
                // One of these two signals is emitted and never both, so a receiver that waits for
                // the end of the request has to connect to each of them.
                if (nullValue)
                    emit OnGotNullValue();
                else
                    emit OnGotPerformanceCurve(spCurves);
            }
            reply->deleteLater();
        },
        Qt::DirectConnection);
}

// The address names neither the project nor the components; both travel in the body.
// ReplaceWithPublic uses the same address, and only the verb tells them apart: POST adds, PUT
// replaces.
CustomReply<std::vector<std::shared_ptr<IProjectComponent>>>*
ProjectCloudComponentService::AddComponentFromPublic(const std::wstring& projectId,
                                                     std::vector<std::wstring> suiteIds) const
{
    return SendAsync<std::vector<std::shared_ptr<IProjectComponent>>>(
        __PRETTY_FUNCTION__, Method::Post,
        FillUrlTemplate(QStringLiteral("%1/structural/project/suites"), {UrlArg::Raw(m_structureEndPoint)}),
        QStringLiteral("request for adding component from public. request url: "),
        WriteJsonBody(BuildAddFromPublicBody(projectId, suiteIds)),
        QStringLiteral("request for adding component from public. request body:"));
}

// Takes a single component id, where adding takes a list, and accordingly answers with one
// component and not with a vector. The log text mentions PUT because the address alone would look
// like an addition.
CustomReply<std::shared_ptr<IProjectComponent>>*
ProjectCloudComponentService::ReplaceWithPublic(const std::wstring& projectId,
                                                const std::wstring& suiteId) const
{
    return SendAsync<std::shared_ptr<IProjectComponent>>(
        __PRETTY_FUNCTION__, Method::Put,
        FillUrlTemplate(QStringLiteral("%1/structural/project/suites"), {UrlArg::Raw(m_structureEndPoint)}),
        QStringLiteral("request for replacing component with public. request url: [PUT] "),
        WriteJsonBody(BuildReplaceWithPublicBody(projectId, suiteId)),
        QStringLiteral("request for replacing component with public. request body:"));
}

// Asynchronous counterpart of SendModifyComponent for an edited component. The body is written out
// before the request is sent, so the caller may change or drop the component as soon as this
// returns. The special reply wrapper is given the id and version of the component, and SendAsync
// deletes it if the request cannot start.
CustomReply<std::shared_ptr<IProjectComponent>>* ProjectCloudComponentService::ModifyComponent(
    const std::wstring& projectId, const IEditingProjectComponent& component, const bool& force) const
{
    const std::wstring softwareVersion = AppService::Get()->GeFormattedProductVersion(L"0.0");
    return SendAsync<std::shared_ptr<IProjectComponent>>(
        __PRETTY_FUNCTION__, Method::Put,
        FillUrlTemplate(
            QStringLiteral("%1/structural/project/%2/suite/%3/upgrade"),
            {UrlArg::Raw(m_structureEndPoint), UrlArg::Encoded(projectId), UrlArg::Encoded(component.id)}),
        QStringLiteral("request for modifying component. request url:"),
        WriteJsonBody(BuildModifyComponentBody(component, force, softwareVersion)),
        QStringLiteral("request for modifying component. request body:"), true,
        new (std::nothrow) ModifyComponentReply(component.id, component.version));
}

// ---- Blocking requests -------------------------------------------------------------------

namespace
{
// Reads a decimal 64-bit integer from the beginning of a trimmed text; 0 when it does not start with one.
int64_t LeadingInt64(const std::wstring& text)
{
    const std::wstring trimmed = brel::StringUtil::TrimSpace(text);
    try
    {
        std::size_t used = 0;
        // Reading stops at the first character that does not fit: "42x" gives 42. A number beyond
        // 64 bits throws out_of_range and so ends as 0, just like a text without a number.
        return std::stoll(trimmed, &used, 10);
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

// The method's text is wide on Windows and narrow elsewhere. Going through UTF-8 gives the same
// wide text on both.
std::wstring MethodName(const web::http::method& method)
{
    return QString::fromStdString(utility::conversions::to_utf8string(method)).toStdWString();
}
} // namespace

// Single way out for the blocking requests: it returns only when the exchange is over, so it
// should not be called on a thread that has to stay responsive. `path` must leave out the end
// point, which is the base of the client. A true result says that the exchange worked; what the
// answer means is for the caller to read from `response`.
bool ProjectCloudComponentService::Exchange(const QString& path, const std::wstring& method,
                                            const QByteArray& body, std::string& response) const
{
    // cpprestsdk refuses an empty or malformed base by throwing; that is a failed exchange, not a crash.
    std::unique_ptr<web::http::client::http_client> client;
    try
    {
        client = std::make_unique<web::http::client::http_client>(
            web::uri(utility::conversions::to_string_t(m_structureEndPoint.toStdString())));
    }
    catch (const std::exception& e)
    {
        IDaxLogger::Get()->Error(DaxLogObject(QStringLiteral("fail to create http client for \"%1\": %2")
                                                  .arg(m_structureEndPoint, QString::fromUtf8(e.what()))));
        return false;
    }
    // The user id is asked for only when there is a token. Without one both stay empty, and the
    // exchange is still attempted.
    std::wstring token;
    std::wstring userId;
    if (UserService* user = UserService::Get())
    {
        token = user->GetToken();
        if (!token.empty())
            userId = user->GetUserId();
        else
            token.clear();
    }
    return ComponentCommonUtils::GetComponentDetailFromHttp(
        *client, path.toStdWString(), std::wstring(), userId, token, response, method, body.toStdString());
}

bool ProjectCloudComponentService::SendDeleteComponent(const std::wstring& projectId,
                                                       const std::wstring& componentId,
                                                       const int& version) const
{
    if (projectId.empty() || componentId.empty() || version < 1)
    {
        WarnIn(__PRETTY_FUNCTION__, __LINE__, L"非法参数");
        return false;
    }
    const QString path =
        FillUrlTemplate(QStringLiteral("/structural/project/%1/suite/%2?version=%3"),
                        {UrlArg::Encoded(projectId), UrlArg::Encoded(componentId), UrlArg::Number(version)});
    IDaxLogger::Get()->Info(
        {DaxLogObject("request for deleting component. request url:"), DaxLogObject(path)});
    std::string response;
    // The answer is not examined here, so true means that the exchange succeeded.
    // CheckDeletedInCloud is the way to learn whether the component is really gone.
    return Exchange(path, MethodName(web::http::methods::DEL), QByteArray(), response);
}

// The return value and `deleted` answer different questions. False means that the state could not
// be found out, and `deleted` is then false as well, so a caller must look at the return value
// before it concludes that the component still exists.
bool ProjectCloudComponentService::CheckDeletedInCloud(const std::wstring& projectId,
                                                       const std::wstring& componentId, int version,
                                                       bool& deleted) const
{
    deleted = false;
    if (projectId.empty() || componentId.empty())
    {
        WarnIn(__PRETTY_FUNCTION__, __LINE__, L"非法参数");
        return false;
    }
    const QString path = ExistencePath(projectId, componentId);
    IDaxLogger::Get()->Info(DaxLogObject(QLatin1String(kExistenceLog) + path));
    std::string response;
    if (!Exchange(path, L"GET", QByteArray(), response))
        return false;
    // Starts from "exists", the answer that never leads to a deletion. For version 3, a missing
    // component whose last version is 5 counts as deleted; with a last version of 2 it does not,
    // and an existing one never does.
    bool exists = true;
    int last = 0;
    std::wstring problem;
    if (!ReadExistAnswer(response, componentId, exists, last, &problem))
    {
        WarnIn(__PRETTY_FUNCTION__, __LINE__, problem.c_str());
        return false;
    }
    // A component the cloud never had at that version is no deletion of it.
    deleted = !exists && last >= version;
    return true;
}

bool ProjectCloudComponentService::ComponentBatchUploadByHttp(const std::wstring& projectId,
                                                              QJsonObject& body, std::string& response)
{
    // Cleared before the argument check, so that an early return cannot leave an older answer in
    // the caller's hands.
    response.clear();
    if (projectId.empty())
    {
        WarnIn(__PRETTY_FUNCTION__, __LINE__, L"非法参数");
        return false;
    }
    const QString path = FillUrlTemplate(QStringLiteral("/structural/v2/project/%1/suite/batch/upload"),
                                         {UrlArg::Encoded(projectId)});
    IDaxLogger::Get()->Info(
        DaxLogObject(QStringLiteral("request for calling back component upload. request url:") + path));
    const QByteArray text = WriteJsonBody(body);
    IDaxLogger::Get()->Info(
        DaxLogObject(QStringLiteral("request for modifying component. request body:") + LoggedBody(text)));
    response.clear();
    // The raw answer goes back to the caller unread; true does not yet say that each component of
    // the batch was accepted.
    return Exchange(path, MethodName(web::http::methods::POST), text, response);
}

// Drops the error text, so an empty map can mean either "none" or "the search failed". Callers
// that need the difference use the other overload.
std::map<std::wstring, std::wstring>
ProjectCloudComponentService::GetUnReleasedComponents(const std::wstring& projectId)
{
    std::wstring error;
    return GetUnReleasedComponents(projectId, error);
}

std::map<std::wstring, std::wstring>
ProjectCloudComponentService::GetUnReleasedComponents(const std::wstring& projectId, std::wstring& error)
{
    error.clear();
    const std::string function = brel::QualifiedFunctionName(__PRETTY_FUNCTION__);
    std::map<std::wstring, std::wstring> unreleased;
    const QString path = QStringLiteral("/structural/project/suites/search");
    IDaxLogger::Get()->Info(
        DaxLogObject(QStringLiteral("request for calling back component upload. request url:") + path));
    // The search is a single request for page 1 with up to 100000 entries; there is no loop over
    // further pages.
    const QJsonObject body{{QStringLiteral("projectId"), QString::fromStdWString(projectId)},
                           {QStringLiteral("keyword"), QString()},
                           {QStringLiteral("categoryCodes"), QJsonArray()},
                           {QStringLiteral("page"), 1},
                           {QStringLiteral("pageSize"), 100000},
                           {QStringLiteral("sort"), 1}};
    const QByteArray text = WriteJsonBody(body);
    IDaxLogger::Get()->Info(
        DaxLogObject(QStringLiteral("request for project components. request body:") + LoggedBody(text)));
    std::string response;
    if (!Exchange(path, MethodName(web::http::methods::POST), text, response))
    {
        error = L"the cloud refused the search or did not answer";
        return unreleased;
    }
    // Warnings raised while the answer is read carry the reader's line but this method's name,
    // which shows in the log which request they belong to.
    return ReadUnreleasedAnswer(
        response, [&](const wchar_t* message, int line) { Warn(function.c_str(), line, message); }, &error);
}

// Blocking upload of a modified component. It returns true only when the exchange worked and the
// answer was accepted; bad arguments, a component without types, a failed exchange and a refused
// modification all give false. `version` is an output and carries the version after the change.
bool ProjectCloudComponentService::SendModifyComponent(const std::wstring& projectId,
                                                       const ornis::IOrnisProjectSettingComponent* pComponent,
                                                       const ornis::IOrnisCategoryInfo* pCategory,
                                                       int& version, const bool& force) const
{
    const std::string function = brel::QualifiedFunctionName(__PRETTY_FUNCTION__);
    if (projectId.empty() || !pComponent || !pCategory)
    {
        Warn(function.c_str(), __LINE__, L"非法参数");
        return false;
    }
    // Set before the first step that can fail after the argument check, so a caller that gets
    // false because of missing types or a failed exchange holds the component's present version
    // and not a stale number.
    version = pComponent->GetVersion();
    const QString path = FillUrlTemplate(QStringLiteral("/structural/project/%1/suite/%2/upgrade"),
                                         {UrlArg::Encoded(projectId), UrlArg::Encoded(pComponent->GetId())});
    IDaxLogger::Get()->Info(
        DaxLogObject(QStringLiteral("request for modifying component. request url:") + path));

    const auto types = pComponent->GetComponentTypes();
    // Nothing is sent without family types. The URL is already in the log at this point, so a
    // logged URL with no body line after it marks this case.
    if (types.empty())
        return false;
    const QJsonArray geometry =
        ComponentCommonUtils::GetGeometryParamDefinition(pComponent->GetGeometryDefinition());

    // Written member by member, in the order of a QJsonObject's sorted keys: a body is made for every edit
    // of a push, and building Qt's containers cost more than the rest of the edit.
    JsonBodyText body;
    // A new member has to go to its sorted place by hand: a key "keyword", for example, belongs
    // between "force" and "name". Each object or array that is begun must also be ended before
    // Finish.
    body.BeginObject();
    body.Key("categoryCode");
    body.Text(QString::fromStdWString(pComponent->GetCategoryCode()));
    body.Key("familyTypes");
    body.BeginArray();
    // Filled from the first type that is not null, and later used to pick the category
    // definitions. A code that occurs only in a later type therefore gets no category definition
    // in the body.
    std::vector<std::wstring> firstTypeCodes;
    bool first = true;
    for (const auto* type : types)
    {
        // Skipped before `first` is cleared, so a leading null does not use up the turn. With the
        // types null, A and B, A supplies the codes and B is passed a null pointer.
        if (!type)
            continue;
        if (type->GetTypeId().empty())
            Warn(function.c_str(), __LINE__, L"typeId为空");
        body.BeginObject();
        body.Key("name");
        body.Text(QString::fromStdWString(type->GetName()));
        body.Key("parameterValues");
        body.BeginArray();
        WriteParamValuesOfOneType(body, *type, *pCategory, function, first ? &firstTypeCodes : nullptr);
        body.EndArray();
        // A type without an id is still sent, after the warning above. Its "uuid" member is left
        // out altogether and not written as an empty text.
        if (!type->GetTypeId().empty())
        {
            body.Key("uuid");
            body.Text(QString::fromStdWString(type->GetTypeId()));
        }
        body.EndObject();
        first = false;
    }
    body.EndArray();
    body.Key("fileSuffix");
    body.Text(QString::fromStdWString(IComponent::FileSuffix));
    body.Key("force");
    body.Bool(force);
    body.Key("name");
    body.Text(QString::fromStdWString(pComponent->GetName()));
    body.Key("parameterDefinitions");
    body.BeginArray();
    // The category's definitions of the first type's parameters, then the geometry's.
    for (const QJsonValue& property :
         ComponentCommonUtils::GetCategoryProperty(pComponent->GetCategoryCode(), &firstTypeCodes))
        body.Value(property);
    for (const QJsonValue& definition : geometry)
        body.Value(definition);
    body.EndArray();
    body.Key("placeholderIds");
    body.BeginArray();
    // Empty slots are skipped and the rest move up: "5", an empty text and "9" become [5, 9], so a
    // position in the array does not tell the slot. Ids are kept as text and sent as integers, and
    // a text that does not begin with a number is sent as 0.
    for (const std::wstring& id :
         {pComponent->GetLegendId1(), pComponent->GetLegendId2(), pComponent->GetLegendId3()})
        if (!id.empty())
            body.Integer(LeadingInt64(id));
    body.EndArray();
    body.Key("softwareVersion");
    body.Text(QString::fromStdWString(AppService::Get()->GeFormattedProductVersion(L"0.0")));
    body.Key("version");
    body.Integer(pComponent->GetVersion());
    body.EndObject();
    const QByteArray text = body.Finish();
    IDaxLogger::Get()->Info(
        DaxLogObject(QStringLiteral("request for modifying component. request body:") + LoggedBody(text)));
    std::string response;
    if (!Exchange(path, L"PUT", text, response))
    {
        // Only a failed exchange is written to this extra log file, path first and then the body
        // as LoggedBody gives it. A refused modification is reported through the error log further
        // down.
        brel::LogFile* log = brel::LogManager::CreateOrGetForWrite(std::wstring(), std::wstring(), false);
        log->DumpLine(path.toStdWString(), false, false);
        log->DumpLine(LoggedBody(text).toStdWString(), false, false);
        return false;
    }
    // An answer that arrived may still be a refusal. The reader gets the id and version that were
    // sent, fills the caller's `version`, and explains a refusal in `problem`.
    std::wstring problem;
    if (ReadModifyAnswer(
            response, pComponent->GetId(), pComponent->GetVersion(), version,
            [&](const wchar_t* message, int line) { Warn(function.c_str(), line, message); }, &problem))
        return true;
    IDaxLogger::Get()->Error(DaxLogObject(
        QStringLiteral("modification of component %1 not accepted: %2")
            .arg(QString::fromStdWString(pComponent->GetId()), QString::fromStdWString(problem))));
    return false;
}

// Gives one type's parameter values as a Qt array, for callers that need them outside a request.
// SendModifyComponent does not come through here but writes the values straight into its text. A
// null argument gives a warning and an empty array, which by itself cannot be told from a type
// without values.
QJsonArray ProjectCloudComponentService::GetParamValuesOfOneType(
    const ornis::IOrnisProjectSettingComponentType* typeItem, const ornis::IOrnisCategoryInfo* pCategory)
{
    const std::string function = brel::QualifiedFunctionName(__PRETTY_FUNCTION__);
    if (!typeItem || !pCategory)
    {
        Warn(function.c_str(), __LINE__, L"typeItem或pCategory为空");
        return QJsonArray();
    }
    return BuildParamValuesOfOneType(*typeItem, *pCategory, function);
}
} // namespace ornisdax
