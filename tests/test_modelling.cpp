// The modelling platform: transactions, groups and undo, the name index, the saved form,
// family loading and renaming, file helpers, the command manager and the translator.
#include "support/ModellingTestSupport.h"
#include "support/TestSupport.h"

#include "platform/modelling/CommandManager.h"
#include "platform/modelling/FamilyUtils.h"
#include "platform/modelling/FileInfo.h"
#include "platform/modelling/FileUtility.h"
#include "platform/modelling/StringUtil.h"
#include "platform/modelling/TranslatorManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTranslator>

#include <gtest/gtest.h>

using namespace ornistest;

namespace
{
// Gives the family names in the order the document holds them, with "<null>" for a null entry. A
// single vector comparison can then check order, renames and the position of null entries
// together.
std::vector<std::wstring> Names(brel::IDocument* document)
{
    std::vector<std::wstring> names;
    for (brel::IFamily* family : brel::IFamily::GetAllFamilies(document))
        names.push_back(family ? family->GetName() : L"<null>");
    return names;
}

// Links a family to the cloud by setting both values on its configuration element. It returns
// false when the name has no element or a setter refuses, and a refused id leaves the version
// untried. Outside a transaction the result is false, which the tests below rely on.
bool SetCloud(brel::IDocument* document, const std::wstring& family, int64_t id, int32_t version)
{
    auto* element = brel::IFamilyConfigElement::GetFamilyConfigElementByName(document, family);
    return element && element->SetCloudId(id) && element->SetCloudVersion(version);
}
} // namespace

// ---- transactions ------------------------------------------------------------------------

TEST(StringUtil, TextCrossesBetweenWideAndUtf8Unchanged)
{
    // Each pair is converted in both directions. The texts cover UTF-8 sequences of one to four
    // bytes: 0x7f is the last one-byte character and 0x80 the first that needs two. The text with
    // the NUL is built with an explicit length of 3, because a plain literal would end at the NUL
    // and leave just "a".
    const struct
    {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"", ""},
        {L"Pump_1001.kub", "Pump_1001.kub"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {L"\x7f", "\x7f"},
        {L"\x80", "\xc2\x80"},
        {L"水泵 DN100", "\xe6\xb0\xb4\xe6\xb3\xb5 DN100"},
        {L"m\u00b3/h", "m\xc2\xb3/h"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(brel::StringUtil::ToString(c.wide), c.utf8);
        EXPECT_EQ(brel::StringUtil::ToWString(c.utf8), c.wide);
    }
}

// Makes the same four changes twice and abandons them in two ways, then commits a change in a
// third transaction. The JSON comparison covers the saved form. The lookups by name are checked
// separately, because the name index could be stale while the JSON is right.
TEST(UserTransaction, CommitKeepsRollbackAndReleaseRestore)
{
    CurrentDocument doc;
    doc.Add({MakeFamily(L"Pump", {L"A"}, 42, 1)});
    const std::string before = doc.Json();

    // Release means leaving the scope with neither Commit nor Rollback called, so the
    // transaction's destructor has to restore the document.
    enum class End
    {
        Rollback,
        Release
    };
    for (End end : {End::Rollback, End::Release})
    {
        {
            auto transaction = brel::IUserTransaction::Create(doc.get(), L"change", true);
            ASSERT_TRUE(transaction);
            ASSERT_NE(doc.get()->AddFamily(MakeFamily(L"Valve")), nullptr);
            // This has to come before the rename, because the element is looked up by family name
            // and "Pump" is no longer found afterwards.
            ASSERT_TRUE(SetCloud(doc.get(), L"Pump", 7, 9));
            ASSERT_TRUE(brel::FamilyUtils::RenameFamily(doc.get(), L"Pump", L"Pump2"));
            ASSERT_TRUE(doc.get()->AddNullFamilyEntry());
            if (end == End::Rollback)
            {
                EXPECT_TRUE(transaction->Rollback());
            }
        }
        // Checked outside the inner scope, because in the Release round the document is restored
        // only when the transaction object is destroyed.
        EXPECT_EQ(doc.Json(), before);
        EXPECT_NE(brel::IFamily::GetFamilyByName(doc.get(), L"Pump"), nullptr);
        EXPECT_EQ(brel::IFamily::GetFamilyByName(doc.get(), L"Pump2"), nullptr);
        EXPECT_EQ(brel::IFamily::GetFamilyByName(doc.get(), L"Valve"), nullptr);
        EXPECT_FALSE(brel::IUserTransaction::IsInUserTransaction(doc.get(), nullptr));
    }

    auto transaction = brel::IUserTransaction::Create(doc.get(), L"keep", true);
    ASSERT_TRUE(SetCloud(doc.get(), L"Pump", 7, 9));
    ASSERT_TRUE(transaction->Commit());
    EXPECT_FALSE(transaction->Rollback()); // closed
    EXPECT_EQ(brel::IFamilyConfigElement::GetFamilyConfigElementByName(doc.get(), L"Pump")->GetCloudId(), 7);
}

// A document has at most one open transaction, and family changes, cloud values and renames all
// need one. The first half tries each change with none open; the second half tries to open a
// transaction, start a group and undo while one is open.
TEST(UserTransaction, OnlyOneOpenAndNoChangeOutsideOne)
{
    CurrentDocument doc;
    doc.Add({MakeFamily(L"Pump")});
    EXPECT_FALSE(brel::IUserTransaction::Create(nullptr, L"x", true));

    // Outside a transaction every change is refused.
    EXPECT_EQ(doc.get()->AddFamily(MakeFamily(L"Valve")), nullptr);
    EXPECT_FALSE(doc.get()->AddNullFamilyEntry());
    EXPECT_FALSE(doc.get()->RemoveFamily(L"Pump"));
    EXPECT_FALSE(SetCloud(doc.get(), L"Pump", 1, 1));
    EXPECT_FALSE(brel::FamilyUtils::RenameFamily(doc.get(), L"Pump", L"P"));

    auto first = brel::IUserTransaction::Create(doc.get(), L"first", true);
    ASSERT_TRUE(first);
    EXPECT_FALSE(brel::IUserTransaction::Create(doc.get(), L"second", true));
    std::wstring openName;
    EXPECT_TRUE(brel::IUserTransaction::IsInUserTransaction(doc.get(), &openName));
    EXPECT_EQ(openName, L"first");
    int groupId = 0;
    // A group can enclose transactions but cannot start inside one, and undo is refused until the
    // open transaction has ended.
    EXPECT_FALSE(brel::UserTransactionGroupUtils::Start(doc.get(), L"group", groupId));
    EXPECT_FALSE(doc.get()->Undo());
    // Destroying the open transaction closes it, which frees the document for the next one.
    first.reset();
    EXPECT_TRUE(brel::IUserTransaction::Create(doc.get(), L"second", true));
}

// A transaction may outlive its document. It then has to report itself closed and refuse to commit
// instead of reaching into the destroyed document.
TEST(UserTransaction, DocumentDestroyedBeforeOpenTransaction)
{
    auto document = brel::IDocument::Create();
    auto transaction = brel::IUserTransaction::Create(document.get(), L"t", true);
    ASSERT_TRUE(transaction);
    document.reset();
    EXPECT_FALSE(transaction->IsOpen());
    EXPECT_FALSE(transaction->Commit());
}

// ---- undo and groups ---------------------------------------------------------------------

TEST(UndoStack, EachTransactionIsOneStepAndRedoReplays)
{
    CurrentDocument doc;
    // Three snapshots mark the states: empty, with Pump, and renamed. Two undos walk back through
    // them, a third has nothing left and is refused, and two redos lead forward to the renamed
    // state.
    const std::string empty = doc.Json();
    doc.Add({MakeFamily(L"Pump")});
    const std::string withPump = doc.Json();
    {
        auto t = brel::IUserTransaction::Create(doc.get(), L"rename", true);
        ASSERT_TRUE(brel::FamilyUtils::RenameFamily(doc.get(), L"Pump", L"Pump2"));
        ASSERT_TRUE(t->Commit());
    }
    const std::string renamed = doc.Json();
    // The step "fixture" comes from doc.Add, which commits a transaction of its own. Tests that
    // count steps have to allow for it.
    EXPECT_EQ(doc.get()->GetUndoStepNames(), (std::vector<std::wstring>{L"fixture", L"rename"}));

    ASSERT_TRUE(doc.get()->Undo());
    EXPECT_EQ(doc.Json(), withPump);
    EXPECT_NE(brel::IFamily::GetFamilyByName(doc.get(), L"Pump"), nullptr);
    ASSERT_TRUE(doc.get()->Undo());
    EXPECT_EQ(doc.Json(), empty);
    EXPECT_FALSE(doc.get()->Undo());
    ASSERT_TRUE(doc.get()->Redo());
    ASSERT_TRUE(doc.get()->Redo());
    EXPECT_EQ(doc.Json(), renamed);
    EXPECT_NE(brel::IFamily::GetFamilyByName(doc.get(), L"Pump2"), nullptr);

    // A transaction that changed nothing leaves no step.
    auto t = brel::IUserTransaction::Create(doc.get(), L"nothing", true);
    ASSERT_TRUE(t->Commit());
    EXPECT_EQ(doc.get()->GetUndoStepNames().size(), 2u);
}

// The transactions inside a group commit one by one, and closing the group folds them into a
// single undo step that carries the group's name. With one step from the fixture, two transactions
// in the group give two steps in total, not three.
TEST(TransactionGroup, MergesItsTransactionsIntoOneUndoStep)
{
    CurrentDocument doc;
    doc.Add({MakeFamily(L"Pump", {L"A"}, 1, 1), MakeFamily(L"Valve", {L"A"}, 2, 1)});
    const std::string before = doc.Json();
    const std::size_t stepsBefore = doc.get()->GetUndoStepNames().size();

    int groupId = 0;
    ASSERT_TRUE(brel::UserTransactionGroupUtils::Start(doc.get(), L"更新项目构件事务组", groupId));
    // The id and the name must both match: the right id with another name does not count as
    // active.
    EXPECT_TRUE(brel::UserTransactionGroupUtils::IsInActive(doc.get(), groupId, L"更新项目构件事务组"));
    EXPECT_FALSE(brel::UserTransactionGroupUtils::IsInActive(doc.get(), groupId, L"another name"));
    for (const wchar_t* family : {L"Pump", L"Valve"})
    {
        auto t = brel::IUserTransaction::Create(doc.get(), L"更新一个构件", true);
        // Pump goes from id 1, version 1 to version 5, and Valve from id 2, version 1 to id 1,
        // version 5. Both records differ from the snapshot, so one undo has to restore the two of
        // them. Two families may share a cloud id.
        ASSERT_TRUE(SetCloud(doc.get(), family, 1, 5));
        ASSERT_TRUE(t->Commit());
    }
    EXPECT_FALSE(doc.get()->CanUndo()); // not while the group is open
    ASSERT_TRUE(brel::UserTransactionGroupUtils::CommitLatestActiveWithTransactionsMergedIntoOne(doc.get()));
    EXPECT_FALSE(brel::UserTransactionGroupUtils::IsInActive(doc.get(), groupId, L"更新项目构件事务组"));
    const std::string after = doc.Json();

    const auto steps = doc.get()->GetUndoStepNames();
    ASSERT_EQ(steps.size(), stepsBefore + 1);
    EXPECT_EQ(steps.back(), L"更新项目构件事务组");
    ASSERT_TRUE(doc.get()->Undo());
    EXPECT_EQ(doc.Json(), before); // both changes undone at once
    ASSERT_TRUE(doc.get()->Redo());
    EXPECT_EQ(doc.Json(), after);
    // With no group open there is nothing to commit, and the call reports failure.
    EXPECT_FALSE(brel::UserTransactionGroupUtils::CommitLatestActiveWithTransactionsMergedIntoOne(doc.get()));
}

// Valve is added in the outer group and renamed in the inner one. Committing the inner group does
// not make its rename final: it becomes part of the outer group, so rolling that back removes both
// the rename and the added family.
TEST(TransactionGroup, NestedGroupJoinsTheOuterOneAndRollbackRestores)
{
    CurrentDocument doc;
    doc.Add({MakeFamily(L"Pump")});
    const std::string before = doc.Json();
    const std::size_t stepsBefore = doc.get()->GetUndoStepNames().size();

    int outer = 0, inner = 0;
    ASSERT_TRUE(brel::UserTransactionGroupUtils::Start(doc.get(), L"outer", outer));
    {
        auto t = brel::IUserTransaction::Create(doc.get(), L"add", true);
        ASSERT_NE(doc.get()->AddFamily(MakeFamily(L"Valve")), nullptr);
        ASSERT_TRUE(t->Commit());
    }
    ASSERT_TRUE(brel::UserTransactionGroupUtils::Start(doc.get(), L"inner", inner));
    // Only the innermost open group counts as active. The outer one stops being active while the
    // inner is open and becomes active again once the inner is committed.
    EXPECT_FALSE(brel::UserTransactionGroupUtils::IsInActive(doc.get(), outer, L"outer"));
    {
        auto t = brel::IUserTransaction::Create(doc.get(), L"rename", true);
        ASSERT_TRUE(brel::FamilyUtils::RenameFamily(doc.get(), L"Valve", L"Valve2"));
        ASSERT_TRUE(t->Commit());
    }
    ASSERT_TRUE(brel::UserTransactionGroupUtils::CommitLatestActiveWithTransactionsMergedIntoOne(doc.get()));
    EXPECT_TRUE(brel::UserTransactionGroupUtils::IsInActive(doc.get(), outer, L"outer"));
    ASSERT_TRUE(brel::UserTransactionGroupUtils::RollbackLatestActive(doc.get()));
    EXPECT_EQ(doc.Json(), before);
    // A group that was rolled back leaves no undo step, even though its transactions had been
    // committed.
    EXPECT_EQ(doc.get()->GetUndoStepNames().size(), stepsBefore);
    EXPECT_EQ(brel::IFamily::GetFamilyByName(doc.get(), L"Valve2"), nullptr);
}

// Covers two rules that callers depend on: a family pointer stays usable after the family has left
// the document, and the lookup by name follows renames and undo.
TEST(Document, FamilyPointersOutliveRollbackAndIndexFollowsNames)
{
    CurrentDocument doc;
    brel::IFamily* added = nullptr;
    {
        // This transaction is never committed, so the end of the scope rolls the added family
        // back.
        auto t = brel::IUserTransaction::Create(doc.get(), L"add", true);
        added = doc.get()->AddFamily(MakeFamily(L"Pump"));
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(doc.get()->AddFamily(MakeFamily(L"Pump")), nullptr); // names are unique
        EXPECT_EQ(doc.get()->AddFamily(MakeFamily(L"a/b")), nullptr);  // and usable as file names
    }
    // The object behind the pointer still exists after the rollback. It reports that it is outside
    // the document, and its name can still be read.
    EXPECT_FALSE(added->IsInDocument());
    EXPECT_EQ(added->GetName(), L"Pump");
    EXPECT_TRUE(brel::IFamily::GetAllFamilies(doc.get()).empty());

    doc.Add({MakeFamily(L"A"), MakeFamily(L"B")});
    {
        // A cannot become B while B exists, so the first rename is refused. A then moves to C,
        // which frees the name A for the old B. Positions do not change, so the list reads C, A.
        auto t = brel::IUserTransaction::Create(doc.get(), L"swap", true);
        ASSERT_FALSE(brel::FamilyUtils::RenameFamily(doc.get(), L"A", L"B")); // taken
        ASSERT_TRUE(brel::FamilyUtils::RenameFamily(doc.get(), L"A", L"C"));
        ASSERT_TRUE(brel::FamilyUtils::RenameFamily(doc.get(), L"B", L"A"));
        ASSERT_TRUE(t->Commit());
    }
    EXPECT_EQ(Names(doc.get()), (std::vector<std::wstring>{L"C", L"A"}));
    // The name A has changed owner within one transaction. The index must drop the old owner
    // without losing the new one.
    EXPECT_EQ(brel::IFamily::GetFamilyByName(doc.get(), L"A")->GetName(), L"A");
    EXPECT_EQ(brel::IFamily::GetFamilyByName(doc.get(), L"B"), nullptr);
    ASSERT_TRUE(doc.get()->Undo());
    EXPECT_EQ(brel::IFamily::GetFamilyByName(doc.get(), L"B")->GetName(), L"B");
    EXPECT_EQ(brel::IFamily::GetFamilyByName(doc.get(), L"C"), nullptr);
}

// Lookup by cloud id goes through configuration elements. B and C share id 42, so the result
// depends on document order.
TEST(Document, ConfigElementLookupById)
{
    CurrentDocument doc;
    doc.Add(
        {MakeFamily(L"A", {L"T"}, 0, 0), MakeFamily(L"B", {L"T"}, 42, 3), MakeFamily(L"C", {L"T"}, 42, 2)});
    // The record carries id 77 but has no configuration element, so neither the lookup by id nor
    // the one by name may find anything for D.
    auto noConfig = MakeFamily(L"D", {L"T"}, 77, 1);
    noConfig.hasConfigElement = false;
    doc.Add({noConfig});
    auto* element = brel::IFamilyConfigElement::GetFamilyConfigElementById(doc.get(), 42);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->GetFamilyName(), L"B"); // the first in document order
    // Id 0 finds nothing, although A's element holds exactly that value: zero stands for no cloud
    // link.
    EXPECT_EQ(brel::IFamilyConfigElement::GetFamilyConfigElementById(doc.get(), 0), nullptr);
    EXPECT_EQ(brel::IFamilyConfigElement::GetFamilyConfigElementById(doc.get(), 77), nullptr);
    EXPECT_EQ(brel::IFamilyConfigElement::GetFamilyConfigElementByName(doc.get(), L"D"), nullptr);
}

// ---- saved form --------------------------------------------------------------------------

TEST(DocumentFile, SaveAndLoadKeepEverything)
{
    CurrentDocument doc;
    // The id is 2^62 + 1. A double would round it to 2^62, so a save or load that passed ids
    // through floating point would lose the last digit.
    auto odd = MakeFamily(L"泵_1", {L"DN50", L"DN80"}, 4611686018427387905LL, 7); // beyond double precision
    // Puts a null type between DN50 and DN80. After loading there must be three types with the
    // null still at index 1, because dropping it would shift the index of DN80.
    odd.types.insert(odd.types.begin() + 1, brel::FamilyTypeRecord{L"", {}, true});
    odd.hasBasicInformation = false;
    odd.geometryDefinition = LR"({"Length":{"unit":"mm"}})";
    auto noConfig = MakeFamily(L"Valve.kub");
    noConfig.hasConfigElement = false;
    doc.Add({odd});
    doc.AddNullEntry();
    doc.Add({noConfig});

    // The backslashes and the subfolder are deliberate: saving has to accept either separator and
    // create the folder the file goes into.
    const QString path = MakeTempFolder(QStringLiteral("docfile")) + QStringLiteral("\\sub\\document.json");
    std::wstring error;
    ASSERT_TRUE(doc.get()->SaveToFile(path.toStdWString(), error))
        << QString::fromStdWString(error).toStdString();
    auto loaded = brel::IDocument::LoadFromFile(path.toStdWString(), error);
    ASSERT_TRUE(loaded) << QString::fromStdWString(error).toStdString();
    // Equal JSON alone would not reveal a field that saving leaves out, since both texts would
    // lack it. The comparison of the whole record further down closes that gap.
    EXPECT_EQ(loaded->ToJson(), doc.Json());
    EXPECT_EQ(Names(loaded.get()), (std::vector<std::wstring>{L"泵_1", L"<null>", L"Valve.kub"}));
    brel::IFamily* family = brel::IFamily::GetFamilyByName(loaded.get(), L"泵_1");
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->GetRecord(), odd);
    EXPECT_EQ(family->GetBasicInformation(), nullptr);
    const auto types = family->GetFamilyTypes();
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[1], nullptr);
    EXPECT_EQ(brel::IFamilyConfigElement::GetFamilyConfigElementByName(loaded.get(), L"泵_1")->GetCloudId(),
              4611686018427387905LL);
}

// Each text breaks one rule of the saved form, from syntax through format name and version to
// names and ids. A refusal has to give both an empty result and a message.
TEST(DocumentFile, RefusesWhatIsNoDocument)
{
    const struct
    {
        const char* name;
        std::string json;
    } cases[] = {
        {"not JSON", "{\"format\": "},
        {"other format", R"({"format":"something","families":[]})"},
        {"newer version", R"({"format":"ornis-document","formatVersion":99,"families":[]})"},
        {"duplicate name",
         R"({"format":"ornis-document","formatVersion":1,"families":[{"name":"A"},{"name":"A"}]})"},
        {"invalid name", R"({"format":"ornis-document","formatVersion":1,"families":[{"name":"../A"}]})"},
        {"bad cloud id",
         R"({"format":"ornis-document","formatVersion":1,"families":[{"name":"A","configElement":{"cloudId":"x"}}]})"},
    };
    for (const auto& c : cases)
    {
        // Declared inside the loop so that the message of an earlier case cannot satisfy the check
        // of a later one.
        std::wstring error;
        EXPECT_FALSE(brel::IDocument::LoadFromJson(c.json, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    std::wstring error;
    EXPECT_FALSE(brel::IDocument::LoadFromFile(L"/nonexistent/document.json", error));
    EXPECT_FALSE(error.empty());
}

// An id may be saved as a number or as a string, but it must denote a whole, non-negative value
// that fits in 64 bits. 1e3 is accepted because it is exactly 1000, while 42.9 is refused rather
// than cut to 42 and -0.5 rather than rounded to 0. 9007199254740993 is 2^53 + 1, the first
// positive integer a double cannot hold.
TEST(DocumentFile, CloudIdsAreReadExactlyOrRefused)
{
    const struct
    {
        // Spliced into the text as it stands, so the escaped quotes decide whether the JSON value
        // is a string or a number.
        const char* cloudId; // the JSON value as saved
        bool accepted;
        int64_t id;
    } cases[] = {
        {"42", true, 42},
        {"\"42\"", true, 42},
        {"0", true, 0},
        {"9007199254740993", true, 9007199254740993LL},
        {"\"9223372036854775807\"", true, INT64_MAX},
        {"1e3", true, 1000},
        {"42.9", false, 0},
        {"1e30", false, 0},
        {"-1", false, 0},
        {"-0.5", false, 0},
        {"true", false, 0},
        {"null", false, 0},
        {"\"x\"", false, 0},
    };
    for (const auto& c : cases)
    {
        const std::string json = std::string(R"({"format":"ornis-document","formatVersion":1,"families":[)") +
                                 R"({"name":"A","configElement":{"cloudId":)" + c.cloudId + "}}]}";
        std::wstring error;
        auto document = brel::IDocument::LoadFromJson(json, error);
        EXPECT_EQ(static_cast<bool>(document), c.accepted) << c.cloudId;
        if (!c.accepted)
        {
            // The full message is compared to show that the id caused the refusal and not some
            // other part of the assembled JSON.
            EXPECT_EQ(error, L"invalid cloud id of family A") << c.cloudId;
            continue;
        }
        auto* element = brel::IFamilyConfigElement::GetFamilyConfigElementByName(document.get(), L"A");
        ASSERT_NE(element, nullptr) << c.cloudId;
        EXPECT_EQ(element->GetCloudId(), c.id) << c.cloudId;
    }
}

// ---- family loading and renaming ---------------------------------------------------------

class FamilyLoading : public ::testing::Test
{
protected:
    void SetUp() override { m_folder = MakeTempFolder(QStringLiteral("familyload")); }
    QString m_folder;
    // GoogleTest builds a new fixture object for each test, so every test starts with an empty
    // document of its own.
    CurrentDocument m_doc;
};

// The package calls itself Pump but its file is Pump_2.kub. The file's base name wins, in the
// family and in its basic information, while the types and category come from the package.
TEST_F(FamilyLoading, FirstLoadTakesTheFileBaseNameAndThePackageContents)
{
    const QString path =
        WritePackage(m_folder + QStringLiteral("/Pump_2.kub"), MakeManifest(L"Pump", {L"DN50", L"DN80"}));
    auto t = brel::IUserTransaction::Create(m_doc.get(), L"load", true);
    std::wstring error;
    brel::LoadFamilyResult result;
    int progress = 0;
    brel::LoadFamilyInfos infos(path.toStdWString());
    // Keeps just the latest value reported, so the check below shows that loading ends at 100 and
    // says nothing about the steps before.
    infos.progress = [&progress](int p) { progress = p; };
    brel::IFamily* family = brel::FamilyUtils::LoadFamily(m_doc.get(), infos, error, nullptr, &result);
    ASSERT_NE(family, nullptr) << QString::fromStdWString(error).toStdString();
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(family->GetName(), L"Pump_2");
    EXPECT_EQ(result.familyName, L"Pump_2");
    EXPECT_FALSE(result.reloaded);
    ASSERT_NE(family->GetBasicInformation(), nullptr);
    EXPECT_EQ(family->GetBasicInformation()->GetName(), L"Pump_2");
    EXPECT_EQ(family->GetBasicInformation()->GetCategoryCode(), L"PUMP");
    const auto types = family->GetFamilyTypes();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[1]->GetName(), L"DN80");
    EXPECT_EQ(types[1]->GetParameterValues().at(L"Length"), L"500");
    auto* element = brel::IFamilyConfigElement::GetFamilyConfigElementByName(m_doc.get(), L"Pump_2");
    ASSERT_NE(element, nullptr);
    // A loaded family gets a configuration element at once, but with cloud id 0. Linking it to a
    // cloud component is a separate step.
    EXPECT_EQ(element->GetCloudId(), 0);
    EXPECT_EQ(family->GetRecord().applicationName, L"OrnisDesigner");
    ASSERT_TRUE(t->Commit());
}

// The document already has a Pump when a package of that name is loaded. Without options, or with
// KeepExisting, the load is refused and nothing changes. With Overwrite the contents are replaced
// but the family keeps its identity.
TEST_F(FamilyLoading, FamilyFoundIsKeptOrReloadedAsTheOptionsSay)
{
    m_doc.Add({MakeFamily(L"Pump", {L"Old"}, 42, 3)});
    const QString path =
        WritePackage(m_folder + QStringLiteral("/Pump.kub"), MakeManifest(L"Pump", {L"New1", L"New2"}));
    brel::IFamily* existing = brel::IFamily::GetFamilyByName(m_doc.get(), L"Pump");
    const std::string before = m_doc.Json();

    brel::FamilyLoadOptionsDefaultImpl keep(brel::FamilyFoundStrategy::KeepExisting);
    // The casts give both entries the same pointer type, which the braced list needs for its
    // element type to be deduced.
    for (brel::IFamilyLoadOptions* options :
         {static_cast<brel::IFamilyLoadOptions*>(nullptr), static_cast<brel::IFamilyLoadOptions*>(&keep)})
    {
        auto t = brel::IUserTransaction::Create(m_doc.get(), L"load", true);
        std::wstring error;
        EXPECT_EQ(brel::FamilyUtils::LoadFamily(m_doc.get(), {path.toStdWString()}, error, options, nullptr),
                  nullptr);
        EXPECT_FALSE(error.empty());
        // Committed rather than rolled back on purpose: if the refused load had altered anything,
        // the commit would keep it and the comparison with the snapshot would fail.
        ASSERT_TRUE(t->Commit());
        EXPECT_EQ(m_doc.Json(), before);
    }

    brel::FamilyLoadOptionsDefaultImpl overwrite(brel::FamilyFoundStrategy::Overwrite);
    auto t = brel::IUserTransaction::Create(m_doc.get(), L"reload", true);
    std::wstring error;
    brel::LoadFamilyResult result;
    brel::IFamily* reloaded =
        brel::FamilyUtils::LoadFamily(m_doc.get(), {path.toStdWString()}, error, &overwrite, &result);
    ASSERT_TRUE(t->Commit());
    // The pointer taken before the reload still refers to the live family, so callers holding one
    // need not look it up again.
    EXPECT_EQ(reloaded, existing); // same family, same configuration element
    EXPECT_TRUE(result.reloaded);
    ASSERT_EQ(reloaded->GetFamilyTypes().size(), 2u);
    EXPECT_EQ(reloaded->GetFamilyTypes()[0]->GetName(), L"New1");
    auto* element = brel::IFamilyConfigElement::GetFamilyConfigElementByName(m_doc.get(), L"Pump");
    // The cloud link of id 42 and version 3 survives the reload even though the single type Old
    // was replaced by New1 and New2.
    EXPECT_EQ(element->GetCloudId(), 42);
    EXPECT_EQ(element->GetCloudVersion(), 3);
    ASSERT_TRUE(m_doc.get()->Undo());
    EXPECT_EQ(m_doc.Json(), before);
}

// Goes through loads that must fail with a message and leave no family behind, then loads one type
// from the good package in the same transaction to show that the failures did not spoil it.
TEST_F(FamilyLoading, RefusedLoads)
{
    const QString good =
        WritePackage(m_folder + QStringLiteral("/Good.kub"), MakeManifest(L"Good", {L"A", L"B"}));
    QFile damaged(m_folder + QStringLiteral("/Damaged.kub"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // Keeping the first 40 bytes gives a file that exists and opens but is no complete package,
    // which is a different failure from a missing file.
    damaged.write(ReadFile(good).left(40));
    damaged.close();

    std::wstring error;
    // Outside a transaction.
    EXPECT_EQ(brel::FamilyUtils::LoadFamily(m_doc.get(), {good.toStdWString()}, error, nullptr, nullptr),
              nullptr);
    EXPECT_FALSE(error.empty());

    auto t = brel::IUserTransaction::Create(m_doc.get(), L"load", true);
    const struct
    {
        const char* name;
        // The braces fill path, type index and format version in that order. Good.kub has two
        // types, so indices 0 and 1 are valid and 5 is out of range.
        brel::LoadFamilyInfos infos;
    } cases[] = {
        {"missing file", {(m_folder + QStringLiteral("/None.kub")).toStdWString()}},
        {"damaged package", {damaged.fileName().toStdWString()}},
        {"type index out of range", {good.toStdWString(), 5}},
        {"other format version", {good.toStdWString(), -1, 2}},
    };
    for (const auto& c : cases)
    {
        // The variable is shared with the calls before, so a leftover message would make the check
        // for a non-empty error pass for the wrong reason.
        error.clear();
        EXPECT_EQ(brel::FamilyUtils::LoadFamily(m_doc.get(), c.infos, error, nullptr, nullptr), nullptr)
            << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    EXPECT_EQ(m_doc.get()->GetFamilyCount(), 0u);
    // Index 1 selects the second type alone, so the family ends up with B and without A.
    brel::IFamily* one =
        brel::FamilyUtils::LoadFamily(m_doc.get(), {good.toStdWString(), 1, 1}, error, nullptr, nullptr);
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->GetFamilyTypes().size(), 1u);
    EXPECT_EQ(one->GetFamilyTypes()[0]->GetName(), L"B");
}

// Renaming a family to its own name succeeds. A name that is taken, empty or unusable as a file
// name is refused, and so is an unknown old name. Names outside ASCII and with spaces are allowed.
TEST(FamilyRename, Rules)
{
    CurrentDocument doc;
    doc.Add({MakeFamily(L"Pump"), MakeFamily(L"Valve")});
    const struct
    {
        const wchar_t* oldName;
        const wchar_t* newName;
        bool ok;
    } cases[] = {
        {L"Pump", L"Pump", true},    {L"Pump", L"Valve", false}, {L"Pump", L"", false},
        {L"Pump", L"a\\b", false},   {L"Pump", L"..", false},    {L"Nothing", L"X", false},
        {L"Pump", L"泵 Pump", true},
    };
    for (const auto& c : cases)
    {
        auto t = brel::IUserTransaction::Create(doc.get(), L"rename", true);
        EXPECT_EQ(brel::FamilyUtils::RenameFamily(doc.get(), c.oldName, c.newName), c.ok)
            << QString::fromWCharArray(c.oldName).toStdString() << " -> "
            << QString::fromWCharArray(c.newName).toStdString();
        // Puts the old names back after each case, so every row starts from Pump and Valve and the
        // order of the table does not matter.
        t->Rollback();
    }
}

// ---- files -------------------------------------------------------------------------------

TEST(FileInfo, BothSeparatorsSplitPaths)
{
    const QString folder = MakeTempFolder(QStringLiteral("fileinfo"));
    QFile file(folder + QStringLiteral("/Pump.v2.kub"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Gives three spellings of one file: forward slashes, backslashes, and a mix of both. All must
    // lead to the same existing file and the same parts.
    QString windowsStyle = folder;
    windowsStyle.replace(QLatin1Char('/'), QLatin1Char('\\'));
    for (const QString& path :
         {folder + QStringLiteral("/Pump.v2.kub"), windowsStyle + QStringLiteral("\\Pump.v2.kub"),
          folder + QStringLiteral("\\Pump.v2.kub")})
    {
        const brel::FileInfo info(path.toStdWString());
        EXPECT_TRUE(info.Exists()) << path.toStdString();
        EXPECT_TRUE(info.IsFile());
        // The split is at the last dot, so Pump.v2.kub has the base name Pump.v2 and the suffix
        // kub.
        EXPECT_EQ(info.GetBaseName(), L"Pump.v2");
        EXPECT_EQ(info.GetSuffix(), L"kub");
        EXPECT_EQ(info.GetFileName(), L"Pump.v2.kub");
        EXPECT_EQ(QString::fromStdWString(info.GetAbsoluteFolderPath()), QDir(folder).absolutePath());
    }
    // When the only dot comes first, everything after it is the suffix and the base name is empty.
    EXPECT_EQ(brel::FileInfo(L"x\\.kub").GetBaseName(), L"");
    EXPECT_FALSE(brel::FileInfo(L"").Exists());
}

// Covers copying, replacing, renaming and removing. The steps build on each other: the folder
// filled by the first copies is the source of the folder copy, which is then changed and removed.
TEST(FileUtility, CopiesThroughATemporaryFile)
{
    const QString folder = MakeTempFolder(QStringLiteral("fileutil"));
    QFile source(folder + QStringLiteral("/a.bin"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(QByteArray(200000, 'x'));
    source.close();
    const std::wstring src = (folder + QStringLiteral("\\a.bin")).toStdWString();
    const std::wstring dst = (folder + QStringLiteral("/out/b.bin")).toStdWString();

    // The last argument makes the copy fail if the target exists. The folder "out" is not there
    // yet, so the copy has to create it.
    EXPECT_TRUE(brel::FileUtility::CopyFileW(src, dst, true));
    EXPECT_FALSE(brel::FileUtility::CopyFileW(src, dst, true)); // exists
    ASSERT_TRUE(brel::FileUtility::WriteFileAtomically(src, "short"));
    EXPECT_TRUE(brel::FileUtility::CopyFileW(src, dst, false));
    // The target held 200000 bytes before and now holds five, so it was replaced as a whole and no
    // tail of the longer file remains.
    EXPECT_EQ(ReadFile(QString::fromStdWString(dst)), QByteArray("short"));
    EXPECT_FALSE(brel::FileUtility::CopyFileW((folder + QStringLiteral("/none")).toStdWString(), dst, false));
    // Hidden files are listed too, because a temporary file with a leading dot would otherwise go
    // unnoticed. The failed copy just before must leave none either.
    EXPECT_EQ(QDir(folder + QStringLiteral("/out")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("b.bin")}); // no temporary left behind

    const std::wstring copy = (folder + QStringLiteral("/copy")).toStdWString();
    ASSERT_TRUE(brel::FileUtility::Copy((folder + QStringLiteral("/out")).toStdWString(), copy));
    EXPECT_TRUE(brel::FileUtility::Exists(copy + L"\\b.bin"));
    // The target lies inside the source folder, so the copy would have to include its own output.
    // It is refused.
    EXPECT_FALSE(brel::FileUtility::Copy(folder.toStdWString(), copy)); // into itself
    ASSERT_TRUE(brel::FileUtility::Rename(copy + L"/b.bin", copy + L"/c.bin"));
    EXPECT_TRUE(brel::FileUtility::Exists(copy + L"/c.bin"));
    EXPECT_TRUE(brel::FileUtility::RemoveAll(copy));
    EXPECT_FALSE(brel::FileUtility::Exists(copy));
    EXPECT_TRUE(brel::FileUtility::RemoveAll(copy)); // nothing left is success
}

// ---- commands and translation ------------------------------------------------------------

TEST(CommandManager, RecordsPostedCommandsAndCanBeReplaced)
{
    brel::ICommandManager* manager = brel::ICommandManager::Get();
    ASSERT_EQ(manager, brel::ICommandManager::GetRecordingManager());
    // The recording manager is shared by the whole process, so commands posted by earlier tests
    // have to be cleared before counting.
    manager->ClearSentCommands();
    brel::CommandParameters parameters{{L"FamilyType", brel::CommandParameterValue(L"DN50")},
                                       {L"FamilyName", brel::CommandParameterValue(L"泵")}};
    EXPECT_TRUE(manager->SendCommand(L"CmdCreateFamilyInstance", parameters));
    const auto sent = manager->GetSentCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].parameters.at(L"FamilyName").AsString(), L"泵");
    // The description lists parameters by name, not in the order given: FamilyName comes first
    // although FamilyType was written first above.
    EXPECT_EQ(brel::DescribeCommand(sent[0]), L"CmdCreateFamilyInstance FamilyName=泵 FamilyType=DN50");

    // Install returns the manager it replaces. Null is accepted and leaves none installed, so Get
    // then returns null.
    EXPECT_EQ(brel::ICommandManager::Install(nullptr), manager);
    EXPECT_EQ(brel::ICommandManager::Get(), nullptr);
    // Puts the shared manager back, since later code in this process would otherwise get null from
    // Get.
    brel::ICommandManager::Install(manager);
    manager->ClearSentCommands();
}

namespace
{
// Translates one text in one context. For anything else it returns a null string, which Qt takes
// as no translation and so falls back to the source text.
class ContextTranslator : public QTranslator
{
public:
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (QLatin1String(context) == QLatin1String("OrnisComponentService") &&
            QString::fromUtf8(sourceText) == QStringLiteral("更新一个构件"))
            return QStringLiteral("Update one component");
        return QString();
    }
    // The base class reports itself empty when no translation file has been loaded. This one has a
    // text to offer without a file.
    bool isEmpty() const override { return false; }
};
} // namespace

// Without a translator the source text comes back unchanged. Once one is installed, tr gives the
// same result as Translate with the context OrnisComponentService, while another context still
// yields the source text.
TEST(TranslatorManager, TranslatesInTheModuleContext)
{
    auto* translator = brel::TranslatorManager::Get();
    EXPECT_EQ(translator->tr(L"更新一个构件"), L"更新一个构件");
    ContextTranslator english;
    QCoreApplication::installTranslator(&english);
    EXPECT_EQ(translator->tr(L"更新一个构件"), L"Update one component");
    EXPECT_EQ(translator->Translate(L"OrnisComponentService", L"更新一个构件"), L"Update one component");
    EXPECT_EQ(translator->Translate(L"OtherModule", L"更新一个构件"), L"更新一个构件");
    QCoreApplication::removeTranslator(&english);
}
