// The pull of cloud changes into the local store. Not built yet.
#include "platform/datamgmt/ComponentHttpUtils.h"

bool ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(const std::wstring&,
                                                              std::map<std::wstring, int>&,
                                                              std::map<std::wstring, int>&,
                                                              std::map<std::wstring, int>&)
{
    return false;
}

int ComponentHttpUtils::SyncComponentsToDb(quil::QuilProgressBar*, const std::wstring&, bool&,
                                           std::map<std::wstring, int>&, bool, bool)
{
    return 0;
}

bool ComponentHttpUtils::SyncSpecifiedComponentsToDb(const std::wstring&,
                                                     const std::map<std::wstring, ComponentInfos>&,
                                                     const std::map<std::wstring, int>&, bool)
{
    return false;
}
