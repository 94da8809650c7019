#pragma once

// Synchronisation scenarios over the in-process emulator: product roots ("clients") that share one cloud,
// each with its own store, files and document, and readers of what each side holds.

#include "LocalStoreSamples.h"
#include "support/CloudTestSupport.h"
#include "support/ModellingTestSupport.h"

#include "ComponentSvcs/ProjectLoadedComponentService.h"
#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "ComponentSvcs/sync/SyncReport.h"
#include "platform/datamgmt/ComponentConflictCopies.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "platform/datamgmt/OrnisProjectSettingComponent.h"
#include "platform/modelling/Document.h"
#include "platform/modelling/UiDocumentViewUtils.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace synctest
{
inline std::string N(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

// Seeds the sample project into the emulator under a project id of its own, so that every test starts from
// the same cloud state.
inline std::wstring SeedSampleProject(const std::string& projectId)
{
    QFile file(QStringLiteral(ORNIS_TEST_DATA_DIR "/sample-project/project.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject seed = QJsonDocument::fromJson(file.readAll()).object();
    QJsonObject project = seed.value(QStringLiteral("project")).toObject();
    project[QStringLiteral("id")] = QString::fromStdString(projectId);
    seed[QStringLiteral("project")] = project;
    std::string error;
    EXPECT_TRUE(ornistest::Emu().SeedProjectJson(QJsonDocument(seed).toJson().toStdString(),
                                                 ORNIS_TEST_DATA_DIR "/sample-project", &error))
        << error;
    return QString::fromStdString(projectId).toStdWString();
}

// One product root with its document. Activate() points the process at it.
class Client
{
public:
    explicit Client(const QString& name)
        : m_home(ornistest::MakeTempFolder(name)), m_document(brel::IDocument::Create())
    {
    }
    ~Client()
    {
        if (brel::UiDocumentViewUtils::GetCurrentDocument() == m_document.get())
            brel::UiDocumentViewUtils::SetCurrentDocument(nullptr);
    }

    void Activate() const
    {
        qputenv("ORNIS_HOME", m_home.toUtf8());
        brel::UiDocumentViewUtils::SetCurrentDocument(m_document.get());
    }
    const QString& Home() const { return m_home; }
    brel::IDocument* Document() const { return m_document.get(); }

    struct Result
    {
        bool ok = false;
        std::wstring message;
        ornisdax::SyncReport report;
    };
    Result Sync(const std::wstring& projectId,
                const std::vector<ornisdax::IProjectComponent>& selection = {}) const
    {
        Activate();
        Result result;
        result.ok = ornisdax::ProjectLocalComponentService::Get()->SyncComponents(
            projectId, selection, result.message, result.report);
        return result;
    }

private:
    QString m_home;
    brel::OwnerPtr<brel::IDocument> m_document;
};

inline std::wstring DbPath()
{
    return OrnisFilePathSettings::GetCurrentProductDBFilePath();
}

// Id to (version, change mark) of every stored component of the active client.
inline std::map<std::wstring, std::pair<int, int>> StoreState()
{
    std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>> changes;
    ComponentSqlUtils::ReadChangedIdLists(DbPath(), changes);
    std::map<std::wstring, std::pair<int, int>> state;
    std::vector<brel::OwnerPtr<ornis::OrnisProjectSettingComponentGeneral>> entries;
    int total = 0;
    OrnisComponentSqlUtil::GetLocalProjectComponentsByPages(DbPath(), L"", {}, 1, 100000, total, entries);
    for (const auto& entry : entries)
        state[entry->id] = {entry->version, entry->dirtyFlag};
    return state;
}

inline brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> ReadLocal(const std::wstring& id)
{
    int version = 0;
    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> component;
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
    if (ComponentSqlUtils::GetLocalComponentVersion(DbPath(), id, version))
        OrnisComponentSqlUtil::GetLocalProjectDetailComponent(DbPath(), id, version, component, category);
    return component;
}

// The text value of the type parameter `code` of the first family type the store holds for the component.
inline std::wstring LocalValue(const std::wstring& id, const std::wstring& code)
{
    const auto component = ReadLocal(id);
    if (!component || component->GetComponentTypes().empty())
        return L"<absent>";
    for (const auto& [key, parameter] : component->GetComponentTypes().front()->GetParameters())
    {
        if (parameter->GetCode() != code && key != code)
            continue;
        const auto* value = parameter->GetValueStorage();
        if (const auto* text = dynamic_cast<const brel::IParameterValueString*>(value))
            return text->GetValue();
        if (const auto* number = dynamic_cast<const brel::IParameterValueDouble*>(value))
            return QString::number(number->GetValue()).toStdWString();
        if (const auto* integer = dynamic_cast<const brel::IParameterValueInt*>(value))
            return std::to_wstring(integer->GetValue());
        return L"<no text>";
    }
    return L"<no parameter>";
}

// A local edit as a save leaves it: the first family type's parameter `code` set to `value`, mark 1 (a local
// addition keeps its mark 5), and the component renamed when `newName` is given.
inline void EditLocally(const std::wstring& id, const std::wstring& code, const std::wstring& value,
                        int32_t mark = OrnisComponentModified, const std::wstring& newName = std::wstring())
{
    const auto stored = ReadLocal(id);
    ASSERT_TRUE(stored) << N(id);
    const auto* concrete = dynamic_cast<const ornis::OrnisProjectSettingComponent*>(stored.get());
    ASSERT_NE(concrete, nullptr);
    ornis::OrnisProjectSettingComponent edited;
    edited.SetId(concrete->GetId());
    edited.SetName(newName.empty() ? concrete->GetName() : newName);
    edited.SetCategoryCode(concrete->GetCategoryCode());
    edited.SetVersion(concrete->GetVersion());
    edited.SetPublicComponentId(concrete->GetPublicComponentId());
    edited.SetExtraText(concrete->GetExtraText());
    edited.SetFolderName(concrete->GetFolderName());
    edited.SetFileName(concrete->GetFileName());
    edited.SetThumbnailFileName(concrete->GetThumbnailFileName());
    edited.SetLegend(1, concrete->GetLegendId1(), concrete->GetLegendPath1());
    edited.SetLegend(2, concrete->GetLegendId2(), concrete->GetLegendPath2());
    edited.SetLegend(3, concrete->GetLegendId3(), concrete->GetLegendPath3());
    edited.SetGeometryDefinition(concrete->GetGeometryDefinition());
    edited.SetStoreTag(concrete->GetStoreTag());
    edited.SetDirtyFlag(mark);
    bool first = true;
    for (const auto* type : concrete->GetComponentTypes())
    {
        ornis::OrnisProjectSettingComponentType copy =
            *dynamic_cast<const ornis::OrnisProjectSettingComponentType*>(type);
        if (first)
        {
            for (const auto& [key, parameter] : type->GetParameters())
            {
                if (parameter->GetCode() != code)
                    continue;
                ornis::OrnisProjectSettingComponentTypeParameter changed(
                    *dynamic_cast<const ornis::OrnisProjectSettingComponentTypeParameter*>(parameter));
                changed.SetValueStorage(brel::ParameterValueStorageFactory::CreateString(value));
                copy.SetParameter(key, std::move(changed));
            }
        }
        first = false;
        edited.AddComponentType(std::move(copy));
    }
    std::wstring error;
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), edited, &error)) << N(error);
}

inline void DeleteLocally(const std::wstring& id)
{
    ASSERT_TRUE(ComponentSqlUtils::SetComponentDirtyFlag(DbPath(), id, OrnisComponentDeleted));
}

// A component made locally as a new package (mark 5) with a real package file.
inline void AddLocally(const std::wstring& localId, const std::wstring& name, const std::wstring& flow)
{
    const QString folder3D = QString::fromStdWString(OrnisFilePathSettings::GetCurrentProduct3DFolderPath());
    const QString source =
        folder3D + QStringLiteral("/../") + QString::fromStdWString(name) + QStringLiteral(".src.kub");
    auto manifest = ornistest::MakeManifest(name, {L"DN80"});
    manifest.categoryCode = L"B01";
    ornistest::WritePackage(source, manifest);
    auto component = localtest::Component(localId, name, L"B01", 1);
    component.SetDirtyFlag(OrnisComponentAddedNew);
    auto type = localtest::Type(L"DN80", L"Length=500;");
    // The flow in the unit the category gives it, as a real package's records hold it.
    auto flowParameter = localtest::Param(L"param-flow", L"flow", L"流量",
                                          brel::ParameterValueStorageFactory::CreateString(flow));
    flowParameter.SetUnit(L"m³/h");
    flowParameter.SetUnitCode(L"M3_PER_H");
    type.SetParameter(L"param-flow", std::move(flowParameter));
    component.AddComponentType(std::move(type));
    OrnisComponentStoreFiles files;
    files.packageSourcePath = source.toStdWString();
    std::wstring error;
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), folder3D.toStdWString(),
                                                  OrnisFilePathSettings::GetCurrentProduct2DFolderPath(),
                                                  component, files, &error))
        << N(error);
}

// The cloud's newest state of every component of the project that is not deleted: id to (version, name).
inline std::map<std::wstring, std::pair<int, std::wstring>>
CloudState(const std::wstring& projectId, const std::vector<std::wstring>& knownIds)
{
    std::map<std::wstring, std::pair<int, std::wstring>> state;
    for (const auto& id : knownIds)
    {
        const std::string json = ornistest::Emu().StoredVersionJson(N(projectId), N(id));
        if (json.empty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
        state[id] = {record.value(QStringLiteral("version")).toInt(),
                     record.value(QStringLiteral("name")).toString().toStdWString()};
    }
    return state;
}

// The value of parameter `code` in the first family type of the cloud's newest version.
inline std::wstring CloudValue(const std::wstring& projectId, const std::wstring& id,
                               const std::wstring& code)
{
    const std::string json = ornistest::Emu().StoredVersionJson(N(projectId), N(id));
    const QJsonObject record = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    const QJsonArray types = record.value(QStringLiteral("familyTypes")).toArray();
    if (types.isEmpty())
        return L"<absent>";
    for (const QJsonValue& value :
         types.first().toObject().value(QStringLiteral("parameterValues")).toArray())
    {
        const QJsonObject parameter = value.toObject();
        if (parameter.value(QStringLiteral("parameterCode")).toString().toStdWString() == code ||
            parameter.value(QStringLiteral("code")).toString().toStdWString() == code)
            return parameter.value(QStringLiteral("value")).toString().toStdWString();
    }
    return L"<no parameter>";
}

// The ids of the project's components that exist on the cloud (its change list since the beginning).
inline std::vector<std::wstring> CloudIds(const std::wstring& projectId)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(ornistest::Emu().BaseUrl()) +
                                 QStringLiteral("/structural/project/") + QString::fromStdWString(projectId) +
                                 QStringLiteral("/changes?since=0")));
    request.setRawHeader("Authorization", ornistest::EmulatorEnvironment::kToken);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    EXPECT_TRUE(ornistest::WaitForSignal(reply.get(), &QNetworkReply::finished));
    const QJsonObject data =
        QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("data")).toObject();
    std::vector<std::wstring> ids;
    for (const char* kind : {"added", "modified"})
        for (const QString& id : data.value(QLatin1String(kind)).toObject().keys())
            ids.push_back(id.toStdWString());
    return ids;
}

// Journal entries of the current run whose method matches and whose path contains `part`.
inline int Requests(const std::string& method, const std::string& part)
{
    int count = 0;
    for (const auto& entry : ornistest::Emu().Journal())
        if (entry.method == method && entry.path.find(part) != std::string::npos)
            ++count;
    return count;
}

// Loads the family of a stored component into the active client's document at its stored version.
inline void LoadIntoDocument(const std::wstring& id)
{
    const auto component = ReadLocal(id);
    ASSERT_TRUE(component) << N(id);
    const std::wstring package = OrnisFilePathSettings::GetCurrentProduct3DFolderPath() + L"\\" +
                                 component->GetFolderName() + L"\\" + component->GetFileName();
    ASSERT_NE(ornisdax::ProjectLoadedComponentService::Get()->LoadComponentIntoProject(
                  package, id, component->GetVersion(), nullptr),
              nullptr)
        << N(package);
}

inline std::map<std::wstring, int> DocumentState()
{
    return ornisdax::ProjectLoadedComponentService::Get()->GetLoadedComponentIdVersions();
}

inline std::vector<ornis::ConflictCopyInfo> ConflictCopies()
{
    std::vector<ornis::ConflictCopyInfo> copies;
    std::wstring error;
    ornis::ComponentConflictCopies::List(copies, error);
    return copies;
}
// A fault of the emulator that hits the next request of `method` whose path matches `pathRegex`, once.
inline ornisdax::cloudemu::Fault FaultOn(const std::string& method, const std::string& pathRegex)
{
    ornisdax::cloudemu::Fault fault;
    fault.method = method;
    fault.pathRegex = pathRegex;
    fault.times = 1;
    return fault;
}

// One synchronisation of `client` with `fault` in force, cleared after.
inline Client::Result SyncUnder(const Client& client, const std::wstring& projectId,
                                const ornisdax::cloudemu::Fault& fault)
{
    ornistest::Emu().AddFault(fault);
    Client::Result result = client.Sync(projectId);
    ornistest::Emu().ClearFaults();
    return result;
}

// The one id the cloud holds now for the project that `before` does not list; empty when there is none.
inline std::wstring AddedSince(const std::vector<std::wstring>& before, const std::wstring& projectId)
{
    std::wstring added;
    for (const auto& id : CloudIds(projectId))
        if (std::find(before.begin(), before.end(), id) == before.end())
            added = id;
    return added;
}
} // namespace synctest
