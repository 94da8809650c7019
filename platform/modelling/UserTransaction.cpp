/*
 * Connects the public transaction and group calls to the Document that does the work. Create makes
 * a handle and passes it to BeginTransaction; the handle then ends the transaction through Commit,
 * Rollback or its destructor. A handle with a null document pointer is finished, and its calls do
 * nothing more. The static functions first turn the interface into a Document and answer false, 0
 * or an empty owner when that gives null.
 */
#include "platform/modelling/UserTransaction.h"

#include "platform/modelling/DocumentPrivate.h"

namespace brel
{
class UserTransactionImpl final : public IUserTransaction
{
public:
    UserTransactionImpl(Document* document, std::wstring name)
        : m_pDocument(document), m_name(std::move(name))
    {
    }
    ~UserTransactionImpl() override
    {
        // Released without commit: the document goes back to where it was.
        if (m_pDocument)
            m_pDocument->RollbackTransaction(this);
    }

    bool Commit() override
    {
        if (!m_pDocument)
            return false;
        const bool ok = m_pDocument->CommitTransaction(this);
        // Cleared whatever the result, so the handle is used up after one attempt: a later Commit
        // or Rollback returns false and the destructor leaves the document alone.
        m_pDocument = nullptr;
        return ok;
    }

    bool Rollback() override
    {
        if (!m_pDocument)
            return false;
        const bool ok = m_pDocument->RollbackTransaction(this);
        m_pDocument = nullptr;
        return ok;
    }

    bool IsOpen() const override { return m_pDocument != nullptr; }
    std::wstring GetName() const override { return m_name; }

    // The document goes away before the transaction.
    void Detach() { m_pDocument = nullptr; }

private:
    Document* m_pDocument;
    std::wstring m_name;
};

// A handle may outlive its document. Detaching it here keeps its destructor from calling
// RollbackTransaction on a destroyed object.
Document::~Document()
{
    if (m_open && m_open->owner)
        m_open->owner->Detach();
}

OwnerPtr<IUserTransaction> IUserTransaction::Create(IDocument* document, const std::wstring& name,
                                                    bool undoable)
{
    Document* doc = Document::From(document);
    if (!doc || doc->IsInTransaction())
        return OwnerPtr<IUserTransaction>();
    // The unique_ptr owns the handle until the start has succeeded, so a refusal does not leak it;
    // release() below then passes ownership on.
    auto transaction = std::make_unique<UserTransactionImpl>(doc, name);
    if (!doc->BeginTransaction(transaction.get(), name, undoable))
        return OwnerPtr<IUserTransaction>();
    return OwnerPtr<IUserTransaction>(transaction.release());
}

bool IUserTransaction::IsInUserTransaction(IDocument* document, std::wstring* pOpenName)
{
    Document* doc = Document::From(document);
    if (!doc || !doc->IsInTransaction())
        return false;
    // The name is written only when a transaction is open; otherwise the caller's string keeps its
    // old value.
    if (pOpenName)
        *pOpenName = doc->OpenTransactionName();
    return true;
}

std::size_t IUserTransaction::GetOpenedCount(IDocument* document)
{
    Document* doc = Document::From(document);
    return doc ? doc->OpenedTransactionCount() : 0;
}

bool UserTransactionGroupUtils::Start(IDocument* document, const std::wstring& groupName, int& groupId)
{
    Document* doc = Document::From(document);
    // Without a document StartGroup is not called and groupId stays as the caller left it.
    return doc && doc->StartGroup(groupName, groupId);
}

bool UserTransactionGroupUtils::IsInActive(IDocument* document, int groupId, const std::wstring& groupName)
{
    Document* doc = Document::From(document);
    return doc && doc->IsGroupActive(groupId, groupName);
}

bool UserTransactionGroupUtils::CommitLatestActiveWithTransactionsMergedIntoOne(IDocument* document)
{
    Document* doc = Document::From(document);
    return doc && doc->CommitGroup();
}

bool UserTransactionGroupUtils::RollbackLatestActive(IDocument* document)
{
    Document* doc = Document::From(document);
    return doc && doc->RollbackGroup();
}
} // namespace brel
