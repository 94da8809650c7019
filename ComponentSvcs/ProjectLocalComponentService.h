#pragma once

#include "ComponentSvcs/model/Component.h"
#include "ComponentSvcs/model/EditingProjectComponent.h"
#include "ComponentSvcs/model/Legend.h"
#include "ComponentSvcs/model/Specification.h"
#include "OrnisComponentServiceExport.h"

#include <QJsonObject>
#include <QObject>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace dax
{
class ProjectComponent;
}

namespace ornis
{
class IOrnisProjectSettingComponentType;
class IOrnisCategoryProperty;
} // namespace ornis

namespace ornisdax
{
struct SyncReport;
struct SyncPlan;

// What sending a project's local changes did: the report of each send (empty when there was nothing to
// say), the deletions the cloud confirmed, the new ids and names of added components, how many changes
// there were to send and how many of them still carry their change mark afterwards, or why nothing was sent.
struct ORNIS_EXPORT LocalPushResult
{
    std::wstring deletionReport;
    std::wstring modificationReport;
    std::wstring additionReport;
    std::map<std::wstring, int> confirmedDeletions;
    std::vector<std::tuple<std::wstring, std::wstring, std::wstring>> idNameChanges;
    int toSend = 0;
    int notAccepted = 0;
    std::wstring failure; // why nothing was sent (the product root is in use, another cloud); empty otherwise
};

// The service over the project's local component database: lists and reads local components, their
// specifications and legends, saves local edits, synchronises the store, the cloud and the document, and
// brings the document's families up to date. A process-wide singleton created by the first Get() (on the
// main thread).
class ORNIS_EXPORT ProjectLocalComponentService : public QObject
{
    Q_OBJECT

public:
    static ProjectLocalComponentService* Get();

    // One page of the local components of a category. `count` is the number of records on the page.
    IPagedData<std::vector<std::shared_ptr<IProjectComponent>>>
    GetComponents(const std::wstring& projectId, const Major& major, const std::wstring& keyword,
                  const std::wstring& categoryCode, const int& page, const int& pageSize,
                  const int& sort) const;

    int GetProjectComponentCountOfCategory(const std::wstring& projectId, const std::wstring& categoryCode);
    void GetProjectComponentCountOfCategory(const std::wstring& projectId,
                                            const std::vector<std::wstring>& categoryCodes,
                                            std::map<std::wstring, int>& counts);

    std::shared_ptr<IDetailedProjectComponent> GetDetailedComponent(const std::wstring& projectId,
                                                                    const std::wstring& componentId,
                                                                    const int& version) const;
    std::shared_ptr<ISpecification> GetSpecification(const std::wstring& projectId,
                                                     const std::wstring& componentId, const int& version,
                                                     const std::wstring& name) const;
    std::vector<std::shared_ptr<ISpecification>> GetSpecifications(const std::wstring& projectId,
                                                                   const std::wstring& componentId,
                                                                   const int& version) const;

    // The legends of the detailed component's filled slots: plan, elevation, profile.
    std::vector<std::shared_ptr<ILegend>> GetLegends(const IDetailedProjectComponent* pDetailedComp);

    // Registers a legend chosen from the cloud in the local store and copies its image into the category's
    // legend folder; `targetPng` receives the image path. True when the image is in place.
    bool AddChosenLegendToLocal(const std::wstring& projectId, const std::wstring& categoryCode,
                                const ILegend* pLegend, const std::wstring& sourcePng,
                                std::wstring& targetPng);

    // Local saves.
    bool SaveModifiedComponent(const std::wstring& projectId, const IEditingProjectComponent& component,
                               int& version, std::wstring& message) const;
    bool SaveAddedComponentFromPublicToProjectDb(
        const std::wstring& projectId, const std::vector<std::shared_ptr<dax::ProjectComponent>>& components);
    bool SaveReplacedComponentFromPublic(const std::wstring& projectId, const std::wstring& componentId,
                                         int version);
    bool DeleteComponentFromLocal(const std::wstring& projectId, const std::wstring& componentId,
                                  int version);
    bool SearchComponentNameIsExistFromLocal(const std::wstring& projectId, const IComponent& component);

    // Synchronisation.
    bool SyncComponents(const std::wstring& projectId, const std::vector<IProjectComponent>& components,
                        std::wstring& message);
    // The number of components the pull wrote; a failed pull writes none and is told by a debug warning
    // and by the report of the overload below.
    int SyncComponentsByOneKey(const std::wstring& projectId, bool skipFamilyUpdate, int& updatedFamilies);
    // The same two, also telling what the run did (for a front end and the log).
    bool SyncComponents(const std::wstring& projectId, const std::vector<IProjectComponent>& components,
                        std::wstring& message, SyncReport& report);
    int SyncComponentsByOneKey(const std::wstring& projectId, bool skipFamilyUpdate, int& updatedFamilies,
                               SyncReport& report);
    // What SyncComponents would do now, decided as it decides, without changing anything (no mark, no
    // sequence, no file, nothing sent): the plan, and the cloud's deletions of components the store no longer
    // holds. False, with the reason in `error`, when the cloud's change lists cannot be read.
    // The store's files are checked first, as a run checks them: a local change whose file is missing or
    // damaged is left out of the plan, as the run leaves it out.
    bool PreviewSync(const std::wstring& projectId, const std::vector<IProjectComponent>& components,
                     SyncPlan& plan, std::map<std::wstring, int>& goneFromStore, std::wstring& error);
    // The same with the components whose local changes stay out for a missing or damaged file given (the
    // caller checked the files already).
    bool PreviewSync(const std::wstring& projectId, const std::vector<IProjectComponent>& components,
                     const std::vector<std::wstring>& damagedLocalChanges, SyncPlan& plan,
                     std::map<std::wstring, int>& goneFromStore, std::wstring& error);
    // Sends the project's local deletions, modifications and additions, in this order, as the
    // synchronisation does, without pulling and without touching the document. As there, a modification or
    // addition whose package or thumbnail is missing or damaged is not sent: it keeps its mark and its
    // report names it.
    LocalPushResult PushLocalChanges(const std::wstring& projectId);

    // Document family updates; each of the first five is one undo step and returns how many families
    // it changed.
    int UpdateFamiliesInDocument(const std::vector<std::tuple<std::wstring, int, bool>>& updates);
    int ReplaceFamilyIdNameInDocument(
        const std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>& changes);
    int UpdateSuccDeletedFamiliesInDocument(std::map<std::wstring, int> ids);
    int UpdateSyncedDeletedFamiliesInDocument(std::map<std::wstring, int> ids);
    int UpdateAllOldFamiliesInDocument();
    bool UpdateSoftDeletedFamilyInDocument(std::wstring id, int version);

private:
    friend class ProjectLocalComponentServiceTestAccess; // lets tests call the send functions

    ProjectLocalComponentService();
    ~ProjectLocalComponentService() override;

    // Sending local changes (called by the synchronisation in this order).
    std::wstring SendDeletedComponents(const std::wstring& projectId,
                                       const std::map<std::wstring, int>& deleted,
                                       std::map<std::wstring, int>& succeeded,
                                       std::map<std::wstring, int>& failed);
    std::wstring SendModifiedComponents(const std::wstring& projectId,
                                        const std::map<std::wstring, int>& modified);
    std::wstring
    SendAddedKUBComponents(const std::wstring& projectId, const std::map<std::wstring, int>& added,
                           std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>& idNameChanges);

    int PrivateSyncComponentsByOneKey(const std::wstring& projectId, bool skipFamilyUpdate,
                                      int& updatedFamilies, SyncReport& report);

    std::shared_ptr<ILegend> GetLegendStructure(std::pair<std::wstring, std::wstring> legendSlot);

    static ProjectLocalComponentService* s_pInstance;
};

// Converts a family type of the local store into a specification: its geometry parameters (values from
// the family parameter text, definitions from `geometry`) and its type parameters (values from the
// stored values, definitions from the category's `properties`).
ORNIS_EXPORT std::shared_ptr<ISpecification> GetSpecificationFromOrnisCompontType(
    const ornis::IOrnisProjectSettingComponentType* pType,
    const std::map<std::wstring, const ornis::IOrnisCategoryProperty*>& properties,
    const std::map<std::wstring, QJsonObject>& geometry);
} // namespace ornisdax
