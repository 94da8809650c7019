#pragma once

#include "OrnisComponentServiceExport.h"
#include "platform/modelling/OwnerPtr.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brel
{
class IFamily;

struct ORNIS_EXPORT FamilyTypeRecord
{
    std::wstring name;
    std::map<std::wstring, std::wstring> parameters; // parameter name -> value text
    // A type slot without a type, as a damaged family can hold.
    bool isNullEntry = false;
};

// Everything the document keeps for one family.
struct ORNIS_EXPORT FamilyRecord
{
    std::wstring name;
    std::wstring categoryCode;
    std::wstring geometryDefinition; // JSON text of the package's geometry definition
    std::wstring applicationName;    // authoring application of the package
    std::wstring applicationVersion;
    std::wstring sourceFilePath; // package the family was (re)loaded from
    std::vector<FamilyTypeRecord> types;
    bool hasBasicInformation = true;
    bool hasConfigElement = true;
    int64_t cloudId = 0;
    int32_t cloudVersion = 0;
};

ORNIS_EXPORT bool operator==(const FamilyTypeRecord& a, const FamilyTypeRecord& b);
ORNIS_EXPORT bool operator==(const FamilyRecord& a, const FamilyRecord& b);

// An open design document: families in order, a name index, one open transaction at most,
// transaction groups and an undo stack. Every change needs an open transaction
// (IUserTransaction); outside one the editing operations refuse.
class ORNIS_EXPORT IDocument
{
public:
    virtual ~IDocument() = default;

    static OwnerPtr<IDocument> Create();
    // Reads a document saved with SaveToFile. A missing or empty file is an error too.
    static OwnerPtr<IDocument> LoadFromFile(const std::wstring& path, std::wstring& error);
    static OwnerPtr<IDocument> LoadFromJson(const std::string& utf8Json, std::wstring& error);

    // Writes the document as JSON (UTF-8) through a temporary file renamed into place.
    virtual bool SaveToFile(const std::wstring& path, std::wstring& error) const = 0;
    // The saved form; equal documents give equal texts.
    virtual std::string ToJson() const = 0;

    // Number of family slots, null entries included.
    virtual std::size_t GetFamilyCount() const = 0;

    // Editing; each needs an open transaction.
    // A new family; null if the name is invalid or taken.
    virtual IFamily* AddFamily(const FamilyRecord& record) = 0;
    // A slot without a family, for documents that must show how callers cope with one.
    virtual bool AddNullFamilyEntry() = 0;
    virtual bool RemoveFamily(const std::wstring& name) = 0;

    // Undo steps: one per committed transaction outside a group, one per committed group.
    // Refused while a transaction or a group is open.
    virtual bool CanUndo() const = 0;
    virtual bool CanRedo() const = 0;
    virtual bool Undo() = 0;
    virtual bool Redo() = 0;
    // Names of the undo steps, oldest first.
    virtual std::vector<std::wstring> GetUndoStepNames() const = 0;
};
} // namespace brel
