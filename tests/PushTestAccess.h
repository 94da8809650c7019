/*
 * Thin static forwarders that let a test run one send step by itself, without a whole
 * SyncComponents call. Arguments and the returned string pass through unchanged.
 */
#pragma once

// Test access to the send functions of the local service, which the synchronisation calls.

#include "ComponentSvcs/ProjectLocalComponentService.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace ornisdax
{
// Holds no state: each call fetches the service through Get(), so calls share whatever that
// instance keeps.
class ProjectLocalComponentServiceTestAccess
{
public:
    using IdNameChanges = std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>;

    // Neither result map is cleared here, so pass empty maps when a test counts entries.
    static std::wstring SendDeleted(const std::wstring& projectId, const std::map<std::wstring, int>& deleted,
                                    std::map<std::wstring, int>& succeeded,
                                    std::map<std::wstring, int>& failed)
    {
        return ProjectLocalComponentService::Get()->SendDeletedComponents(projectId, deleted, succeeded,
                                                                          failed);
    }
    // Has no output map, so the returned string is the only direct result.
    static std::wstring SendModified(const std::wstring& projectId,
                                     const std::map<std::wstring, int>& modified)
    {
        return ProjectLocalComponentService::Get()->SendModifiedComponents(projectId, modified);
    }
    // As with the maps of SendDeleted, `changes` is handed on without being emptied first.
    static std::wstring SendAdded(const std::wstring& projectId, const std::map<std::wstring, int>& added,
                                  IdNameChanges& changes)
    {
        return ProjectLocalComponentService::Get()->SendAddedKUBComponents(projectId, added, changes);
    }
};
} // namespace ornisdax
