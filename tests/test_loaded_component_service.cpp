// ProjectLoadedComponentService over a real in-memory document and real package files.
#include "support/ModellingTestSupport.h"
#include "support/TestSupport.h"

#include "ComponentSvcs/ProjectLoadedComponentService.h"
#include "platform/modelling/CommandManager.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/modelling/FamilyReload.h"
#include "platform/modelling/FamilyUtils.h"
#include "platform/modelling/FileUtility.h"
#include "platform/servicekit/AppService.h"

#include <QDir>
#include <QFile>
#include <QMetaMethod>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace ornistest;
using ornisdax::ProjectLoadedComponentService;

namespace ornisdax
{
// Reaches the service's private loaders, which the library calls only from its own operations.
class ProjectLoadedComponentServiceTestAccess
{
public:
    // Forwards to the singleton, which works on the current document. The version is passed as
    // text here, while the public load takes a number. familyName is an output: it receives the
    // name the family was given.
    static bool Load(const QString& path, const std::wstring& cloudId, const std::wstring& version,
                     std::wstring& familyName)
    {
        return ProjectLoadedComponentService::Get()->PrivateLoadComponentIntoProject(
            path.toStdWString(), cloudId, version, familyName);
    }
    // Unlike Load, this takes the options that decide whether an existing family may be
    // overwritten. familyName receives the name of the family that was reloaded.
    static bool Update(const QString& path, const std::wstring& cloudId, const std::wstring& version,
                       std::wstring& familyName, brel::IFamilyLoadOptions* options)
    {
        return ProjectLoadedComponentService::Get()->PrivateUpdateComponentIntoProject(
            path.toStdWString(), cloudId, version, familyName, options);
    }
};
} // namespace ornisdax

using Access = ornisdax::ProjectLoadedComponentServiceTestAccess;

namespace
{
using Warnings = std::vector<std::wstring>;

// The flags say what the record keeps, not what is taken away: Without(r, true, false) removes
// only the configuration element. The record is taken by value, so the caller's own stays
// unchanged.
brel::FamilyRecord Without(brel::FamilyRecord record, bool basicInformation, bool configElement)
{
    record.hasBasicInformation = basicInformation;
    record.hasConfigElement = configElement;
    return record;
}

// -1 stands for a family without a configuration element, which keeps it apart from 0, the id of
// an element that belongs to no component.
int64_t CloudIdOf(brel::IDocument* doc, const std::wstring& family)
{
    auto* element = brel::IFamilyConfigElement::GetFamilyConfigElementByName(doc, family);
    return element ? element->GetCloudId() : -1;
}

// -1 again means that there is no element, so it cannot be confused with version 0, which a load
// with an unreadable version text stores.
int VersionOf(brel::IDocument* doc, const std::wstring& family)
{
    auto* element = brel::IFamilyConfigElement::GetFamilyConfigElementByName(doc, family);
    return element ? element->GetCloudVersion() : -1;
}

// Throws on each command, to show that the service turns an exception into a message. It records
// nothing; the tests read sent commands from the recording manager instead.
class ThrowingCommandManager : public brel::ICommandManager
{
public:
    bool SendCommand(const std::wstring&, const brel::CommandParameters&) override
    {
        throw std::runtime_error("command failed");
    }
    std::vector<brel::SentCommand> GetSentCommands() const override { return {}; }
    void ClearSentCommands() override {}
};
} // namespace

// Gives each test a fresh current document, a folder for packages and the shared service. The
// service, the command recorder and the warning list outlive a single test, so SetUp empties what
// an earlier one left in the last two.
class LoadedServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = MakeTempFolder(QStringLiteral("loaded"));
        m_doc = std::make_unique<CurrentDocument>();
        m_service = ProjectLoadedComponentService::Get();
        brel::ICommandManager::GetRecordingManager()->ClearSentCommands();
        // Taking the warnings also removes them, so the exact comparisons in the tests see only
        // what the test itself caused.
        TakeDebugWarnings();
    }
    void TearDown() override
    {
        // Restores the recorder even when a failed ASSERT made a test return before its own
        // restoring line. A test's local command manager would otherwise stay installed after its
        // lifetime has ended.
        brel::ICommandManager::Install(brel::ICommandManager::GetRecordingManager());
        // An open transaction would make later changes to the document fail, so every test is
        // checked for one here, whichever way it ended.
        EXPECT_FALSE(brel::IUserTransaction::IsInUserTransaction(doc(), nullptr))
            << "a transaction was left open";
    }

    // Null once a test has reset m_doc, which TearDown has to cope with. Json() has no such check
    // and needs a document.
    brel::IDocument* doc() const { return m_doc ? m_doc->get() : nullptr; }
    std::string Json() const { return m_doc->Json(); }
    // The manifest always names the family Pump, whatever the file is called. Families are named
    // after the file, so Valve.kub made here loads as Valve.
    QString Package(const QString& fileName, std::vector<std::wstring> types = {L"DN50", L"DN80"},
                    bool basicInformation = true)
    {
        brel::KubManifest manifest = MakeManifest(L"Pump", std::move(types));
        manifest.hasBasicInformation = basicInformation;
        return WritePackage(m_folder + QLatin1Char('/') + fileName, manifest);
    }
    std::vector<brel::SentCommand> Sent() const
    {
        // Reads the recorder directly and not the installed manager, so it also works while
        // another manager, or none, is installed.
        return brel::ICommandManager::GetRecordingManager()->GetSentCommands();
    }

    QString m_folder;
    std::unique_ptr<CurrentDocument> m_doc;
    // Not owned: Get() hands out the one service object, which lives on after the fixture.
    ProjectLoadedComponentService* m_service = nullptr;
};

// ---- the service object ------------------------------------------------------------------

TEST(LoadedServiceObject, SingletonWithTheFinishSignal)
{
    auto* service = ProjectLoadedComponentService::Get();
    EXPECT_EQ(service, ProjectLoadedComponentService::Get());
    // Without a parent no other QObject deletes the service when it is destroyed itself.
    EXPECT_EQ(service->parent(), nullptr);
    const QMetaObject* meta = service->metaObject();
    // methodCount includes the inherited methods and methodOffset is where the class's own begin,
    // so the difference counts only what this class adds. Exactly one is expected, and it has to
    // be the signal.
    ASSERT_EQ(meta->methodCount() - meta->methodOffset(), 1);
    const QMetaMethod signal = meta->method(meta->methodOffset());
    EXPECT_EQ(signal.methodType(), QMetaMethod::Signal);
    // Qt stores the signature in normalized form, with types but no parameter names. Connections
    // made by text depend on exactly this form.
    EXPECT_EQ(signal.methodSignature(), QByteArray("FinishIsComponentLoadedByCloudId(bool)"));
}

TEST_F(LoadedServiceTest, WithoutADocumentEverythingFailsQuietly)
{
    // The package is written while there still is a document, so the load below has a good file
    // and fails only for want of a document.
    const QString path = Package(QStringLiteral("Pump.kub"));
    m_doc.reset();
    ASSERT_EQ(ornisdax::AppService::GetCurrentDocument(), nullptr);
    std::wstring name, message;
    EXPECT_FALSE(m_service->IsComponentLoaded(L"Pump"));
    EXPECT_FALSE(m_service->IsComponentLoadedByCloudId(L"42"));
    EXPECT_FALSE(m_service->FindLoadedComponentByCloudId(L"42"));
    EXPECT_FALSE(m_service->GetLoadedComponentByCloudId(L"42"));
    EXPECT_EQ(m_service->GetFamilyByCloudId(L"42"), nullptr);
    EXPECT_TRUE(m_service->GetLoadedComponentIdVersions().empty());
    EXPECT_FALSE(m_service->IsComponentUpdatable(L"42", 3));
    // An empty name stands for failure here, since even a base name that is still free would come
    // back as itself.
    EXPECT_EQ(m_service->GetUniqueFamilyName(L"Pump"), L"");
    EXPECT_EQ(m_service->LoadComponentIntoProject(path.toStdWString(), L"42", 1, nullptr), nullptr);
    EXPECT_FALSE(Access::Load(path, L"42", L"1", name));
    EXPECT_FALSE(m_service->RenameComponent(L"42", L"X"));
    EXPECT_FALSE(m_service->RenameFamily(L"Pump", L"X"));
    EXPECT_TRUE(m_service->RenameFamily(L"Pump", L"Pump")); // equal names need no document
    EXPECT_FALSE(m_service->PlaceComponent(L"Pump", message));
    // The message says that getting the current document failed. It is the one visible sign in
    // this test; the other calls only return their empty or false value.
    EXPECT_EQ(message, L"获取当前文档指针失败");
    m_service->PlaceComponentFromFile(path.toStdWString(), L"42", L"1");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(TakeDebugWarnings(), Warnings{});
}

// ---- loaded component queries ------------------------------------------------------------

TEST_F(LoadedServiceTest, IsComponentLoadedSuffixRules)
{
    // One ".kub" is removed from the end, in lower case only. So "Pump.kub.kub" becomes
    // "Pump.kub", which no family is called, and ".kub" becomes an empty name, which matches
    // nothing.
    m_doc->Add({MakeFamily(L"Pump")});
    const struct
    {
        const wchar_t* name;
        bool loaded;
    } cases[] = {
        {L"Pump", true}, {L"Pump.kub", true}, {L"Pump.KUB", false},     {L".kub", false},
        {L"", false},    {L"Pum", false},     {L"Pump.kub.kub", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_service->IsComponentLoaded(c.name), c.loaded)
            << QString::fromWCharArray(c.name).toStdString();
}

TEST_F(LoadedServiceTest, ScanSkipsNullMissingAndUnmatchedFamilies)
{
    // Both decoys carry the wanted id 42 and stand before the real family, with versions 9 and 8.
    // A scan that accepted either would return that version instead of 3.
    m_doc->Add({Without(MakeFamily(L"NoConfig", {L"T"}, 42, 9), true, false),
                Without(MakeFamily(L"NoBasic", {L"T"}, 42, 8), false, true)});
    m_doc->AddNullEntry();
    m_doc->Add({MakeFamily(L"Pump", {L"T"}, 42, 3)});

    auto found = m_service->FindLoadedComponentByCloudId(L"42");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, L"42");
    EXPECT_EQ(found->version, 3);
    EXPECT_EQ(found->name, L"Pump");
    // The warning names the operation that was called, not the shared scan.
    const auto messages = brel::DebugMessageMgr::GetDebugMessageMgr()->GetMessages();
    // Only the null entry is worth a warning. The two families with a missing part are passed over
    // in silence.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].function, "ornisdax::ProjectLoadedComponentService::FindLoadedComponentByCloudId");
    EXPECT_EQ(TakeDebugWarnings(), Warnings{L"family 为空"});

    auto loaded = m_service->GetLoadedComponentByCloudId(L"42");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->id, L"42");
    EXPECT_EQ(loaded->version, 3);
    // The name stays empty in this query, while FindLoadedComponentByCloudId above fills it in.
    // Callers that need the name have to use the other one.
    EXPECT_TRUE(loaded->name.empty());
    ASSERT_NE(m_service->GetFamilyByCloudId(L"42"), nullptr);
    EXPECT_EQ(m_service->GetFamilyByCloudId(L"42")->GetName(), L"Pump");
    EXPECT_TRUE(m_service->IsComponentLoadedByCloudId(L"42"));
    TakeDebugWarnings();

    // Only the exact decimal text matches.
    for (const wchar_t* text : {L"042", L" 42", L"42 ", L"+42", L"4", L"", L"9"})
    {
        // The ids are compared as text and not as numbers, so "042" fails although it has the
        // value 42. "4" guards against a match by prefix, and "9" is the version of a family, not
        // its id.
        EXPECT_FALSE(m_service->IsComponentLoadedByCloudId(text))
            << QString::fromWCharArray(text).toStdString();
        EXPECT_FALSE(m_service->FindLoadedComponentByCloudId(text));
        EXPECT_FALSE(m_service->GetLoadedComponentByCloudId(text));
        EXPECT_EQ(m_service->GetFamilyByCloudId(text), nullptr);
    }
}

TEST_F(LoadedServiceTest, IdVersionsKeepTheOldestVersionPerComponent)
{
    // Id 42 occurs three times with versions 3, 2 and 5, and the lowest, 2, is kept wherever it
    // stands in the list. Local has id 0 and E has no configuration element, so neither gives an
    // entry.
    m_doc->Add({MakeFamily(L"A", {L"T"}, 42, 3), MakeFamily(L"B", {L"T"}, 42, 2),
                MakeFamily(L"C", {L"T"}, 42, 5), MakeFamily(L"D", {L"T"}, 7, 1),
                MakeFamily(L"Local", {L"T"}, 0, 4), Without(MakeFamily(L"E", {L"T"}, 8, 1), true, false)});
    m_doc->AddNullEntry();
    const std::map<std::wstring, int> expected{{L"42", 2}, {L"7", 1}};
    EXPECT_EQ(m_service->GetLoadedComponentIdVersions(), expected);
    EXPECT_EQ(TakeDebugWarnings(), Warnings{L"family 为空"});
}

TEST_F(LoadedServiceTest, IsComponentUpdatableParsesAndWarns)
{
    m_doc->Add({MakeFamily(L"Pump", {L"T"}, 42, 3)});
    // A text that cannot be read causes two warnings: the failed conversion leaves no positive id,
    // so the check that follows complains too. The 20-digit number belongs here because it does
    // not fit into 64 bits.
    const Warnings parseFailed{L"std::stoll(familyId)失败", L"familyCloudId<=0"};
    const Warnings notPositive{L"familyCloudId<=0"};
    const struct
    {
        const wchar_t* id;
        int version;
        bool updatable;
        Warnings warnings;
    } cases[] = {
        {L"abc", 5, false, parseFailed},
        {L"", 5, false, parseFailed},
        {L"99999999999999999999", 5, false, parseFailed},
        {L"0", 5, false, notPositive},
        {L"-3", 5, false, notPositive},
        {L"42", 4, true, {}},
        {L"  42", 4, true, {}},  // leading blanks allowed
        {L"42abc", 4, true, {}}, // trailing characters ignored
        {L"42", 3, false, {}},   // same version
        {L"42", 2, false, {}},   // older version
        {L"43", 9, false, {}},   // no element carries it
    };
    for (const auto& c : cases)
    {
        // This query reads the id as a number, with the leniency of std::stoll, and so accepts "
        // 42" and "42abc". The load and lookup functions demand the exact decimal text. An update
        // needs a strictly newer version: 4 against the stored 3 passes, 3 does not.
        EXPECT_EQ(m_service->IsComponentUpdatable(c.id, c.version), c.updatable)
            << QString::fromWCharArray(c.id).toStdString() << " " << c.version;
        // Taking the list empties it, so each row is compared with its own warnings alone.
        EXPECT_EQ(TakeDebugWarnings(), c.warnings) << QString::fromWCharArray(c.id).toStdString();
    }
}

TEST_F(LoadedServiceTest, WarningsNameTheSourceFileAndTheOperation)
{
    m_service->IsComponentUpdatable(L"abc", 1);
    const auto messages = brel::DebugMessageMgr::GetDebugMessageMgr()->GetMessages();
    // An unreadable id gives two warnings, and both have to name the public operation as their
    // origin.
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& m : messages)
    {
        EXPECT_EQ(m.file, "ComponentSvcs/ProjectLoadedComponentService");
        EXPECT_EQ(m.function, "ornisdax::ProjectLoadedComponentService::IsComponentUpdatable");
        EXPECT_GT(m.line, 0);
        EXPECT_FALSE(m.author.empty());
        EXPECT_FALSE(m.date.empty());
    }
    TakeDebugWarnings();
}

TEST_F(LoadedServiceTest, UniqueFamilyNames)
{
    // The plain name wins whenever it is free, even if Pump_1 exists. Otherwise numbers are tried
    // from 1 upwards and the first gap is used: with Pump and Pump_2 taken the result is Pump_1,
    // not Pump_3.
    const struct
    {
        std::vector<std::wstring> families;
        const wchar_t* unique;
    } cases[] = {
        {{}, L"Pump"},
        {{L"Pump", L"Pump_1"}, L"Pump_2"},
        {{L"Pump_1"}, L"Pump"},
        {{L"Pump", L"Pump_2"}, L"Pump_1"},
    };
    for (const auto& c : cases)
    {
        // The service always works on the current document, so this local one is used while it is
        // in scope, and the next row starts without its families.
        CurrentDocument doc;
        std::vector<brel::FamilyRecord> records;
        for (const auto& name : c.families)
            records.push_back(MakeFamily(name));
        if (!records.empty())
            doc.Add(records);
        EXPECT_EQ(m_service->GetUniqueFamilyName(L"Pump"), c.unique);
    }
}

// ---- LoadComponentIntoProject ------------------------------------------------------------

TEST_F(LoadedServiceTest, LoadTagsTheFamilyInOneTransaction)
{
    const QString path = Package(QStringLiteral("Pump.kub"));
    brel::IFamily* family = m_service->LoadComponentIntoProject(path.toStdWString(), L"42", 3, nullptr);
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->GetName(), L"Pump");
    EXPECT_EQ(CloudIdOf(doc(), L"Pump"), 42);
    EXPECT_EQ(VersionOf(doc(), L"Pump"), 3);
    // Loading the family and setting its id and version make one undo step, so a single undo
    // cannot leave a loaded family without its tag.
    EXPECT_EQ(doc()->GetUndoStepNames(), (std::vector<std::wstring>{L"Load Family"}));
    const QByteArray log = ReadLog();
    EXPECT_TRUE(log.contains("set component cloud id:42"));
    EXPECT_TRUE(log.contains("set component cloud version:3"));
    EXPECT_EQ(m_service->GetLoadedComponentIdVersions(), (std::map<std::wstring, int>{{L"42", 3}}));

    // A reload over it, chosen by the caller's options, keeps the family and takes the new version.
    const QString newer = Package(QStringLiteral("newer/Pump.kub"), {L"DN100"});
    brel::FamilyLoadOptionsDefaultImpl overwrite(brel::FamilyFoundStrategy::Overwrite);
    // The same pointer comes back: an overwrite changes the existing family in place, and
    // references held to it remain usable.
    EXPECT_EQ(m_service->LoadComponentIntoProject(newer.toStdWString(), L"42", 4, &overwrite), family);
    EXPECT_EQ(VersionOf(doc(), L"Pump"), 4);
    // The types are replaced, not merged. The package has only DN100, so DN50 and DN80 are gone.
    ASSERT_EQ(family->GetFamilyTypes().size(), 1u);
    EXPECT_EQ(family->GetFamilyTypes()[0]->GetName(), L"DN100");
}

TEST_F(LoadedServiceTest, OverwritingAFamilyOfAnotherComponentIsRefused)
{
    // Two families stand in the way of a load for component 42: Pump is tagged with id 7, Valve
    // with 0, which means that it belongs to no component.
    m_doc->Add({MakeFamily(L"Pump", {L"Old"}, 7, 3), MakeFamily(L"Valve", {L"Old"}, 0, 0)});
    brel::FamilyLoadOptionsDefaultImpl overwrite(brel::FamilyFoundStrategy::Overwrite);
    const std::string before = Json();
    const auto steps = doc()->GetUndoStepNames();
    EXPECT_EQ(m_service->LoadComponentIntoProject(Package(QStringLiteral("Pump.kub")).toStdWString(), L"42",
                                                  1, &overwrite),
              nullptr);
    // The warning says that the family belongs to another component and names it. The caller's
    // wish to overwrite does not outweigh that ownership.
    EXPECT_EQ(TakeDebugWarnings(), Warnings{L"族属于另一个构件: Pump"});
    EXPECT_EQ(Json(), before);
    // Not even an empty undo step may remain from the refused load.
    EXPECT_EQ(doc()->GetUndoStepNames(), steps);
    EXPECT_EQ(m_service->GetLoadedComponentIdVersions(), (std::map<std::wstring, int>{{L"7", 3}}));

    // A family of no component may be taken over.
    EXPECT_NE(m_service->LoadComponentIntoProject(Package(QStringLiteral("Valve.kub")).toStdWString(), L"42",
                                                  1, &overwrite),
              nullptr);
    // Valve now counts as component 42 at version 1, while Pump's tag is untouched.
    EXPECT_EQ(m_service->GetLoadedComponentIdVersions(),
              (std::map<std::wstring, int>{{L"7", 3}, {L"42", 1}}));
    EXPECT_EQ(TakeDebugWarnings(), Warnings{});
}

TEST_F(LoadedServiceTest, CloudIdZeroNamesNoComponent)
{
    // Local really stores the id 0, so a plain comparison would find it for "0". Zero has to be
    // treated as "no component" before anything is compared.
    m_doc->Add({MakeFamily(L"Local", {L"T"}, 0, 0), MakeFamily(L"Pump", {L"T"}, 42, 1)});
    const std::string before = Json();
    for (const wchar_t* text : {L"0", L""})
    {
        SCOPED_TRACE(QString::fromWCharArray(text).toStdString());
        EXPECT_FALSE(m_service->IsComponentLoadedByCloudId(text));
        EXPECT_FALSE(m_service->FindLoadedComponentByCloudId(text));
        EXPECT_FALSE(m_service->GetLoadedComponentByCloudId(text));
        EXPECT_EQ(m_service->GetFamilyByCloudId(text), nullptr);
        // Without that rule the rename would hit whichever untagged family comes first.
        EXPECT_FALSE(m_service->RenameComponent(text, L"Renamed"));
        EXPECT_EQ(Json(), before);
    }
    EXPECT_EQ(m_service->GetLoadedComponentIdVersions(), (std::map<std::wstring, int>{{L"42", 1}}));
    // A component whose family comes after an untagged one is still found.
    EXPECT_TRUE(m_service->IsComponentLoadedByCloudId(L"42"));
    EXPECT_EQ(TakeDebugWarnings(), Warnings{});
}

TEST_F(LoadedServiceTest, InvalidLoadArgumentsOpenNoTransaction)
{
    const QString path = Package(QStringLiteral("Pump.kub"));
    m_doc->Add({MakeFamily(L"Other")});
    const std::string before = Json();
    const std::size_t steps = doc()->GetUndoStepNames().size();
    // Each row spoils one argument and leaves the others good, so the refusal can be put down to
    // that argument. The id rows show how strict the text is: digits only, no leading zero, no
    // sign or blank, a value above 0 that fits.
    const struct
    {
        const char* name;
        QString path;
        const wchar_t* cloudId;
        int version;
    } cases[] = {
        {"version 0", path, L"42", 0},
        {"negative version", path, L"42", -1},
        {"cloud id 0", path, L"0", 1},
        {"negative cloud id", path, L"-5", 1},
        {"trailing letters", path, L"12ab", 1},
        {"empty cloud id", path, L"", 1},
        {"cloud id too large", path, L"99999999999999999999", 1},
        {"leading blank", path, L" 42", 1},
        {"plus sign", path, L"+42", 1},
        {"leading zero", path, L"042", 1},
        {"inner blank", path, L"4 2", 1},
        {"empty path", QString(), L"42", 1},
        {"missing file", m_folder + QStringLiteral("/None.kub"), L"42", 1},
    };
    // Refused before any transaction is opened, not opened and rolled back.
    const std::size_t opened = brel::IUserTransaction::GetOpenedCount(doc());
    for (const auto& c : cases)
    {
        EXPECT_EQ(m_service->LoadComponentIntoProject(c.path.toStdWString(), c.cloudId, c.version, nullptr),
                  nullptr)
            << c.name;
        // Comparing the document alone would not notice a transaction that was opened and rolled
        // back, because that restores the same content. The counter does.
        EXPECT_EQ(brel::IUserTransaction::GetOpenedCount(doc()), opened) << c.name;
        EXPECT_EQ(Json(), before) << c.name;
        EXPECT_EQ(doc()->GetUndoStepNames().size(), steps) << c.name;
    }

    // While another transaction is open the load refuses, since it needs one of its own. The
    // arguments are the good ones this time.
    auto open = brel::IUserTransaction::Create(doc(), L"other", true);
    EXPECT_EQ(m_service->LoadComponentIntoProject(path.toStdWString(), L"42", 1, nullptr), nullptr);
    open.reset();
    EXPECT_EQ(Json(), before);
    EXPECT_EQ(TakeDebugWarnings(), Warnings{});
    // The count sees the transactions that are opened: the test's own and a load's.
    ASSERT_NE(m_service->LoadComponentIntoProject(path.toStdWString(), L"42", 1, nullptr), nullptr);
    // The two are the "other" transaction and the successful load. The load refused in between
    // must not have added a third.
    EXPECT_EQ(brel::IUserTransaction::GetOpenedCount(doc()), opened + 2);
}

TEST_F(LoadedServiceTest, FailedLoadsLeaveTheDocumentExactlyAsBefore)
{
    m_doc->Add(
        {Without(MakeFamily(L"Bare", {L"T"}, 5, 1), true, false), MakeFamily(L"Pump", {L"Old"}, 42, 1)});
    // A null entry causes a warning in every scan over the families. It is the detector for the
    // last check of this test: if loading ever scanned the list, a warning would appear.
    m_doc->AddNullEntry();
    const QString damaged = m_folder + QStringLiteral("/Damaged.kub");
    {
        // The inner scope closes the file, and so flushes it, before any case tries to load it.
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ReadFile(Package(QStringLiteral("Source.kub"))).left(100));
    }
    brel::FamilyLoadOptionsDefaultImpl overwrite(brel::FamilyFoundStrategy::Overwrite);
    // Each row fails at a different stage: reading the file, meeting an existing family, or
    // tagging the result. The later ones fail when the document may already have been changed, so
    // they depend on the rollback. The folder k keeps the base name Pump without replacing the
    // package of the row above it.
    const struct
    {
        const char* name;
        QString path;
        brel::IFamilyLoadOptions* options;
    } cases[] = {
        {"damaged package", damaged, &overwrite},
        {"family exists, kept", Package(QStringLiteral("Pump.kub")), nullptr},
        {"no basic information", Package(QStringLiteral("NoInfo.kub"), {L"T"}, false), nullptr},
        {"reload loses basic information", Package(QStringLiteral("k/Pump.kub"), {L"T"}, false), &overwrite},
        {"no configuration element", Package(QStringLiteral("Bare.kub")), &overwrite},
    };
    const std::string before = Json();
    const auto steps = doc()->GetUndoStepNames();
    for (const auto& c : cases)
    {
        EXPECT_EQ(m_service->LoadComponentIntoProject(c.path.toStdWString(), L"77", 2, c.options), nullptr)
            << c.name;
        EXPECT_EQ(Json(), before) << c.name;
        // Equal content is not enough: a rolled back load must not leave an undo step either.
        EXPECT_EQ(doc()->GetUndoStepNames(), steps) << c.name;
        EXPECT_FALSE(brel::IUserTransaction::IsInUserTransaction(doc(), nullptr)) << c.name;
    }
    EXPECT_EQ(TakeDebugWarnings(), Warnings{}); // loading looks families up by name, never by scanning
}

// ---- the private load (placing from a file) ----------------------------------------------

TEST_F(LoadedServiceTest, PrivateLoadPicksAFreeNameAndCopiesThePackage)
{
    // A family without basic information still occupies its name. The search has to count Pump_1
    // as taken even though it warns about it.
    auto pumpWithoutInfo = Without(MakeFamily(L"Pump_1"), false, true);
    m_doc->Add({MakeFamily(L"Pump", {L"T"}, 1, 1), pumpWithoutInfo});
    const QString path = Package(QStringLiteral("Pump.kub"));
    const QString copy = m_folder + QStringLiteral("/Pump_2.kub");
    // A file with the next free name already lies beside the package, while no family in the
    // document uses that name.
    ASSERT_TRUE(brel::FileUtility::WriteFileAtomically(copy.toStdWString(), "stale bytes"));

    std::wstring familyName;
    // The path is passed with backslashes and has to be accepted in that form as well. Trying
    // names in order, Pump and Pump_1 are families in the document and Pump_2 is a file on disk,
    // so Pump_3 is the first name free in both places.
    ASSERT_TRUE(
        Access::Load(QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')), L"42", L"3", familyName));
    // Pump_2.kub beside the source can be another component's package: it is left alone and the next
    // free name is taken.
    EXPECT_EQ(familyName, L"Pump_3");
    EXPECT_EQ(ReadFile(copy), QByteArray("stale bytes"));
    const QString taken = m_folder + QStringLiteral("/Pump_3.kub");
    // The package is copied under the new name, because a family is named after the file it is
    // loaded from.
    EXPECT_EQ(ReadFile(taken), ReadFile(path));
    EXPECT_EQ(brel::IFamily::GetFamilyByName(doc(), L"Pump_2"), nullptr);
    EXPECT_EQ(CloudIdOf(doc(), L"Pump_3"), 42);
    EXPECT_EQ(VersionOf(doc(), L"Pump_3"), 3);
    ASSERT_NE(brel::IFamily::GetFamilyByName(doc(), L"Pump_3"), nullptr);
    // The family remembers the copy as its source, not the package that the caller passed in.
    EXPECT_EQ(brel::IFamily::GetFamilyByName(doc(), L"Pump_3")->GetRecord().sourceFilePath,
              QDir(taken).absolutePath().toStdWString());
    // This path names its undo step in lower case, unlike the "Load Family" of
    // LoadComponentIntoProject.
    EXPECT_EQ(doc()->GetUndoStepNames().back(), L"load family");
    EXPECT_EQ(TakeDebugWarnings(), Warnings{L"pBasicInfo为空"}); // Pump_1 counts as taken

    // Loading a component that is already loaded changes nothing.
    const std::string before = Json();
    familyName.clear();
    // The file name is new and the version higher, yet the load is refused: the cloud id alone
    // decides whether a component is already loaded. A newer version has to go through the update.
    EXPECT_FALSE(Access::Load(Package(QStringLiteral("again/Valve.kub")), L"42", L"4", familyName));
    EXPECT_TRUE(familyName.empty());
    EXPECT_EQ(Json(), before);
}

TEST_F(LoadedServiceTest, PrivateLoadTakesOnlyPlainCloudIds)
{
    const QString path = Package(QStringLiteral("Pump.kub"));
    // The same strict form as for the public load. Each text is refused, and the count of 0 is
    // checked after each one, so a family loaded by mistake is tied to its row.
    for (const wchar_t* cloudId : {L"", L"0", L" 42", L"+42", L"042", L"42 ", L"42x", L"-42"})
    {
        std::wstring familyName;
        EXPECT_FALSE(Access::Load(path, cloudId, L"1", familyName))
            << QString::fromWCharArray(cloudId).toStdString();
        EXPECT_EQ(doc()->GetFamilyCount(), 0u);
    }
    EXPECT_EQ(TakeDebugWarnings(), Warnings{});
}

TEST_F(LoadedServiceTest, PrivateLoadVersionTextAndBaseName)
{
    const QString path = Package(QStringLiteral("Pump.kub"));
    std::wstring familyName;
    // An unreadable version does not stop this load; it is stored as 0. The public load, which
    // takes a number, refuses version 0 instead.
    ASSERT_TRUE(Access::Load(path, L"42", L"no number", familyName));
    EXPECT_EQ(VersionOf(doc(), L"Pump"), 0);
    // A file called just ".kub" leaves nothing to name a family after.
    EXPECT_FALSE(Access::Load(Package(QStringLiteral(".kub")), L"43", L"1", familyName)); // empty base name
    EXPECT_FALSE(Access::Load(m_folder + QStringLiteral("/None.kub"), L"44", L"1", familyName));
    EXPECT_FALSE(Access::Load(QString(), L"45", L"1", familyName));
}

TEST_F(LoadedServiceTest, PrivateLoadWithoutBasicInformationRollsBack)
{
    m_doc->Add({MakeFamily(L"Other")});
    const std::string before = Json();
    std::wstring familyName;
    // The missing information is noticed only once the family has been loaded, so the refusal has
    // to undo that load. The comparison below shows that Bare is gone again.
    EXPECT_FALSE(Access::Load(Package(QStringLiteral("Bare.kub"), {L"T"}, false), L"42", L"1", familyName));
    EXPECT_EQ(TakeDebugWarnings(), Warnings{L"pBasicInfo为空"});
    EXPECT_EQ(Json(), before);
    // The document takes further changes: no transaction was left open.
    EXPECT_FALSE(brel::IUserTransaction::IsInUserTransaction(doc(), nullptr));
    // A rename needs a transaction of its own, so its success proves that the failed load has
    // released the document.
    EXPECT_TRUE(m_service->RenameFamily(L"Other", L"Other2"));
}

TEST_F(LoadedServiceTest, PrivateLoadInsideAnOpenTransaction)
{
    const QString path = Package(QStringLiteral("Pump.kub"));
    auto open = brel::IUserTransaction::Create(doc(), L"other", true);
    std::wstring familyName;
    EXPECT_FALSE(Access::Load(path, L"42", L"1", familyName));
    // The warning says that the transaction is null. The public load refuses in the same situation
    // without any warning, so the two cannot be swapped for one another where warnings are
    // compared.
    EXPECT_EQ(TakeDebugWarnings(), Warnings{L"transaction为空"});
    open->Rollback();
    EXPECT_EQ(doc()->GetFamilyCount(), 0u);
}

// ---- the private update ------------------------------------------------------------------

TEST_F(LoadedServiceTest, PrivateUpdateReloadsTheFamilyOfTheComponent)
{
    // The family already carries id 42. The update finds it through that id and then changes its
    // types and version.
    m_doc->Add({MakeFamily(L"Pump", {L"Old"}, 42, 1)});
    const QString path = Package(QStringLiteral("Pump.kub"), {L"DN50", L"DN80"});
    brel::FamilyLoadOptionsDefaultImpl overwrite(brel::FamilyFoundStrategy::Overwrite);
    std::wstring familyName;
    ASSERT_TRUE(Access::Update(path, L"42", L"2", familyName, &overwrite));
    EXPECT_EQ(familyName, L"Pump");
    EXPECT_EQ(VersionOf(doc(), L"Pump"), 2);
    // Old has been replaced by the two types of the package.
    EXPECT_EQ(brel::IFamily::GetFamilyByName(doc(), L"Pump")->GetFamilyTypes().size(), 2u);
    EXPECT_EQ(doc()->GetUndoStepNames().back(), L"Reload family");
    const QByteArray log = ReadLog();
    EXPECT_TRUE(log.contains("set component cloud version:2"));
}

// Each document holds families of other components beside (or instead of) the one updated; only the
// component's own family may change, and the caller's package file stays where it is.
TEST_F(LoadedServiceTest, PrivateUpdateTouchesOnlyTheFamilyOfTheComponent)
{
    // The least a row needs to describe a family. MakeFamily turns it into a full record with the
    // single type Old, which later tells a reloaded family from an untouched one.
    struct Family
    {
        const wchar_t* name;
        int64_t cloudId;
        int version;
    };
    // In the first two rows the file is called Pump.kub while the family Pump belongs to component
    // 7 and the one to update has another name. Going by the file name would overwrite the wrong
    // family. In the last row nobody carries id 42, so nothing may change.
    const struct
    {
        const char* name;
        std::vector<Family> families;
        std::vector<const char*> filesBeside; // package files of other components next to the caller's
        bool updated;
        const wchar_t* familyName; // the family reloaded
        std::map<std::wstring, int> idVersions;
    } cases[] = {
        {"own family under another name, a numbered file beside",
         {{L"Pump", 7, 1}, {L"Pump_1", 8, 1}, {L"Pump_Z", 42, 1}},
         {"Pump_1.kub"},
         true,
         L"Pump_Z",
         {{L"7", 1}, {L"8", 1}, {L"42", 2}}},
        {"base name held by another component",
         {{L"Pump", 7, 1}, {L"Pump_X", 42, 1}},
         {},
         true,
         L"Pump_X",
         {{L"7", 1}, {L"42", 2}}},
        {"component not loaded", {{L"Pump", 7, 1}, {L"Local", 0, 0}}, {}, false, nullptr, {{L"7", 1}}},
    };
    brel::FamilyLoadOptionsDefaultImpl overwrite(brel::FamilyFoundStrategy::Overwrite);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A folder for each row, because the listing of its files is compared before and after.
        const QString folder = MakeTempFolder(QStringLiteral("update"));
        const QString path =
            WritePackage(folder + QStringLiteral("/Pump.kub"), MakeManifest(L"Pump", {L"New"}));
        for (const char* other : c.filesBeside)
            ASSERT_TRUE(brel::FileUtility::WriteFileAtomically(
                (folder + QLatin1Char('/') + QLatin1String(other)).toStdWString(), "other component"));
        // The update must not copy or rename packages, in contrast to the private load, which puts
        // a copy beside the original. Names and contents are both remembered for that.
        const QStringList filesBefore = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        const QByteArray packageBefore = ReadFile(path);

        // Stands in as the current document for this row, which is why the checks below use it and
        // not the fixture's doc().
        CurrentDocument document;
        std::vector<brel::FamilyRecord> records;
        for (const auto& f : c.families)
            records.push_back(MakeFamily(f.name, {L"Old"}, f.cloudId, f.version));
        document.Add(records);
        const std::string before = document.Json();
        const std::size_t steps = document.get()->GetUndoStepNames().size();

        std::wstring familyName;
        EXPECT_EQ(Access::Update(path, L"42", L"2", familyName, &overwrite), c.updated);
        // Only 42 moves from version 1 to 2; the entries of the other components have to come back
        // as they were.
        EXPECT_EQ(m_service->GetLoadedComponentIdVersions(), c.idVersions);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), filesBefore);
        EXPECT_EQ(ReadFile(path), packageBefore);
        for (const char* other : c.filesBeside)
            EXPECT_EQ(ReadFile(folder + QLatin1Char('/') + QLatin1String(other)),
                      QByteArray("other component"));
        EXPECT_FALSE(brel::IUserTransaction::IsInUserTransaction(document.get(), nullptr));
        if (!c.updated)
        {
            EXPECT_TRUE(familyName.empty());
            EXPECT_EQ(document.Json(), before);
            EXPECT_EQ(document.get()->GetUndoStepNames().size(), steps);
            // Has to come before the comparisons below: the row that is not updated has a null
            // familyName, and comparing a std::wstring with a null pointer is undefined.
            continue;
        }
        EXPECT_EQ(familyName, c.familyName);
        EXPECT_EQ(document.get()->GetUndoStepNames().size(), steps + 1);
        for (const auto& f : c.families)
        {
            const brel::IFamily* family = brel::IFamily::GetFamilyByName(document.get(), f.name);
            ASSERT_NE(family, nullptr) << QString::fromWCharArray(f.name).toStdString();
            ASSERT_EQ(family->GetFamilyTypes().size(), 1u);
            // The conversion makes this a comparison of text. Comparing two wchar_t pointers
            // directly would compare addresses.
            const bool reloaded = std::wstring(f.name) == c.familyName;
            EXPECT_EQ(family->GetFamilyTypes()[0]->GetName(), reloaded ? L"New" : L"Old")
                << QString::fromWCharArray(f.name).toStdString();
            EXPECT_EQ(CloudIdOf(document.get(), f.name), f.cloudId);
            // Only the reloaded family takes the new version 2. The ids were all checked to be
            // unchanged, including its own.
            EXPECT_EQ(VersionOf(document.get(), f.name), reloaded ? 2 : f.version);
        }
    }
    EXPECT_EQ(TakeDebugWarnings(), Warnings{});
}

TEST_F(LoadedServiceTest, PrivateUpdateRefusals)
{
    brel::FamilyLoadOptionsDefaultImpl overwrite(brel::FamilyFoundStrategy::Overwrite);
    m_doc->Add({MakeFamily(L"Pump", {L"Old"}, 42, 1), MakeFamily(L"Local")});
    const QString path = Package(QStringLiteral("Pump.kub"));
    const std::string before = Json();
    const std::size_t steps = doc()->GetUndoStepNames().size();
    std::wstring familyName;

    {
        // The inner scope ends the transaction before the document is compared and before the next
        // call, which has to fail for its own reason and not because this one is still open.
        auto open = brel::IUserTransaction::Create(doc(), L"other", true);
        EXPECT_FALSE(Access::Update(path, L"42", L"2", familyName, &overwrite));
    }
    EXPECT_EQ(Json(), before);
    // The id matches and the package is good, but without options the existing family is kept, so
    // there is nothing to update.
    EXPECT_FALSE(Access::Update(path, L"42", L"2", familyName, nullptr));
    EXPECT_EQ(Json(), before); // the options keep the family
    // All but the last are not in the strict form that an id needs. "43" is well formed, but no
    // family carries it.
    for (const wchar_t* cloudId : {L"0", L"", L" 42", L"+42", L"042", L"43"})
    {
        EXPECT_FALSE(Access::Update(path, cloudId, L"2", familyName, &overwrite))
            << QString::fromWCharArray(cloudId).toStdString();
        EXPECT_EQ(Json(), before) << QString::fromWCharArray(cloudId).toStdString();
    }
    EXPECT_FALSE(Access::Update(m_folder + QStringLiteral("/None.kub"), L"42", L"2", familyName, &overwrite));
    EXPECT_EQ(TakeDebugWarnings(), Warnings{});

    // The reloaded family has no basic information: rolled back, not left open.
    EXPECT_FALSE(Access::Update(Package(QStringLiteral("bare/Pump.kub"), {L"T"}, false), L"42", L"2",
                                familyName, &overwrite));
    EXPECT_EQ(TakeDebugWarnings(), Warnings{L"pBasicInfo为空"});
    EXPECT_EQ(Json(), before);
    EXPECT_EQ(doc()->GetUndoStepNames().size(), steps);
    // None of the refusals above has written to the output name, so a caller can take an empty
    // name as "nothing reloaded".
    EXPECT_TRUE(familyName.empty());

    // A package of another name is the component's new package all the same: its own family is reloaded.
    ASSERT_TRUE(
        Access::Update(Package(QStringLiteral("Valve.kub"), {L"V"}), L"42", L"3", familyName, &overwrite));
    // The package is called Valve.kub, but the id decides: Pump is reloaded and keeps its name,
    // and no family Valve appears.
    EXPECT_EQ(familyName, L"Pump");
    EXPECT_EQ(VersionOf(doc(), L"Pump"), 3);
    EXPECT_EQ(brel::IFamily::GetFamilyByName(doc(), L"Valve"), nullptr);
}

// The reload shared by the service and the synchronisation.
TEST_F(LoadedServiceTest, ReloadingAFamilyRefusesOneOfAnotherComponent)
{
    // One family for each kind of ownership: tagged with 7, untagged, and without any
    // configuration element to hold a tag.
    m_doc->Add({MakeFamily(L"Pump", {L"Old"}, 7, 1), MakeFamily(L"Local", {L"Old"}, 0, 0),
                Without(MakeFamily(L"Bare", {L"Old"}), true, false)});
    const QString path = Package(QStringLiteral("Package.kub"), {L"New"});
    brel::FamilyLoadOptionsDefaultImpl overwrite(brel::FamilyFoundStrategy::Overwrite);
    const struct
    {
        const char* name;
        const wchar_t* family;
        int64_t cloudId;
        brel::IFamilyLoadOptions* options;
        // The status tells the caller why nothing was reloaded. Asking for id 42 on Pump gives
        // OtherComponent, while the same family with id 7 but no options gives LoadFailed.
        brel::FamilyReloadStatus status;
    } cases[] = {
        {"own family", L"Pump", 7, &overwrite, brel::FamilyReloadStatus::Reloaded},
        {"untagged family", L"Local", 42, &overwrite, brel::FamilyReloadStatus::Reloaded},
        {"other component", L"Pump", 42, &overwrite, brel::FamilyReloadStatus::OtherComponent},
        {"no family", L"Valve", 42, &overwrite, brel::FamilyReloadStatus::NoFamily},
        {"no configuration element", L"Bare", 42, &overwrite, brel::FamilyReloadStatus::NoConfigElement},
        {"options keep it", L"Pump", 7, nullptr, brel::FamilyReloadStatus::LoadFailed},
        {"cloud id 0", L"Local", 0, &overwrite, brel::FamilyReloadStatus::InvalidArgument},
    };
    for (const auto& c : cases)
    {
        const std::string before = Json();
        // The function works inside the caller's transaction and opens none. Rolling back after
        // each row restores the starting document, so the rows do not depend on their order.
        auto transaction = brel::IUserTransaction::Create(doc(), L"reload", true);
        ASSERT_TRUE(transaction);
        brel::IFamily* family = nullptr;
        std::wstring error;
        // 5 is the version to store. The last two arguments are outputs: the reloaded family,
        // which stays null on refusal, and a reason, which is then filled in.
        EXPECT_EQ(brel::ReloadFamilyFromPackage(doc(), c.family, path.toStdWString(), c.cloudId, 5, c.options,
                                                &family, &error),
                  c.status)
            << c.name;
        if (c.status == brel::FamilyReloadStatus::Reloaded)
        {
            ASSERT_NE(family, nullptr) << c.name;
            EXPECT_EQ(family->GetName(), c.family);
            EXPECT_EQ(family->GetFamilyTypes()[0]->GetName(), L"New");
            // For Local the id changes from 0 to 42: an untagged family is taken over. For Pump it
            // stays at 7.
            EXPECT_EQ(CloudIdOf(doc(), c.family), c.cloudId);
            EXPECT_EQ(VersionOf(doc(), c.family), 5);
            // The file is called Package.kub, but the family's name is given separately, so the
            // file name must not create a second family.
            EXPECT_EQ(brel::IFamily::GetFamilyByName(doc(), L"Package"), nullptr) << c.name;
        }
        else
        {
            EXPECT_EQ(family, nullptr) << c.name;
            EXPECT_FALSE(error.empty()) << c.name;
        }
        transaction->Rollback();
        EXPECT_EQ(Json(), before) << c.name;
    }
    // Outside a transaction nothing is reloaded.
    EXPECT_EQ(brel::ReloadFamilyFromPackage(doc(), L"Pump", path.toStdWString(), 7, 5, &overwrite),
              brel::FamilyReloadStatus::NoTransaction);
}

// ---- renaming ----------------------------------------------------------------------------

TEST_F(LoadedServiceTest, RenameComponentCases)
{
    // The component is found by its id and then its family is renamed. Giving it the name it
    // already has counts as "not renamed" and returns false, whereas RenameFamily returns true for
    // equal names.
    const struct
    {
        const char* name;
        const wchar_t* cloudId;
        const wchar_t* newName;
        bool renamed;
        const wchar_t* familyAfter; // the name of the component's family afterwards
    } cases[] = {
        {"same name", L"42", L"Pump", false, L"Pump"},
        {"new name", L"42", L"Pump2", true, L"Pump2"},
        {"suffix dropped", L"43", L"Valve", true, L"Valve"},
        {"name of another family", L"42", L"Other", false, L"Pump"},
        {"invalid name", L"42", L"a/b", false, L"Pump"},
        {"unknown component", L"99", L"X", false, nullptr},
    };
    for (const auto& c : cases)
    {
        // A new document for each row, so a successful rename does not change what the later rows
        // find.
        CurrentDocument doc;
        doc.Add({MakeFamily(L"Pump", {L"T"}, 42, 1), MakeFamily(L"Valve.kub", {L"T"}, 43, 1),
                 MakeFamily(L"Other")});
        const std::string before = doc.Json();
        const std::size_t steps = doc.get()->GetUndoStepNames().size();
        EXPECT_EQ(m_service->RenameComponent(c.cloudId, c.newName), c.renamed) << c.name;
        // Null marks the unknown component, which has no family to look up afterwards.
        if (c.familyAfter)
        {
            const auto component = m_service->FindLoadedComponentByCloudId(c.cloudId);
            ASSERT_TRUE(component) << c.name;
            EXPECT_EQ(component->name, c.familyAfter) << c.name;
        }
        if (!c.renamed)
        {
            EXPECT_EQ(doc.Json(), before) << c.name;
        }
        // One undo step for a rename, none for a refusal.
        EXPECT_EQ(doc.get()->GetUndoStepNames().size(), steps + (c.renamed ? 1 : 0)) << c.name;
        if (c.renamed)
        {
            // A component rename records its step as "Reload family", unlike RenameFamily, whose
            // step is called "Rename Family".
            EXPECT_EQ(doc.get()->GetUndoStepNames().back(), L"Reload family") << c.name;
        }
        EXPECT_FALSE(brel::IUserTransaction::IsInUserTransaction(doc.get(), nullptr)) << c.name;
    }
    EXPECT_EQ(TakeDebugWarnings(), Warnings{});
}

TEST_F(LoadedServiceTest, RenameFamilyCases)
{
    m_doc->Add({MakeFamily(L"Pump"), MakeFamily(L"Valve")});
    // All the rows work on the same document, so their order counts: the last one renames Pump,
    // and any row that needs the old name has to stand before it.
    const struct
    {
        const wchar_t* oldName;
        const wchar_t* newName;
        bool ok;
    } cases[] = {
        {L"", L"X", false},        {L"Pump", L"", false},      {L"Pump", L"Pump", true},
        {L"Nothing", L"X", false}, {L"Pump", L"Valve", false}, {L"Pump", L"泵", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_service->RenameFamily(c.oldName, c.newName), c.ok)
            << QString::fromWCharArray(c.newName).toStdString();
    EXPECT_NE(brel::IFamily::GetFamilyByName(doc(), L"泵"), nullptr);
    // The equal-name row succeeds without a change, so this step belongs to the last row, the only
    // one that really renames.
    EXPECT_EQ(doc()->GetUndoStepNames().back(), L"Rename Family");
}

TEST_F(LoadedServiceTest, RenamesInsideAnOpenTransactionChangeNothing)
{
    m_doc->Add({MakeFamily(L"Pump", {L"T"}, 42, 1)});
    const QString path = Package(QStringLiteral("Pump.kub"));
    const std::string before = Json();
    auto open = brel::IUserTransaction::Create(doc(), L"other", true);
    EXPECT_FALSE(m_service->RenameComponent(L"42", L"Pump2"));
    EXPECT_FALSE(m_service->RenameFamily(L"Pump", L"Pump2"));
    // Ends the foreign transaction first, so the comparison sees the document as it was before the
    // test opened it.
    open->Rollback();
    EXPECT_EQ(Json(), before);
    EXPECT_EQ(TakeDebugWarnings(), Warnings{});
}

// ---- placing -----------------------------------------------------------------------------

TEST_F(LoadedServiceTest, PlaceTheFirstTypeMessages)
{
    auto nullFirst = MakeFamily(L"NullFirst", {L"B"});
    // Puts a null type in front of B. The service takes the first type without searching on, so
    // placing NullFirst fails although a usable type follows.
    nullFirst.types.insert(nullFirst.types.begin(), brel::FamilyTypeRecord{L"", {}, true});
    m_doc->Add({MakeFamily(L"Pump", {L"DN50", L"DN80"}), MakeFamily(L"NoTypes", {}), nullFirst});
    // Each failure has its own message: empty family name, family not found, family without types,
    // first type not available. The texts reach the caller as they are, so changing one in the
    // service changes this table. ".kub" counts as empty because the suffix is removed first.
    const struct
    {
        const wchar_t* family;
        bool posted;
        const wchar_t* message;
    } cases[] = {
        {L"Pump.kub", true, L"已发出创建实例命令"},
        {L".kub", false, L"族名称为空"},
        {L"", false, L"族名称为空"},
        {L"Valve", false, L"获取族失败"},
        {L"NoTypes", false, L"没有族类型"},
        {L"NullFirst", false, L"获取族类型失败"},
    };
    for (const auto& c : cases)
    {
        // The recorder keeps its commands from call to call; without this the count below would
        // include those of earlier rows.
        brel::ICommandManager::GetRecordingManager()->ClearSentCommands();
        std::wstring message;
        EXPECT_EQ(m_service->PlaceComponent(c.family, message), c.posted)
            << QString::fromWCharArray(c.family).toStdString();
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(Sent().size(), c.posted ? 1u : 0u);
    }
}

TEST_F(LoadedServiceTest, PlacePostsTheCommandWithItsParameters)
{
    m_doc->Add({MakeFamily(L"Pump", {L"DN50", L"DN80"})});
    std::wstring message;
    ASSERT_TRUE(m_service->PlaceComponent(L"Pump.kub", message));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].commandId, L"CmdCreateFamilyInstance");
    // Exactly these two parameters, so an additional one would be noticed as well.
    EXPECT_EQ(sent[0].parameters.size(), 2u);
    // The name is sent without the ".kub" that was passed in, because the command refers to the
    // family in the document and not to a file.
    EXPECT_EQ(sent[0].parameters.at(L"FamilyName").AsString(), L"Pump");
    // No type was named, so the first of the two is used.
    EXPECT_EQ(sent[0].parameters.at(L"FamilyType").AsString(), L"DN50");
}

TEST_F(LoadedServiceTest, PlaceANamedType)
{
    auto family = MakeFamily(L"Pump", {L"DN50", L"DN80"});
    // The null type comes first so that the search for a named type has to step over it.
    family.types.insert(family.types.begin(), brel::FamilyTypeRecord{L"", {}, true});
    m_doc->Add({family});

    std::wstring message = L"untouched";
    // This overload returns nothing, so the message, the sent commands and the warnings are all
    // there is to check. An unknown type leaves the message alone; the warning comes from the null
    // entry passed on the way.
    m_service->PlaceComponent(L"Pump", L"DN99", message);
    EXPECT_EQ(message, L"untouched");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(TakeDebugWarnings(), Warnings{L"type为空"});

    // An empty family or type name, or an unknown family, posts nothing and warns nothing.
    for (const auto& [familyName, typeName] : {std::pair<const wchar_t*, const wchar_t*>{L"", L"DN80"},
                                               {L".kub", L"DN80"},
                                               {L"Pump", L""},
                                               {L"Valve", L"DN80"}})
        m_service->PlaceComponent(familyName, typeName, message);
    EXPECT_EQ(message, L"untouched");
    EXPECT_TRUE(Sent().empty());
    // The empty names and the unknown family stop the call before the types are looked at, so the
    // null type causes no warning this time.
    EXPECT_EQ(TakeDebugWarnings(), Warnings{});

    brel::ICommandManager::GetRecordingManager()->ClearSentCommands();
    message.clear();
    m_service->PlaceComponent(L"Pump.kub", L"DN80", message);
    EXPECT_EQ(message, L"已发出创建实例命令");
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].parameters.at(L"FamilyName").AsString(), L"Pump");
    // DN80 is the last of the three entries: the search goes on behind the null type and also past
    // DN50.
    EXPECT_EQ(Sent()[0].parameters.at(L"FamilyType").AsString(), L"DN80");
}

TEST_F(LoadedServiceTest, PlaceWithoutOrWithAFailingCommandManager)
{
    m_doc->Add({MakeFamily(L"Pump", {L"DN50"})});
    // Installed by pointer, so it has to live longer than its installation. The recorder is put
    // back before this object goes out of scope.
    ThrowingCommandManager throwing;
    const struct
    {
        const char* name;
        brel::ICommandManager* manager;
        const wchar_t* message;
    } cases[] = {
        {"no manager", nullptr, L"获取命令管理器失败"},
        {"manager throws", &throwing, L"未知错误"},
    };
    for (const auto& c : cases)
    {
        brel::ICommandManager::Install(c.manager);
        std::wstring message;
        // A missing manager and a throwing one both end as false with a message: the exception
        // must not leave the service. The fallback text says "unknown error", not what() of the
        // exception.
        EXPECT_FALSE(m_service->PlaceComponent(L"Pump", message)) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        message.clear();
        // The overload with a type name has no result, so the same text in the message is the only
        // way it reports the failure.
        m_service->PlaceComponent(L"Pump", L"DN50", message);
        EXPECT_EQ(message, c.message) << c.name;
    }
    brel::ICommandManager::Install(brel::ICommandManager::GetRecordingManager());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(LoadedServiceTest, PlaceFromFileLoadsThenPlaces)
{
    // The name Pump is taken by component 7, so the file loaded for component 42 has to become
    // Pump_1.
    m_doc->Add({MakeFamily(L"Pump", {L"T"}, 7, 1)});
    const QString path = Package(QStringLiteral("Pump.kub"), {L"DN50", L"DN80"});
    m_service->PlaceComponentFromFile(path.toStdWString(), L"42", L"2");
    EXPECT_EQ(CloudIdOf(doc(), L"Pump_1"), 42);
    ASSERT_EQ(Sent().size(), 1u);
    // The command names the family as it was actually loaded and the package's first type. Using
    // the file's base name here would place an instance of the other component's Pump.
    EXPECT_EQ(brel::DescribeCommand(Sent()[0]), L"CmdCreateFamilyInstance FamilyName=Pump_1 FamilyType=DN50");

    // Already loaded by its cloud id: nothing happens.
    const std::string before = Json();
    // The higher version changes nothing: an id that is already loaded ends the call, and no
    // second instance is placed either.
    m_service->PlaceComponentFromFile(path.toStdWString(), L"42", L"3");
    EXPECT_EQ(Json(), before);
    EXPECT_EQ(Sent().size(), 1u);
    // The check for a loaded component comes before the search for a free name, so no further copy
    // of the package appears beside it.
    EXPECT_FALSE(QFile::exists(m_folder + QStringLiteral("/Pump_2.kub")));
}
