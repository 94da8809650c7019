#pragma once

#include <cstdint>
#include <string>

// The cloud routes the pull reads (docs/cloud-api.md), in one place. Ids and paths from outside are
// percent-encoded per segment, so they can never change a URL's structure.
namespace ornis::pull
{
struct PullRoutes
{
    // Relative to the structure base.
    // One page of at most `pageSize` changes after `since`.
    static std::wstring Changes(const std::wstring& projectId, int64_t since, int pageSize);
    static std::wstring DetailedComponent(const std::wstring& projectId, const std::wstring& componentId,
                                          int version);
    static std::wstring FamilyTypes(const std::wstring& projectId, const std::wstring& componentId,
                                    int version);
    static std::wstring Placeholders(const std::wstring& projectId, const std::wstring& componentId,
                                     int version);
    // The records of many components in one POST (a route a cloud may lack: it then answers HTTP 404).
    static std::wstring Records(const std::wstring& projectId);
    static std::wstring DownloadUrl(const std::wstring& projectId, const std::wstring& componentId,
                                    int version);
    // Absolute: "<static base>/<relative path>", each segment encoded; empty for a path that is empty or
    // holds an empty, "." or ".." segment.
    static std::wstring StaticResource(const std::wstring& staticBase, const std::wstring& relativePath);
};
} // namespace ornis::pull
