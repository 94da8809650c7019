// Records of local additions to send, and the ids the cloud gave them. Not built yet.
#include "platform/datamgmt/ComponentSqlUtils.h"

std::vector<KubFileInfo> ComponentSqlUtils::SeachKUBComponentInfo(const std::wstring&,
                                                                  const std::map<std::wstring, int>&)
{
    return {};
}

bool ComponentSqlUtils::UpdateIdNameAfterSendAddedKUBComponents(
    const std::wstring&, std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>)
{
    return false;
}
