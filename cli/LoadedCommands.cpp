// Commands over the open document: listing, loading, renaming and placing families, and
// writing component packages.
#include "cli/CliSupport.h"
#include "cli/CommandLine.h"
#include "cli/DocumentSession.h"

#include "ComponentSvcs/ProjectLoadedComponentService.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/modelling/CommandManager.h"
#include "platform/modelling/Family.h"
#include "platform/modelling/FamilyUtils.h"
#include "platform/modelling/FileInfo.h"
#include "platform/modelling/KubPackage.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <limits>
#include <optional>

namespace ornisdax::cli
{
namespace
{
// "(required)" is help text here and in VersionOption: Qt's command line parser has no required
// options, so CheckIdAndVersion does the refusing. The values are looked up by the literal names
// "cloud-id" and "version" elsewhere in this file; renaming an option means changing those lookups
// as well.
QCommandLineOption CloudIdOption()
{
    return QCommandLineOption(QStringLiteral("cloud-id"),
                              QStringLiteral("The component's id in the cloud (required)."),
                              QStringLiteral("ID"));
}

QCommandLineOption VersionOption()
{
    return QCommandLineOption(QStringLiteral("version"),
                              QStringLiteral("The component's version in the cloud (required)."),
                              QStringLiteral("N"));
}

// Checks --cloud-id and --version; returns the failure status or nullopt.
std::optional<int> CheckIdAndVersion(const CommandLine& line)
{
    // Missing options are reported one at a time, in this order: with neither given, the message
    // names --cloud-id alone. Presence is tested before content, so an absent option is not
    // reported as a malformed number.
    for (const char* option : {"cloud-id", "version"})
        if (!line.IsSet(QLatin1String(option)))
            return UsageFail(
                QStringLiteral("--%1 is required: the family carries the component's cloud id and "
                               "version")
                    .arg(QLatin1String(option)));
    if (!PositiveWholeNumber(line.Value(QStringLiteral("cloud-id"))))
        return UsageFail(QStringLiteral("--cloud-id must be a positive whole number"));
    // The number itself is dropped; the call is made for the failure status it may return. RunLoad
    // and RunPlaceFile take the option's text again when they need the version.
    int version = 0;
    return ReadVersion(line.Value(QStringLiteral("version")), version);
}

// Reads the package before handing it to the service, so that a refusal comes with its reason.
std::optional<int> CheckPackage(const QString& path)
{
    // isFile() is false for a directory as well as for a path that does not exist, so both end in
    // this message.
    if (!QFileInfo(path).isFile())
        return Fail(QStringLiteral("no such package file: %1").arg(path));
    // Filled for the checks below and then dropped. The callers pass on the path, not this
    // manifest.
    brel::KubManifest manifest;
    std::wstring error;
    if (!brel::KubPackage::ReadManifest(path.toStdWString(), manifest, error))
        return Fail(Q(error));
    // The family's basic information names the configuration element that carries the cloud id and version.
    if (!manifest.hasBasicInformation)
        return Fail(QStringLiteral("%1 has no basic information (\"basicInformation\" in its manifest): its "
                                   "family could not carry a cloud id and version")
                        .arg(path));
    return std::nullopt;
}

// The checks of a command that loads `path` with --cloud-id and --version, then the document opened.
std::optional<int> CheckPackageCommand(const CommandLine& line, const QString& path, DocumentSession& session)
{
    // A step returns the status to stop with, or nullopt to go on. The test is for presence, so a
    // status of 0 would end the command too. The order goes from option text to package to
    // document: a bad argument or package is refused before the document is opened.
    if (auto exit = CheckIdAndVersion(line))
        return exit;
    if (auto exit = CheckPackage(path))
        return exit;
    // The commands of this file that end in SaveDocument call HoldProductRoot before OpenDocument;
    // RunFamilies and RunPlace save nothing and go without it. A new command that changes the
    // document should keep that order.
    if (auto exit = HoldProductRoot())
        return exit;
    return OpenDocument(session);
}

// For the text table, where "-" marks a family without a configuration element. The JSON output
// has null in that place.
QString CloudIdText(const brel::IFamilyConfigElement* element)
{
    return element ? QString::number(element->GetCloudId()) : QStringLiteral("-");
}

// Tells what was posted by comparing the log of sent commands with an earlier SentCount(). With 3
// before and 4 now it returns the fourth; with 3 and 3 it returns nullopt. If several were added,
// only the last is returned. Without a command manager the answer is nullopt as well.
std::optional<brel::SentCommand> LastCommandSince(std::size_t countBefore)
{
    brel::ICommandManager* manager = brel::ICommandManager::Get();
    if (!manager)
        return std::nullopt;
    const auto sent = manager->GetSentCommands();
    if (sent.size() <= countBefore)
        return std::nullopt;
    return sent.back();
}

// Take this count before the call that may post a command; taken afterwards, it would already
// include the new command and LastCommandSince would find nothing. Without a manager it is 0.
std::size_t SentCount()
{
    brel::ICommandManager* manager = brel::ICommandManager::Get();
    return manager ? manager->GetSentCommands().size() : 0;
}

// Walks the document's families once and fills the JSON list and the table rows side by side, then
// lets PrintJsonOrTable choose between them. The cloud id and version come from the configuration
// element found under the family's name, not from the family object. It saves nothing.
int RunFamilies(const QStringList& args)
{
    CommandLine line(QStringLiteral("Lists the families of the document with the cloud id and "
                                    "version each carries."));
    const QCommandLineOption json = JsonOption();
    const QCommandLineOption outdated(
        QStringLiteral("outdated"),
        QStringLiteral("Only families whose component the local store holds in a newer version."));
    if (auto exit = line.Parse(args, {}, {json, outdated}))
        return *exit;
    DocumentSession session;
    if (auto done = OpenDocument(session))
        return *done;
    brel::IDocument* document = session.Document();
    std::map<std::wstring, int> stored;
    // The local store is read only for --outdated, as the && stops at the first test otherwise. A
    // plain listing therefore works even when the store cannot be read.
    if (line.IsSet(outdated) && !ComponentSqlUtils::GetLocalComponentVersions(
                                    OrnisFilePathSettings::GetCurrentProductDBFilePath(), stored))
        return Fail(QStringLiteral("cannot read the local component store"));
    // Outdated means the store has a higher version under the same cloud id. For an element with
    // id 42 and version 3, a stored 5 gives true, while a stored 3 or 2 gives false.
    const auto isOutdated = [&stored](const brel::IFamilyConfigElement* element)
    {
        // The map is keyed by the id as text, hence the conversion. A family without an element is
        // given end(), so that the null pointer is not followed.
        const auto found = element ? stored.find(std::to_wstring(element->GetCloudId())) : stored.end();
        // An id of 0 or below does not count as a cloud component, whatever the store holds under
        // that key.
        return element && element->GetCloudId() > 0 && found != stored.end() &&
               found->second > element->GetCloudVersion();
    };
    QJsonArray list;
    std::vector<QStringList> rows;
    for (brel::IFamily* family : brel::IFamily::GetAllFamilies(document))
    {
        if (!family)
            continue;
        // With --outdated, a family that has no configuration element is left out, because there
        // is no version to compare. Without the option it stays in the list, with its id and
        // version shown as absent.
        if (line.IsSet(outdated) && !isOutdated(brel::IFamilyConfigElement::GetFamilyConfigElementByName(
                                        document, family->GetName())))
            continue;
        QStringList typeNames;
        for (const brel::IFamilyType* type : family->GetFamilyTypes())
            if (type)
                typeNames << Q(type->GetName());
        const brel::IFamilyConfigElement* element =
            brel::IFamilyConfigElement::GetFamilyConfigElementByName(document, family->GetName());
        QJsonObject entry{{QStringLiteral("name"), Q(family->GetName())},
                          {QStringLiteral("familyTypes"), QJsonArray::fromStringList(typeNames)},
                          {QStringLiteral("hasBasicInformation"), family->GetBasicInformation() != nullptr}};
        // The id is written as a string and the version as a number. A JSON reader that keeps
        // numbers as doubles therefore cannot round a long id. Null stands for a family without a
        // configuration element.
        entry.insert(QStringLiteral("cloudId"), element ? QJsonValue(QString::number(element->GetCloudId()))
                                                        : QJsonValue(QJsonValue::Null));
        entry.insert(QStringLiteral("cloudVersion"),
                     element ? QJsonValue(element->GetCloudVersion()) : QJsonValue(QJsonValue::Null));
        list.append(entry);
        // The cells follow the order of the four headers passed to PrintJsonOrTable below; a new
        // column has to be added in both places.
        rows.push_back({Q(family->GetName()), CloudIdText(element),
                        element ? QString::number(element->GetCloudVersion()) : QStringLiteral("-"),
                        typeNames.join(QStringLiteral(", "))});
    }
    return PrintJsonOrTable(
        line.IsSet(json), list,
        {QStringLiteral("family"), QStringLiteral("cloud id"), QStringLiteral("version"),
         QStringLiteral("family types")},
        rows,
        Counted(list.size(),
                line.IsSet(outdated) ? QStringLiteral("outdated family") : QStringLiteral("family"),
                line.IsSet(outdated) ? QStringLiteral("outdated families") : QStringLiteral("families")) +
            QStringLiteral(" in the document"));
}

// Runs the checks and opens the document through CheckPackageCommand, refuses a name that is taken
// unless --reload is given, then has the service load the package and saves. The summary is
// printed only after the save has succeeded.
int RunLoad(const QStringList& args)
{
    CommandLine line(
        QStringLiteral("Loads a component package into the document as a family that carries the "
                       "component's cloud id and version."));
    const QCommandLineOption reload(
        QStringLiteral("reload"), QStringLiteral("Load over a family of the same name instead of refusing."));
    if (auto exit = line.Parse(args, {{QStringLiteral("file.kub"), QStringLiteral("The component package.")}},
                               {CloudIdOption(), VersionOption(), reload}))
        return *exit;
    const QString path = line.Arguments().first();
    DocumentSession session;
    if (auto exit = CheckPackageCommand(line, path, session))
        return *exit;
    // The name looked up is the base name of the package file, not the familyName of its manifest:
    // for parts/Pump.kub the document is searched for Pump.
    const std::wstring familyName = brel::FileInfo(path.toStdWString()).GetBaseName();
    if (!line.IsSet(reload) && brel::IFamily::GetFamilyByName(session.Document(), familyName))
        return Fail(
            QStringLiteral("a family named %1 is already in the document (use --reload to load over it)")
                .arg(Q(familyName)));
    // The strategy follows the same option as the refusal above. Overwrite is passed only with
    // --reload; otherwise the loader is told to keep a family it finds.
    brel::FamilyLoadOptionsDefaultImpl options(line.IsSet(reload) ? brel::FamilyFoundStrategy::Overwrite
                                                                  : brel::FamilyFoundStrategy::KeepExisting);
    // toInt() would turn an unreadable text into 0 without notice. It relies on
    // CheckPackageCommand having put the same text through ReadVersion first.
    const int version = line.Value(QStringLiteral("version")).toInt();
    brel::IFamily* family = ProjectLoadedComponentService::Get()->LoadComponentIntoProject(
        path.toStdWString(), line.Value(QStringLiteral("cloud-id")).toStdWString(), version, &options);
    if (!family)
        return Fail(QStringLiteral("could not load %1 into the document").arg(path));
    // A status other than 0 is a failure. The load has changed the open document by then, but the
    // command still ends with the failure status and prints no summary.
    if (const int status = SaveDocument(session))
        return status;
    PrintSummary(QStringLiteral("loaded family %1 (cloud id %2, version %3)")
                     .arg(Q(family->GetName()), line.Value(QStringLiteral("cloud-id")))
                     .arg(version));
    return 0;
}

int RunRenameFamily(const QStringList& args)
{
    CommandLine line(QStringLiteral("Renames a family of the document."));
    if (auto exit = line.Parse(args,
                               {{QStringLiteral("old"), QStringLiteral("The family's name.")},
                                {QStringLiteral("new"), QStringLiteral("The new name.")}},
                               {}))
        return *exit;
    const QString oldName = line.Arguments().at(0);
    const QString newName = line.Arguments().at(1);
    if (auto done = HoldProductRoot())
        return *done;
    DocumentSession session;
    if (auto done = OpenDocument(session))
        return *done;
    // Looked up first so that an unknown old name gets its own message. The service's false below
    // then leaves the new name as the reason to report.
    if (!brel::IFamily::GetFamilyByName(session.Document(), oldName.toStdWString()))
        return Fail(QStringLiteral("no family named %1 in the document").arg(oldName));
    if (!ProjectLoadedComponentService::Get()->RenameFamily(oldName.toStdWString(), newName.toStdWString()))
        return Fail(
            QStringLiteral("cannot rename %1 to %2: the name is invalid or taken").arg(oldName, newName));
    if (const int status = SaveDocument(session))
        return status;
    PrintSummary(QStringLiteral("renamed family %1 to %2").arg(oldName, newName));
    return 0;
}

// Works like RunRenameFamily, but finds the family by the cloud id it carries, so the caller need
// not know its present name.
int RunRenameComponent(const QStringList& args)
{
    CommandLine line(QStringLiteral("Renames the family that carries a cloud component."));
    if (auto exit =
            line.Parse(args,
                       {{QStringLiteral("cloud-id"), QStringLiteral("The component's id in the cloud.")},
                        {QStringLiteral("new"), QStringLiteral("The new family name.")}},
                       {}))
        return *exit;
    const QString cloudId = line.Arguments().at(0);
    const QString newName = line.Arguments().at(1);
    if (auto done = HoldProductRoot())
        return *done;
    DocumentSession session;
    if (auto done = OpenDocument(session))
        return *done;
    auto* service = ProjectLoadedComponentService::Get();
    // The component found here serves twice: its absence is the "no family" failure, and its name
    // fills the messages below, since the command line gives only the id.
    const auto component = service->FindLoadedComponentByCloudId(cloudId.toStdWString());
    if (!component)
        return Fail(QStringLiteral("no family of the document carries cloud id %1").arg(cloudId));
    if (!service->RenameComponent(cloudId.toStdWString(), newName.toStdWString()))
        return Fail(QStringLiteral("cannot rename %1 to %2: the name is the same, invalid or taken")
                        .arg(Q(component->name), newName));
    if (const int status = SaveDocument(session))
        return status;
    PrintSummary(
        QStringLiteral("renamed family %1 (cloud id %2) to %3").arg(Q(component->name), cloudId, newName));
    return 0;
}

// Starts a placement and reports the command that was posted for it. The document is not saved, as
// this command only starts the placing.
int RunPlace(const QStringList& args)
{
    CommandLine line(QStringLiteral("Starts placing an instance of a family type."));
    const QCommandLineOption type(QStringLiteral("type"),
                                  QStringLiteral("The family type to place (default: the "
                                                 "family's first)."),
                                  QStringLiteral("NAME"));
    if (auto exit =
            line.Parse(args, {{QStringLiteral("family"), QStringLiteral("The family's name.")}}, {type}))
        return *exit;
    const QString familyName = line.Arguments().first();
    DocumentSession session;
    if (auto done = OpenDocument(session))
        return *done;
    auto* service = ProjectLoadedComponentService::Get();
    // Taken before either PlaceComponent call, because the log of sent commands is what shows
    // whether a placement was started.
    const std::size_t before = SentCount();
    std::wstring message;
    if (line.IsSet(type))
    {
        // With a named type, success is judged by the command log and not by a return value: if no
        // command was added, the placement failed. The service's message is preferred as the
        // reason, and the missing-type text is used only when that message is empty.
        service->PlaceComponent(familyName.toStdWString(), line.Value(type).toStdWString(), message);
        if (!LastCommandSince(before))
            return Fail(
                message.empty()
                    ? QStringLiteral("no family type %1 in family %2").arg(line.Value(type), familyName)
                    : Q(message));
    }
    else if (!service->PlaceComponent(familyName.toStdWString(), message))
        return Fail(Q(message));
    // Reached after a placement that was accepted. The "posted no placement command" ending below
    // belongs to the call without --type, because with --type a missing command has already ended
    // in a failure.
    PrintNotice(Q(message));
    if (const auto command = LastCommandSince(before))
        PrintSummary(QStringLiteral("posted ") + Q(brel::DescribeCommand(*command)));
    else
        PrintSummary(QStringLiteral("posted no placement command"));
    return 0;
}

// Loads the package and starts placing it in one service call, then works out from the document
// and the command log what that call achieved. Unlike RunLoad it has no --reload: a component that
// is already loaded is refused.
int RunPlaceFile(const QStringList& args)
{
    CommandLine line(
        QStringLiteral("Loads a component package as a new family (under a free name) and starts "
                       "placing its first family type."));
    if (auto exit = line.Parse(args, {{QStringLiteral("file.kub"), QStringLiteral("The component package.")}},
                               {CloudIdOption(), VersionOption()}))
        return *exit;
    const QString path = line.Arguments().first();
    DocumentSession session;
    if (auto exit = CheckPackageCommand(line, path, session))
        return *exit;
    auto* service = ProjectLoadedComponentService::Get();
    const std::wstring cloudId = line.Value(QStringLiteral("cloud-id")).toStdWString();
    // This check must come before the load. The lookup by cloud id after PlaceComponentFromFile is
    // the proof that the load worked, and a family already carrying the id would pass for the new
    // one.
    if (const auto loaded = service->FindLoadedComponentByCloudId(cloudId))
        return Fail(
            QStringLiteral("component %1 is already loaded as family %2").arg(Q(cloudId), Q(loaded->name)));
    const std::size_t before = SentCount();
    // The version goes in as text here, whereas LoadComponentIntoProject in RunLoad takes an int.
    // Nothing is read back from the call itself.
    service->PlaceComponentFromFile(path.toStdWString(), cloudId,
                                    line.Value(QStringLiteral("version")).toStdWString());
    const auto loaded = service->FindLoadedComponentByCloudId(cloudId);
    if (!loaded)
        return Fail(QStringLiteral("could not load %1 into the document").arg(path));
    // The loaded family is saved before the placement is reported, so the load is kept even if the
    // family turns out to have nothing to place.
    if (const int status = SaveDocument(session))
        return status;
    PrintNotice(QStringLiteral("loaded family %1 (cloud id %2, version %3)")
                    .arg(Q(loaded->name), Q(cloudId))
                    .arg(loaded->version));
    // A package without family types still ends with status 0: the family was loaded and saved,
    // and only the placement is missing.
    if (const auto command = LastCommandSince(before))
        PrintSummary(QStringLiteral("posted ") + Q(brel::DescribeCommand(*command)));
    else
        PrintSummary(QStringLiteral("nothing to place: the family has no family type"));
    return 0;
}

// Needs no document. It parses the manifest, reads the listed images into memory and writes the
// package last, so an unreadable manifest or image ends the command before the output path is
// touched.
int RunPack(const QStringList& args)
{
    CommandLine line(QStringLiteral("Writes a component package from a manifest."));
    const QCommandLineOption imagesFolder(
        QStringLiteral("images"),
        QStringLiteral("Folder to read the listed images from (default: the "
                       "manifest's folder)."),
        QStringLiteral("DIR"));
    if (auto exit = line.Parse(args,
                               {{QStringLiteral("manifest.json"), QStringLiteral("The package manifest.")},
                                {QStringLiteral("out.kub"), QStringLiteral("The package file to write.")}},
                               {imagesFolder}))
        return *exit;
    const QString manifestPath = line.Arguments().at(0);
    const QString outPath = line.Arguments().at(1);
    // Read by hand, not through ReadManifest, because this is a bare JSON file and not a package.
    // ParseManifest takes its text.
    QFile file(manifestPath);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(QStringLiteral("cannot read %1: %2").arg(manifestPath, file.errorString()));
    brel::KubManifest manifest;
    std::wstring error;
    if (!brel::KubPackage::ParseManifest(file.readAll().toStdString(), manifest, error))
        return Fail(QStringLiteral("%1: %2").arg(manifestPath, Q(error)));
    // Image names are plain file names (the manifest parser refuses others), so they stay in the folder.
    const QDir folder =
        line.IsSet(imagesFolder) ? QDir(line.Value(imagesFolder)) : QFileInfo(manifestPath).absoluteDir();
    // Keyed by the name as the manifest spells it, without the folder, so that Write can match the
    // contents with manifest.images.
    std::map<std::wstring, std::string> images;
    for (const auto& image : manifest.images)
    {
        QFile imageFile(folder.filePath(Q(image)));
        // A link could bring any file of the machine into the package.
        const QFileInfo imageInfo(imageFile.fileName());
        // Tested ahead of the file check because QFileInfo follows links: isFile() on a link
        // describes its target, and exists() is false for a broken one.
        if (imageInfo.isSymLink())
            return Fail(QStringLiteral("the image %1 is a symbolic link").arg(imageFile.fileName()));
        // Catches a folder that bears an image's name. A name that does not exist passes on to
        // open(), whose error text then gives the reason.
        if (imageInfo.exists() && !imageInfo.isFile())
            return Fail(QStringLiteral("the image %1 is not a file").arg(imageFile.fileName()));
        if (!imageFile.open(QIODevice::ReadOnly))
            return Fail(QStringLiteral("cannot read the image %1: %2")
                            .arg(imageFile.fileName(), imageFile.errorString()));
        // QByteArray::toStdString() copies by length, so zero bytes inside an image are kept.
        images[image] = imageFile.readAll().toStdString();
    }
    if (!brel::KubPackage::Write(outPath.toStdWString(), manifest, images, error))
        return Fail(Q(error));
    PrintSummary(QStringLiteral("wrote %1 (family %2, %3)")
                     .arg(outPath, Q(manifest.familyName),
                          Counted(static_cast<qint64>(manifest.familyTypes.size()),
                                  QStringLiteral("family type"), QStringLiteral("family types"))));
    return 0;
}

// The registrars work through their constructors, which run during static initialisation. Nothing
// refers to them by name and they sit in an unnamed namespace, so if this file were put into a
// static library the linker could leave it out, and its commands with it.
const CommandRegistrar s_families({QStringLiteral("families"),
                                   QStringLiteral("list the document's families with cloud ids and versions"),
                                   RunFamilies});
const CommandRegistrar s_load({QStringLiteral("load"),
                               QStringLiteral("load a .kub package as a component family"), RunLoad});
const CommandRegistrar s_renameFamily({QStringLiteral("rename-family"), QStringLiteral("rename a family"),
                                       RunRenameFamily});
const CommandRegistrar s_renameComponent({QStringLiteral("rename-component"),
                                          QStringLiteral("rename the family of a cloud component"),
                                          RunRenameComponent});
const CommandRegistrar s_place({QStringLiteral("place"), QStringLiteral("start placing a family type"),
                                RunPlace});
const CommandRegistrar s_placeFile({QStringLiteral("place-file"),
                                    QStringLiteral("load a .kub package as a new family and place it"),
                                    RunPlaceFile});
const CommandRegistrar s_pack({QStringLiteral("pack"), QStringLiteral("write a .kub package from a manifest"),
                               RunPack});
} // namespace
} // namespace ornisdax::cli
