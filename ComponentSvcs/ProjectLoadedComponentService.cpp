/*
 * Links the families loaded in the current document to cloud components through a cloud id and
 * version kept on each family's config element. The lookups by cloud id share one scan over the
 * document's families and compare ids as decimal text. Loading, reloading and renaming run inside
 * a user transaction, and a changed family is reported as a success only after the commit. Placing
 * checks the family and one of its types in the document, then sends a command carrying the two
 * names. Loading from a file and placing straight afterwards joins both halves under one product
 * root lock. The document is fetched again for each operation, so no family pointer is kept
 * between calls.
 */
#include "ComponentSvcs/ProjectLoadedComponentService.h"

#include "platform/modelling/CommandManager.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/modelling/Document.h"
#include "platform/modelling/Family.h"
#include "platform/modelling/FamilyReload.h"
#include "platform/modelling/FamilyUtils.h"
#include "platform/modelling/FileInfo.h"
#include "platform/modelling/FileUtility.h"
#include "platform/modelling/StringUtil.h"
#include "platform/modelling/UserTransaction.h"
#include "platform/servicekit/AppService.h"
#include "platform/servicekit/DaxLogger.h"
#include "platform/settings/ProductRootLock.h"

#include <QString>

#include <new>
#include <stdexcept>

namespace ornisdax
{
namespace
{
const char* const kSourceFile = "ComponentSvcs/ProjectLoadedComponentService";
const std::wstring kKubSuffix = L".kub";

// Tags a warning with the label of this source file. The shared scan does not use it, because
// there the warning has to carry the name of the calling query.
#define LOADED_WARN(message) BREL_DEBUG_WARN(kSourceFile, (message))

// Names may be given with the package suffix; only the exact lower-case ".kub" is removed.
std::wstring WithoutKubSuffix(std::wstring name)
{
    // The size test keeps the subtraction from wrapping around. One suffix is removed at most, so
    // "door.kub.kub" becomes "door.kub", and a name of just ".kub" becomes empty, which the load
    // check and both placing methods test for.
    if (name.size() >= kKubSuffix.size() && brel::StringUtil::EndsWith(name, kKubSuffix))
        name.resize(name.size() - kKubSuffix.size());
    return name;
}

// A cloud id text: plain decimal digits of a positive 64-bit number, written as the lookups write it
// (no sign, blank or leading zero), so that what is tagged is found again.
bool ParseCloudId(const std::wstring& text, int64_t& value)
{
    // The largest signed 64-bit value, 9223372036854775807, has 19 digits, so longer text cannot
    // fit. On each refusal the output value is left as the caller set it.
    if (text.empty() || text.size() > 19)
        return false;
    int64_t parsed = 0;
    for (const wchar_t c : text)
    {
        if (c < L'0' || c > L'9')
            return false;
        const int digit = c - L'0';
        // Tests before multiplying, since signed overflow is undefined. With 922337203685477580
        // parsed so far, a next digit 7 gives the limit 922337203685477580 and passes, while a
        // next digit 8 gives 922337203685477579 and is refused.
        if (parsed > (INT64_MAX - digit) / 10)
            return false;
        parsed = parsed * 10 + digit;
    }
    // Writing the number back catches leading zeros: "007" parses to 7, which is written "7" and
    // differs from the input. "0" is refused by the first test, as 0 stands for a family without a
    // component.
    if (parsed <= 0 || std::to_wstring(parsed) != text)
        return false;
    value = parsed;
    return true;
}

// Logs the cloud id and version a family was tagged with.
void LogTag(int64_t cloudId, int version)
{
    IDaxLogger::Get()->Info(QStringLiteral("set component cloud id:%1").arg(static_cast<qlonglong>(cloudId)));
    IDaxLogger::Get()->Info(QStringLiteral("set component cloud version:%1").arg(version));
}

// Reads a version text tolerantly: "12" and "12abc" both give 12, while empty, non-numeric or
// out-of-range text makes std::stoi throw and gives 0. The load and reload helpers store the
// result as the family's cloud version.
int ParseLeadingInt(const std::wstring& text)
{
    try
    {
        return std::stoi(text, nullptr, 10);
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

std::wstring SiblingPath(const brel::FileInfo& file, const std::wstring& baseName)
{
    return brel::StringUtil::FormatWString(L"%s/%s.%s", file.GetAbsoluteFolderPath(), baseName,
                                           file.GetSuffix());
}

// Callers pass the unnumbered base name each time, so the sequence runs "door_1", "door_2" and
// does not grow into "door_1_2".
std::wstring NumberedName(const std::wstring& baseName, int counter)
{
    return baseName + L"_" + std::to_wstring(counter);
}
} // namespace

ProjectLoadedComponentService* ProjectLoadedComponentService::s_pInstance = nullptr;

ProjectLoadedComponentService::ProjectLoadedComponentService() : QObject(nullptr) {}

ProjectLoadedComponentService::~ProjectLoadedComponentService() = default;

// Creates the instance on first use without locking, so the first call must not run at the same
// time as another one.
ProjectLoadedComponentService* ProjectLoadedComponentService::Get()
{
    if (!s_pInstance)
        s_pInstance = new ProjectLoadedComponentService();
    return s_pInstance;
}

// ---- queries ---------------------------------------------------------------------------

void ProjectLoadedComponentService::PrivateScanFamilies(
    const std::string& function, brel::IDocument* document,
    const std::function<bool(brel::IFamily*, brel::IFamilyConfigElement*)>& visit) const
{
    // Stops as soon as the visitor returns true; false means go on, not failure. Families lacking
    // basic information or a config element are passed over, so the visitor can use both of its
    // pointers without testing them.
    for (brel::IFamily* family : brel::IFamily::GetAllFamilies(document))
    {
        if (!family)
        {
            // Reports under the function name handed in by the query, because the name of this
            // shared helper would not tell which lookup met the null entry.
            brel::DebugMessageMgr::GetDebugMessageMgr()->ShowDebugWarn(
                kSourceFile, __LINE__, function, L"family 为空", L"ornis", L"2026-12-22");
            continue;
        }
        const brel::IFamilyBasicInformation* basicInformation = family->GetBasicInformation();
        if (!basicInformation)
            continue;
        // The family and its config element are joined by the family's name, so the element has to
        // be looked up with the name the family has now.
        brel::IFamilyConfigElement* element =
            brel::IFamilyConfigElement::GetFamilyConfigElementByName(document, basicInformation->GetName());
        if (!element)
            continue;
        if (visit(family, element))
            return;
    }
}

// Yields the first family whose id, written as decimal text, equals the given text exactly. "042"
// therefore does not find id 42, and text that is no number matches nothing instead of raising an
// error. Both outputs are cleared first and then set together, so after a failed search both are
// null.
bool ProjectLoadedComponentService::PrivateFindByCloudId(const std::string& function,
                                                         brel::IDocument* document,
                                                         const std::wstring& cloudId, brel::IFamily*& family,
                                                         brel::IFamilyConfigElement*& element) const
{
    family = nullptr;
    element = nullptr;
    PrivateScanFamilies(function, document,
                        [&](brel::IFamily* f, brel::IFamilyConfigElement* e)
                        {
                            // 0 marks a family of no component: "0" names none.
                            if (e->GetCloudId() == 0 || std::to_wstring(e->GetCloudId()) != cloudId)
                                return false;
                            family = f;
                            element = e;
                            return true;
                        });
    return family != nullptr;
}

// Answers by family name, not by cloud id: "door" and "door.kub" give the same result. Without a
// document, or with nothing left after the suffix is removed, the answer is false.
bool ProjectLoadedComponentService::IsComponentLoaded(std::wstring familyName)
{
    brel::IDocument* document = AppService::GetCurrentDocument();
    if (!document)
        return false;
    const std::wstring name = WithoutKubSuffix(familyName);
    if (name.empty())
        return false;
    return brel::IFamily::GetFamilyByName(document, name) != nullptr;
}

bool ProjectLoadedComponentService::IsComponentLoadedByCloudId(std::wstring cloudId)
{
    brel::IDocument* document = AppService::GetCurrentDocument();
    if (!document)
        return false;
    brel::IFamily* family = nullptr;
    brel::IFamilyConfigElement* element = nullptr;
    // __PRETTY_FUNCTION__ is expanded here in the public method, so a warning raised inside the
    // scan names this query.
    return PrivateFindByCloudId(brel::QualifiedFunctionName(__PRETTY_FUNCTION__), document, cloudId, family,
                                element);
}

// Returns a new object filled with the id, version and name read at this moment, not a live view
// of the family. Null covers three cases: no document, no match and a failed allocation. Reloading
// and renaming rely on the name it carries.
std::shared_ptr<IProjectComponent>
ProjectLoadedComponentService::FindLoadedComponentByCloudId(std::wstring cloudId)
{
    brel::IDocument* document = AppService::GetCurrentDocument();
    if (!document)
        return nullptr;
    brel::IFamily* family = nullptr;
    brel::IFamilyConfigElement* element = nullptr;
    if (!PrivateFindByCloudId(brel::QualifiedFunctionName(__PRETTY_FUNCTION__), document, cloudId, family,
                              element))
        return nullptr;
    std::shared_ptr<IProjectComponent> spLoadedComponent(new (std::nothrow) IProjectComponent());
    if (!spLoadedComponent)
    {
        LOADED_WARN(L"spLoadedComponent为空");
        return nullptr;
    }
    spLoadedComponent->id = std::to_wstring(element->GetCloudId());
    spLoadedComponent->version = element->GetCloudVersion();
    // The basic information is used without a null test because the scan hands over only families
    // that have it.
    spLoadedComponent->name = family->GetBasicInformation()->GetName();
    return spLoadedComponent;
}

// Fills only the id and version; callers that need the family name have to use
// FindLoadedComponentByCloudId. The id can be copied from the argument, since a match means the
// two texts are equal.
std::shared_ptr<IProjectComponent>
ProjectLoadedComponentService::GetLoadedComponentByCloudId(const std::wstring& cloudId) const
{
    brel::IDocument* document = AppService::GetCurrentDocument();
    if (!document)
        return nullptr;
    brel::IFamily* family = nullptr;
    brel::IFamilyConfigElement* element = nullptr;
    if (!PrivateFindByCloudId(brel::QualifiedFunctionName(__PRETTY_FUNCTION__), document, cloudId, family,
                              element))
        return nullptr;
    std::shared_ptr<IProjectComponent> loadedComponent(new (std::nothrow) IProjectComponent());
    if (!loadedComponent)
    {
        LOADED_WARN(L"loadedComponent 为空");
        return nullptr;
    }
    loadedComponent->id = cloudId;
    loadedComponent->version = element->GetCloudVersion();
    return loadedComponent;
}

brel::IFamily* ProjectLoadedComponentService::GetFamilyByCloudId(const std::wstring& cloudId) const
{
    brel::IDocument* document = AppService::GetCurrentDocument();
    if (!document)
        return nullptr;
    brel::IFamily* family = nullptr;
    brel::IFamilyConfigElement* element = nullptr;
    // The returned flag can be ignored: the search clears the family pointer before it starts, so
    // it is still null when nothing matched.
    PrivateFindByCloudId(brel::QualifiedFunctionName(__PRETTY_FUNCTION__), document, cloudId, family,
                         element);
    return family;
}

std::map<std::wstring, int> ProjectLoadedComponentService::GetLoadedComponentIdVersions()
{
    std::map<std::wstring, int> idVersions;
    brel::IDocument* document = AppService::GetCurrentDocument();
    if (!document)
        return idVersions;
    PrivateScanFamilies(brel::QualifiedFunctionName(__PRETTY_FUNCTION__), document,
                        [&idVersions](brel::IFamily*, brel::IFamilyConfigElement* element)
                        {
                            // Returning false merely moves the scan to the next family, here and
                            // at the end of the visitor, because the map needs the whole document.
                            if (element->GetCloudId() == 0)
                                return false;
                            const std::wstring id = std::to_wstring(element->GetCloudId());
                            const int version = element->GetCloudVersion();
                            // emplace leaves an existing entry alone, so the lower version must be
                            // written by hand. If two families carry id 42 with versions 5 and
                            // then 3, the second insertion fails and the stored 5 becomes 3; in
                            // the opposite order 3 simply stays.
                            const auto inserted = idVersions.emplace(id, version);
                            // Several families of one component report the oldest loaded version.
                            if (!inserted.second && version < inserted.first->second)
                                inserted.first->second = version;
                            return false;
                        });
    return idVersions;
}

// True only when the loaded version is strictly lower than the given one: loaded 3 against 4 is
// updatable, 4 against 4 is not. An unreadable id, a missing document or a missing config element
// gives false.
bool ProjectLoadedComponentService::IsComponentUpdatable(std::wstring familyCloudId, int version)
{
    brel::IDocument* document = AppService::GetCurrentDocument();
    if (!document)
        return false;
    int64_t cloudId = -1;
    try
    {
        // std::stoll is looser than ParseCloudId: it skips leading blanks, takes a sign and
        // ignores trailing text, so "42abc" is read as 42. It throws for text without a number and
        // for values out of range, and the id then fails the positive test below.
        cloudId = std::stoll(familyCloudId, nullptr, 10);
    }
    catch (const std::exception&)
    {
        LOADED_WARN(L"std::stoll(familyId)失败");
        cloudId = -1;
    }
    if (cloudId <= 0)
    {
        LOADED_WARN(L"familyCloudId<=0");
        return false;
    }
    brel::IFamilyConfigElement* element =
        brel::IFamilyConfigElement::GetFamilyConfigElementById(document, cloudId);
    if (!element)
        return false;
    return element->GetCloudVersion() < version;
}

// Returns the base name itself when it is free, otherwise the first free numbered one: with "door"
// and "door_1" present the result is "door_2". The name is not reserved, so it should be used
// before other families are added. An empty result for a non-empty base name means there is no
// document.
std::wstring ProjectLoadedComponentService::GetUniqueFamilyName(const std::wstring& baseName)
{
    brel::IDocument* document = AppService::GetCurrentDocument();
    if (!document)
        return std::wstring();
    if (!brel::IFamily::GetFamilyByName(document, baseName))
        return baseName;
    for (int counter = 1;; ++counter)
    {
        std::wstring candidate = NumberedName(baseName, counter);
        if (!brel::IFamily::GetFamilyByName(document, candidate))
            return candidate;
    }
}

// ---- loading, updating, renaming -------------------------------------------------------

brel::IFamily* ProjectLoadedComponentService::PrivateLoadAndTag(
    brel::IDocument* document, brel::IUserTransaction* transaction, const std::wstring& loadPath,
    brel::IFamilyLoadOptions* options, int64_t cloudId, int version, bool warnMissingBasicInformation) const
{
    // The caller must pass a transaction it has already started and must not finish it afterwards:
    // each path from here on ends in a rollback or an attempted commit.
    brel::LoadFamilyInfos infos;
    infos.filePath = loadPath;
    std::wstring error;
    brel::IFamily* family = brel::FamilyUtils::LoadFamily(document, infos, error, options, nullptr);
    // A non-empty error text counts as failure even when a family pointer came back.
    if (!error.empty() || !family)
    {
        transaction->Rollback();
        return nullptr;
    }
    const brel::IFamilyBasicInformation* pBasicInfo = family->GetBasicInformation();
    if (!pBasicInfo)
    {
        if (warnMissingBasicInformation)
            LOADED_WARN(L"pBasicInfo为空");
        // Rolled back rather than left open: an open transaction would block every later change.
        transaction->Rollback();
        return nullptr;
    }
    brel::IFamilyConfigElement* element =
        brel::IFamilyConfigElement::GetFamilyConfigElementByName(document, pBasicInfo->GetName());
    if (!element)
    {
        transaction->Rollback();
        return nullptr;
    }
    // A reload over a family of another component would re-tag it and lose that component's family.
    if (element->GetCloudId() != 0 && element->GetCloudId() != cloudId)
    {
        // An untagged family (id 0) or one already carrying the same id goes on to be tagged; a
        // family tagged 42 met while loading component 57 ends here, and the rollback drops the
        // reload with it.
        LOADED_WARN(L"族属于另一个构件: " + pBasicInfo->GetName());
        transaction->Rollback();
        return nullptr;
    }
    // The id and version belong together. If the id is set but the version is refused, the
    // rollback takes back the id and the load as well, so no half-tagged family remains.
    if (!element->SetCloudId(cloudId) || !element->SetCloudVersion(version))
    {
        transaction->Rollback();
        return nullptr;
    }
    // Written before the commit, so these log lines alone do not prove that the tag was kept.
    LogTag(cloudId, version);
    if (!transaction->Commit())
        return nullptr;
    return family;
}

// Loads a package under the file name it already has, without looking for a free one, and leaves
// the handling of an existing family to the caller's options. Null is returned for each kind of
// failure.
brel::IFamily*
ProjectLoadedComponentService::LoadComponentIntoProject(const std::wstring& filePath,
                                                        const std::wstring& cloudId, const int& version,
                                                        brel::IFamilyLoadOptions* options) const
{
    // Declared before the transaction, so it stays in scope through loading, tagging and commit
    // and is destroyed after the transaction object.
    const ornis::ProductRootLock writer(L"LoadComponentIntoProject");
    if (!writer.IsHeld())
    {
        LOADED_WARN(writer.GetError());
        return nullptr;
    }
    if (filePath.empty() || !brel::FileInfo(filePath).Exists())
        return nullptr;
    int64_t id = 0;
    // Stricter than the text-based loaders: the version must be positive here. These checks run
    // before a transaction exists, so a refusal has nothing to undo.
    if (!ParseCloudId(cloudId, id) || version <= 0)
        return nullptr;
    brel::IDocument* document = AppService::GetCurrentDocument();
    if (!document)
        return nullptr;
    brel::OwnerPtr<brel::IUserTransaction> transaction =
        brel::IUserTransaction::Create(document, L"Load Family", true);
    if (!transaction)
        return nullptr;
    // The final false keeps missing basic information silent; the other loader passes true to have
    // it warned about.
    return PrivateLoadAndTag(document, transaction.get(), filePath, options, id, version, false);
}

// Adds a component that is not yet in the document, under a family name that is still free.
// familyName is written only after the commit, so on failure the caller's string is unchanged.
bool ProjectLoadedComponentService::PrivateLoadComponentIntoProject(std::wstring filePath,
                                                                    std::wstring cloudId,
                                                                    std::wstring versionText,
                                                                    std::wstring& familyName)
{
    if (filePath.empty())
        return false;
    const brel::FileInfo file(filePath);
    const std::wstring baseName = file.GetBaseName();
    if (!file.Exists() || baseName.empty())
        return false;
    brel::IDocument* document = AppService::GetCurrentDocument();
    int64_t id = 0;
    // A component whose id is already loaded is refused here; bringing in a newer package for it
    // is the task of PrivateUpdateComponentIntoProject.
    if (!document || !ParseCloudId(cloudId, id) || IsComponentLoadedByCloudId(cloudId))
        return false;

    // A numbered name is free only when no family has it and no file beside the source has it either:
    // in the 3D folder that file can be another component's package.
    std::wstring chosenName = baseName;
    // The counter is raised before use, so the first alternative ends in _1. If family "door"
    // exists and door_1.kub lies beside the source, "door" fails on the family, "door_1" on the
    // file, and "door_2" is taken. The base name skips the file test because its file is the
    // source itself.
    for (int counter = 0;;)
    {
        brel::IFamily* found = brel::IFamily::GetFamilyByName(document, chosenName);
        if (found && !found->GetBasicInformation())
            LOADED_WARN(L"pBasicInfo为空");
        if (!found && (chosenName == baseName || !brel::FileUtility::Exists(SiblingPath(file, chosenName))))
            break;
        chosenName = NumberedName(baseName, ++counter);
    }

    std::wstring loadPath = filePath;
    if (chosenName != baseName)
    {
        // The load helper takes a path and no name, so the numbered name is carried by a copy of
        // the package beside the source. The source keeps its name, and since the copy is not
        // deleted here, later calls find its number taken.
        loadPath = SiblingPath(file, chosenName);
        if (!brel::FileUtility::CopyFileW(filePath, loadPath, true))
            return false;
    }
    if (!brel::FileUtility::Exists(loadPath))
        return false;

    brel::OwnerPtr<brel::IUserTransaction> transaction =
        brel::IUserTransaction::Create(document, L"load family", true);
    if (!transaction)
    {
        LOADED_WARN(L"transaction为空");
        return false;
    }
    brel::FamilyLoadOptionsDefaultImpl options(static_cast<brel::FamilyFoundStrategy>(0));
    if (!PrivateLoadAndTag(document, transaction.get(), loadPath, &options, id, ParseLeadingInt(versionText),
                           true))
        return false;
    familyName = chosenName;
    return true;
}

// Reloads the component's own family, found by its cloud id, and only that family. The package is read
// under the family's name wherever it lies, so no family is renamed and the caller's file is neither
// moved nor copied; a family of another component is never reloaded or re-tagged.
bool ProjectLoadedComponentService::PrivateUpdateComponentIntoProject(std::wstring filePath,
                                                                      std::wstring cloudId,
                                                                      std::wstring versionText,
                                                                      std::wstring& familyName,
                                                                      brel::IFamilyLoadOptions* options)
{
    const brel::FileInfo file(filePath);
    int64_t id = 0;
    if (!file.Exists() || file.GetBaseName().empty() || !ParseCloudId(cloudId, id))
        return false;
    brel::IDocument* document = AppService::GetCurrentDocument();
    // Refuses to start while the document is already in a user transaction, because the reload
    // opens and ends one of its own.
    if (!document || brel::IUserTransaction::IsInUserTransaction(document, nullptr))
        return false;
    // Supplies the name the reload works under, so a package file called differently still updates
    // the right family. A component that is not loaded fails here, before a transaction is opened.
    const std::shared_ptr<IProjectComponent> component = FindLoadedComponentByCloudId(cloudId);
    if (!component)
        return false;

    brel::OwnerPtr<brel::IUserTransaction> transaction =
        brel::IUserTransaction::Create(document, L"Reload family", true);
    if (!transaction)
    {
        LOADED_WARN(L"transaction为空");
        return false;
    }
    const int version = ParseLeadingInt(versionText);
    // The id and version go into the reload call itself, which is why no separate tagging step
    // follows as it does in PrivateLoadAndTag.
    const brel::FamilyReloadStatus status =
        brel::ReloadFamilyFromPackage(document, component->name, filePath, id, version, options);
    // Each status other than Reloaded is rolled back; only missing basic information also leaves a
    // warning.
    if (status != brel::FamilyReloadStatus::Reloaded)
    {
        if (status == brel::FamilyReloadStatus::NoBasicInformation)
            LOADED_WARN(L"pBasicInfo为空");
        transaction->Rollback();
        return false;
    }
    LogTag(id, version);
    if (!transaction->Commit())
        return false;
    familyName = component->name;
    return true;
}

// Finds the family by cloud id and renames it in its own transaction, refusing when one is already
// open. An unchanged name without the package suffix returns false, unlike RenameFamily, which
// reports equal names as success.
bool ProjectLoadedComponentService::RenameComponent(std::wstring cloudId, const std::wstring& newName)
{
    const std::shared_ptr<IProjectComponent> component = Get()->FindLoadedComponentByCloudId(cloudId);
    if (!component)
        return false;
    brel::IDocument* document = AppService::GetCurrentDocument();
    if (!document || brel::IUserTransaction::IsInUserTransaction(document, nullptr))
        return false;
    brel::OwnerPtr<brel::IUserTransaction> transaction =
        brel::IUserTransaction::Create(document, L"Reload family", true);
    if (!transaction)
    {
        LOADED_WARN(L"transaction为空");
        return false;
    }
    const std::wstring oldName = component->name;
    const bool suffixedAndDifferent =
        brel::StringUtil::EndsWith(oldName, kKubSuffix) && WithoutKubSuffix(oldName) != newName;
    if (!suffixedAndDifferent && oldName == newName)
    {
        // The names are compared after the transaction has been opened, so even this refusal has
        // to close it.
        transaction->Rollback();
        return false;
    }
    // A refused rename is a failure, not a success with nothing changed.
    if (!brel::FamilyUtils::RenameFamily(document, oldName, newName))
    {
        transaction->Rollback();
        return false;
    }
    return transaction->Commit();
}

bool ProjectLoadedComponentService::RenameFamily(const std::wstring& oldName, const std::wstring& newName)
{
    if (oldName.empty() || newName.empty())
        return false;
    // Equal names succeed before the document is looked at, so this returns true even if no such
    // family is loaded.
    if (oldName == newName)
        return true;
    brel::IDocument* document = AppService::GetCurrentDocument();
    if (!document || !brel::IFamily::GetFamilyByName(document, oldName))
        return false;
    brel::OwnerPtr<brel::IUserTransaction> transaction =
        brel::IUserTransaction::Create(document, L"Rename Family", true);
    if (!transaction)
        return false;
    // Whether the new name may be used is decided by this call alone; when it refuses, the
    // transaction is rolled back and the caller gets false.
    if (!brel::FamilyUtils::RenameFamily(document, oldName, newName))
    {
        transaction->Rollback();
        return false;
    }
    return transaction->Commit();
}

// ---- placing ---------------------------------------------------------------------------

bool ProjectLoadedComponentService::StartCreateFamilyInstance(std::wstring familyName, std::wstring typeName,
                                                              std::wstring& message)
{
    // The catch-all turns an exception from the command into a message and false, so callers need
    // no handler. The message is set on each path, success included.
    try
    {
        brel::ICommandManager* commandManager = brel::ICommandManager::Get();
        if (!commandManager)
        {
            message = L"获取命令管理器失败";
            return false;
        }
        brel::CommandParameters parameters;
        parameters[L"FamilyName"] = brel::CommandParameterValue(familyName);
        parameters[L"FamilyType"] = brel::CommandParameterValue(typeName);
        // The true returned below means the command was sent, not that an instance was created;
        // nothing is read back from it.
        commandManager->SendCommand(L"CmdCreateFamilyInstance", parameters);
        message = L"已发出创建实例命令";
        return true;
    }
    catch (...)
    {
        message = L"未知错误";
        return false;
    }
}

// Places the first type in the family's list, so that order decides what the user gets. Each check
// that fails returns false with its own message, and the name sent on is the one without the
// suffix.
bool ProjectLoadedComponentService::PlaceComponent(std::wstring familyName, std::wstring& message)
{
    brel::IDocument* document = AppService::GetCurrentDocument();
    if (!document)
    {
        message = L"获取当前文档指针失败";
        return false;
    }
    const std::wstring name = WithoutKubSuffix(familyName);
    if (name.empty())
    {
        message = L"族名称为空";
        return false;
    }
    brel::IFamily* family = brel::IFamily::GetFamilyByName(document, name);
    if (!family)
    {
        message = L"获取族失败";
        return false;
    }
    const std::vector<const brel::IFamilyType*> types = family->GetFamilyTypes();
    if (types.empty())
    {
        message = L"没有族类型";
        return false;
    }
    if (!types.front())
    {
        message = L"获取族类型失败";
        return false;
    }
    return StartCreateFamilyInstance(name, types.front()->GetName(), message);
}

// Places one named type, matched exactly. It has no return value, and the message is written only
// once a matching type was found, so an unchanged message means that nothing was sent.
void ProjectLoadedComponentService::PlaceComponent(std::wstring familyName, std::wstring typeName,
                                                   std::wstring& message)
{
    brel::IDocument* document = AppService::GetCurrentDocument();
    if (!document)
        return;
    const std::wstring name = WithoutKubSuffix(familyName);
    if (name.empty() || typeName.empty())
        return;
    brel::IFamily* family = brel::IFamily::GetFamilyByName(document, name);
    if (!family)
        return;
    for (const brel::IFamilyType* type : family->GetFamilyTypes())
    {
        if (!type)
        {
            LOADED_WARN(L"type为空");
            continue;
        }
        if (type->GetName() == typeName)
        {
            StartCreateFamilyInstance(name, typeName, message);
            return;
        }
    }
}

// Loads the package and then starts placing its first type. If the component is already loaded,
// the load step refuses it and nothing is placed.
void ProjectLoadedComponentService::PlaceComponentFromFile(std::wstring filePath, std::wstring cloudId,
                                                           std::wstring versionText)
{
    // Covers the load and the placing command together, as it stays in scope until the method
    // returns.
    const ornis::ProductRootLock writer(L"PlaceComponentFromFile");
    if (!writer.IsHeld())
    {
        LOADED_WARN(writer.GetError());
        return;
    }
    std::wstring familyName;
    if (!PrivateLoadComponentIntoProject(filePath, cloudId, versionText, familyName) || familyName.empty())
        return;
    std::wstring message;
    // Uses the name chosen by the load, which may be a numbered one such as "door_1". The load is
    // already committed, so the family stays in the document even when placing fails, and the
    // message goes no further.
    PlaceComponent(familyName, message);
}
} // namespace ornisdax
