// Change marks of the synchronisation. Not built yet.
#include "platform/datamgmt/ComponentSqlUtils.h"

std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>>
ComponentSqlUtils::GetLocalChangedIdList(const std::wstring&)
{
    return {};
}

bool ComponentSqlUtils::RemoveDirtyFlagRecords(const std::wstring&, const std::vector<std::wstring>&)
{
    return false;
}

bool ComponentSqlUtils::RemoveDirtyFlagAfterSendModifiedOrDeletedComponents(const std::wstring&,
                                                                            std::map<std::wstring, int>, bool)
{
    return false;
}

bool ComponentSqlUtils::CheckAndRenameDirtyComponents(const std::wstring&, const std::map<std::wstring, int>&,
                                                      const std::map<std::wstring, int>&,
                                                      std::map<std::wstring, int>&)
{
    return false;
}
