// Not built yet: every call reports that nothing was done.
#include "platform/basealgo/OrnisDocumentFamilyUpdateUtils.h"

namespace ornis
{
bool OrnisDocumentFamilyUpdateUtils::GetFamilyVersionInDocument(const std::wstring&, int, int&, std::wstring&)
{
    return false;
}
bool OrnisDocumentFamilyUpdateUtils::UpdateFamilyInDocument(const std::wstring&, int, int,
                                                            const IOrnisCategoryInfo*, bool)
{
    return false;
}
bool OrnisDocumentFamilyUpdateUtils::UpdateFamilyIdAndNameInDocument(const std::wstring&, const std::wstring&,
                                                                     const std::wstring&)
{
    return false;
}
bool OrnisDocumentFamilyUpdateUtils::ResetDeletedFamilyIdVersionInDocument(const std::wstring&)
{
    return false;
}
bool OrnisDocumentFamilyUpdateUtils::SetDeletedFamilyIdVersionNameInDocument(const std::wstring&)
{
    return false;
}
bool OrnisDocumentFamilyUpdateUtils::RenameDeletedFamilyNameInDocument(const std::wstring&)
{
    return false;
}
bool OrnisDocumentFamilyUpdateUtils::HasOldFamiliesInDocument()
{
    return false;
}
int OrnisDocumentFamilyUpdateUtils::UpdateAllOldFamiliesInDocument(quil::QuilProgressBar*)
{
    return 0;
}
} // namespace ornis
