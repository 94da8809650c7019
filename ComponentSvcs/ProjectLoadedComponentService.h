#pragma once

#include "ComponentSvcs/model/Component.h"
#include "OrnisComponentServiceExport.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace brel
{
class IDocument;
class IFamily;
class IFamilyConfigElement;
class IFamilyLoadOptions;
class IUserTransaction;
} // namespace brel

namespace ornisdax
{
class ProjectLoadedComponentServiceTestAccess;

// The service over the open document: which families belong to which cloud components,
// loading and reloading package files as families, renaming them, and starting the
// interactive placing of instances. Holds no data; the document is fetched at every call.
class ORNIS_EXPORT ProjectLoadedComponentService : public QObject
{
    Q_OBJECT

public:
    static ProjectLoadedComponentService* Get();

    // Loaded component queries.
    bool IsComponentLoaded(std::wstring familyName);
    bool IsComponentLoadedByCloudId(std::wstring cloudId);
    std::shared_ptr<IProjectComponent> FindLoadedComponentByCloudId(std::wstring cloudId);
    std::shared_ptr<IProjectComponent> GetLoadedComponentByCloudId(const std::wstring& cloudId) const;
    brel::IFamily* GetFamilyByCloudId(const std::wstring& cloudId) const;
    std::map<std::wstring, int> GetLoadedComponentIdVersions();
    bool IsComponentUpdatable(std::wstring familyCloudId, int version);
    std::wstring GetUniqueFamilyName(const std::wstring& baseName);

    // Loading and renaming.
    brel::IFamily* LoadComponentIntoProject(const std::wstring& filePath, const std::wstring& cloudId,
                                            const int& version, brel::IFamilyLoadOptions* options) const;
    bool RenameComponent(std::wstring cloudId, const std::wstring& newName);
    bool RenameFamily(const std::wstring& oldName, const std::wstring& newName);

    // Placing instances.
    bool PlaceComponent(std::wstring familyName, std::wstring& message);
    void PlaceComponent(std::wstring familyName, std::wstring typeName, std::wstring& message);
    void PlaceComponentFromFile(std::wstring filePath, std::wstring cloudId, std::wstring versionText);

signals:
    void FinishIsComponentLoadedByCloudId(bool result);

private:
    ProjectLoadedComponentService();
    ~ProjectLoadedComponentService() override;

    bool PrivateLoadComponentIntoProject(std::wstring filePath, std::wstring cloudId,
                                         std::wstring versionText, std::wstring& familyName);
    bool PrivateUpdateComponentIntoProject(std::wstring filePath, std::wstring cloudId,
                                           std::wstring versionText, std::wstring& familyName,
                                           brel::IFamilyLoadOptions* options);
    bool StartCreateFamilyInstance(std::wstring familyName, std::wstring typeName, std::wstring& message);

    // Walks the document's families with their configuration elements until `visit` returns true.
    // `function` is the calling operation, named by the warning about a null entry.
    void
    PrivateScanFamilies(const std::string& function, brel::IDocument* document,
                        const std::function<bool(brel::IFamily*, brel::IFamilyConfigElement*)>& visit) const;
    // The family and element whose cloud id has exactly the decimal text `cloudId`.
    bool PrivateFindByCloudId(const std::string& function, brel::IDocument* document,
                              const std::wstring& cloudId, brel::IFamily*& family,
                              brel::IFamilyConfigElement*& element) const;
    // Loads `loadPath` in the open transaction and tags the family; rolls back on failure.
    brel::IFamily* PrivateLoadAndTag(brel::IDocument* document, brel::IUserTransaction* transaction,
                                     const std::wstring& loadPath, brel::IFamilyLoadOptions* options,
                                     int64_t cloudId, int version, bool warnMissingBasicInformation) const;

    static ProjectLoadedComponentService* s_pInstance;

    friend class ProjectLoadedComponentServiceTestAccess;
};
} // namespace ornisdax
