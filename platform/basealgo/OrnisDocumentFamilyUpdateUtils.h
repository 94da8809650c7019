#pragma once

#include <string>

namespace ornis
{
class IOrnisCategoryInfo;
}
namespace quil
{
class QuilProgressBar;
}

namespace ornis
{
// Brings the families of the current document in line with the local component store: reloads them from
// the packages the store holds, gives them new cloud ids and names, and marks families of deleted
// components. Each call works inside the caller's open transaction (or opens its own where it says so).
class OrnisDocumentFamilyUpdateUtils
{
public:
    // True when the document holds a family of the component; `docVersion` receives the family's version
    // in the document, `tableName` the table name of its category.
    static bool GetFamilyVersionInDocument(const std::wstring& componentId, int version, int& docVersion,
                                           std::wstring& tableName);
    // Reloads the component's family from the package the store holds for (id, version); with `force`
    // whatever version the document holds. The family keeps its name and instances.
    static bool UpdateFamilyInDocument(const std::wstring& componentId, int docVersion, int version,
                                       const IOrnisCategoryInfo* category, bool force);
    // The family of `oldId` takes the cloud id `newId` and the name `newName`.
    static bool UpdateFamilyIdAndNameInDocument(const std::wstring& oldId, const std::wstring& newId,
                                                const std::wstring& newName);
    // The family of a component whose deletion the cloud confirmed becomes a purely local family.
    static bool ResetDeletedFamilyIdVersionInDocument(const std::wstring& componentId);
    // The family of a component deleted on the cloud: cloud id and version reset, name marked as deleted.
    static bool SetDeletedFamilyIdVersionNameInDocument(const std::wstring& componentId);
    // The family of a component deleted locally now bears the name of a deleted component.
    static bool RenameDeletedFamilyNameInDocument(const std::wstring& componentId);
    // The family of a component whose local deletion was given up loses the deleted mark of its name. True
    // when the family bears no such mark any more (also when there was none, or no family).
    static bool UnmarkDeletedFamilyNameInDocument(const std::wstring& componentId);
    // True when some family is older than the version the store holds for its component.
    static bool HasOldFamiliesInDocument();
    // Updates every outdated family, each in its own transaction; returns how many were updated.
    static int UpdateAllOldFamiliesInDocument(quil::QuilProgressBar* progress);
};
} // namespace ornis
