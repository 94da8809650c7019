#pragma once

#include "ComponentSvcs/framework/CustomReply.h"
#include "ComponentSvcs/model/Component.h"
#include "ComponentSvcs/model/EditingProjectComponent.h"
#include "ComponentSvcs/model/Legend.h"
#include "ComponentSvcs/model/PerformanceCurve.h"
#include "ComponentSvcs/model/Specification.h"
#include "OrnisComponentServiceExport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QNetworkRequest;
class QNetworkReply;

namespace ornis
{
class IOrnisProjectSettingComponent;
class IOrnisProjectSettingComponentType;
class IOrnisCategoryInfo;
} // namespace ornis

namespace ornisdax
{
class CustomFileReply;

// The client of the project component cloud. One instance per process (Get()); every
// asynchronous request returns a reply wrapper that belongs to the caller.
class ORNIS_EXPORT ProjectCloudComponentService : public QObject
{
    Q_OBJECT

public:
    static ProjectCloudComponentService* Get();

    // Catalogue queries.
    CustomReply<std::vector<std::shared_ptr<ISpecification>>>*
    GetSpecifications(const std::wstring& projectId, const std::wstring& componentId,
                      const int& version) const;
    CustomReply<std::shared_ptr<ISpecification>>* GetSpecification(const std::wstring& projectId,
                                                                   const std::wstring& componentId,
                                                                   const int& version,
                                                                   const std::wstring& name) const;
    CustomReply<std::shared_ptr<IDetailedProjectComponent>>*
    GetDetailedComponent(const std::wstring& projectId, const std::wstring& componentId,
                         const int& version) const;
    CustomReply<std::vector<std::shared_ptr<ILegend>>>* GetComponentLegends(const std::wstring& projectId,
                                                                            const std::wstring& componentId,
                                                                            const int& version) const;
    CustomReply<std::wstring>* GetComponentDownloadUrl(const std::wstring& projectId,
                                                       const std::wstring& componentId,
                                                       const int& version) const;
    CustomReply<std::shared_ptr<ProjectComponentExistingCheck>>*
    CheckComponentExistsById(const std::wstring& projectId, const std::wstring& componentId) const;

    // Downloads and deletion.
    CustomFileReply* DownloadComponent(const std::wstring& url, const std::wstring& savePath) const;
    CustomFileReply* DownloadComponentXml(const std::wstring& projectId, const std::wstring& componentId,
                                          const int& version, const std::wstring& savePath) const;
    CustomReply<bool>* DeleteComponent(const std::wstring& projectId, const std::wstring& componentId,
                                       const int& version) const;

    // Placeholder legends and performance curves, delivered through the signals below.
    void GetLegends(std::wstring projectId, std::wstring componentId, std::wstring version);
    void GetPerformanceCurveDefinitions(std::wstring projectId, std::wstring componentId,
                                        std::wstring version);
    void GetPerformanceCurve(std::wstring projectId, std::wstring componentId, long long curveId,
                             std::wstring familyType, std::wstring version);

    // Component edits.
    CustomReply<std::vector<std::shared_ptr<IProjectComponent>>>*
    AddComponentFromPublic(const std::wstring& projectId, std::vector<std::wstring> suiteIds) const;
    CustomReply<std::shared_ptr<IProjectComponent>>* ReplaceWithPublic(const std::wstring& projectId,
                                                                       const std::wstring& suiteId) const;
    CustomReply<std::shared_ptr<IProjectComponent>>*
    ModifyComponent(const std::wstring& projectId, const IEditingProjectComponent& component,
                    const bool& force) const;

    // Blocking requests used by the synchronisation.
    bool SendModifyComponent(const std::wstring& projectId,
                             const ornis::IOrnisProjectSettingComponent* pComponent,
                             const ornis::IOrnisCategoryInfo* pCategory, int& version,
                             const bool& force) const;
    bool SendDeleteComponent(const std::wstring& projectId, const std::wstring& componentId,
                             const int& version) const;
    // Asks the cloud (the existence check, on the blocking exchange) whether it deleted the component at
    // `version` or later: `deleted` only when it holds the component no more and names such a version. False
    // when the check got no readable answer about that component.
    bool CheckDeletedInCloud(const std::wstring& projectId, const std::wstring& componentId, int version,
                             bool& deleted) const;
    bool ComponentBatchUploadByHttp(const std::wstring& projectId, QJsonObject& body, std::string& response);
    std::map<std::wstring, std::wstring> GetUnReleasedComponents(const std::wstring& projectId);
    // The same; `error` says why the answer gave no list (refused, unanswered, unreadable), empty otherwise.
    std::map<std::wstring, std::wstring> GetUnReleasedComponents(const std::wstring& projectId,
                                                                 std::wstring& error);

    // The parameter values of one family type, as the cloud expects them.
    QJsonArray GetParamValuesOfOneType(const ornis::IOrnisProjectSettingComponentType* typeItem,
                                       const ornis::IOrnisCategoryInfo* pCategory);

signals:
    void OnGotPerformanceCurveDefinitions(
        std::shared_ptr<std::vector<IPerformanceCurveDefinition*>> spCurveDefintions);
    void OnGotPerformanceCurve(std::shared_ptr<std::vector<IPerformanceCurve*>> spCurves);
    void OnGotLegends(std::shared_ptr<std::vector<ILegend*>> spLegends);
    void OnGotNullValue();
    // A signal request's answer was refused or unreadable; emitted just before that request's own signal,
    // which carries an empty list as before.
    void OnRequestFailed(std::wstring message);

private:
    friend class ProjectCloudComponentServiceTestAccess; // lets tests swap the network manager

    ProjectCloudComponentService();
    ~ProjectCloudComponentService() override;

    enum class Method
    {
        Get,
        Post,
        Put,
        Delete
    };

    void ConfigureAuthorization(QNetworkRequest& request) const;
    // The request to `url` (tolerant parsing) with its authorisation.
    QNetworkRequest BuildRequest(const QString& url, bool jsonBody) const;
    // The request's lines in the log: the URL after its text, then the (masked) authorisation.
    void LogRequest(const QString& urlLogText, const QString& url, const QNetworkRequest& request) const;
    // BuildRequest, then LogRequest.
    QNetworkRequest PrepareRequest(const QString& urlLogText, const QString& url, bool jsonBody) const;
    QNetworkReply* Issue(Method method, const QNetworkRequest& request, const QByteArray& body) const;
    // Attaches the network reply to the wrapper; without one the wrapper is destroyed (warning "pReply为空").
    // `prettyFunction` (__PRETTY_FUNCTION__) names the operation in warnings.
    template <typename Wrapper>
    Wrapper* Attach(const char* prettyFunction, Wrapper* wrapper, QNetworkReply* reply) const;
    // One blocking exchange with the structure service; `path` is relative to its base.
    bool Exchange(const QString& path, const std::wstring& method, const QByteArray& body,
                  std::string& response) const;
    // GET for the signal-based requests; null (after its warning) when nothing could be sent.
    QNetworkReply* IssueSignalRequest(const std::string& function, const QString& url) const;
    // One asynchronous request of the common pattern; `prettyFunction` names the operation in warnings.
    template <typename T>
    // `pPrepared`: the wrapper to use (it takes it over), else a plain CustomReply<T>; null either way
    // counts as a wrapper that could not be made.
    CustomReply<T>* SendAsync(const char* prettyFunction, Method method, const QString& url,
                              const QString& urlLogText, const QByteArray& body = QByteArray(),
                              const QString& bodyLogText = QString(), bool prepared = false,
                              CustomReply<T>* pPrepared = nullptr) const;

    static ProjectCloudComponentService* s_pInstance;
    std::shared_ptr<QNetworkAccessManager> m_spNetworkManager;
    QString m_structureEndPoint;
    QString m_staticEndPoint;
};
} // namespace ornisdax

Q_DECLARE_METATYPE(std::shared_ptr<std::vector<ornisdax::IPerformanceCurveDefinition*>>)
Q_DECLARE_METATYPE(std::shared_ptr<std::vector<ornisdax::IPerformanceCurve*>>)
Q_DECLARE_METATYPE(std::shared_ptr<std::vector<ornisdax::ILegend*>>)
