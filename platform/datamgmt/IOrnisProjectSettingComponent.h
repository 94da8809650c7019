#pragma once

#include "OrnisComponentServiceExport.h"
#include "platform/modelling/OwnerPtr.h"
#include "platform/modelling/ParameterValueStorage.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Change mark of a component in the local store, as the synchronisation reads it.
enum OrnisComponentDirtyFlag : int32_t
{
    OrnisComponentClean = 0,
    OrnisComponentModified = 1,    // edited locally, not yet sent
    OrnisComponentDeleted = 2,     // soft-deleted locally, not yet sent
    OrnisComponentAddedNew = 5,    // made locally as a new component package, not yet sent
    OrnisComponentAddedCopied = 6, // added locally as a copy of another package, not yet sent
};

// True for the change marks above; the store refuses any other value.
ORNIS_EXPORT bool IsKnownDirtyFlag(int32_t flag);

namespace ornis
{
// One parameter of a family type as the project settings hold it.
class ORNIS_EXPORT IOrnisProjectSettingComponentTypeParameter
{
public:
    virtual ~IOrnisProjectSettingComponentTypeParameter() = default;
    // Id of the category property this parameter belongs to; empty when it belongs to none.
    virtual std::wstring GetPropertyId() const = 0;
    virtual std::wstring GetCode() const = 0;
    virtual std::wstring GetName() const = 0;
    virtual std::wstring GetUnit() const = 0;
    virtual std::wstring GetUnitCode() const = 0;
    virtual bool IsValid() const = 0;
    // The stored value, or null when the parameter has none; belongs to the parameter.
    virtual const brel::IParameterValueStorage* GetValueStorage() const = 0;
};

// Parameter key (the property id, or the code or name of a parameter without property) to parameter;
// the parameters belong to the family type that hands out the map.
using OrnisTypeParameterMap = std::map<std::wstring, const IOrnisProjectSettingComponentTypeParameter*>;

// One family type (specification) of a component as the project settings hold it.
class ORNIS_EXPORT IOrnisProjectSettingComponentType
{
public:
    virtual ~IOrnisProjectSettingComponentType() = default;
    virtual std::wstring GetName() const = 0;
    virtual std::wstring GetTypeId() const = 0;
    // The family parameter text "Name=Value;..." is kept in two parts that are joined without separator.
    virtual std::wstring GetFamilyParamTextPart1() const = 0;
    virtual std::wstring GetFamilyParamTextPart2() const = 0;
    virtual OrnisTypeParameterMap GetParameters() const = 0;
};

// One component of the project's local store. The file and folder names are relative: the package lies
// at <3D folder>\<folder>\<file>, legend images at <2D folder>\<legend path>.
class ORNIS_EXPORT IOrnisProjectSettingComponent
{
public:
    virtual ~IOrnisProjectSettingComponent() = default;
    virtual std::wstring GetId() const = 0;
    virtual std::wstring GetName() const = 0;
    virtual std::wstring GetCategoryCode() const = 0;
    virtual int GetVersion() const = 0;
    virtual int64_t GetPublicComponentId() const = 0;
    virtual std::wstring GetExtraText() const = 0;
    virtual std::wstring GetFolderName() const = 0;
    virtual std::wstring GetFileName() const = 0;
    virtual std::wstring GetThumbnailFileName() const = 0;
    virtual std::wstring GetLegendId1() const = 0;
    virtual std::wstring GetLegendPath1() const = 0;
    virtual std::wstring GetLegendId2() const = 0;
    virtual std::wstring GetLegendPath2() const = 0;
    virtual std::wstring GetLegendId3() const = 0;
    virtual std::wstring GetLegendPath3() const = 0;
    virtual std::wstring GetGeometryDefinition() const = 0;
    // The family types in their stored order; they belong to the component.
    virtual std::vector<const IOrnisProjectSettingComponentType*> GetComponentTypes() const = 0;
    virtual int32_t GetDirtyFlag() const = 0;
    virtual int64_t GetStoreTag() const = 0;
};

// One entry of the local listing.
struct ORNIS_EXPORT OrnisProjectSettingComponentGeneral
{
    std::wstring folderName; // folder below the 3D folder
    std::wstring id;
    int64_t publicComponentId = 0;
    std::wstring name;
    std::wstring fileName;          // package file name
    std::wstring thumbnailFileName; // thumbnail file name
    int32_t dirtyFlag = OrnisComponentClean;
    int32_t version = 0;
    int64_t storeTag = 0;
};
} // namespace ornis

// A placeholder legend to register in the local store.
struct ORNIS_EXPORT OrnisComponentPlaceHolderInfo
{
    std::wstring id;        // legend id, decimal text
    std::wstring imagePath; // path of the image without its ".png" suffix
    std::wstring extra;     // kept as given
    std::wstring name;
    std::wstring categoryCode;
    int32_t placeholderType = 0;
};
