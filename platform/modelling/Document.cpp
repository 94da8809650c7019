/*
 * Implements a document as an ordered list of families that can be edited, undone and stored as
 * JSON. Edits need an open transaction, whose journal keeps the state of a family or of the order
 * from before its first change. Commit adds the state after and hands the journal to the innermost
 * group, or to the undo stack when no group is open; rollback, undo and redo put journalled states
 * back through Apply. The name index has to match the families in the slots at each step, since
 * lookups and the check for duplicate names rely on it. Loading fills a new document directly,
 * outside transactions, and so leaves no undo step.
 */
#include "platform/modelling/Document.h"

#include "platform/modelling/DocumentPrivate.h"
#include "platform/modelling/FamilyUtils.h"
#include "platform/modelling/FileInfo.h"
#include "platform/modelling/FileUtility.h"
#include "platform/modelling/StringUtil.h"
#include "platform/modelling/UserTransaction.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace brel
{
namespace
{
const char* const kFormatName = "ornis-document";
constexpr int kFormatVersion = 1;

QString Q(const std::wstring& s)
{
    return QString::fromStdWString(s);
}

QJsonObject ParametersToJson(const std::map<std::wstring, std::wstring>& parameters)
{
    QJsonObject json;
    for (const auto& [name, value] : parameters)
        json.insert(Q(name), Q(value));
    return json;
}

// A null slot becomes JSON null, so that empty entries keep their place in the list when the
// document is loaded again.
QJsonValue FamilyToJson(const FamilyImpl* family)
{
    if (!family)
        return QJsonValue(QJsonValue::Null);
    const FamilyRecord& r = family->Record();
    QJsonObject json;
    json.insert(QStringLiteral("name"), Q(r.name));
    json.insert(QStringLiteral("categoryCode"), Q(r.categoryCode));
    json.insert(QStringLiteral("geometryDefinition"), Q(r.geometryDefinition));
    json.insert(QStringLiteral("sourceFile"), Q(r.sourceFilePath));
    json.insert(QStringLiteral("application"),
                QJsonObject{{QStringLiteral("name"), Q(r.applicationName)},
                            {QStringLiteral("version"), Q(r.applicationVersion)}});
    json.insert(QStringLiteral("basicInformation"), r.hasBasicInformation);
    // The id is written as text because a JSON number read as a double is exact only up to 2^53,
    // while the id has 64 bits. ReadCloudId accepts both forms.
    if (r.hasConfigElement)
        json.insert(QStringLiteral("configElement"),
                    QJsonObject{{QStringLiteral("cloudId"), QString::number(r.cloudId)},
                                {QStringLiteral("cloudVersion"), r.cloudVersion}});
    else
        json.insert(QStringLiteral("configElement"), QJsonValue(QJsonValue::Null));
    QJsonArray types;
    for (const auto& t : r.types)
    {
        if (t.isNullEntry)
            types.append(QJsonValue(QJsonValue::Null));
        else
            types.append(QJsonObject{{QStringLiteral("name"), Q(t.name)},
                                     {QStringLiteral("parameters"), ParametersToJson(t.parameters)}});
    }
    json.insert(QStringLiteral("familyTypes"), types);
    return json;
}

// Accepts "12" or 12 and refuses "-1", "x" and 12.5. A missing value is neither string nor number
// and is refused too, so a configElement object must carry a cloudId. On failure `id` is left as
// it was.
bool ReadCloudId(const QJsonValue& value, int64_t& id)
{
    if (value.isString())
    {
        bool ok = false;
        const qlonglong parsed = value.toString().toLongLong(&ok);
        if (!ok || parsed < 0)
            return false;
        id = parsed;
        return true;
    }
    if (!value.isDouble())
        return false;
    // A number is taken only when it is exactly an id: a whole number that is not negative and, when it was
    // read as a double, within the range a double holds exactly.
    const QVariant number = value.toVariant();
    if (number.type() == QVariant::LongLong || number.type() == QVariant::Int)
    {
        const qlonglong parsed = number.toLongLong();
        if (parsed < 0)
            return false;
        id = parsed;
        return true;
    }
    const double d = value.toDouble();
    constexpr double kLargestExact = 9007199254740992.0; // 2^53
    // Written as a negated range so that a value failing either comparison is refused. The cast
    // below is defined only because the range was checked first.
    if (!(d >= 0 && d <= kLargestExact) || std::trunc(d) != d)
        return false;
    id = static_cast<int64_t>(d);
    return true;
}

// Missing texts are read as empty, a missing basicInformation as true and a missing cloudVersion
// as 0. The cloud id alone can fail the read, as a wrong one would tie the family to another cloud
// component.
bool FamilyFromJson(const QJsonObject& json, FamilyRecord& r, std::wstring& error)
{
    r.name = json.value(QStringLiteral("name")).toString().toStdWString();
    r.categoryCode = json.value(QStringLiteral("categoryCode")).toString().toStdWString();
    r.geometryDefinition = json.value(QStringLiteral("geometryDefinition")).toString().toStdWString();
    r.sourceFilePath = json.value(QStringLiteral("sourceFile")).toString().toStdWString();
    const QJsonObject app = json.value(QStringLiteral("application")).toObject();
    r.applicationName = app.value(QStringLiteral("name")).toString().toStdWString();
    r.applicationVersion = app.value(QStringLiteral("version")).toString().toStdWString();
    r.hasBasicInformation = json.value(QStringLiteral("basicInformation")).toBool(true);
    const QJsonValue config = json.value(QStringLiteral("configElement"));
    r.hasConfigElement = config.isObject();
    if (r.hasConfigElement)
    {
        const QJsonObject c = config.toObject();
        if (!ReadCloudId(c.value(QStringLiteral("cloudId")), r.cloudId))
        {
            error = L"invalid cloud id of family " + r.name;
            return false;
        }
        r.cloudVersion = c.value(QStringLiteral("cloudVersion")).toInt(0);
    }
    for (const QJsonValue& t : json.value(QStringLiteral("familyTypes")).toArray())
    {
        FamilyTypeRecord type;
        // Null entries are kept as flagged records instead of being skipped, so the types keep
        // their positions and are written back as null.
        if (t.isNull())
            type.isNullEntry = true;
        else
        {
            const QJsonObject to = t.toObject();
            type.name = to.value(QStringLiteral("name")).toString().toStdWString();
            const QJsonObject params = to.value(QStringLiteral("parameters")).toObject();
            for (auto it = params.begin(); it != params.end(); ++it)
                type.parameters[it.key().toStdWString()] = it.value().toString().toStdWString();
        }
        r.types.push_back(std::move(type));
    }
    return true;
}
} // namespace

// SetRecord compares type lists through this operator to decide whether the type objects must be
// rebuilt. A field left out here would let a change of that field go unnoticed there.
bool operator==(const FamilyTypeRecord& a, const FamilyTypeRecord& b)
{
    return a.name == b.name && a.parameters == b.parameters && a.isNullEntry == b.isNullEntry;
}

bool operator==(const FamilyRecord& a, const FamilyRecord& b)
{
    return a.name == b.name && a.categoryCode == b.categoryCode &&
           a.geometryDefinition == b.geometryDefinition && a.applicationName == b.applicationName &&
           a.applicationVersion == b.applicationVersion && a.sourceFilePath == b.sourceFilePath &&
           a.types == b.types && a.hasBasicInformation == b.hasBasicInformation &&
           a.hasConfigElement == b.hasConfigElement && a.cloudId == b.cloudId &&
           a.cloudVersion == b.cloudVersion;
}

// ---- families --------------------------------------------------------------------------

std::wstring FamilyBasicInformationImpl::GetName() const
{
    return m_pFamily->Record().name;
}

std::wstring FamilyBasicInformationImpl::GetCategoryCode() const
{
    return m_pFamily->Record().categoryCode;
}

int64_t FamilyConfigElementImpl::GetCloudId() const
{
    return m_pFamily->Record().cloudId;
}

// Setters go through Modify instead of writing to the record, which journals the change for undo.
// They therefore return false when no transaction is open or the family has been removed from the
// document.
bool FamilyConfigElementImpl::SetCloudId(int64_t cloudId)
{
    return m_pFamily->GetDocumentImpl()->Modify(m_pFamily,
                                                [cloudId](FamilyRecord& r) { r.cloudId = cloudId; });
}

int32_t FamilyConfigElementImpl::GetCloudVersion() const
{
    return m_pFamily->Record().cloudVersion;
}

bool FamilyConfigElementImpl::SetCloudVersion(int32_t version)
{
    return m_pFamily->GetDocumentImpl()->Modify(m_pFamily,
                                                [version](FamilyRecord& r) { r.cloudVersion = version; });
}

std::wstring FamilyConfigElementImpl::GetFamilyName() const
{
    return m_pFamily->Record().name;
}

IFamily* FamilyConfigElementImpl::GetFamily() const
{
    return m_pFamily;
}

FamilyImpl::FamilyImpl(Document* document, FamilyRecord record)
    : m_pDocument(document), m_record(std::move(record)), m_basicInformation(this), m_configElement(this)
{
    RebuildTypes();
}

// The object exists in any case; the record's flag decides whether callers get to see it. Undoing
// a change of the record thus needs no object to be made or destroyed.
const IFamilyBasicInformation* FamilyImpl::GetBasicInformation() const
{
    return m_record.hasBasicInformation ? &m_basicInformation : nullptr;
}

std::vector<const IFamilyType*> FamilyImpl::GetFamilyTypes() const
{
    std::vector<const IFamilyType*> types;
    types.reserve(m_types.size());
    for (const auto& t : m_types)
        types.push_back(t.get());
    return types;
}

IDocument* FamilyImpl::GetDocument() const
{
    return m_pDocument;
}

IFamilyConfigElement* FamilyImpl::GetConfigElement()
{
    return m_record.hasConfigElement ? &m_configElement : nullptr;
}

void FamilyImpl::SetRecord(const FamilyRecord& record)
{
    // Must be compared before the assignment below overwrites the old list. Rebuilding destroys
    // the type objects, so pointers from GetFamilyTypes stay valid across changes that leave the
    // types alone, such as a new cloud version.
    const bool typesChanged = !(record.types == m_record.types);
    m_record = record;
    if (typesChanged)
        RebuildTypes();
}

void FamilyImpl::RebuildTypes()
{
    m_types.clear();
    // A null entry is stored as a null pointer, so that index i here is index i in the record.
    // Callers of GetFamilyTypes have to expect nulls.
    for (const auto& t : m_record.types)
        m_types.push_back(t.isNullEntry ? nullptr : std::make_unique<FamilyTypeImpl>(t));
}

std::vector<IFamily*> IFamily::GetAllFamilies(IDocument* document)
{
    std::vector<IFamily*> families;
    if (Document* doc = Document::From(document))
    {
        families.reserve(doc->Slots().size());
        // Null slots are passed on as null pointers, so the result has as many entries as the
        // document has slots and callers must check each one.
        for (FamilyImpl* f : doc->Slots())
            families.push_back(f);
    }
    return families;
}

IFamily* IFamily::GetFamilyByName(IDocument* document, const std::wstring& name)
{
    Document* doc = Document::From(document);
    return doc ? doc->FindByName(name) : nullptr;
}

IFamilyConfigElement* IFamilyConfigElement::GetFamilyConfigElementByName(IDocument* document,
                                                                         const std::wstring& familyName)
{
    Document* doc = Document::From(document);
    FamilyImpl* family = doc ? doc->FindByName(familyName) : nullptr;
    return family ? family->GetConfigElement() : nullptr;
}

IFamilyConfigElement* IFamilyConfigElement::GetFamilyConfigElementById(IDocument* document, int64_t cloudId)
{
    Document* doc = Document::From(document);
    // Id 0 counts as no id, otherwise a search for 0 would return the first family whose id was
    // not set.
    if (!doc || cloudId == 0)
        return nullptr;
    // Ids are not checked for duplicates in this file, so with two equal ids the family first in
    // slot order is returned.
    for (FamilyImpl* f : doc->Slots())
    {
        if (f && f->Record().hasConfigElement && f->Record().cloudId == cloudId)
            return f->GetConfigElement();
    }
    return nullptr;
}

// ---- journal ---------------------------------------------------------------------------

void Journal::Append(const Journal& later)
{
    // Joins a later journal to this one so that both act as one step. If a family went from A to B
    // here and from B to C in `later`, emplace keeps A and the assignment below replaces B by C:
    // undo then leads to A and redo to C.
    for (const auto& [family, record] : later.before)
        before.emplace(family, record); // the earliest state wins
    for (const auto& [family, record] : later.after)
        after[family] = record; // the latest state wins
    // The order of the slots follows the same rule: the first known order stays as the undo side,
    // the newest becomes the redo side.
    if (later.slotsBefore && !slotsBefore)
        slotsBefore = later.slotsBefore;
    if (later.slotsAfter)
        slotsAfter = later.slotsAfter;
}

// ---- document --------------------------------------------------------------------------

OwnerPtr<IDocument> IDocument::Create()
{
    return OwnerPtr<IDocument>(new Document());
}

Document* Document::From(IDocument* document)
{
    return dynamic_cast<Document*>(document);
}

FamilyImpl* Document::FindByName(const std::wstring& name) const
{
    const auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

FamilyImpl* Document::NewFamily(const FamilyRecord& record)
{
    // Document keeps ownership here, apart from the slots. Removing a family takes it out of the
    // slots but not out of this list, so the pointers in journals and undo steps stay valid.
    m_allFamilies.push_back(std::make_unique<FamilyImpl>(this, record));
    return m_allFamilies.back().get();
}

void Document::JournalFamily(FamilyImpl* family)
{
    // emplace ignores a family already present, so the state from before the transaction's first
    // change survives later ones. Call it before changing the record and only with a transaction
    // open, since m_open is dereferenced unchecked.
    m_open->journal.before.emplace(family, family->Record());
}

void Document::JournalSlots()
{
    // The order is copied once per transaction, before its first change. A second copy would
    // record a state from the middle of the transaction as the one to go back to.
    if (!m_open->journal.slotsBefore)
        m_open->journal.slotsBefore = m_slots;
}

bool Document::Modify(FamilyImpl* family, const std::function<void(FamilyRecord&)>& change)
{
    if (!m_open || !family || !family->IsInDocument())
        return false;
    // The change is made on a copy, so a refused name leaves record, journal and index untouched.
    FamilyRecord record = family->Record();
    change(record);
    // The name is tested only when it differs, as FindByName would otherwise find the family
    // itself and refuse each change that keeps the name.
    if (record.name != family->Record().name)
    {
        if (!FamilyUtils::IsValidFamilyName(record.name) || FindByName(record.name))
            return false;
    }
    // Has to come before SetRecord, or the journal would hold the new state and a rollback would
    // restore nothing.
    JournalFamily(family);
    const std::wstring oldName = family->Record().name;
    family->SetRecord(record);
    if (oldName != record.name)
    {
        m_byName.erase(oldName);
        m_byName[record.name] = family;
    }
    return true;
}

IFamily* Document::AddFamily(const FamilyRecord& record)
{
    if (!m_open || !FamilyUtils::IsValidFamilyName(record.name) || FindByName(record.name))
        return nullptr;
    FamilyImpl* family = NewFamily(record);
    // The order is journalled before the family is appended, so undo restores a list without it.
    JournalSlots();
    // Journalling the new record as well lets redo restore later edits. If "Pump" is added and
    // renamed "Valve" in one transaction, the journal holds Pump before and Valve after, and redo
    // brings back Valve.
    JournalFamily(family);
    m_slots.push_back(family);
    family->SetInDocument(true);
    m_byName[record.name] = family;
    return family;
}

bool Document::AddNullFamilyEntry()
{
    if (!m_open)
        return false;
    JournalSlots();
    m_slots.push_back(nullptr);
    return true;
}

bool Document::RemoveFamily(const std::wstring& name)
{
    FamilyImpl* family = FindByName(name);
    if (!m_open || !family)
        return false;
    // The order alone is journalled: removal leaves the record as it is, and undo puts the same
    // object back into its old slot.
    JournalSlots();
    // find cannot miss, since the index names only families that are in the slots.
    m_slots.erase(std::find(m_slots.begin(), m_slots.end(), family));
    family->SetInDocument(false);
    m_byName.erase(name);
    return true;
}

bool Document::InsertLoaded(FamilyRecord* record, std::wstring& error)
{
    // Null stands for an empty slot. Unlike AddFamily this needs no transaction and writes no
    // journal, but it keeps the same name rules and says through `error` which one was broken.
    if (!record)
    {
        m_slots.push_back(nullptr);
        return true;
    }
    if (!FamilyUtils::IsValidFamilyName(record->name))
    {
        error = L"invalid family name \"" + record->name + L"\"";
        return false;
    }
    if (FindByName(record->name))
    {
        error = L"family name \"" + record->name + L"\" appears twice";
        return false;
    }
    FamilyImpl* family = NewFamily(*record);
    m_slots.push_back(family);
    family->SetInDocument(true);
    m_byName[record->name] = family;
    return true;
}

void Document::Apply(const std::map<FamilyImpl*, FamilyRecord>& records,
                     const std::optional<std::vector<FamilyImpl*>>& order)
{
    // Restores whole records, whichever side of a journal they come from. Families outside the
    // slots are set too, so that they hold the right state when a later step brings them back.
    for (const auto& [family, record] : records)
        family->SetRecord(record);
    // Without an order the step did not touch the slots and they stay. Otherwise the flag is
    // cleared on the old list first and then set on the new one, which leaves it set for families
    // in both.
    if (order)
    {
        for (FamilyImpl* f : m_slots)
            if (f)
                f->SetInDocument(false);
        m_slots = *order;
        for (FamilyImpl* f : m_slots)
            if (f)
                f->SetInDocument(true);
    }
    RebuildIndex();
}

void Document::RebuildIndex()
{
    // Built afresh because renaming entry by entry can lose some: when two families swap names,
    // erasing the old name of the second would remove the entry just made for the first.
    m_byName.clear();
    for (FamilyImpl* f : m_slots)
        if (f)
            m_byName[f->Record().name] = f;
}

void Document::CloseJournal(Journal& journal) const
{
    // Fills the redo side from the current records, so it must run before anything else changes
    // them. Each family in `before` gets its counterpart in `after`, and the order is taken only
    // if it was journalled.
    for (const auto& entry : journal.before)
        journal.after[entry.first] = entry.first->Record();
    if (journal.slotsBefore)
        journal.slotsAfter = m_slots;
}

bool Document::BeginTransaction(UserTransactionImpl* owner, const std::wstring& name, bool undoable)
{
    // One transaction at a time; nesting is done with groups. The owner stored below is what
    // commit and rollback compare, so one transaction object cannot end another's.
    if (m_open)
        return false;
    m_open = OpenTransaction{owner, name, undoable, Journal{}};
    ++m_openedTransactions;
    return true;
}

bool Document::CommitTransaction(UserTransactionImpl* owner)
{
    if (!m_open || m_open->owner != owner)
        return false;
    OpenTransaction open = std::move(*m_open);
    m_open.reset();
    // Nothing to undo, or undo not wanted: the changes stay in the document but no step is made of
    // them.
    if (open.journal.IsEmpty() || !open.undoable)
        return true;
    CloseJournal(open.journal);
    // Redo steps hold complete records from before this change, and applying one now would
    // overwrite it.
    m_redo.clear();
    if (!m_groups.empty())
        m_groups.back().journal.Append(open.journal);
    else
        m_undo.push_back(UndoStep{open.name, std::move(open.journal)});
    return true;
}

bool Document::RollbackTransaction(UserTransactionImpl* owner)
{
    if (!m_open || m_open->owner != owner)
        return false;
    OpenTransaction open = std::move(*m_open);
    m_open.reset();
    // The journal was not closed, so it has only its `before` side, which is the one needed here.
    // Undo and redo stacks stay as they are.
    Apply(open.journal.before, open.journal.slotsBefore);
    return true;
}

bool Document::StartGroup(const std::wstring& name, int& groupId)
{
    if (m_open)
        return false;
    // Groups form a stack and may be nested. The id tells apart two groups of the same name, and
    // IsGroupActive accepts the innermost one only.
    groupId = m_nextGroupId++;
    m_groups.push_back(Group{groupId, name, Journal{}});
    return true;
}

bool Document::IsGroupActive(int groupId, const std::wstring& name) const
{
    return !m_groups.empty() && m_groups.back().id == groupId && m_groups.back().name == name;
}

bool Document::CommitGroup()
{
    if (m_open || m_groups.empty())
        return false;
    // While the counter is above zero a commit fails and uses up one count. The group stays open
    // with its journal, so the caller can still commit it again or roll it back.
    if (m_refusedGroupCommits > 0)
    {
        --m_refusedGroupCommits;
        return false;
    }
    Group group = std::move(m_groups.back());
    m_groups.pop_back();
    if (group.journal.IsEmpty())
        return true;
    // An inner group merges into the outer one. With T1 committed in group G and T2 in H inside G,
    // the undo stack receives a single step named G once G is committed.
    if (!m_groups.empty())
        m_groups.back().journal.Append(group.journal);
    else
        m_undo.push_back(UndoStep{group.name, std::move(group.journal)});
    return true;
}

bool Document::RollbackGroup()
{
    if (m_open || m_groups.empty())
        return false;
    Group group = std::move(m_groups.back());
    m_groups.pop_back();
    // Takes back what the group's transactions had already committed, including that of inner
    // groups merged into it.
    Apply(group.journal.before, group.journal.slotsBefore);
    return true;
}

bool Document::CanUndo() const
{
    // Refused inside a group because its changes are not on the undo stack yet; an older step
    // applied now would write its records over them.
    return !m_open && m_groups.empty() && !m_undo.empty();
}

bool Document::CanRedo() const
{
    return !m_open && m_groups.empty() && !m_redo.empty();
}

bool Document::Undo()
{
    if (!CanUndo())
        return false;
    UndoStep step = std::move(m_undo.back());
    m_undo.pop_back();
    // The step carries both sides, so it moves to the other stack unchanged: undo applies
    // `before`, and Redo later applies `after` of the same step.
    Apply(step.journal.before, step.journal.slotsBefore);
    m_redo.push_back(std::move(step));
    return true;
}

bool Document::Redo()
{
    if (!CanRedo())
        return false;
    UndoStep step = std::move(m_redo.back());
    m_redo.pop_back();
    Apply(step.journal.after, step.journal.slotsAfter);
    m_undo.push_back(std::move(step));
    return true;
}

std::vector<std::wstring> Document::GetUndoStepNames() const
{
    // Oldest first, so the last name is the step Undo takes next.
    std::vector<std::wstring> names;
    for (const auto& step : m_undo)
        names.push_back(step.name);
    return names;
}

// ---- file form -------------------------------------------------------------------------

std::string Document::ToJson() const
{
    QJsonArray families;
    for (const FamilyImpl* f : m_slots)
        families.append(FamilyToJson(f));
    QJsonObject root{{QStringLiteral("format"), QLatin1String(kFormatName)},
                     {QStringLiteral("formatVersion"), kFormatVersion},
                     {QStringLiteral("families"), families}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

bool Document::SaveToFile(const std::wstring& path, std::wstring& error) const
{
    if (!FileUtility::WriteFileAtomically(path, ToJson()))
    {
        error = L"cannot write the document to " + path;
        return false;
    }
    return true;
}

OwnerPtr<IDocument> IDocument::LoadFromJson(const std::string& utf8Json, std::wstring& error)
{
    QJsonParseError parseError{};
    const QJsonDocument json =
        QJsonDocument::fromJson(QByteArray(utf8Json.data(), static_cast<int>(utf8Json.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
    {
        error = L"the document is not valid JSON: " + parseError.errorString().toStdWString();
        return OwnerPtr<IDocument>();
    }
    const QJsonObject root = json.object();
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(kFormatName))
    {
        error = L"the file is no document (format is not \"ornis-document\")";
        return OwnerPtr<IDocument>();
    }
    // A missing version counts as 0 and is accepted like an older one; with kFormatVersion at 1, a
    // file of version 2 is refused.
    if (root.value(QStringLiteral("formatVersion")).toInt(0) > kFormatVersion)
    {
        error = L"the document was written by a newer version";
        return OwnerPtr<IDocument>();
    }
    // Held by unique_ptr until the end, so that the early returns below destroy the half-filled
    // document.
    auto doc = std::make_unique<Document>();
    for (const QJsonValue& entry : root.value(QStringLiteral("families")).toArray())
    {
        if (entry.isNull())
        {
            doc->InsertLoaded(nullptr, error);
            continue;
        }
        if (!entry.isObject())
        {
            error = L"a family entry is neither an object nor null";
            return OwnerPtr<IDocument>();
        }
        FamilyRecord record;
        // A record is inserted only after it was read in full, and whichever of the two fails has
        // set `error`. One bad family fails the whole load instead of being left out.
        if (!FamilyFromJson(entry.toObject(), record, error) || !doc->InsertLoaded(&record, error))
            return OwnerPtr<IDocument>();
    }
    return OwnerPtr<IDocument>(doc.release());
}

OwnerPtr<IDocument> IDocument::LoadFromFile(const std::wstring& path, std::wstring& error)
{
    QFile file(QString::fromStdWString(FileInfo::NormalizeSeparators(path)));
    if (!file.open(QIODevice::ReadOnly))
    {
        error = L"cannot read the document " + path;
        return OwnerPtr<IDocument>();
    }
    // An empty file is not caught here; LoadFromJson refuses it because it holds no JSON object.
    const QByteArray bytes = file.readAll();
    return LoadFromJson(bytes.toStdString(), error);
}
} // namespace brel
