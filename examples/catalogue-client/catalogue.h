#pragma once

// What the example application asks the component cloud, in one place, so that its own test
// (catalogue_test.cpp) exercises the same code against an emulated cloud.

#include <cstddef>
#include <string>
#include <vector>

struct SpecificationSummary
{
    std::wstring name;
    std::size_t parameterCount = 0;
};

// The family types of one component version. False, with the cloud's or the transport's reason in `error`,
// when the request fails or no answer comes within `timeoutMs`. Runs the Qt event loop meanwhile: needs a
// QCoreApplication. The cloud is the one of ORNIS_STRUCTURE_ENDPOINT and ORNIS_TOKEN, read by the library
// when its cloud client is first used.
bool FetchSpecifications(const std::wstring& projectId, const std::wstring& componentId, int version,
                         std::vector<SpecificationSummary>& specifications, std::wstring& error,
                         int timeoutMs = 30000);
