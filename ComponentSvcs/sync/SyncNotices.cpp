/*
 * Builds the damaged-files notice by translating a fixed lead text and appending the names,
 * separated by commas and closed with a full stop.
 */
#include "ComponentSvcs/sync/SyncNotices.h"

#include "platform/modelling/TranslatorManager.h"

namespace ornisdax::syncnotices
{
std::wstring DamagedFiles(const std::vector<std::wstring>& names)
{
    std::wstring text = brel::TranslatorManager::Get()->Translate(
        L"OrnisComponentService",
        L"以下构件的本地文件缺失或已损坏，且有本地修改，本次未同步，请恢复文件或以云端版本替换后重新同步: ");
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? L"" : L", ") + names[i];
    return text + L".";
}
} // namespace ornisdax::syncnotices
