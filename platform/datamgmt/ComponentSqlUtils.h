#pragma once

#include "platform/datamgmt/IOrnisProjectSettingComponent.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Source files that go with a component when it is stored. Empty paths copy nothing.
struct OrnisComponentStoreFiles
{
    std::wstring packageSourcePath;                // copied to <3D folder>\<folder>\<file name>
    std::wstring thumbnailSourcePath;              // copied to <3D folder>\<folder>\<thumbnail file name>
    std::array<std::wstring, 3> legendSourcePaths; // copied to <2D folder>\<legend path n>
};

// Counts and writes of the project's local component database (layout: docs/local-db.md). Every write
// runs in one transaction and binds every value.
class ComponentSqlUtils
{
public:
    // Number of components of the category, without those deleted locally (change mark 2).
    static bool GetLocalProjectComponentCountOfCategory(const std::wstring& dbPath,
                                                        const std::wstring& categoryCode, int& count);
    // The same for several categories: every code of the list gets an entry, 0 when it has no component.
    static bool GetLocalProjectComponentCountOfCategory(const std::wstring& dbPath,
                                                        const std::vector<std::wstring>& categoryCodes,
                                                        std::map<std::wstring, int>& counts);
    // Number of stored components, whatever their change mark.
    static bool GetLocalComponentCount(const std::wstring& dbPath, int& count);
    // Version stored for the component; false when it is not stored.
    static bool GetLocalComponentVersion(const std::wstring& dbPath, const std::wstring& componentId,
                                         int& version);

    // Stores the component (replacing what the store held under its id) with its family types, their
    // parameters, its legend slots, change mark and store tag. Refuses a component without id, name or
    // category, with a version below 1, an unknown change mark, a folder or file name that is not a plain
    // name, or a legend path that leaves the 2D folder.
    static bool StoreComponent(const std::wstring& dbPath,
                               const ornis::IOrnisProjectSettingComponent& component,
                               std::wstring* error = nullptr);
    // Also copies the component's files below the given 3D and 2D folders (each through a temporary file
    // renamed into place) before the record is written; nothing is written when a copy fails.
    static bool StoreComponent(const std::wstring& dbPath, const std::wstring& folder3D,
                               const std::wstring& folder2D,
                               const ornis::IOrnisProjectSettingComponent& component,
                               const OrnisComponentStoreFiles& files, std::wstring* error = nullptr);
    // Stores several components in one transaction: all or none.
    static bool StoreComponents(const std::wstring& dbPath,
                                const std::vector<const ornis::IOrnisProjectSettingComponent*>& components,
                                std::wstring* error = nullptr);

    // Removes the component with its family types and parameters; true also when it was not stored.
    static bool RemoveComponentFromStore(const std::wstring& dbPath, const std::wstring& componentId);
    // Sets the change mark of a stored component; false when it is not stored or the mark is unknown.
    static bool SetComponentDirtyFlag(const std::wstring& dbPath, const std::wstring& componentId,
                                      int32_t flag);
    // Id to version of the components carrying each change mark other than 0.
    static bool ReadChangedIdLists(const std::wstring& dbPath,
                                   std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>>& changes);

    // The cloud change sequence up to which the project's store was last brought (0 when never).
    static bool GetSyncSequence(const std::wstring& dbPath, const std::wstring& projectId, int64_t& sequence);
    static bool SetSyncSequence(const std::wstring& dbPath, const std::wstring& projectId, int64_t sequence);
    // The projects whose synchronisation state the store keeps, in id order.
    static bool GetStoreProjectIds(const std::wstring& dbPath, std::vector<std::wstring>& projectIds);
};
