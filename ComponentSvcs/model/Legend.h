#pragma once

#include "OrnisComponentServiceExport.h"

#include <cstdint>
#include <string>

namespace ornisdax
{
enum PlaceholderType : int32_t
{
    PlaceholderOther = 0,
    PlaceholderPlan = 1,
    PlaceholderElevation = 2,
    PlaceholderProfile = 3
};

struct ORNIS_EXPORT ILegend
{
    virtual ~ILegend() = default;

    int64_t id = 0;
    std::wstring name;
    int32_t placeholderType = PlaceholderOther;
    // A URL for legends from the cloud, a local PNG path for legends from the local store.
    std::wstring thumbnail;
};
} // namespace ornisdax
