#pragma once

#include "OrnisComponentServiceExport.h"
#include "platform/modelling/OwnerPtr.h"

#include <cstddef>
#include <string>

namespace brel
{
class IDocument;

// A change of the document. Only one is open at a time per document. Commit keeps the
// changes (as an undo step, or as part of the active group); Rollback, or releasing the
// owner without Commit, restores the document as it was before the transaction opened.
class ORNIS_EXPORT IUserTransaction
{
public:
    virtual ~IUserTransaction() = default;

    // Empty when there is no document or another transaction is open. `undoable` false
    // commits without an undo step.
    static OwnerPtr<IUserTransaction> Create(IDocument* document, const std::wstring& name, bool undoable);
    // Whether a transaction is open; `pOpenName`, when given, receives its name.
    static bool IsInUserTransaction(IDocument* document, std::wstring* pOpenName);
    // How many transactions have been opened on the document since it was created or read.
    static std::size_t GetOpenedCount(IDocument* document);

    virtual bool Commit() = 0;
    virtual bool Rollback() = 0;
    virtual bool IsOpen() const = 0;
    virtual std::wstring GetName() const = 0;
};

// Groups of transactions. A committed group becomes one undo step holding all the
// transactions committed while it was the active (innermost) group; committed inside an
// enclosing group it becomes part of that one.
class ORNIS_EXPORT UserTransactionGroupUtils
{
public:
    // Opens a group on top of the active ones; `groupId` receives its id. Refused while a
    // transaction is open.
    static bool Start(IDocument* document, const std::wstring& groupName, int& groupId);
    // Whether the group with that id and name is the active one.
    static bool IsInActive(IDocument* document, int groupId, const std::wstring& groupName);
    static bool CommitLatestActiveWithTransactionsMergedIntoOne(IDocument* document);
    // Restores the document as it was when the active group started.
    static bool RollbackLatestActive(IDocument* document);
};
} // namespace brel
