#pragma once

#include "OrnisComponentServiceExport.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ornisdax
{
struct ORNIS_EXPORT IComponent
{
    std::wstring id; // decimal text of the cloud's 64-bit id
    std::wstring name;
    std::wstring categoryCode;

    // Suffix of component package files.
    static const std::wstring FileSuffix;
};

struct ORNIS_EXPORT IProjectComponent : public IComponent
{
    IProjectComponent() = default;
    IProjectComponent(const IProjectComponent&) = default;
    IProjectComponent& operator=(const IProjectComponent&) = default;
    virtual ~IProjectComponent() = default;

    std::wstring filePath;
    std::wstring thumbnailPath;
    int32_t version = 0;
    int32_t extraState = 0;
    std::wstring publicComponentId;
    std::wstring extraText;
    std::wstring status;
    int64_t storeTag = 0;
};

struct ORNIS_EXPORT IDetailedProjectComponent : public IProjectComponent
{
    ~IDetailedProjectComponent() override = default;

    std::vector<std::wstring> familyTypeNames;
    std::map<std::wstring, std::vector<std::wstring>> files;
    // (legend id as decimal text, image path relative to the 2D folder); an empty id holds no legend.
    std::pair<std::wstring, std::wstring> planLegend;
    std::pair<std::wstring, std::wstring> elevationLegend;
    std::pair<std::wstring, std::wstring> profileLegend;
};

// File-kind key of the package file in IDetailedProjectComponent::files.
inline const std::wstring kPackageFileKey = L"256";

// Result of the cloud's existence check of a component's newest version.
class ORNIS_EXPORT ProjectComponentExistingCheck
{
public:
    virtual ~ProjectComponentExistingCheck() = default;
    bool exist = false;
    std::wstring id;
    int32_t version = 0;
};

enum class Major
{
    All = 0,
    Architecture = 1,
    Structure = 2,
    Plumbing = 3,
    Hvac = 4,
    Electrical = 5
};

template <typename T> class IPagedData
{
public:
    virtual ~IPagedData() = default;
    T data{};
    int64_t count = 0;
};
} // namespace ornisdax
