#pragma once

#include "OrnisComponentServiceExport.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brel
{
class IDocument;
struct FamilyRecord;

// Descriptive data a family brings from its package. A family loaded from a package
// without it (or a damaged family) has none.
class ORNIS_EXPORT IFamilyBasicInformation
{
public:
    virtual ~IFamilyBasicInformation() = default;
    virtual std::wstring GetName() const = 0;
    virtual std::wstring GetCategoryCode() const = 0;
};

// One family type (specification) of a family with its parameter values as text.
class ORNIS_EXPORT IFamilyType
{
public:
    virtual ~IFamilyType() = default;
    virtual std::wstring GetName() const = 0;
    virtual std::map<std::wstring, std::wstring> GetParameterValues() const = 0;
};

// A family of the document. Pointers to families stay valid as long as the document
// lives, also after the family left the document (rollback, undo); family type pointers
// stay valid until the family's types change (a reload).
class ORNIS_EXPORT IFamily
{
public:
    virtual ~IFamily() = default;

    // Families in document order; an entry may be null (a damaged document can hold one).
    static std::vector<IFamily*> GetAllFamilies(IDocument* document);
    // The family of that name, or null. Looked up in the document's name index.
    static IFamily* GetFamilyByName(IDocument* document, const std::wstring& name);

    virtual std::wstring GetName() const = 0;
    virtual const IFamilyBasicInformation* GetBasicInformation() const = 0;
    // In the family's order; an entry may be null.
    virtual std::vector<const IFamilyType*> GetFamilyTypes() const = 0;
    // A copy of everything the document keeps for the family.
    virtual FamilyRecord GetRecord() const = 0;
    // Whether the family is part of its document (false after its creation was rolled back or undone).
    virtual bool IsInDocument() const = 0;
    virtual IDocument* GetDocument() const = 0;
};

// The document-side data kept with a family: the cloud component it came from.
// Changing it needs an open transaction; outside one the setters refuse and return false.
class ORNIS_EXPORT IFamilyConfigElement
{
public:
    virtual ~IFamilyConfigElement() = default;

    static IFamilyConfigElement* GetFamilyConfigElementByName(IDocument* document,
                                                              const std::wstring& familyName);
    // The element of the first family in document order that carries `cloudId`; null for 0.
    static IFamilyConfigElement* GetFamilyConfigElementById(IDocument* document, int64_t cloudId);

    // 0 = no cloud component.
    virtual int64_t GetCloudId() const = 0;
    virtual bool SetCloudId(int64_t cloudId) = 0;
    virtual int32_t GetCloudVersion() const = 0;
    virtual bool SetCloudVersion(int32_t version) = 0;
    virtual std::wstring GetFamilyName() const = 0;
    virtual IFamily* GetFamily() const = 0;
};
} // namespace brel
