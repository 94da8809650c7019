// Conflict copies: local changes kept under the product root, on a real store and real files.
#include "LocalStoreSamples.h"
#include "support/TestSupport.h"

#include "platform/datamgmt/ComponentConflictCopies.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"

#include <gtest/gtest.h>

#include <QDir>

namespace
{
using namespace localtest;
using brel::ParameterValueStorageFactory;
using ornis::ComponentConflictCopies;
using ornis::ConflictCopyInfo;

// Comparisons and failure messages go through UTF-8 here, so a failed check prints readable text
// instead of a wide string.
std::string N(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

QString Folder3D()
{
    return QString::fromStdWString(OrnisFilePathSettings::GetCurrentProduct3DFolderPath());
}

// Where the tests expect the store to have put the package of a component called name: "Pump"
// gives Pump/Pump.kub under the 3D folder.
QString PackagePath(const QString& name)
{
    return Folder3D() + QStringLiteral("/Pump/") + name + QStringLiteral(".kub");
}

// A pump with one family type holding a value of every class, stored with its package bytes.
void StorePump(const std::wstring& id, int version, int32_t mark, const std::wstring& flow,
               const QByteArray& package, const std::wstring& name = L"Pump")
{
    auto component = Component(id, name, L"B01", version);
    component.SetDirtyFlag(mark);
    // The legend id and path come back from Describe as "legend 7:Pump\plan.png", so losing either
    // one in a copy shows in the comparison.
    component.SetLegend(1, L"7", L"Pump\\plan.png");
    auto type = Type(L"DN100", L"Length=1;", L"Width=2;");
    type.SetParameter(L"flow",
                      Param(L"", L"flow", L"Flow", ParameterValueStorageFactory::CreateString(flow)));
    // The sum is not exactly 0.3 but 0.30000000000000004, so a value rounded on its way through
    // the copy would be noticed.
    type.SetParameter(L"d", Param(L"", L"d", L"D", ParameterValueStorageFactory::CreateDouble(0.1 + 0.2)));
    type.SetParameter(L"i", Param(L"", L"i", L"I", ParameterValueStorageFactory::CreateInt(-7)));
    type.SetParameter(L"b", Param(L"", L"b", L"B", ParameterValueStorageFactory::CreateBool(true)));
    // Text with storage type 4, the same type the integer above carries. Describe must still print
    // "text:12@4" beside "int:-7@4", so the class of a value cannot be derived from its storage
    // type alone.
    type.SetParameter(L"m", Param(L"", L"m", L"M", ParameterValueStorageFactory::CreateString(L"12", 4)));
    // An empty value still has an object and a storage type, here 9. It has to stay distinct from
    // the next parameter, which has no value object at all.
    type.SetParameter(L"e", Param(L"", L"e", L"E", ParameterValueStorageFactory::CreateEmpty(9)));
    type.SetParameter(L"n", Param(L"", L"n", L"N", Storage(), false));
    component.AddComponentType(std::move(type));
    const QString source = ornistest::ProcessHome() + QStringLiteral("/tmp/source.kub");
    // A failed ASSERT leaves only this helper, not the test that called it. The test is marked as
    // failed but runs on with whatever the store then holds.
    ASSERT_TRUE(WriteFile(source, package));
    OrnisComponentStoreFiles files;
    files.packageSourcePath = source.toStdWString();
    std::wstring error;
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), Folder3D().toStdWString(),
                                                  OrnisFilePathSettings::GetCurrentProduct2DFolderPath(),
                                                  component, files, &error))
        << N(error);
}

// The component's stored state: version, mark and every parameter with its value class and storage type.
std::string Describe(const std::wstring& id, int version)
{
    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> component;
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
    // A failed lookup becomes ordinary text, so a test can compare a removed component with
    // "absent" as it would compare any other state.
    if (!OrnisComponentSqlUtil::GetLocalProjectDetailComponent(DbPath(), id, version, component, category))
        return "absent";
    // The text starts in a fixed order, name, version, mark, legend. One of the tests cuts off the
    // first 13 characters and relies on that order.
    std::wstring text = component->GetName() + L" v" + std::to_wstring(component->GetVersion()) + L" mark " +
                        std::to_wstring(component->GetDirtyFlag()) + L" legend " + component->GetLegendId1() +
                        L":" + component->GetLegendPath1();
    for (const auto* type : component->GetComponentTypes())
    {
        text += L" | " + type->GetName() + L" " + type->GetFamilyParamTextPart1() +
                type->GetFamilyParamTextPart2();
        // The expected text lists the keys alphabetically (b, d, e, flow, i, m, n) although
        // StorePump sets flow first, so the comparison depends on the parameters being walked in
        // key order.
        for (const auto& [key, parameter] : type->GetParameters())
        {
            const auto* value = parameter->GetValueStorage();
            text += L" " + key + (parameter->IsValid() ? L"" : L"(invalid)") + L"=";
            // The null check comes first so that a missing value reads "absent", while an object
            // of none of the four known classes falls through to "empty". Doubles are printed with
            // 17 significant digits, enough to tell any two different doubles apart.
            if (!value)
                text += L"absent";
            else if (const auto* s = dynamic_cast<const brel::IParameterValueString*>(value))
                text += L"text:" + s->GetValue();
            else if (const auto* d = dynamic_cast<const brel::IParameterValueDouble*>(value))
                text += L"double:" + QString::number(d->GetValue(), 'g', 17).toStdWString();
            else if (const auto* i = dynamic_cast<const brel::IParameterValueInt*>(value))
                text += L"int:" + std::to_wstring(i->GetValue());
            else if (const auto* b = dynamic_cast<const brel::IParameterValueBool*>(value))
                text += b->GetValue() ? L"bool:1" : L"bool:0";
            else
                text += L"empty";
            // The storage type follows the value after an "@", as in "bool:1@3". A missing value
            // has none to print.
            if (value)
                text += L"@" + std::to_wstring(value->GetStorageType());
        }
    }
    return N(text);
}

// What Describe prints for the family type of StorePump when flow is "80". A test that stores
// another flow, such as "95" for the cloud's version, can use this text to prove that the kept
// content came back.
const std::string kKeptTypes =
    " | DN100 Length=1;Width=2; b=bool:1@3 d=double:0.30000000000000004@5 e=empty@9 "
    "flow=text:80@6 i=int:-7@4 m=text:12@4 n(invalid)=absent";

// Gives each test an empty store and no conflict copies, and wraps the calls under test with the
// paths they share.
class ConflictCopies : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetStore();
        // The copies live in a folder of their own, so it is cleared separately. Copies left by an
        // earlier test would upset the counts taken from List.
        QDir(QString::fromStdWString(ComponentConflictCopies::GetFolderPath())).removeRecursively();
    }

    // Expects success and reports the error text otherwise. After a failure the test goes on with
    // whatever the call left in the result, so a test that wants a refusal calls
    // ComponentConflictCopies::Keep directly.
    ConflictCopyInfo Keep(const std::wstring& id, int version, int32_t mark, int cloudVersion,
                          bool deletedOnCloud)
    {
        ConflictCopyInfo kept;
        std::wstring error;
        EXPECT_TRUE(ComponentConflictCopies::Keep(DbPath(), Folder3D().toStdWString(), L"proj", id, version,
                                                  mark, cloudVersion, deletedOnCloud, kept, error))
            << N(error);
        return kept;
    }

    // Returns the outcome without checking it, because several tests expect a restore to be
    // refused and then look at the error.
    bool Restore(const std::wstring& copyId, std::wstring& restoredId, std::wstring& error)
    {
        return ComponentConflictCopies::Restore(DbPath(), Folder3D().toStdWString(),
                                                OrnisFilePathSettings::GetCurrentProduct2DFolderPath(),
                                                copyId, restoredId, error);
    }

    // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    std::vector<ConflictCopyInfo> List()
    {
        std::vector<ConflictCopyInfo> copies;
        std::wstring error;
        EXPECT_TRUE(ComponentConflictCopies::List(copies, error));
        return copies;
    }
};

// Follows an edit through the whole conflict: keep it, let the cloud's version replace it in the
// store, restore it, then see that it cannot be restored a second time.
TEST_F(ConflictCopies, AKeptEditComesBackOnTopOfTheCloudsVersionWithEveryValueAndItsPackage)
{
    StorePump(L"1001", 3, OrnisComponentModified, L"80", "local package");
    const ConflictCopyInfo kept = Keep(L"1001", 3, OrnisComponentModified, 4, false);
    EXPECT_EQ(N(kept.componentId), "1001");
    EXPECT_EQ(N(kept.name), "Pump");
    EXPECT_EQ(kept.localVersion, 3);
    EXPECT_EQ(kept.cloudVersion, 4);
    EXPECT_EQ(kept.familyTypeCount, 1);
    EXPECT_EQ(ReadFile(QString::fromStdWString(kept.packagePath)), QByteArray("local package"));

    // The pull then writes the cloud's version over the local edit.
    StorePump(L"1001", 4, OrnisComponentClean, L"95", "cloud package");
    std::wstring restoredId;
    std::wstring error;
    ASSERT_TRUE(Restore(kept.copyId, restoredId, error)) << N(error);
    EXPECT_EQ(N(restoredId), "1001");
    // The version stays at the cloud's 4 although the edit was made on 3, while the content is the
    // kept one: flow reads 80 again, not the cloud's 95.
    EXPECT_EQ(Describe(L"1001", 4), "Pump v4 mark 1 legend 7:Pump\\plan.png" + kKeptTypes);
    EXPECT_EQ(ReadFile(PackagePath(QStringLiteral("Pump"))), QByteArray("local package"));

    // Restoring does not remove the copy. It stays listed and records when it was restored and
    // under which id.
    const auto copies = List();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_FALSE(copies[0].restoredAt.empty());
    EXPECT_EQ(N(copies[0].restoredAs), "1001");
    // A second restore would re-apply the edit over whatever came since.
    EXPECT_FALSE(Restore(kept.copyId, restoredId, error));
    EXPECT_NE(N(error).find("restored already"), std::string::npos) << N(error);
}

// A kept edit and the cloud's version made of it may hold a geometry value differently: as "name=value;"
// text, or as a parameter of its own (a cloud without a definition for it). That is the same content: the
// copy goes and the fingerprints agree. Another value is another content.
TEST_F(ConflictCopies, AGeometryValueHeldAsTextOrAsAParameterIsTheSameContent)
{
    // One form the cloud's version may take, and whether it counts as the same content as the kept
    // edit, which holds "Length=1;" as text.
    struct Case
    {
        const char* name;
        const wchar_t* text;
        const wchar_t* lengthParameter; // null: none
        bool same;
    };
    // An empty text with a Length parameter of "1" equals "Length=1;", while a parameter of "5"
    // does not. "Length=1.5;" begins with the same characters as the kept text, so the value has
    // to be compared as a whole.
    const Case cases[] = {
        {"the same text", L"Length=1;", nullptr, true},
        {"as a parameter", L"", L"1", true},
        {"another value as a parameter", L"", L"5", false},
        {"another value as text", L"Length=1.5;", nullptr, false},
    };
    // Stores component 1001 with the same name, flow and package bytes each time, so that among
    // the content only the geometry value can make two fingerprints differ. It returns a bool
    // because the caller does the asserting.
    const auto store = [](int version, int32_t mark, const std::wstring& text, const wchar_t* length)
    {
        auto component = Component(L"1001", L"Pump", L"B01", version);
        component.SetDirtyFlag(mark);
        auto type = Type(L"DN100", text);
        type.SetParameter(L"flow",
                          Param(L"", L"flow", L"Flow", ParameterValueStorageFactory::CreateString(L"80")));
        if (length)
        {
            ornis::OrnisProjectSettingComponentTypeParameter parameter;
            parameter.SetName(L"Length");
            parameter.SetValid(true);
            parameter.SetValueStorage(ParameterValueStorageFactory::CreateString(length));
            type.SetParameter(L"Length", std::move(parameter));
        }
        component.AddComponentType(std::move(type));
        const QString source = ornistest::ProcessHome() + QStringLiteral("/tmp/source.kub");
        OrnisComponentStoreFiles files;
        files.packageSourcePath = source.toStdWString();
        std::wstring error;
        // The package is written first, since the store is then given its path. The && keeps the
        // store from being called when the write failed.
        return WriteFile(source, "package") &&
               ComponentSqlUtils::StoreComponent(DbPath(), Folder3D().toStdWString(),
                                                 OrnisFilePathSettings::GetCurrentProduct2DFolderPath(),
                                                 component, files, &error);
    };
    // Reads the component back from the store before taking the fingerprint, so what is compared
    // is the stored form. If the version cannot be found the text stays empty.
    const auto fingerprint = [](int version)
    {
        brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> component;
        brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
        std::string text;
        std::wstring error;
        if (OrnisComponentSqlUtil::GetLocalProjectDetailComponent(DbPath(), L"1001", version, component,
                                                                  category))
            ComponentConflictCopies::ContentFingerprint(Folder3D().toStdWString(), *component, text, error);
        return text;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The test framework runs SetUp once per test, not once per case. Without this call the
        // copy that stays after a "not the same" case would still be there in the next one.
        SetUp();
        ASSERT_TRUE(store(3, OrnisComponentModified, L"Length=1;", nullptr));
        const std::string sent = fingerprint(3);
        // Two failed lookups would both give an empty text and look equal, so the comparison below
        // means something only once this one is known to be filled.
        ASSERT_FALSE(sent.empty());
        const ConflictCopyInfo kept = Keep(L"1001", 3, OrnisComponentModified, 4, false);
        ASSERT_TRUE(store(4, OrnisComponentClean, c.text, c.lengthParameter));
        // The two stored states differ in version (3 and 4) and in mark, yet the fingerprints must
        // agree when the content does. Neither may therefore be part of the fingerprint.
        EXPECT_EQ(fingerprint(4) == sent, c.same);
        bool dropped = false;
        std::wstring error;
        // The return value says whether the check could be made, and dropped says whether the copy
        // went. A copy that has to stay is therefore still a successful call.
        ASSERT_TRUE(ComponentConflictCopies::DropIfHeldByStore(DbPath(), Folder3D().toStdWString(),
                                                               kept.copyId, 4, dropped, error))
            << N(error);
        EXPECT_EQ(dropped, c.same);
        EXPECT_EQ(List().size(), c.same ? 0u : 1u);
    }
}

// Keeping the same state twice gives the first copy back. A changed parameter or changed package
// bytes each make a new one.
TEST_F(ConflictCopies, TheSameLocalStateIsKeptOnceAndAnotherOneApart)
{
    StorePump(L"1001", 3, OrnisComponentModified, L"80", "local package");
    const std::wstring first = Keep(L"1001", 3, OrnisComponentModified, 4, false).copyId;
    EXPECT_EQ(N(Keep(L"1001", 3, OrnisComponentModified, 4, false).copyId), N(first));
    ASSERT_EQ(List().size(), 1u);

    // Only flow changes, from 80 to 81, while id, version, mark and package stay the same. That is
    // enough for a second copy.
    StorePump(L"1001", 3, OrnisComponentModified, L"81", "local package");
    EXPECT_NE(N(Keep(L"1001", 3, OrnisComponentModified, 4, false).copyId), N(first));
    // Now the parameters equal those of the second copy and only the package bytes differ, which
    // makes the third copy counted below.
    StorePump(L"1001", 3, OrnisComponentModified, L"81", "other bytes");
    Keep(L"1001", 3, OrnisComponentModified, 4, false);
    EXPECT_EQ(List().size(), 3u);
}

TEST_F(ConflictCopies, RestoreNeverOverwritesUnsentLocalChanges)
{
    StorePump(L"1001", 3, OrnisComponentModified, L"80", "local package");
    const ConflictCopyInfo kept = Keep(L"1001", 3, OrnisComponentModified, 4, false);
    // The component has been edited again on top of the cloud's version 4. Its mark says modified,
    // and that is what makes the restore refuse.
    StorePump(L"1001", 4, OrnisComponentModified, L"99", "newer local edit");
    std::wstring restoredId;
    std::wstring error;
    EXPECT_FALSE(Restore(kept.copyId, restoredId, error));
    EXPECT_NE(N(error).find("not sent yet"), std::string::npos) << N(error);
    // A refusal must leave both halves of the newer edit alone, the stored values here and the
    // package file in the next check.
    EXPECT_NE(Describe(L"1001", 4).find("flow=text:99"), std::string::npos);
    EXPECT_EQ(ReadFile(PackagePath(QStringLiteral("Pump"))), QByteArray("newer local edit"));
    // A refused restore does not use the copy up: it is not recorded as restored.
    EXPECT_TRUE(List()[0].restoredAt.empty());
}

TEST_F(ConflictCopies, AnEditOfAComponentTheCloudDeletedComesBackAsALocalAddition)
{
    StorePump(L"1001", 3, OrnisComponentModified, L"80", "local package");
    // The cloud version equals the local one here, so it is the flag, not a higher number, that
    // tells of the deletion.
    const ConflictCopyInfo kept = Keep(L"1001", 3, OrnisComponentModified, 3, true);
    EXPECT_TRUE(kept.deletedOnCloud);
    ASSERT_TRUE(ComponentSqlUtils::RemoveComponentFromStore(DbPath(), L"1001"));
    // With the package gone as well, the bytes read at the end can only be ones that Restore
    // wrote.
    QFile::remove(PackagePath(QStringLiteral("Pump")));

    std::wstring restoredId;
    std::wstring error;
    ASSERT_TRUE(Restore(kept.copyId, restoredId, error)) << N(error);
    // The old id is not used again. The component gets a new one made from the id of the copy, and
    // starts at version 1 rather than going on from 3.
    EXPECT_EQ(N(restoredId), "restored-" + N(kept.copyId));
    EXPECT_EQ(Describe(restoredId, 1), "Pump v1 mark 5 legend 7:Pump\\plan.png" + kKeptTypes);
    EXPECT_EQ(ReadFile(PackagePath(QStringLiteral("Pump"))), QByteArray("local package"));
    // Nothing may reappear under the id that the cloud deleted.
    EXPECT_EQ(Describe(L"1001", 3), "absent");
}

// A copy can hold a deletion instead of an edit. Restoring it sets the mark on the cloud's version
// and brings back none of the old content.
TEST_F(ConflictCopies, AKeptDeletionMarksTheComponentDeletedAgain)
{
    StorePump(L"1001", 2, OrnisComponentDeleted, L"80", "local package");
    const ConflictCopyInfo kept = Keep(L"1001", 2, OrnisComponentDeleted, 3, false);
    EXPECT_EQ(kept.localMark, OrnisComponentDeleted);
    StorePump(L"1001", 3, OrnisComponentClean, L"95", "cloud package");
    std::wstring restoredId;
    std::wstring error;
    ASSERT_TRUE(Restore(kept.copyId, restoredId, error)) << N(error);
    // The first 13 characters are exactly "Pump v3 mark ", so this checks the name and the cloud's
    // version. The mark itself is checked next.
    EXPECT_EQ(Describe(L"1001", 3).substr(0, 13), "Pump v3 mark ");
    EXPECT_NE(Describe(L"1001", 3).find("mark 2"), std::string::npos);
    EXPECT_NE(Describe(L"1001", 3).find("flow=text:95"), std::string::npos); // the cloud's content stays
}

TEST_F(ConflictCopies, NothingIsKeptOfAComponentTheStoreDoesNotHold)
{
    ConflictCopyInfo kept;
    std::wstring error;
    // Called directly because the helper of the fixture expects success. Id 404 was not stored, so
    // the call must fail, give a reason and leave no copy behind.
    EXPECT_FALSE(ComponentConflictCopies::Keep(DbPath(), Folder3D().toStdWString(), L"proj", L"404", 1,
                                               OrnisComponentModified, 2, false, kept, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(List().empty());
}

TEST_F(ConflictCopies, InterruptedCopiesAndForeignNamesAreNeitherListedNorOpened)
{
    StorePump(L"1001", 3, OrnisComponentModified, L"80", "local package");
    const ConflictCopyInfo kept = Keep(L"1001", 3, OrnisComponentModified, 4, false);
    const QString root = QString::fromStdWString(ComponentConflictCopies::GetFolderPath());
    // Both folders contain a record.json, so it has to be their names that keep them out of the
    // list, not a missing record.
    ASSERT_TRUE(WriteFile(root + QStringLiteral("/.partial-0123456789abcdef/record.json"), "{}"));
    ASSERT_TRUE(WriteFile(root + QStringLiteral("/not-a-copy/record.json"), "{}"));
    const auto copies = List();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(N(copies[0].copyId), N(kept.copyId));

    ConflictCopyInfo info;
    std::string record;
    std::wstring error;
    // The ids are a path that leads through the parent folder to the name of the real copy, a
    // foreign folder, an unfinished copy and an empty id. Both Show and Restore must refuse each
    // of them.
    for (const std::wstring& id :
         {std::wstring(L"../conflict-copies/") + kept.copyId, std::wstring(L"not-a-copy"),
          std::wstring(L".partial-0123456789abcdef"), std::wstring()})
    {
        EXPECT_FALSE(ComponentConflictCopies::Show(id, info, record, error)) << N(id);
        std::wstring restoredId;
        EXPECT_FALSE(Restore(id, restoredId, error)) << N(id);
    }
    // The plain id of the same copy still opens, which shows that the refusals above come from the
    // form of the ids and not from a damaged copy.
    ASSERT_TRUE(ComponentConflictCopies::Show(kept.copyId, info, record, error));
    EXPECT_NE(record.find("\"localChange\": \"modified\""), std::string::npos) << record;
}
} // namespace
