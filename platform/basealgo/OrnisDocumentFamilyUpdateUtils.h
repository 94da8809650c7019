#pragma once

#include "OrnisComponentServiceExport.h"

#include <string>
#include <vector>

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
// A family that an update could not bring to the store's version.
struct ORNIS_EXPORT FamilyUpdateFailure
{
    std::wstring familyName;
    std::wstring componentId;
    int version = 0; // the version it was to reach
    std::wstring reason;
};

// Brings the families of the current document in line with the local component store: reloads them from
// the packages the store holds, gives them new cloud ids and names, and marks families of deleted
// components. Each call works inside the caller's open transaction (or opens its own where it says so).
class ORNIS_EXPORT OrnisDocumentFamilyUpdateUtils
{
public:
    // True when the document holds a family of the component; `docVersion` receives the family's version
    // in the document (of several families the oldest), `tableName` the table name of its category.
    static bool GetFamilyVersionInDocument(const std::wstring& componentId, int version, int& docVersion,
                                           std::wstring& tableName);
    // Reloads the component's families (every family carrying its id that is older, with `force` each one)
    // from the package the store holds for (id, version). A family keeps its name and instances. True when
    // one was reloaded and none failed.
    static bool UpdateFamilyInDocument(const std::wstring& componentId, int docVersion, int version,
                                       const IOrnisCategoryInfo* category, bool force);
    // The family of `oldId` takes the cloud id `newId` and the name `newName`.
    static bool UpdateFamilyIdAndNameInDocument(const std::wstring& oldId, const std::wstring& newId,
                                                const std::wstring& newName);
    // The families of a component whose deletion the cloud confirmed become purely local families.
    static bool ResetDeletedFamilyIdVersionInDocument(const std::wstring& componentId);
    // The families of a component deleted on the cloud: cloud id and version reset, name marked as deleted.
    static bool SetDeletedFamilyIdVersionNameInDocument(const std::wstring& componentId);
    // The families of a component deleted locally now bear the name of a deleted component.
    static bool RenameDeletedFamilyNameInDocument(const std::wstring& componentId);
    // The families of a component whose local deletion was given up lose the deleted mark of their names.
    // True when none bears such a mark any more (also when there was none, or no family).
    static bool UnmarkDeletedFamilyNameInDocument(const std::wstring& componentId);
    // True when some family is older than the version the store holds for its component.
    static bool HasOldFamiliesInDocument();
    // Updates every outdated family, each in its own transaction; returns how many were updated.
    static int UpdateAllOldFamiliesInDocument(quil::QuilProgressBar* progress);

    // The families whose update failed (package missing or unreadable, category unknown) since the last
    // call, in the order they failed; the record is cleared. Skipped families (already up to date, not in
    // the document) are no failures.
    static std::vector<FamilyUpdateFailure> TakeUpdateFailures();
};
} // namespace ornis
