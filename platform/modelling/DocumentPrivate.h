#pragma once

// Workings of the in-memory document shared by the platform's sources; not installed for callers.

#include "platform/modelling/Document.h"
#include "platform/modelling/Family.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace brel
{
class Document;
class FamilyImpl;
class UserTransactionImpl;

class FamilyBasicInformationImpl final : public IFamilyBasicInformation
{
public:
    explicit FamilyBasicInformationImpl(const FamilyImpl* family) : m_pFamily(family) {}
    std::wstring GetName() const override;
    std::wstring GetCategoryCode() const override;

private:
    const FamilyImpl* m_pFamily;
};

class FamilyConfigElementImpl final : public IFamilyConfigElement
{
public:
    explicit FamilyConfigElementImpl(FamilyImpl* family) : m_pFamily(family) {}
    int64_t GetCloudId() const override;
    bool SetCloudId(int64_t cloudId) override;
    int32_t GetCloudVersion() const override;
    bool SetCloudVersion(int32_t version) override;
    std::wstring GetFamilyName() const override;
    IFamily* GetFamily() const override;

private:
    FamilyImpl* m_pFamily;
};

class FamilyTypeImpl final : public IFamilyType
{
public:
    explicit FamilyTypeImpl(const FamilyTypeRecord& record) : m_record(record) {}
    std::wstring GetName() const override { return m_record.name; }
    std::map<std::wstring, std::wstring> GetParameterValues() const override { return m_record.parameters; }

private:
    FamilyTypeRecord m_record;
};

class FamilyImpl final : public IFamily
{
public:
    FamilyImpl(Document* document, FamilyRecord record);

    std::wstring GetName() const override { return m_record.name; }
    const IFamilyBasicInformation* GetBasicInformation() const override;
    std::vector<const IFamilyType*> GetFamilyTypes() const override;
    FamilyRecord GetRecord() const override { return m_record; }
    bool IsInDocument() const override { return m_inDocument; }
    IDocument* GetDocument() const override;

    IFamilyConfigElement* GetConfigElement();
    const FamilyRecord& Record() const { return m_record; }
    // Replaces the record without journaling; the document journals before calling it.
    void SetRecord(const FamilyRecord& record);
    Document* GetDocumentImpl() const { return m_pDocument; }
    void SetInDocument(bool inDocument) { m_inDocument = inDocument; }

private:
    void RebuildTypes();

    Document* m_pDocument;
    FamilyRecord m_record;
    bool m_inDocument = false;
    FamilyBasicInformationImpl m_basicInformation;
    FamilyConfigElementImpl m_configElement;
    std::vector<std::unique_ptr<FamilyTypeImpl>> m_types; // null for null type entries
};

// The state a transaction changed: records of the families it touched and, if it added or
// removed families, the family order. Enough to go back (before) and forth (after).
struct Journal
{
    std::map<FamilyImpl*, FamilyRecord> before;
    std::map<FamilyImpl*, FamilyRecord> after;
    std::optional<std::vector<FamilyImpl*>> slotsBefore;
    std::optional<std::vector<FamilyImpl*>> slotsAfter;

    bool IsEmpty() const { return before.empty() && !slotsBefore; }
    // Appends a journal that was recorded after this one.
    void Append(const Journal& later);
};

class Document final : public IDocument
{
public:
    Document() = default;
    ~Document() override;

    static Document* From(IDocument* document);

    // IDocument
    bool SaveToFile(const std::wstring& path, std::wstring& error) const override;
    std::string ToJson() const override;
    std::size_t GetFamilyCount() const override { return m_slots.size(); }
    IFamily* AddFamily(const FamilyRecord& record) override;
    bool AddNullFamilyEntry() override;
    bool RemoveFamily(const std::wstring& name) override;
    bool CanUndo() const override;
    bool CanRedo() const override;
    bool Undo() override;
    bool Redo() override;
    std::vector<std::wstring> GetUndoStepNames() const override;

    // Families
    const std::vector<FamilyImpl*>& Slots() const { return m_slots; }
    FamilyImpl* FindByName(const std::wstring& name) const;
    // Changes a family's record inside the open transaction; false outside one.
    bool Modify(FamilyImpl* family, const std::function<void(FamilyRecord&)>& change);
    // Fills the document when it is read from a file (no transaction, no undo step).
    bool InsertLoaded(FamilyRecord* record, std::wstring& error);

    // Transactions and groups
    bool IsInTransaction() const { return m_open.has_value(); }
    std::size_t OpenedTransactionCount() const { return m_openedTransactions; }
    std::wstring OpenTransactionName() const { return m_open ? m_open->name : std::wstring(); }
    bool BeginTransaction(UserTransactionImpl* owner, const std::wstring& name, bool undoable);
    bool CommitTransaction(UserTransactionImpl* owner);
    bool RollbackTransaction(UserTransactionImpl* owner);
    bool StartGroup(const std::wstring& name, int& groupId);
    bool IsGroupActive(int groupId, const std::wstring& name) const;
    bool CommitGroup();
    bool RollbackGroup();
    // Test hook: the next `count` group commits are refused as if the platform had failed them.
    void RefuseGroupCommits(int count) { m_refusedGroupCommits = count; }

private:
    struct OpenTransaction
    {
        UserTransactionImpl* owner = nullptr;
        std::wstring name;
        bool undoable = true;
        Journal journal;
    };
    struct Group
    {
        int id = 0;
        std::wstring name;
        Journal journal;
    };
    struct UndoStep
    {
        std::wstring name;
        Journal journal;
    };

    FamilyImpl* NewFamily(const FamilyRecord& record);
    void JournalFamily(FamilyImpl* family);
    void JournalSlots();
    void Apply(const std::map<FamilyImpl*, FamilyRecord>& records,
               const std::optional<std::vector<FamilyImpl*>>& order);
    void RebuildIndex();
    void CloseJournal(Journal& journal) const;

    std::vector<std::unique_ptr<FamilyImpl>> m_allFamilies; // every family ever made, so pointers stay valid
    std::vector<FamilyImpl*> m_slots;                       // document order; null entries allowed
    std::unordered_map<std::wstring, FamilyImpl*> m_byName;
    std::optional<OpenTransaction> m_open;
    std::size_t m_openedTransactions = 0;
    std::vector<Group> m_groups; // innermost last
    int m_nextGroupId = 1;
    int m_refusedGroupCommits = 0;
    std::vector<UndoStep> m_undo;
    std::vector<UndoStep> m_redo;
};
} // namespace brel
