#pragma once

#include "OrnisComponentServiceExport.h"

#include <string>

namespace ornisdax
{
// Endpoint bases of the cloud, from the environment (ORNIS_STRUCTURE_ENDPOINT,
// ORNIS_STATIC_ENDPOINT). The static base defaults to "<structure base>/static".
class ORNIS_EXPORT EnvService
{
public:
    static std::wstring GetVoskStructureEndPoint();
    static std::wstring GetPovStaticEndPoint();
};
} // namespace ornisdax
