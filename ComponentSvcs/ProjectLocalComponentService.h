#pragma once

#include "ComponentSvcs/model/Component.h"
#include "ComponentSvcs/model/Legend.h"
#include "ComponentSvcs/model/Specification.h"

#include <QJsonObject>
#include <QObject>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ornis
{
class IOrnisProjectSettingComponentType;
class IOrnisCategoryProperty;
} // namespace ornis

namespace ornisdax
{
// The service over the project's local component database: lists and reads local components, their
// specifications and legends. A process-wide singleton created by the first Get() (on the main thread).
class ProjectLocalComponentService : public QObject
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

private:
    ProjectLocalComponentService();
    ~ProjectLocalComponentService() override;

    std::shared_ptr<ILegend> GetLegendStructure(std::pair<std::wstring, std::wstring> legendSlot);

    static ProjectLocalComponentService* s_pInstance;
};

// Converts a family type of the local store into a specification: its geometry parameters (values from
// the family parameter text, definitions from `geometry`) and its type parameters (values from the
// stored values, definitions from the category's `properties`).
std::shared_ptr<ISpecification> GetSpecificationFromOrnisCompontType(
    const ornis::IOrnisProjectSettingComponentType* pType,
    const std::map<std::wstring, const ornis::IOrnisCategoryProperty*>& properties,
    const std::map<std::wstring, QJsonObject>& geometry);
} // namespace ornisdax
