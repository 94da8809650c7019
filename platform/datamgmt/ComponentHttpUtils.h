#pragma once

#include "platform/datamgmt/IOrnisProjectSettingComponent.h"

#include <map>
#include <string>

// Brings what the cloud delivered into the project's local component database.
class ComponentHttpUtils
{
public:
    // Registers placeholder legends (legend id text -> legend) in the project's store, which is the
    // current product database. An entry whose key is not its legend id as a decimal number or that has
    // no image path is dropped and not stored. On success the map keeps exactly the legends whose image
    // must still be copied: new legends, legends whose image path changed, and legends whose image
    // ("<image path>.png") is missing. On failure the store and the map are left as they were.
    static bool
    SyncSpecifiedPlaceHoldersToDb(const std::wstring& projectId,
                                  std::map<std::wstring, OrnisComponentPlaceHolderInfo>& placeholders);

    // The same on the database file `dbPath`.
    static bool
    SyncSpecifiedPlaceHoldersToDbFile(const std::wstring& dbPath,
                                      std::map<std::wstring, OrnisComponentPlaceHolderInfo>& placeholders);

    // The stored placeholder legend with this id; false when the store has none.
    static bool GetLocalPlaceHolder(const std::wstring& dbPath, const std::wstring& legendId,
                                    OrnisComponentPlaceHolderInfo& placeholder);
};
