#pragma once

#include <string>

namespace ornis
{
// The cloud a store synchronises with. The first synchronisation of a project records the cloud's origin
// (scheme://host:port of the structure endpoint) in its sync_state row; from then on a pull, push or
// synchronisation against another cloud is refused before any request, so a store never mixes two clouds'
// components nor sends its edits to a cloud that does not know them.
class CloudBinding
{
public:
    // The origin of the structure endpoint the process is pointed at ("https://cloud.example.com:443");
    // kEmbedded for the front end's embedded cloud (SetEmbeddedEndpoint); empty when no endpoint is set.
    static std::wstring CurrentOrigin();
    // The embedded cloud listens on another port at every start but is one cloud: the front end names its
    // endpoint here once it runs.
    static void SetEmbeddedEndpoint(const std::wstring& endpoint);
    static const wchar_t* const kEmbedded;

    // True when the store at `dbPath` may synchronise `projectId` with `origin`: no row of the store records
    // another cloud. Otherwise false with the reason (the stored and the given cloud, and how to go on).
    static bool Check(const std::wstring& dbPath, const std::wstring& projectId, const std::wstring& origin,
                      std::wstring& error);
    // Check for the current origin of the current product's store.
    static bool CheckCurrent(const std::wstring& projectId, std::wstring& error);
    // Records `origin` for the project unless its row records one already (one transaction). Call only after
    // the cloud answered, so that a mistyped endpoint binds nothing.
    static bool Record(const std::wstring& dbPath, const std::wstring& projectId, const std::wstring& origin,
                       std::wstring& error);
    static bool RecordCurrent(const std::wstring& projectId, std::wstring& error);
    // The stored origin of the project; empty when it records none.
    static std::wstring StoredOrigin(const std::wstring& dbPath, const std::wstring& projectId);
};
} // namespace ornis
