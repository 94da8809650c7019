// Document family updates of ProjectLocalComponentService over a real document and a real local store:
// which entries are updated, skipped or counted, the warnings, and that every call is one undo step.
#include "LocalStoreSamples.h"

#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "platform/basealgo/OrnisDocumentFamilyUpdateUtils.h"
#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/modelling/DocumentPrivate.h"
#include "platform/quil/QuilProgressBar.h"
#include "support/ModellingTestSupport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTranslator>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace
{
using namespace localtest;
using ornisdax::ProjectLocalComponentService;
using Warnings = std::vector<std::wstring>;
using Updates = std::vector<std::tuple<std::wstring, int, bool>>;

ProjectLocalComponentService* Service()
{
    return ProjectLocalComponentService::Get();
}

// The category utilities of the catalogue, counting the lookups by table name and refusing some.
class CountingCategories final : public ornis::IOrnisCategoryInfoUtils
{
public:
    // Borrows `real`, which must outlive this object; calls are passed on to it.
    explicit CountingCategories(ornis::IOrnisCategoryInfoUtils* real) : m_pReal(real) {}
    bool GetCategoryInfo(const std::wstring& code,
                         brel::OwnerPtr<ornis::IOrnisCategoryInfo>& c) const override
    {
        return m_pReal->GetCategoryInfo(code, c);
    }
    // The lookup is counted before it can be refused, so a refused one shows in `lookups` too. A
    // refusal also clears `c`, so that the caller finds no category left in it from an earlier
    // call.
    bool GetCategoryInfoByTableName(const std::wstring& tableName,
                                    brel::OwnerPtr<ornis::IOrnisCategoryInfo>& c) const override
    {
        ++lookups[tableName];
        if (refused.count(tableName))
        {
            c.reset();
            return false;
        }
        return m_pReal->GetCategoryInfoByTableName(tableName, c);
    }
    const ornis::IOrnisCategoryInfo* FindCategory(const std::wstring& code) const override
    {
        return m_pReal->FindCategory(code);
    }
    std::vector<std::wstring> GetCategoryCodes() const override { return m_pReal->GetCategoryCodes(); }

    // Mutable because the interface's lookups are const methods.
    mutable std::map<std::wstring, int> lookups;
    std::set<std::wstring> refused;

private:
    ornis::IOrnisCategoryInfoUtils* m_pReal;
};

// Records which texts are asked for in which context, and answers each with a marked text.
class RecordingTranslator final : public QTranslator
{
public:
    // The T: mark makes a translated text differ from its source, so a name that went through
    // translation can be told from one that did not.
    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override
    {
        asked.emplace_back(QString::fromUtf8(context), QString::fromUtf8(sourceText));
        return QStringLiteral("T:") + QString::fromUtf8(sourceText);
    }
    // A QTranslator counts as empty until it has loaded a file, which this one never does, so it
    // has to say that it has content.
    bool isEmpty() const override { return false; }
    mutable std::vector<std::pair<QString, QString>> asked;
};

// Keeps the updates in the order they come, so the last one holds the final counts.
class RecordingProgress final : public quil::QuilProgressBar
{
public:
    void Update(const quil::QuilProgress& progress) override { updates.push_back(progress); }
    std::vector<quil::QuilProgress> updates;
};

class FamilyUpdates : public ::testing::Test
{
protected:
    // Taking the warnings also empties the list, so a test sees just the ones raised since the
    // last take. Here that drops whatever came before the test.
    void SetUp() override
    {
        ResetStore();
        ornistest::TakeDebugWarnings();
    }
    // The category handler and the progress bar hold raw pointers to objects that belong to a
    // test. Both are reset here, which also runs after a failed ASSERT, and before m_counting is
    // destroyed.
    void TearDown() override
    {
        ornis::OrnisCategoryInfoUtilsHandler::Get().ClearUtilsOverride();
        quil::QuilProgressBar::SetApplicationProgressBar(nullptr);
    }

    // Stores component `id` of the pump category at `version` with a package whose family types carry
    // Length = `length`, so a reload shows in the family's types.
    void StorePump(const std::wstring& id, const std::wstring& name, int version, const std::wstring& length,
                   int32_t flag = OrnisComponentClean)
    {
        brel::KubManifest manifest = ornistest::MakeManifest(name, {L"DN50", L"DN80"});
        manifest.categoryCode = L"B01";
        for (auto& type : manifest.familyTypes)
            type.parameters[L"Length"] = length;
        // The package is first written to a temporary folder and handed to StoreComponent as the
        // source. Tests that need the store's own copy look for it in the 3D folder, as
        // Pump/Pump.kub for the name Pump.
        const QString source = ornistest::MakeTempFolder(QStringLiteral("packages")) + QLatin1Char('/') +
                               QString::fromStdWString(name) + QStringLiteral(".kub");
        ornistest::WritePackage(source, manifest);
        auto component = Component(id, name, L"B01", version);
        // `files` below brings a package and no thumbnail, so the component must not name one.
        component.SetThumbnailFileName(L"");
        component.SetDirtyFlag(flag);
        OrnisComponentStoreFiles files;
        files.packageSourcePath = source.toStdWString();
        std::wstring error;
        // A failed ASSERT leaves this helper, not the test that called it, so the test goes on
        // without the component and may fail again later.
        ASSERT_TRUE(ComponentSqlUtils::StoreComponent(
            DbPath(), OrnisFilePathSettings::GetCurrentProduct3DFolderPath(),
            OrnisFilePathSettings::GetCurrentProduct2DFolderPath(), component, files, &error))
            << QString::fromStdWString(error).toStdString();
    }

    // The single type Old is in no stored package, so a family that still has it was not reloaded,
    // and one with DN50 and DN80 was. A cloudId of 0 makes a family without a cloud component.
    static brel::FamilyRecord PumpFamily(const std::wstring& name, int64_t cloudId, int32_t version,
                                         const std::wstring& category = L"B01")
    {
        brel::FamilyRecord record = ornistest::MakeFamily(name, {L"Old"}, cloudId, version);
        record.categoryCode = category;
        return record;
    }

    // Gives null when the document has no family of that name; some tests use this to show that a
    // family was renamed.
    brel::IFamily* Family(const std::wstring& name) const
    {
        return brel::IFamily::GetFamilyByName(m_doc.get(), name);
    }
    // This and the two helpers below dereference the family unchecked, so the name must exist in
    // the document.
    int32_t VersionOf(const std::wstring& name) const { return Family(name)->GetRecord().cloudVersion; }
    int64_t IdOf(const std::wstring& name) const { return Family(name)->GetRecord().cloudId; }
    std::vector<std::wstring> TypeNames(const std::wstring& name) const
    {
        std::vector<std::wstring> names;
        for (const auto& type : Family(name)->GetRecord().types)
            names.push_back(type.name);
        return names;
    }
    std::size_t UndoSteps() const { return m_doc.get()->GetUndoStepNames().size(); }
    // Needs at least one undo step, as back() on an empty list is undefined.
    std::wstring LastUndoStep() const { return m_doc.get()->GetUndoStepNames().back(); }

    // Counts lookups of the catalogue's categories for the rest of the test.
    CountingCategories& CountCategories()
    {
        // The wrapper takes the utilities in use at this moment, so it must be built before it is
        // installed as the override. m_counting owns it; the handler gets a bare pointer.
        m_counting =
            std::make_unique<CountingCategories>(ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils());
        ornis::OrnisCategoryInfoUtilsHandler::Get().SetUtilsOverride(m_counting.get());
        return *m_counting;
    }

    ornistest::CurrentDocument m_doc;
    std::unique_ptr<CountingCategories> m_counting;
};

// Three components are stored and four entries are passed, one for each way an entry can go.
TEST_F(FamilyUpdates, UpdatesOnlyOutdatedOrForcedFamiliesAsOneUndoStep)
{
    StorePump(L"1001", L"Pump", 2, L"700");
    StorePump(L"1002", L"Booster", 3, L"800");
    StorePump(L"1003", L"Spare", 1, L"900");
    m_doc.Add({PumpFamily(L"Pump", 1001, 1), PumpFamily(L"Booster", 1002, 3), PumpFamily(L"Spare", 1003, 1)});
    // The whole document as text, so that the comparison after Undo covers more than the fields
    // checked one by one.
    const std::string before = m_doc.Json();
    const std::size_t stepsBefore = UndoSteps();

    const int updated = Service()->UpdateFamiliesInDocument({
        {L"1001", 2, false}, // older in the document: updated
        {L"1002", 3, false}, // already at the version: skipped
        {L"1003", 1, true},  // at the version but forced: updated
        {L"4242", 5, false}, // no family in the document: skipped silently
    });

    // Counts Pump and Spare. The skipped entry and the unknown id add nothing.
    EXPECT_EQ(updated, 2);
    EXPECT_EQ(VersionOf(L"Pump"), 2);
    EXPECT_EQ(TypeNames(L"Pump"), (std::vector<std::wstring>{L"DN50", L"DN80"}));
    EXPECT_EQ(Family(L"Pump")->GetRecord().types[0].parameters.at(L"Length"), L"700");
    EXPECT_EQ(IdOf(L"Pump"), 1001);
    // The stored Booster package has DN50 and DN80, so the old type shows that the family was not
    // touched.
    EXPECT_EQ(TypeNames(L"Booster"), (std::vector<std::wstring>{L"Old"}));
    EXPECT_EQ(Family(L"Spare")->GetRecord().types[0].parameters.at(L"Length"), L"900");
    // Skipping is normal here: neither the family that is up to date nor the missing one may warn.
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{});

    // Two families were updated but one step was added, so a single Undo must take both back.
    ASSERT_EQ(UndoSteps(), stepsBefore + 1);
    EXPECT_EQ(LastUndoStep(), L"更新项目构件事务组");
    ASSERT_TRUE(m_doc.get()->Undo());
    EXPECT_EQ(m_doc.Json(), before);
}

TEST_F(FamilyUpdates, TwoEntriesOfOneCategoryAskForItOnce)
{
    StorePump(L"1001", L"Pump", 2, L"700");
    StorePump(L"1002", L"Booster", 2, L"800");
    m_doc.Add({PumpFamily(L"Pump", 1001, 1), PumpFamily(L"Booster", 1002, 1)});
    CountingCategories& categories = CountCategories();

    EXPECT_EQ(Service()->UpdateFamiliesInDocument({{L"1001", 2, false}, {L"1002", 2, false}}), 2);
    // Pump is here the table name of category B01, not the component's name. Comparing the whole
    // map also shows that no other table was asked for.
    EXPECT_EQ(categories.lookups, (std::map<std::wstring, int>{{L"Pump", 1}}));
}

TEST_F(FamilyUpdates, ReloadsOnlyTheComponentsOwnFamilyFromACopyOfTheStoredPackage)
{
    // The component's family bears another name than its package; a family of the package's name
    // belongs to another component.
    StorePump(L"1001", L"Pump", 2, L"700");
    // Pump belongs to component 2002 and Pump_1 to component 1001, so a match by the package's
    // name would reload the wrong family.
    m_doc.Add({PumpFamily(L"Pump", 2002, 1), PumpFamily(L"Pump_1", 1001, 1)});
    // A copy and not a reference, so it keeps the state before the update for the comparison
    // below.
    const brel::FamilyRecord other = Family(L"Pump")->GetRecord();
    const QString package =
        QString::fromStdWString(OrnisFilePathSettings::GetCurrentProduct3DFolderPath()) + "/Pump/Pump.kub";
    const QByteArray packageBytes = ReadFile(package);

    EXPECT_EQ(Service()->UpdateFamiliesInDocument({{L"1001", 2, false}}), 1);

    EXPECT_EQ(Family(L"Pump_1")->GetRecord().types[0].parameters.at(L"Length"), L"700");
    EXPECT_EQ(VersionOf(L"Pump_1"), 2);
    EXPECT_TRUE(Family(L"Pump")->GetRecord() == other);
    // The package has another name than the family it is loaded into, yet the stored file must
    // keep its bytes, as later reloads read it again.
    EXPECT_EQ(ReadFile(package), packageBytes);
}

TEST_F(FamilyUpdates, AFailedMergedCommitReturnsZeroAndLeavesTheDocumentAsItWas)
{
    StorePump(L"1001", L"Pump", 2, L"700");
    m_doc.Add({PumpFamily(L"Pump", 1001, 1)});
    const std::string before = m_doc.Json();
    const std::size_t stepsBefore = UndoSteps();
    // Makes the next group commit fail, after the work on the family inside the group.
    brel::Document::From(m_doc.get())->RefuseGroupCommits(1);

    // One family was due for the update, but the count must be zero because nothing of it was
    // kept.
    EXPECT_EQ(Service()->UpdateFamiliesInDocument({{L"1001", 2, false}}), 0);

    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{L"commitSucc 为false"});
    // The document must be back at its earlier text, with no extra undo step, and not hold a
    // half-finished update.
    EXPECT_EQ(m_doc.Json(), before);
    EXPECT_EQ(UndoSteps(), stepsBefore);
    EXPECT_TRUE(m_doc.get()->CanUndo()); // no group left open
}

TEST_F(FamilyUpdates, SkippedEntriesWarnWhatIsMissing)
{
    StorePump(L"1001", L"Pump", 2, L"700");
    StorePump(L"1002", L"Booster", 2, L"800");
    // No category on the family and no stored row at the asked version: no table name.
    m_doc.Add(
        {PumpFamily(L"Pump", 1001, 1), PumpFamily(L"Booster", 1002, 1), PumpFamily(L"Lost", 1003, 1, L"")});
    CountingCategories& categories = CountCategories();
    // Pump and Booster are both of category B01, whose table name is Pump, so this refuses the
    // lookup for both.
    categories.refused.insert(L"Pump");

    EXPECT_EQ(
        Service()->UpdateFamiliesInDocument({{L"1003", 2, false}, {L"1001", 2, false}, {L"1002", 2, false}}),
        0);
    // The warnings follow the order of the entries: 1003 has no table name, then 1001 and 1002
    // each report the missing category. An entry that is skipped does not stop the ones after it.
    EXPECT_EQ(ornistest::TakeDebugWarnings(),
              (Warnings{L"tableName为空", L"categoryInfo为空", L"categoryInfo为空"}));
}

TEST_F(FamilyUpdates, NoTransactionMeansNoUpdate)
{
    StorePump(L"1001", L"Pump", 2, L"700");
    m_doc.Add({PumpFamily(L"Pump", 1001, 1)});
    // While this transaction is open the service cannot get one of its own, so it must give up
    // with a warning and leave the other one usable.
    auto open = brel::IUserTransaction::Create(m_doc.get(), L"someone else's", true);
    ASSERT_TRUE(open);

    EXPECT_EQ(Service()->UpdateFamiliesInDocument({{L"1001", 2, false}}), 0);
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{L"opTransaction 为空"});
    // Rolling back must still work after the refused update, and the version is read once the
    // document is free again.
    ASSERT_TRUE(open->Rollback());
    EXPECT_EQ(VersionOf(L"Pump"), 1);
}

TEST_F(FamilyUpdates, WithoutDocumentOrCategoriesNothingHappens)
{
    // Each entry holds the old id, the new id and the new name.
    const std::vector<std::tuple<std::wstring, std::wstring, std::wstring>> changes = {{L"1", L"2", L"X"}};
    // A null override means that there are no category utilities at all. That is not the same as
    // ClearUtilsOverride in TearDown, which ends the override.
    ornis::OrnisCategoryInfoUtilsHandler::Get().SetUtilsOverride(nullptr);
    EXPECT_EQ(Service()->UpdateFamiliesInDocument({{L"1001", 2, false}}), 0);
    EXPECT_EQ(Service()->ReplaceFamilyIdNameInDocument(changes), 0);
    EXPECT_EQ(ornistest::TakeDebugWarnings(), (Warnings{L"pUtil为空", L"pUtil为空"}));

    // The category utilities are still missing at this point, yet the calls below warn about the
    // document alone, so the document is checked first.
    brel::UiDocumentViewUtils::SetCurrentDocument(nullptr);
    EXPECT_EQ(Service()->UpdateFamiliesInDocument({{L"1001", 2, false}}), 0);
    EXPECT_EQ(Service()->ReplaceFamilyIdNameInDocument(changes), 0);
    EXPECT_EQ(Service()->UpdateSuccDeletedFamiliesInDocument({{L"1001", 1}}), 0);
    EXPECT_EQ(Service()->UpdateSyncedDeletedFamiliesInDocument({{L"1001", 1}}), 0);
    EXPECT_EQ(ornistest::TakeDebugWarnings(), (Warnings{L"pDoc为空", L"pDoc为空", L"pDoc为空", L"pDoc为空"}));
    // Makes the fixture's document the current one again before the test ends.
    brel::UiDocumentViewUtils::SetCurrentDocument(m_doc.get());
}

TEST_F(FamilyUpdates, NewIdsAndNamesReachTheirFamiliesOnly)
{
    m_doc.Add({PumpFamily(L"Pump", 1001, 3), PumpFamily(L"Valve", 0, 0), PumpFamily(L"Fan", 3003, 1)});
    const std::string before = m_doc.Json();

    // The entries work in order and see each other's results: the first gives 5001 to Pump A,
    // which is why the last one may not give it to Fan.
    const int changed = Service()->ReplaceFamilyIdNameInDocument({
        {L"1001", L"5001", L"Pump A"},   // a cloud id: found by it, renamed and re-tagged
        {L"local-7", L"5002", L"Valve"}, // a local id: the untagged family of its name
        {L"9999", L"5003", L"Fan"},      // no family carries 9999: the family Fan of 3003 stays
        {L"3003", L"5001", L"Fan"},      // 5001 is taken by another family now
    });

    // Counts 1001 and local-7. The other two entries change nothing, which the check that Fan
    // still has 3003 confirms.
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(Family(L"Pump"), nullptr);
    EXPECT_EQ(IdOf(L"Pump A"), 5001);
    // Changing the id and the name must not touch the version: it was 3 and stays 3.
    EXPECT_EQ(VersionOf(L"Pump A"), 3);
    EXPECT_EQ(IdOf(L"Valve"), 5002);
    EXPECT_EQ(IdOf(L"Fan"), 3003);
    EXPECT_EQ(LastUndoStep(), L"更新项目构件事务组");
    ASSERT_TRUE(m_doc.get()->Undo());
    EXPECT_EQ(m_doc.Json(), before);
}

TEST_F(FamilyUpdates, ConfirmedDeletionsMakeFamiliesLocal)
{
    m_doc.Add({PumpFamily(L"Pump", 1001, 3), PumpFamily(L"Fan", 3003, 1)});
    const std::string before = m_doc.Json();

    // The entry 4242 has no family, so it is not counted and does not hinder the first one.
    EXPECT_EQ(Service()->UpdateSuccDeletedFamiliesInDocument({{L"1001", 3}, {L"4242", 1}}), 1);

    // Id and version both go to 0, the values of a family without a cloud component, while the
    // family stays in the document under its name.
    EXPECT_EQ(IdOf(L"Pump"), 0);
    EXPECT_EQ(VersionOf(L"Pump"), 0);
    EXPECT_EQ(IdOf(L"Fan"), 3003);
    EXPECT_EQ(LastUndoStep(), L"更新项目构件id和version事务组");
    ASSERT_TRUE(m_doc.get()->Undo());
    EXPECT_EQ(m_doc.Json(), before);
}

TEST_F(FamilyUpdates, CloudDeletionsMarkTheFamilyNameWithoutClash)
{
    // The name that Pump would get is already taken by a local family, which forces a suffix.
    m_doc.Add({PumpFamily(L"Pump", 1001, 3), PumpFamily(L"Pump(已删除)", 0, 0), PumpFamily(L"Fan", 3003, 1)});
    const std::string before = m_doc.Json();

    // Both entries count: Pump becomes Pump(已删除)_1 because of the clash, and Fan becomes Fan(已删除)
    // with no suffix.
    EXPECT_EQ(Service()->UpdateSyncedDeletedFamiliesInDocument({{L"1001", 3}, {L"3003", 1}}), 2);

    EXPECT_EQ(Family(L"Pump"), nullptr);
    EXPECT_EQ(IdOf(L"Pump(已删除)_1"), 0);
    EXPECT_EQ(VersionOf(L"Pump(已删除)_1"), 0);
    EXPECT_EQ(IdOf(L"Fan(已删除)"), 0);
    EXPECT_EQ(LastUndoStep(), L"更新项目构件id和version, name事务组");
    ASSERT_TRUE(m_doc.get()->Undo());
    EXPECT_EQ(m_doc.Json(), before);
}

TEST_F(FamilyUpdates, ALocallyDeletedComponentsFamilyKeepsItsIdUntilTheDeletionIsConfirmed)
{
    m_doc.Add({PumpFamily(L"Pump", 1001, 3)});

    // The given 999 differs from the family's version 3, and the call must succeed all the same.
    // It renames the family but leaves its id and version alone.
    EXPECT_TRUE(Service()->UpdateSoftDeletedFamilyInDocument(L"1001", 999)); // the version is not used
    EXPECT_EQ(IdOf(L"Pump(已删除)"), 1001);
    EXPECT_EQ(VersionOf(L"Pump(已删除)"), 3);
    // A second call reports success without adding a second mark, so the checks below still find
    // the family under the same name.
    EXPECT_TRUE(Service()->UpdateSoftDeletedFamilyInDocument(L"1001", 0)); // already marked
    EXPECT_FALSE(Service()->UpdateSoftDeletedFamilyInDocument(L"4242", 3));

    // The family is found by its id 1001, which is why marking it must not clear that id.
    // Confirming the deletion sets it to 0 and keeps the marked name.
    EXPECT_EQ(Service()->UpdateSuccDeletedFamiliesInDocument({{L"1001", 3}}), 1);
    EXPECT_EQ(IdOf(L"Pump(已删除)"), 0);
}

TEST_F(FamilyUpdates, AllOldFamiliesAreUpdatedAsOneUndoStepWithProgress)
{
    StorePump(L"1001", L"Pump", 2, L"700");
    StorePump(L"1002", L"Booster", 4, L"800");
    StorePump(L"1003", L"Spare", 1, L"900");
    // The stored version 5 is newer than the document's 1, so nothing but the deleted flag keeps
    // this family out of the update.
    StorePump(L"1004", L"Gone", 5, L"100", OrnisComponentDeleted);
    m_doc.Add({PumpFamily(L"Pump", 1001, 1), PumpFamily(L"Booster", 1002, 2), PumpFamily(L"Spare", 1003, 1),
               PumpFamily(L"Gone", 1004, 1)});
    const std::string before = m_doc.Json();
    RecordingProgress progress;
    quil::QuilProgressBar::SetApplicationProgressBar(&progress);

    EXPECT_TRUE(ornis::OrnisDocumentFamilyUpdateUtils::HasOldFamiliesInDocument());
    // Pump goes from 1 to 2 and Booster from 2 to 4. Spare is already at its stored version and
    // Gone is deleted, so two of the four families count.
    EXPECT_EQ(Service()->UpdateAllOldFamiliesInDocument(), 2);

    EXPECT_EQ(VersionOf(L"Pump"), 2);
    EXPECT_EQ(VersionOf(L"Booster"), 4);
    EXPECT_EQ(VersionOf(L"Spare"), 1);
    EXPECT_EQ(VersionOf(L"Gone"), 1); // deleted locally: not brought forward
    // Gone is still behind its stored version here, so a deleted component must not count as an
    // update that is waiting.
    EXPECT_FALSE(ornis::OrnisDocumentFamilyUpdateUtils::HasOldFamiliesInDocument());
    ASSERT_FALSE(progress.updates.empty());
    // The total is the number of families to update, 2, and not the 4 in the document, and the
    // last update must report all of them done.
    EXPECT_EQ(progress.updates.back().itemsTotal, 2);
    EXPECT_EQ(progress.updates.back().itemsDone, 2);
    EXPECT_EQ(LastUndoStep(), L"更新项目构件事务组");
    ASSERT_TRUE(m_doc.get()->Undo());
    EXPECT_EQ(m_doc.Json(), before);
}

TEST_F(FamilyUpdates, NothingOutdatedOpensNoGroup)
{
    StorePump(L"1001", L"Pump", 2, L"700");
    // The family is at the stored version, so there is nothing to update.
    m_doc.Add({PumpFamily(L"Pump", 1001, 2)});
    // A refused group commit stays pending until some call commits a group.
    brel::Document::From(m_doc.get())->RefuseGroupCommits(1);

    // No warning means that the refusal set above was not used up, so this call committed no
    // group.
    EXPECT_EQ(Service()->UpdateAllOldFamiliesInDocument(), 0);
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{});

    // Marking a family must not commit a group either, or it would meet the refusal here and the
    // next call would succeed.
    EXPECT_EQ(Service()->UpdateSoftDeletedFamilyInDocument(L"1001", 2), true);
    // The first call to commit a group meets the pending refusal: the count is 0 and the warning
    // appears, which proves that the two calls before it left the refusal alone.
    EXPECT_EQ(Service()->UpdateSuccDeletedFamiliesInDocument({{L"1001", 2}}), 0);
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{L"commitSucc 为false"});
}
TEST_F(FamilyUpdates, TransactionNamesAreTranslatedInTheLibrarysModuleAndGroupNamesAreNot)
{
    StorePump(L"1001", L"Pump", 2, L"700");
    // Only Pump needs a stored package, as it is reloaded; Fan and Valve merely have their ids,
    // versions or names changed.
    m_doc.Add({PumpFamily(L"Pump", 1001, 1), PumpFamily(L"Fan", 3003, 1), PumpFamily(L"Valve", 4004, 1)});
    RecordingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    EXPECT_EQ(Service()->UpdateFamiliesInDocument({{L"1001", 2, false}}), 1);
    EXPECT_EQ(Service()->UpdateSuccDeletedFamiliesInDocument({{L"3003", 1}}), 1);
    EXPECT_EQ(Service()->UpdateSyncedDeletedFamiliesInDocument({{L"4004", 1}}), 1);
    // The translator is a local object, so it is taken out before the checks and before it goes
    // out of scope.
    QCoreApplication::removeTranslator(&translator);

    // Counts how often a text was asked for in the context OrnisComponentService. A request for
    // the same text in another context does not count.
    const auto asked = [&translator](const QString& text)
    {
        int count = 0;
        for (const auto& [context, source] : translator.asked)
            count += context == QStringLiteral("OrnisComponentService") && source == text;
        return count;
    };
    // At least once and not exactly once, since how often a name is looked up is not part of the
    // rule.
    EXPECT_GE(asked(QStringLiteral("更新一个构件")), 1);
    EXPECT_GE(asked(QStringLiteral("重设一个构件的id和version")), 1);
    EXPECT_GE(asked(QStringLiteral("重设一个构件的id和version, name")), 1);
    EXPECT_EQ(asked(QStringLiteral("更新项目构件事务组")), 0);
    EXPECT_EQ(asked(QStringLiteral("更新项目构件id和version事务组")), 0);
    // The step carries its source text. Had the group name been translated, it would begin with
    // T:.
    EXPECT_EQ(m_doc.get()->GetUndoStepNames().back(), L"更新项目构件id和version, name事务组");
}

TEST_F(FamilyUpdates, AFailedReloadIsCommittedWithoutAChange)
{
    StorePump(L"1001", L"Pump", 2, L"700");
    m_doc.Add({PumpFamily(L"Pump", 1001, 1)});
    const std::string before = m_doc.Json();
    // Removes just the package file. The component's row stays in the store, so the update gets as
    // far as the reload before it fails.
    ASSERT_TRUE(QFile::remove(
        QString::fromStdWString(OrnisFilePathSettings::GetCurrentProduct3DFolderPath()) + "/Pump/Pump.kub"));

    // A failed reload is not counted and, unlike a failed group commit, gives no warning, so the
    // return value alone tells the caller.
    EXPECT_EQ(Service()->UpdateFamiliesInDocument({{L"1001", 2, false}}), 0);
    EXPECT_EQ(m_doc.Json(), before);
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{});
}
} // namespace
