#pragma once

#include "OrnisComponentServiceExport.h"

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Records that the synchronisation exchanges with the data-management library.

// One parameter of an edited family type, as a local save stores it.
struct ORNIS_EXPORT OrnisComponentParameter
{
    std::wstring name;
    std::wstring code;
    std::wstring value; // converted text (value-list items as their integer, logic values as "1"/"0")
    std::wstring unit;
    std::wstring unitCode;
    bool isDriveParameter = false;
};

// One edited family type: parameters keyed by parameter code (or name when the code is empty).
struct ORNIS_EXPORT OrnisComponentFamilyType
{
    std::wstring name;
    std::wstring uuid;
    std::map<std::wstring, OrnisComponentParameter> parameters;
};

// One component as a local save hands it to the store.
struct ORNIS_EXPORT OrnisComponent
{
    std::wstring categoryCode;
    std::wstring id;
    std::wstring firstLocalText;
    std::wstring secondLocalText;
    std::wstring name;
    int version = 0;             // read back after the save
    int firstLocalTextEmpty = 0; // 1 when firstLocalText is empty
    bool flag = true;
    std::wstring text;
    std::wstring packagePath;   // "<3D folder>\<table name>\<name>.kub"
    std::wstring thumbnailPath; // "<3D folder>\<table name>\<name>_3D.png"
    // Legend slots of placeholder types 1 to 4 (index 0 is type 1): legend id as decimal text and name.
    std::array<std::pair<std::wstring, std::wstring>, 4> legendSlots;
    std::wstring primaryLegendId;
    std::vector<OrnisComponentFamilyType> familyTypes;
};

// A component to take over from the public library during a pull.
struct ORNIS_EXPORT ComponentInfos
{
    std::wstring id;
    std::wstring publicComponentId;
    std::wstring version;
    std::wstring name;
    std::wstring categoryCode;
    std::wstring extra;
};

// The package of a component added locally, to be uploaded.
struct ORNIS_EXPORT KubFileInfo
{
    std::wstring localId;
    std::wstring uploadText; // passed on unchanged to the upload task
    std::wstring packagePath;
    std::wstring appName;
    std::wstring appVersion;
};
