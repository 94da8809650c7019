// Local saves of ProjectLocalComponentService: the record a save builds from an edit, what the store keeps
// of it, the name check and its message, and local deletion.
#include "LocalStoreSamples.h"

#include "ComponentSvcs/LocalSaveRecord.h"
#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/datamgmt/ComponentConflictCopies.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "platform/package/ProjectComponent.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using namespace localtest;
using brel::ParameterValueStorageFactory;
using ornisdax::IEditingProjectComponent;
using ornisdax::IParameter;
using ornisdax::IParameterDefinition;
using ornisdax::ISpecification;
using ornisdax::ProjectLocalComponentService;
using Warnings = std::vector<std::wstring>;

// Get() hands out one shared service, so the tests are kept apart by resetting the store, not by
// building a new service.
ProjectLocalComponentService* Service()
{
    return ProjectLocalComponentService::Get();
}

// An empty code marks a parameter as uncoded, which decides how a save treats it. Unit and unit
// code are derived from the name, so a test can tell whose unit arrived: Offset gets u-Offset.
std::shared_ptr<IParameterDefinition> Definition(const std::wstring& name, const std::wstring& code,
                                                 const std::wstring& valueType = L"Number",
                                                 bool isInstance = false)
{
    auto definition = std::make_shared<IParameterDefinition>();
    definition->name = name;
    definition->code = code;
    definition->valueType = valueType;
    definition->isInstance = isInstance;
    definition->unit = L"u-" + name;
    definition->unitCode = L"UC-" + name;
    return definition;
}

// The definition must not be null, as its name becomes the key. Adding a second parameter of the
// same name to a type replaces the first.
void AddParameter(ISpecification& type, const std::shared_ptr<IParameterDefinition>& definition,
                  const std::wstring& value)
{
    auto parameter = std::make_shared<IParameter>();
    parameter->definition = definition;
    parameter->SetValue(value);
    parameter->SetIsValueSpecified(true);
    type.parameters[definition->name] = parameter;
}

// This builds the edit's side of a family type and hides the function of the same name from the
// store samples, which is why stored types are written as localtest::Type.
std::shared_ptr<ISpecification> Type(const std::wstring& name)
{
    auto type = std::make_shared<ISpecification>();
    type->name = name;
    type->uuid = L"uuid-" + name;
    return type;
}

// Version 2 and category B01 match what StorePump stores, so an edit with id 1001 meets that
// record. It starts without family types or legends; a test adds what it needs.
IEditingProjectComponent Edit(const std::wstring& id, const std::wstring& name)
{
    IEditingProjectComponent edit;
    edit.id = id;
    edit.name = name;
    edit.categoryCode = L"B01";
    edit.version = 2;
    return edit;
}

// The id is a number here, while the record keeps it as text: 8 is stored as "8".
std::shared_ptr<ornisdax::ILegend> Legend(int64_t id, const std::wstring& name)
{
    auto legend = std::make_shared<ornisdax::ILegend>();
    legend->id = id;
    legend->name = name;
    return legend;
}

// Both the category utility and B01 must be available, since the two pointers are dereferenced
// directly. It must not be called while the utility is overridden with null.
const ornis::IOrnisCategoryInfo& Pumps()
{
    return *ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils()->FindCategory(L"B01");
}

// Both members own what they point to, so a pointer taken from the component is valid only as long
// as the Read it came from.
struct Read
{
    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> component;
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
};

Read ReadBack(const std::wstring& id, int version)
{
    Read read;
    // ASSERT cannot be used in a function that returns a value, so a failed read is reported and
    // the function goes on. Tests that look deeper into the component therefore assert the pointer
    // themselves.
    EXPECT_TRUE(OrnisComponentSqlUtil::GetLocalProjectDetailComponent(DbPath(), id, version, read.component,
                                                                      read.category));
    return read;
}

// The record splits the family text into two parts; only both together give the full list, such as
// "Length=650;Visible=1;".
std::wstring FamilyText(const ornis::IOrnisProjectSettingComponentType& type)
{
    return type.GetFamilyParamTextPart1() + type.GetFamilyParamTextPart2();
}

class LocalSaves : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetStore();
        // Taking the warnings also empties the list. Whatever was reported before the test starts
        // is dropped here, so a test can compare the list exactly.
        ornistest::TakeDebugWarnings();
    }
    // The override is cleared here as well as in the test that sets it, because a failed assertion
    // could leave that test early and the next one without categories.
    void TearDown() override { ornis::OrnisCategoryInfoUtilsHandler::Get().ClearUtilsOverride(); }

    // Pump 1001, version 2, with package and thumbnail files, one family type DN50 whose family text holds
    // Length and Visible, and the type parameters flow (double), dn (int) and the instance parameter
    // installHeight.
    void StorePump(int32_t flag = OrnisComponentClean)
    {
        auto pump = Component(L"1001", L"Pump", L"B01", 2);
        pump.SetDirtyFlag(flag);
        // Length and Visible live in the family text, not among the type parameters. An edit names
        // both kinds in one list, so a save has to sort them apart.
        auto type = localtest::Type(L"DN50", L"Length=500;Visible=0;");
        type.SetParameter(L"param-flow", Param(L"param-flow", L"flow", L"流量",
                                               ParameterValueStorageFactory::CreateDouble(10)));
        type.SetParameter(L"param-dn", Param(L"param-dn", L"dn", L"Nominal diameter",
                                             ParameterValueStorageFactory::CreateInt(50)));
        type.SetParameter(L"param-install-height",
                          Param(L"param-install-height", L"installHeight", L"安装高度",
                                ParameterValueStorageFactory::CreateDouble(1200)));
        pump.AddComponentType(std::move(type));
        // The sources lie in a folder of their own; storing brings them into the component's
        // folder below the 3D folder. Their contents differ, so a later read can tell package from
        // thumbnail.
        const QString sources = ornistest::MakeTempFolder(QStringLiteral("sources"));
        ASSERT_TRUE(WriteFile(sources + "/Pump.kub", "package bytes"));
        ASSERT_TRUE(WriteFile(sources + "/Pump_3D.png", "thumbnail bytes"));
        OrnisComponentStoreFiles files;
        files.packageSourcePath = (sources + "/Pump.kub").toStdWString();
        files.thumbnailSourcePath = (sources + "/Pump_3D.png").toStdWString();
        std::wstring error;
        ASSERT_TRUE(ComponentSqlUtils::StoreComponent(
            DbPath(), OrnisFilePathSettings::GetCurrentProduct3DFolderPath(),
            OrnisFilePathSettings::GetCurrentProduct2DFolderPath(), pump, files, &error));
    }

    // The path ends with a slash, so a file name can be appended directly. The folder is named
    // after the component as first stored and keeps that name through a rename.
    static QString PumpFolder()
    {
        return QString::fromStdWString(OrnisFilePathSettings::GetCurrentProduct3DFolderPath()) + "/Pump/";
    }
};

TEST(LocalSaveRecord, LogicValuesWithoutCodeBecomeOneOrZero)
{
    // Only the three spellings of true become 1. Everything else becomes 0, including "yes", the
    // empty text and even "1".
    const std::pair<std::wstring, std::wstring> cases[] = {{L"true", L"1"}, {L"True", L"1"}, {L"TRUE", L"1"},
                                                           {L"yes", L"0"},  {L"1", L"0"},    {L"", L"0"},
                                                           {L"false", L"0"}};
    for (const auto& [given, stored] : cases)
    {
        SCOPED_TRACE(QString::fromStdWString(given).toStdString());
        IEditingProjectComponent edit = Edit(L"1001", L"Pump");
        auto type = Type(L"DN50");
        AddParameter(*type, Definition(L"Visible", L"", L"Logic"), given);
        // With a code the text stays as it is: the conversion is for uncoded logic values only.
        AddParameter(*type, Definition(L"Coded", L"coded", L"Logic"), given);
        edit.familyTypes[type->name] = type;
        OrnisComponent record;
        ornisdax::FillLocalSaveFamilyTypes(edit, Pumps(), record);
        ASSERT_EQ(record.familyTypes.size(), 1u);
        // An uncoded parameter is filed under its name, a coded one under its code. That is why
        // one lookup uses Visible and the other the lower-case coded, not its name Coded.
        EXPECT_EQ(record.familyTypes[0].parameters.at(L"Visible").value, stored);
        EXPECT_EQ(record.familyTypes[0].parameters.at(L"coded").value, given);
    }
}

TEST(LocalSaveRecord, ValueListItemsBecomeTheirIntegerAndOtherTextsStay)
{
    IEditingProjectComponent edit = Edit(L"1001", L"Pump");
    auto known = Type(L"A");
    AddParameter(*known, Definition(L"Nominal diameter", L"dn"), L"DN80");
    auto unknown = Type(L"B");
    AddParameter(*unknown, Definition(L"Nominal diameter", L"dn"), L"DN999");
    // flow has no value list (display type 9): its text is never looked up.
    AddParameter(*unknown, Definition(L"流量", L"flow"), L"DN80");
    // The null entry C is skipped rather than stored as an empty type: three entries go in, two
    // come out, in the order A, B.
    edit.familyTypes = {{L"A", known}, {L"B", unknown}, {L"C", nullptr}};
    OrnisComponent record;
    ornisdax::FillLocalSaveFamilyTypes(edit, Pumps(), record);
    ASSERT_EQ(record.familyTypes.size(), 2u);
    // The value list of dn maps the item DN80 to 80. DN999 is no item of it and passes through
    // unchanged, so an unknown text is neither lost nor turned into 0.
    EXPECT_EQ(record.familyTypes[0].parameters.at(L"dn").value, L"80");
    EXPECT_EQ(record.familyTypes[1].parameters.at(L"dn").value, L"DN999");
    EXPECT_EQ(record.familyTypes[1].parameters.at(L"flow").value, L"DN80");
}

// Four conditions meet here: only a parameter that has a definition, and is not both coded and an
// instance parameter, reaches the record. Of the three given, Offset alone remains.
TEST(LocalSaveRecord, InstanceParametersWithACodeAreLeftOut)
{
    IEditingProjectComponent edit = Edit(L"1001", L"Pump");
    auto type = Type(L"DN50");
    AddParameter(*type, Definition(L"安装高度", L"installHeight", L"Number", true), L"900");
    AddParameter(*type, Definition(L"Offset", L"", L"Number", true), L"15");
    // This parameter is put into the map by hand, because AddParameter reads the name from the
    // definition. Having none, it must be skipped without being dereferenced.
    auto noDefinition = std::make_shared<IParameter>();
    noDefinition->SetValue(L"7");
    type->parameters[L"Orphan"] = noDefinition;
    edit.familyTypes[type->name] = type;
    OrnisComponent record;
    ornisdax::FillLocalSaveFamilyTypes(edit, Pumps(), record);
    ASSERT_EQ(record.familyTypes.size(), 1u);
    const auto& parameters = record.familyTypes[0].parameters;
    EXPECT_EQ(parameters.size(), 1u);
    ASSERT_EQ(parameters.count(L"Offset"), 1u);
    EXPECT_EQ(parameters.at(L"Offset").value, L"15");
    EXPECT_EQ(parameters.at(L"Offset").unit, L"u-Offset");
    EXPECT_EQ(record.familyTypes[0].uuid, L"uuid-DN50");
}

TEST(LocalSaveRecord, ThePrimaryLegendIsTheFirstFilledSlot)
{
    IEditingProjectComponent edit = Edit(L"1001", L"Pump");
    // The legends are added out of order on purpose. Type 4 fills the fourth slot and comes first
    // here, but the primary legend follows the order of the slots, not that of insertion.
    edit.placeholders[static_cast<ornisdax::PlaceholderType>(4)] = Legend(9, L"其他");
    edit.placeholders[ornisdax::PlaceholderElevation] = Legend(8, L"立面");
    edit.placeholders[ornisdax::PlaceholderPlan] = nullptr;
    // This type has no slot of its own: its legend 5 appears in none of the four slots and cannot
    // become the primary one.
    edit.placeholders[ornisdax::PlaceholderOther] = Legend(5, L"none");
    edit.firstLocalText = L"";
    OrnisComponent record;
    ornisdax::FillLocalSaveRecord(edit, record);
    // The plan slot is empty because its legend is null, so the search moves on to the elevation
    // slot and takes 8. Legend 9 is filled too but comes later.
    EXPECT_EQ(record.primaryLegendId, L"8");
    EXPECT_EQ(record.legendSlots[0], (std::pair<std::wstring, std::wstring>{}));
    EXPECT_EQ(record.legendSlots[1], (std::pair<std::wstring, std::wstring>{L"8", L"立面"}));
    EXPECT_EQ(record.legendSlots[2], (std::pair<std::wstring, std::wstring>{}));
    EXPECT_EQ(record.legendSlots[3], (std::pair<std::wstring, std::wstring>{L"9", L"其他"}));
    EXPECT_EQ(record.firstLocalTextEmpty, 1);
    edit.firstLocalText = L"note";
    // The same record is filled a second time, so the flag has to be written in both directions
    // and not just set when the text is empty.
    ornisdax::FillLocalSaveRecord(edit, record);
    EXPECT_EQ(record.firstLocalTextEmpty, 0);
}

// One edit carries every kind of parameter through the whole path: build the record, merge it into
// the store, read it back. The stored component starts clean, and the save is what marks it
// modified.
TEST_F(LocalSaves, AnEditIsStoredMarkedModifiedWithConvertedValues)
{
    StorePump();
    IEditingProjectComponent edit = Edit(L"1001", L"Pump");
    edit.firstLocalText = L"checked";
    auto type = Type(L"DN50");
    AddParameter(*type, Definition(L"Length", L""), L"650");
    AddParameter(*type, Definition(L"Visible", L"", L"Logic"), L"True");
    AddParameter(*type, Definition(L"Nominal diameter", L"dn"), L"DN80");
    AddParameter(*type, Definition(L"流量", L"flow"), L"12.5");
    AddParameter(*type, Definition(L"安装高度", L"installHeight", L"Number", true), L"9999");
    edit.familyTypes[type->name] = type;
    edit.placeholders[ornisdax::PlaceholderPlan] = Legend(7, L"水泵平面图例");
    int version = 0;
    // Both outputs start with values the save must replace: 0 becomes the stored version, and the
    // old text has to be gone after a success.
    std::wstring message = L"stale";

    ASSERT_TRUE(Service()->SaveModifiedComponent(L"demo-project", edit, version, message));
    EXPECT_EQ(version, 2);
    EXPECT_EQ(message, L"");

    const Read read = ReadBack(L"1001", 2);
    ASSERT_TRUE(read.component);
    EXPECT_EQ(read.component->GetDirtyFlag(), OrnisComponentModified);
    EXPECT_EQ(read.component->GetExtraText(), L"checked");
    EXPECT_EQ(read.component->GetLegendId1(), L"7");
    // The record keeps the legend path relative to the 2D folder and with a backslash, whatever
    // the platform. It is built from the component's folder and the legend's name.
    EXPECT_EQ(read.component->GetLegendPath1(), L"Pump\\水泵平面图例.png");
    const auto types = read.component->GetComponentTypes();
    ASSERT_EQ(types.size(), 1u);
    // Length goes from 500 to 650. Visible goes from 0 to 1, as the uncoded logic text True is
    // converted on its way into the family text.
    EXPECT_EQ(FamilyText(*types[0]), L"Length=650;Visible=1;");
    const auto parameters = types[0]->GetParameters();
    // The cast also checks the kind of storage: the item DN80 has to arrive as the integer 80 in
    // an int value, not as text or a double.
    const auto* dn =
        dynamic_cast<const brel::IParameterValueInt*>(parameters.at(L"param-dn")->GetValueStorage());
    ASSERT_NE(dn, nullptr);
    EXPECT_EQ(dn->GetValue(), 80);
    const auto* flow =
        dynamic_cast<const brel::IParameterValueDouble*>(parameters.at(L"param-flow")->GetValueStorage());
    ASSERT_NE(flow, nullptr);
    EXPECT_DOUBLE_EQ(flow->GetValue(), 12.5);
    // The instance parameter is not part of the edit: the store keeps what it had.
    const auto* height = dynamic_cast<const brel::IParameterValueDouble*>(
        parameters.at(L"param-install-height")->GetValueStorage());
    ASSERT_NE(height, nullptr);
    // The edit did send 9999 for this one, but a coded instance parameter is left out of the
    // record, and a parameter missing from the record does not erase the stored one.
    EXPECT_DOUBLE_EQ(height->GetValue(), 1200);
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{});
}

// An edit in the cloud's form gives geometry parameters the code of their property: a parameter the component
// keeps as geometry (in a type's family text, or named by its geometry definition) stays there, with the
// edited value, and becomes no value-list type parameter beside it.
TEST_F(LocalSaves, AGeometryParameterWithACodeStaysInTheFamilyText)
{
    auto pump = Component(L"1001", L"Pump", L"B01", 2);
    // The definition declares Nominal diameter as geometry under the same code, dn, that the
    // category uses for a type parameter. The code alone therefore cannot decide where the value
    // belongs.
    pump.SetGeometryDefinition(
        LR"({"Nominal diameter": {"code": "dn", "isGeometry": true, "valueType": "Enum",
        "parameterType": "Int", "values": {"DN50": "50", "DN80": "80"}}})");
    pump.AddComponentType(localtest::Type(L"DN50", L"Length=500;Nominal diameter=50;"));
    std::wstring error;
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), pump, &error));

    IEditingProjectComponent edit = Edit(L"1001", L"Pump");
    auto stored = Type(L"DN50");
    AddParameter(*stored, Definition(L"Nominal diameter", L"dn", L"Enum"), L"DN80"); // an item name
    AddParameter(*stored, Definition(L"流量", L"flow"), L"12.5");
    // This type is not in the store yet, so it has no family text that could name the parameter.
    // The geometry definition is then the sole sign that it is geometry.
    auto added = Type(L"DN80");
    AddParameter(*added, Definition(L"Nominal diameter", L"dn", L"Enum"), L"80");
    edit.familyTypes[stored->name] = stored;
    edit.familyTypes[added->name] = added;
    int version = 0;
    std::wstring message;
    ASSERT_TRUE(Service()->SaveModifiedComponent(L"demo-project", edit, version, message));

    const Read read = ReadBack(L"1001", 2);
    ASSERT_TRUE(read.component);
    const auto types = read.component->GetComponentTypes();
    ASSERT_EQ(types.size(), 2u);
    // The item name DN80 is turned into 80 before it is written to the family text. Length is not
    // in the edit and keeps its 500, so the text is merged and not rebuilt.
    EXPECT_EQ(FamilyText(*types[0]), L"Length=500;Nominal diameter=80;");
    // Without this check the value could be stored twice, once as geometry and once as a type
    // parameter, and the two could drift apart later.
    EXPECT_EQ(types[0]->GetParameters().count(L"param-dn"), 0u);
    EXPECT_EQ(types[0]->GetParameters().count(L"param-flow"), 1u) << "a parameter of no geometry";
    EXPECT_EQ(FamilyText(*types[1]), L"Nominal diameter=80;");
    EXPECT_EQ(types[1]->GetParameters().count(L"param-dn"), 0u);
}

TEST_F(LocalSaves, ComponentsAddedLocallyKeepTheirMark)
{
    // A clean component becomes modified on saving, but these marks have to survive. If a local
    // addition turned into a modification, the fact that it was added here would be lost.
    for (const int32_t flag : {OrnisComponentAddedNew, OrnisComponentAddedCopied, OrnisComponentModified})
    {
        SCOPED_TRACE(flag);
        // SetUp resets the store once per test, so each round needs its own reset to start from a
        // component carrying just its flag.
        ResetStore();
        StorePump(flag);
        int version = 0;
        std::wstring message;
        ASSERT_TRUE(
            Service()->SaveModifiedComponent(L"demo-project", Edit(L"1001", L"Pump"), version, message));
        EXPECT_EQ(ReadBack(L"1001", 2).component->GetDirtyFlag(), flag);
    }
}

TEST_F(LocalSaves, ANameTakenInTheCategoryIsRefusedWithAMessage)
{
    StorePump();
    auto booster = Component(L"1002", L"Booster");
    std::wstring error;
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), booster, &error));
    int version = 0;
    std::wstring message;

    // The edit would rename 1001 to a name that 1002 already has. The save returns false and gives
    // the reason in message, which is meant for the user.
    EXPECT_FALSE(
        Service()->SaveModifiedComponent(L"demo-project", Edit(L"1001", L"Booster"), version, message));
    EXPECT_EQ(message, L"构件名称与其他构件重名！");
    // Name and mark are both checked, since a refused save must leave nothing behind, not even the
    // modified mark.
    EXPECT_EQ(ReadBack(L"1001", 2).component->GetName(), L"Pump");
    EXPECT_EQ(ReadBack(L"1001", 2).component->GetDirtyFlag(), OrnisComponentClean);

    // The component's own name is no clash: the save asks with its id.
    EXPECT_TRUE(Service()->SaveModifiedComponent(L"demo-project", Edit(L"1001", L"Pump"), version, message));
    // The message from the refused save is still in the variable, so this also shows that a
    // success clears it.
    EXPECT_EQ(message, L"");
}

// Only the files change their names. The folder stays Pump, and record, disk and listing must
// agree on that, or the package could no longer be found.
TEST_F(LocalSaves, ARenameKeepsThePackageReachableUnderTheNewName)
{
    StorePump();
    int version = 0;
    std::wstring message;
    ASSERT_TRUE(
        Service()->SaveModifiedComponent(L"demo-project", Edit(L"1001", L"Pump X"), version, message));

    const Read read = ReadBack(L"1001", 2);
    EXPECT_EQ(read.component->GetFileName(), L"Pump X.kub");
    EXPECT_EQ(read.component->GetThumbnailFileName(), L"Pump X_3D.png");
    // Comparing the contents shows that the files were moved and not created anew or mixed up with
    // each other.
    EXPECT_EQ(ReadFile(PumpFolder() + "Pump X.kub"), QByteArray("package bytes"));
    EXPECT_EQ(ReadFile(PumpFolder() + "Pump X_3D.png"), QByteArray("thumbnail bytes"));
    EXPECT_FALSE(QFileInfo::exists(PumpFolder() + "Pump.kub"));
    const auto page = Service()->GetComponents(L"demo-project", ornisdax::Major::All, L"", L"B01", 1, 10, 0);
    ASSERT_EQ(page.data.size(), 1u);
    // The listing builds its path from the record's folder and the new file name, joined with
    // backslashes. A folder derived from the new name would point to a place that does not exist.
    EXPECT_EQ(page.data[0]->filePath,
              OrnisFilePathSettings::GetCurrentProduct3DFolderPath() + L"\\Pump\\Pump X.kub");
}

TEST_F(LocalSaves, SavesWithoutCategoryWarn)
{
    StorePump();
    int version = 0;
    std::wstring message;
    IEditingProjectComponent edit = Edit(L"1001", L"Pump");
    edit.categoryCode = L"NO-SUCH";
    EXPECT_FALSE(Service()->SaveModifiedComponent(L"demo-project", edit, version, message));
    // Reading the warnings empties the list, so the comparison further down sees just those of the
    // calls in between.
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{L"retCategory无法获取"});

    // A null override stands for a product without any category utility, which is a different
    // failure from an unknown code and has its own warning.
    ornis::OrnisCategoryInfoUtilsHandler::Get().SetUtilsOverride(nullptr);
    EXPECT_FALSE(Service()->SaveModifiedComponent(L"demo-project", Edit(L"1001", L"Pump"), version, message));
    ornisdax::IComponent asked;
    asked.name = L"Pump";
    asked.categoryCode = L"B01";
    EXPECT_FALSE(Service()->SearchComponentNameIsExistFromLocal(L"demo-project", asked));
    // One warning comes from the save and one from the name check. Both return false, so for the
    // name check the warning is what tells a failure from a free name.
    EXPECT_EQ(ornistest::TakeDebugWarnings(), (Warnings{L"pUtil为空", L"pUtil为空"}));
    // The utility is put back before the read, which fills in a category along with the component.
    ornis::OrnisCategoryInfoUtilsHandler::Get().ClearUtilsOverride();
    EXPECT_EQ(ReadBack(L"1001", 2).component->GetDirtyFlag(), OrnisComponentClean);
}

TEST_F(LocalSaves, TheNameCheckAsksForAnyComponentOfTheCategory)
{
    StorePump();
    ornisdax::IComponent asked;
    // A save of 1001 under the name Pump succeeds, yet this check reports the name as taken by
    // that same component. The id given here makes no difference.
    asked.id = L"1001"; // not used: the check asks with no component's id
    asked.name = L"Pump";
    asked.categoryCode = L"B01";
    EXPECT_TRUE(Service()->SearchComponentNameIsExistFromLocal(L"demo-project", asked));
    asked.name = L"Nobody";
    EXPECT_FALSE(Service()->SearchComponentNameIsExistFromLocal(L"demo-project", asked));
    asked.name = L"Pump";
    // Names need to be unique within one category only, so Pump is free in B02.
    asked.categoryCode = L"B02";
    EXPECT_FALSE(Service()->SearchComponentNameIsExistFromLocal(L"demo-project", asked));
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{});
    asked.categoryCode = L"NO-SUCH";
    EXPECT_FALSE(Service()->SearchComponentNameIsExistFromLocal(L"demo-project", asked));
    // An unknown category also answers false, and the warning sets it apart from a name that is
    // really free.
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{L"GetCategoryInfo出错"});
}

TEST_F(LocalSaves, ADeletionHidesTheComponentFromListingAndCounts)
{
    StorePump();
    EXPECT_EQ(Service()->GetProjectComponentCountOfCategory(L"demo-project", L"B01"), 1);

    // The version has to match the stored one, which is 2. A miss is an ordinary answer: false,
    // without a warning.
    EXPECT_FALSE(Service()->DeleteComponentFromLocal(L"demo-project", L"1001", 3)); // no such version
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings{});
    EXPECT_TRUE(Service()->DeleteComponentFromLocal(L"demo-project", L"1001", 2));

    // The record of a component that was not added locally stays in the store, marked as deleted,
    // so the deletion can still be sent. Listing and count leave it out.
    EXPECT_EQ(ReadBack(L"1001", 2).component->GetDirtyFlag(), OrnisComponentDeleted);
    EXPECT_EQ(Service()->GetProjectComponentCountOfCategory(L"demo-project", L"B01"), 0);
    EXPECT_TRUE(
        Service()->GetComponents(L"demo-project", ornisdax::Major::All, L"", L"B01", 1, 10, 0).data.empty());
    // The files stay until the deletion is sent.
    EXPECT_TRUE(QFileInfo::exists(PumpFolder() + "Pump.kub"));
}

TEST_F(LocalSaves, ADeletedAdditionThatWasNeverSentIsKeptAsARestorableCopyBeforeItsFilesGo)
{
    // Copies are kept in a folder of their own. Emptying it first makes sure that the single copy
    // expected below is the one made by this deletion.
    QDir(QString::fromStdWString(ornis::ComponentConflictCopies::GetFolderPath())).removeRecursively();
    StorePump(OrnisComponentAddedNew);
    ASSERT_TRUE(Service()->DeleteComponentFromLocal(L"demo-project", L"1001", 2));

    int stored = 0;
    // Unlike a deleted clean component, this one leaves no marked record: the row itself is gone,
    // and so are both files.
    EXPECT_FALSE(ComponentSqlUtils::GetLocalComponentVersion(DbPath(), L"1001", stored));
    EXPECT_FALSE(QFileInfo::exists(PumpFolder() + "Pump.kub"));
    EXPECT_FALSE(QFileInfo::exists(PumpFolder() + "Pump_3D.png"));
    std::vector<ornis::ConflictCopyInfo> copies;
    std::wstring error;
    ASSERT_TRUE(ornis::ComponentConflictCopies::List(copies, error));
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].componentId, L"1001");
    // The package is read from the copy after the original has been removed, which shows that the
    // copy holds the bytes itself and does not refer to the old file.
    EXPECT_EQ(ReadFile(QString::fromStdWString(copies[0].packagePath)), QByteArray("package bytes"));

    // Restored, it is a local addition again, with its package.
    std::wstring restoredId;
    ASSERT_TRUE(ornis::ComponentConflictCopies::Restore(
        DbPath(), OrnisFilePathSettings::GetCurrentProduct3DFolderPath(),
        OrnisFilePathSettings::GetCurrentProduct2DFolderPath(), copies[0].copyId, restoredId, error))
        << QString::fromStdWString(error).toStdString();
    // The component returns under a new id made from the copy's id, and as version 1 instead of 2.
    // Code that remembers 1001 will not find it.
    EXPECT_EQ(restoredId, L"restored-" + copies[0].copyId);
    const Read restored = ReadBack(restoredId, 1);
    ASSERT_TRUE(restored.component);
    EXPECT_EQ(restored.component->GetDirtyFlag(), OrnisComponentAddedNew);
    // The id is new, but the package is back in the Pump folder under its old name, as the
    // deletion had freed that place.
    EXPECT_EQ(ReadFile(PumpFolder() + "Pump.kub"), QByteArray("package bytes"));
}

TEST_F(LocalSaves, IllegalArgumentsWarn)
{
    EXPECT_FALSE(Service()->DeleteComponentFromLocal(L"", L"1001", 2));
    EXPECT_FALSE(Service()->DeleteComponentFromLocal(L"demo-project", L"", 2));
    EXPECT_FALSE(Service()->SaveAddedComponentFromPublicToProjectDb(L"demo-project", {}));
    EXPECT_FALSE(Service()->SaveAddedComponentFromPublicToProjectDb(
        L"", {std::make_shared<dax::ProjectComponent>(L"1", L"P", 1, L"B01", L"9")}));
    EXPECT_FALSE(Service()->SaveReplacedComponentFromPublic(L"demo-project", L"", 2));
    EXPECT_FALSE(Service()->SaveReplacedComponentFromPublic(L"", L"1001", 2));
    // Each of the six calls lacks one thing: a project id, a component id or any component to add.
    // Each gives exactly one warning and returns false, so a call that warned twice or not at all
    // would change the count.
    EXPECT_EQ(ornistest::TakeDebugWarnings(), Warnings(6, L"非法参数"));
}
} // namespace
