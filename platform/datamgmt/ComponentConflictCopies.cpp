/*
 * Keeps copies of local component states that a cloud change would replace, and brings them back
 * on request. Each copy is a folder named by a digest of its content, with a JSON record and,
 * where they exist, the package and thumbnail files. Keeping reads the store's row and files,
 * builds the folder under a temporary name and renames it into place; restoring turns the record
 * back into a component, stores it and then marks the record. Content comparisons and fingerprints
 * ignore bookkeeping such as ids and versions, and decide whether a copy is needed, can be dropped
 * or may be restored without asking.
 */
#include "platform/datamgmt/ComponentConflictCopies.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/datamgmt/CloudComponentRecord.h"
#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "platform/datamgmt/OrnisProjectSettingComponent.h"
#include "platform/datamgmt/PullStore.h"
#include "platform/modelling/LogManager.h"
#include "platform/servicekit/Sha256.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "platform/settings/ProductRootLock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace ornis
{
namespace
{
// Goes into the record and so into the digest that names a copy: with another number, the same
// local state gets another copy id.
constexpr int kFormat = 1;
const QString kRecordFile = QStringLiteral("record.json");
const QString kPackageFile = QStringLiteral("package.kub");
const QString kThumbnailFile = QStringLiteral("thumbnail.png");
// IsCopyId refuses a name with this prefix, so List never shows a folder that is still being
// written.
const QString kPartialPrefix = QStringLiteral(".partial-");

QString Q(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

std::wstring W(const QJsonValue& value)
{
    return value.toString().toStdWString();
}

QString FolderOf(const QString& copyId)
{
    return ComponentFileUtils::ToFileSystemPath(ComponentConflictCopies::GetFolderPath()) + QLatin1Char('/') +
           copyId;
}

// Copy ids are the hexadecimal digests Keep makes; anything else never names a folder.
bool IsCopyId(const QString& id)
{
    // The length matches the 16 digits WriteCopy cuts from the digest, and upper-case digits are
    // refused. Change the two places together, or copies are written that cannot be read back. The
    // check also keeps separators and dots out of the paths FolderOf builds.
    if (id.size() != 16)
        return false;
    return std::all_of(id.begin(), id.end(),
                       [](QChar c)
                       {
                           return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                                  (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
                       });
}

// Writes a value with its storage type and a "kind" that tells ValueFromJson which factory call
// rebuilds it. A null pointer becomes "absent", while a value object of none of the four typed
// kinds becomes "empty" and keeps only its storage type.
QJsonObject ValueToJson(const brel::IParameterValueStorage* value)
{
    QJsonObject out;
    if (!value)
    {
        out[QStringLiteral("kind")] = QStringLiteral("absent");
        return out;
    }
    out[QStringLiteral("storageType")] = value->GetStorageType();
    if (const auto* b = dynamic_cast<const brel::IParameterValueBool*>(value))
    {
        out[QStringLiteral("kind")] = QStringLiteral("bool");
        out[QStringLiteral("value")] = b->GetValue();
    }
    else if (const auto* i = dynamic_cast<const brel::IParameterValueInt*>(value))
    {
        out[QStringLiteral("kind")] = QStringLiteral("int");
        out[QStringLiteral("value")] = i->GetValue();
    }
    else if (const auto* d = dynamic_cast<const brel::IParameterValueDouble*>(value))
    {
        // As text, so that every double (also one JSON has no number for) comes back exactly.
        out[QStringLiteral("kind")] = QStringLiteral("double");
        // 17 significant digits are enough to bring any double back to the same bits; 0.1 is
        // written as 0.10000000000000001.
        out[QStringLiteral("value")] = QString::number(d->GetValue(), 'g', 17);
    }
    else if (const auto* s = dynamic_cast<const brel::IParameterValueString*>(value))
    {
        out[QStringLiteral("kind")] = QStringLiteral("text");
        out[QStringLiteral("value")] = Q(s->GetValue());
    }
    else
    {
        out[QStringLiteral("kind")] = QStringLiteral("empty");
    }
    return out;
}

brel::OwnerPtr<brel::IParameterValueStorage> ValueFromJson(const QJsonObject& in)
{
    using Factory = brel::ParameterValueStorageFactory;
    const QString kind = in.value(QStringLiteral("kind")).toString();
    const int type = in.value(QStringLiteral("storageType")).toInt();
    const QJsonValue value = in.value(QStringLiteral("value"));
    if (kind == QLatin1String("bool"))
        return Factory::CreateBool(value.toBool(), type);
    if (kind == QLatin1String("int"))
        return Factory::CreateInt(value.toInt(), type);
    if (kind == QLatin1String("double"))
        return Factory::CreateDouble(value.toString().toDouble(), type);
    if (kind == QLatin1String("text"))
        return Factory::CreateString(W(value), type);
    if (kind == QLatin1String("empty"))
        return Factory::CreateEmpty(type);
    // Reached for "absent" and for an unknown kind: the parameter then carries no value storage,
    // which is what ValueToJson writes as "absent".
    return {};
}

QJsonObject ComponentToJson(const IOrnisProjectSettingComponent& component)
{
    QJsonObject out;
    out[QStringLiteral("id")] = Q(component.GetId());
    out[QStringLiteral("name")] = Q(component.GetName());
    out[QStringLiteral("categoryCode")] = Q(component.GetCategoryCode());
    out[QStringLiteral("version")] = component.GetVersion();
    // Written as text because a JSON number is commonly held as a double, which is exact for whole
    // numbers only up to 2^53. ComponentFromJson reads it back with toLongLong.
    out[QStringLiteral("publicComponentId")] = QString::number(component.GetPublicComponentId());
    out[QStringLiteral("extraText")] = Q(component.GetExtraText());
    out[QStringLiteral("folderName")] = Q(component.GetFolderName());
    out[QStringLiteral("fileName")] = Q(component.GetFileName());
    out[QStringLiteral("thumbnailFileName")] = Q(component.GetThumbnailFileName());
    out[QStringLiteral("geometryDefinition")] = Q(component.GetGeometryDefinition());
    out[QStringLiteral("dirtyFlag")] = component.GetDirtyFlag();
    QJsonArray legends;
    // All three slots are written, empty ones too, because the position in the array is the only
    // thing that tells the slot: index 0 comes back as legend 1.
    const std::pair<std::wstring, std::wstring> legendSlots[] = {
        {component.GetLegendId1(), component.GetLegendPath1()},
        {component.GetLegendId2(), component.GetLegendPath2()},
        {component.GetLegendId3(), component.GetLegendPath3()}};
    for (const auto& slot : legendSlots)
        legends.append(
            QJsonObject{{QStringLiteral("id"), Q(slot.first)}, {QStringLiteral("path"), Q(slot.second)}});
    out[QStringLiteral("legends")] = legends;
    QJsonArray types;
    for (const auto* type : component.GetComponentTypes())
    {
        if (!type)
            continue;
        QJsonArray parameters;
        for (const auto& [key, parameter] : type->GetParameters())
        {
            // The map key is kept beside the parameter's own code and name, since SetParameter
            // needs it to file the parameter under the same key again.
            if (!parameter)
                continue;
            parameters.append(
                QJsonObject{{QStringLiteral("key"), Q(key)},
                            {QStringLiteral("propertyId"), Q(parameter->GetPropertyId())},
                            {QStringLiteral("code"), Q(parameter->GetCode())},
                            {QStringLiteral("name"), Q(parameter->GetName())},
                            {QStringLiteral("unit"), Q(parameter->GetUnit())},
                            {QStringLiteral("unitCode"), Q(parameter->GetUnitCode())},
                            {QStringLiteral("valid"), parameter->IsValid()},
                            {QStringLiteral("value"), ValueToJson(parameter->GetValueStorage())}});
        }
        types.append(QJsonObject{{QStringLiteral("name"), Q(type->GetName())},
                                 {QStringLiteral("typeId"), Q(type->GetTypeId())},
                                 {QStringLiteral("familyParamText1"), Q(type->GetFamilyParamTextPart1())},
                                 {QStringLiteral("familyParamText2"), Q(type->GetFamilyParamTextPart2())},
                                 {QStringLiteral("parameters"), parameters}});
    }
    out[QStringLiteral("familyTypes")] = types;
    return out;
}

// Reverse of ComponentToJson, except that the dirty flag is not read back: Restore sets the mark
// that fits the case. A missing member gives the default of its type instead of an error, so the
// result is only as complete as the record.
OrnisProjectSettingComponent ComponentFromJson(const QJsonObject& in)
{
    OrnisProjectSettingComponent component;
    component.SetId(W(in.value(QStringLiteral("id"))));
    component.SetName(W(in.value(QStringLiteral("name"))));
    component.SetCategoryCode(W(in.value(QStringLiteral("categoryCode"))));
    component.SetVersion(in.value(QStringLiteral("version")).toInt());
    component.SetPublicComponentId(in.value(QStringLiteral("publicComponentId")).toString().toLongLong());
    component.SetExtraText(W(in.value(QStringLiteral("extraText"))));
    component.SetFolderName(W(in.value(QStringLiteral("folderName"))));
    component.SetFileName(W(in.value(QStringLiteral("fileName"))));
    component.SetThumbnailFileName(W(in.value(QStringLiteral("thumbnailFileName"))));
    component.SetGeometryDefinition(W(in.value(QStringLiteral("geometryDefinition"))));
    const QJsonArray legends = in.value(QStringLiteral("legends")).toArray();
    for (int slot = 0; slot < 3 && slot < legends.size(); ++slot)
    {
        const QJsonObject legend = legends[slot].toObject();
        component.SetLegend(slot + 1, W(legend.value(QStringLiteral("id"))),
                            W(legend.value(QStringLiteral("path"))));
    }
    for (const QJsonValue& typeValue : in.value(QStringLiteral("familyTypes")).toArray())
    {
        const QJsonObject typeObject = typeValue.toObject();
        OrnisProjectSettingComponentType type;
        type.SetName(W(typeObject.value(QStringLiteral("name"))));
        type.SetTypeId(W(typeObject.value(QStringLiteral("typeId"))));
        type.SetFamilyParamTextPart1(W(typeObject.value(QStringLiteral("familyParamText1"))));
        type.SetFamilyParamTextPart2(W(typeObject.value(QStringLiteral("familyParamText2"))));
        for (const QJsonValue& parameterValue : typeObject.value(QStringLiteral("parameters")).toArray())
        {
            const QJsonObject p = parameterValue.toObject();
            OrnisProjectSettingComponentTypeParameter parameter;
            parameter.SetPropertyId(W(p.value(QStringLiteral("propertyId"))));
            parameter.SetCode(W(p.value(QStringLiteral("code"))));
            parameter.SetName(W(p.value(QStringLiteral("name"))));
            parameter.SetUnit(W(p.value(QStringLiteral("unit"))));
            parameter.SetUnitCode(W(p.value(QStringLiteral("unitCode"))));
            // A record without this member counts as valid; the other members fall back to empty
            // text or zero.
            parameter.SetValid(p.value(QStringLiteral("valid")).toBool(true));
            parameter.SetValueStorage(ValueFromJson(p.value(QStringLiteral("value")).toObject()));
            type.SetParameter(W(p.value(QStringLiteral("key"))), std::move(parameter));
        }
        component.AddComponentType(std::move(type));
    }
    return component;
}

QByteArray ReadAll(const QString& path, bool& ok)
{
    QFile file(path);
    ok = file.open(QIODevice::ReadOnly);
    return ok ? file.readAll() : QByteArray();
}

// Gives the parsed record together with the file's exact bytes, which Show passes on unchanged.
// Since the id is checked before a path is built, callers may hand in user input as it is.
bool ReadRecord(const QString& copyId, QJsonObject& record, QByteArray& bytes, std::wstring& error)
{
    if (!IsCopyId(copyId))
    {
        error = L"no conflict copy " + copyId.toStdWString();
        return false;
    }
    bool ok = false;
    bytes = ReadAll(FolderOf(copyId) + QLatin1Char('/') + kRecordFile, ok);
    if (!ok)
    {
        error = L"no conflict copy " + copyId.toStdWString();
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // Also false after a parse error, because the document is then null. A record must be a JSON
    // object; an array is refused too.
    if (!document.isObject())
    {
        error = L"the conflict copy " + copyId.toStdWString() + L" is unreadable: " +
                parseError.errorString().toStdWString();
        return false;
    }
    record = document.object();
    return true;
}

ConflictCopyInfo InfoFromRecord(const QString& copyId, const QJsonObject& record)
{
    const QJsonObject component = record.value(QStringLiteral("component")).toObject();
    ConflictCopyInfo info;
    info.copyId = copyId.toStdWString();
    info.projectId = W(record.value(QStringLiteral("projectId")));
    info.componentId = W(component.value(QStringLiteral("id")));
    info.name = W(component.value(QStringLiteral("name")));
    info.categoryCode = W(component.value(QStringLiteral("categoryCode")));
    info.localVersion = component.value(QStringLiteral("version")).toInt();
    // Anything but "deleted" reads as modified, so the info carries one of these two marks and
    // never the added or clean mark. cloudChange below is read in the same way.
    info.localMark = record.value(QStringLiteral("localChange")).toString() == QLatin1String("deleted")
                         ? OrnisComponentDeleted
                         : OrnisComponentModified;
    info.cloudVersion = record.value(QStringLiteral("cloudVersion")).toInt();
    info.deletedOnCloud = record.value(QStringLiteral("cloudChange")).toString() == QLatin1String("deleted");
    info.keptAt = W(record.value(QStringLiteral("keptAt")));
    info.restoredAt = W(record.value(QStringLiteral("restoredAt")));
    info.restoredAs = W(record.value(QStringLiteral("restoredAs")));
    const QString package = record.value(QStringLiteral("package")).toString();
    // The path is made from the fixed file name, and the record's text only says whether there is
    // a package. An empty packagePath therefore means that the copy has none.
    if (!package.isEmpty())
        info.packagePath = (FolderOf(copyId) + QLatin1Char('/') + kPackageFile).toStdWString();
    info.recordPath = (FolderOf(copyId) + QLatin1Char('/') + kRecordFile).toStdWString();
    info.familyTypeCount = component.value(QStringLiteral("familyTypes")).toArray().size();
    return info;
}

QString Now()
{
    // UTC in ISO form has a fixed width, so comparing these texts as strings, as List does, orders
    // them by time, to the second.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// A component file of the stored component, when it exists.
QString ComponentFile(const std::wstring& folder3D, const IOrnisProjectSettingComponent& component,
                      const std::wstring& fileName)
{
    if (fileName.empty() || component.GetFolderName().empty())
        return QString();
    const QString path =
        ComponentFileUtils::ToFileSystemPath(folder3D + L"\\" + component.GetFolderName() + L"\\" + fileName);
    // A file that is named in the row but missing on disk gives an empty path and counts as having
    // no file, not as an error.
    return QFileInfo(path).isFile() ? path : QString();
}

// A stored component's package and thumbnail as they are on disk; a source path is empty when it has none.
struct StoredFiles
{
    QString packageSource;
    QString thumbnailSource;
    QByteArray package;
    QByteArray thumbnail;
};

// The store's row of (id, version), or why not.
bool ReadStoredRow(const std::wstring& dbPath, const std::wstring& componentId, int version,
                   brel::OwnerPtr<IOrnisProjectSettingComponent>& component, std::wstring& error)
{
    brel::OwnerPtr<IOrnisCategoryInfo> category;
    // The component pointer is tested as well as the result, so callers may dereference it after
    // true.
    if (OrnisComponentSqlUtil::GetLocalProjectDetailComponent(dbPath, componentId, version, component,
                                                              category) &&
        component)
        return true;
    error =
        L"the local component " + componentId + L" version " + std::to_wstring(version) + L" cannot be read";
    return false;
}

// Reads the row and then the bytes of its files into memory, so that comparing, hashing and
// writing a copy all work on the same bytes. A missing file is accepted, but a file that exists
// and cannot be opened fails the whole read: a copy must not silently lack its package.
bool ReadStored(const std::wstring& dbPath, const std::wstring& folder3D, const std::wstring& componentId,
                int version, brel::OwnerPtr<IOrnisProjectSettingComponent>& component, StoredFiles& files,
                std::wstring& error)
{
    if (!ReadStoredRow(dbPath, componentId, version, component, error))
        return false;
    // Clears what the caller may have left from an earlier read, since the byte arrays are filled
    // only when a source exists.
    files = StoredFiles();
    files.packageSource = ComponentFile(folder3D, *component, component->GetFileName());
    files.thumbnailSource = ComponentFile(folder3D, *component, component->GetThumbnailFileName());
    bool ok = true;
    if (!files.packageSource.isEmpty())
        files.package = ReadAll(files.packageSource, ok);
    // The test of ok keeps a failed package read from being overwritten by a successful thumbnail
    // read.
    if (ok && !files.thumbnailSource.isEmpty())
        files.thumbnail = ReadAll(files.thumbnailSource, ok);
    if (!ok)
        error = L"the files of the local component " + componentId + L" cannot be read";
    return ok;
}

// What a user makes of a component: the record without its bookkeeping (id, version, mark, the names its
// files and legend images are stored under), with its family types and parameters.
QJsonObject Content(const IOrnisProjectSettingComponent& component)
{
    QJsonObject content = ComponentToJson(component);
    // These differ between two rows that hold the same work, for example a local addition and the
    // component the cloud registered from it. Left in, they would make the comparison in
    // KeepSupersededAddition always fail.
    for (const char* key : {"id", "version", "dirtyFlag", "folderName", "fileName", "thumbnailFileName"})
        content.remove(QLatin1String(key));
    // Only the legend ids stay, still in slot order; the paths are storage names like the file
    // names removed above.
    QJsonArray legends;
    for (const QJsonValue& legend : content.value(QStringLiteral("legends")).toArray())
        legends.append(legend.toObject().value(QStringLiteral("id")));
    content[QStringLiteral("legends")] = legends;
    return content;
}

// The content with each parameter's value as its text alone: a value the cloud gives back as a number is the
// same value a local save kept as text. Geometry values are held as "name=value;" text, or, by a cloud that
// has no definition for them, as parameters of their own: both read as parameters, in key order.
QJsonObject ValueContent(const IOrnisProjectSettingComponent& component)
{
    QJsonObject content = Content(component);
    QJsonArray types;
    for (const QJsonValue& typeValue : content.value(QStringLiteral("familyTypes")).toArray())
    {
        QJsonObject type = typeValue.toObject();
        // QJsonObject sorts its keys, so filing the parameters here gives one fixed order whatever
        // order they came in.
        QJsonObject byKey;
        for (const QJsonValue& parameterValue : type.value(QStringLiteral("parameters")).toArray())
        {
            QJsonObject parameter = parameterValue.toObject();
            // Drops the kind and storage type. A parameter without a value object and one with an
            // empty value look the same afterwards, since neither carries a "value".
            parameter[QStringLiteral("value")] =
                parameter.value(QStringLiteral("value")).toObject().value(QStringLiteral("value"));
            byKey[parameter.value(QStringLiteral("key")).toString()] = parameter;
        }
        // The two parts are joined before parsing because an entry may be cut between them: "L=1"
        // and "00;" read as L = 100. take() also removes them from the type, so how the text is
        // split has no effect on the comparison.
        const QString geometry = type.take(QStringLiteral("familyParamText1")).toString() +
                                 type.take(QStringLiteral("familyParamText2")).toString();
        for (const auto& [name, value] : BaseCommonUtils::GetFamilyParamMap(geometry.toStdWString()))
        {
            const QString key = Q(name);
            // A parameter of its own wins over a geometry value of the same name.
            if (byKey.contains(key))
                continue;
            // Has the same members as a parameter written by ComponentToJson. A member added there
            // must be added here too, or a geometry value held as text can no longer equal the
            // same value held as a parameter.
            byKey[key] = QJsonObject{{QStringLiteral("code"), QString()},
                                     {QStringLiteral("key"), key},
                                     {QStringLiteral("name"), key},
                                     {QStringLiteral("propertyId"), QString()},
                                     {QStringLiteral("unit"), QString()},
                                     {QStringLiteral("unitCode"), QString()},
                                     {QStringLiteral("valid"), true},
                                     {QStringLiteral("value"), QString::number(value, 'g', 15)}};
        }
        QJsonArray parameters;
        for (const QJsonValue& parameter : byKey)
            parameters.append(parameter);
        type[QStringLiteral("parameters")] = parameters;
        types.append(type);
    }
    content[QStringLiteral("familyTypes")] = types;
    return content;
}

// Writes the copy of `component` (recorded under `recordedId`) with its files; see Keep.
bool WriteCopy(const IOrnisProjectSettingComponent& component, const StoredFiles& files,
               const std::wstring& recordedId, const std::wstring& projectId, int32_t localMark,
               int cloudVersion, bool deletedOnCloud, ConflictCopyInfo& kept, std::wstring& error)
{
    QJsonObject record;
    record[QStringLiteral("format")] = kFormat;
    record[QStringLiteral("projectId")] = Q(projectId);
    record[QStringLiteral("localChange")] =
        localMark == OrnisComponentDeleted ? QStringLiteral("deleted") : QStringLiteral("modified");
    record[QStringLiteral("cloudChange")] =
        deletedOnCloud ? QStringLiteral("deleted") : QStringLiteral("modified");
    record[QStringLiteral("cloudVersion")] = cloudVersion;
    QJsonObject componentJson = ComponentToJson(component);
    // For Keep this is the component's own id. KeepSupersededAddition passes the cloud's id, so
    // that a restore finds the registered component instead of the replaced local row.
    componentJson[QStringLiteral("id")] = Q(recordedId);
    record[QStringLiteral("component")] = componentJson;
    // Empty text records that there was no file, which is not the same as a file of zero length:
    // that one is written and named.
    record[QStringLiteral("package")] = files.packageSource.isEmpty() ? QString() : kPackageFile;
    record[QStringLiteral("thumbnail")] = files.thumbnailSource.isEmpty() ? QString() : kThumbnailFile;

    // The same local state against the same cloud change is one copy, so a run interrupted after the copy
    // and repeated keeps it once.
    ornisdax::Sha256 hash;
    // Taken before keptAt and the restore members are added, because a time in the text would give
    // each run another id. The text is repeatable since QJsonObject writes its members in sorted
    // order.
    const QByteArray recordText = QJsonDocument(record).toJson(QJsonDocument::Compact);
    for (const QByteArray* part : {&recordText, &files.package, &files.thumbnail})
    {
        // Without a separator a package "ab" with thumbnail "c" would hash like a package "a" with
        // thumbnail "bc".
        if (part != &recordText)
            hash.Add("", 1); // a zero byte between the parts
        hash.Add(part->constData(), static_cast<std::size_t>(part->size()));
    }
    const std::string digest = hash.Finish();
    if (digest.empty())
    {
        error = L"cannot name the conflict copy: no digest of its content";
        return false;
    }
    // 16 hexadecimal digits are the first 64 bits of the digest, which keeps folder names short.
    const QString id = QString::fromStdString(ornisdax::Sha256::Hex(digest).substr(0, 16));
    const QString folder = FolderOf(id);
    if (QFileInfo(folder + QLatin1Char('/') + kRecordFile).isFile())
    {
        QByteArray existing;
        QJsonObject existingRecord;
        if (ReadRecord(id, existingRecord, existing, error))
        {
            // The earlier copy is reported with its own keptAt, and nothing is written.
            kept = InfoFromRecord(id, existingRecord);
            return true;
        }
        QDir(folder).removeRecursively(); // unreadable: written anew below
    }

    record[QStringLiteral("keptAt")] = Now();
    record[QStringLiteral("restoredAt")] = QString();
    record[QStringLiteral("restoredAs")] = QString();
    // Lies beside the final folder, so the rename below stays within one directory and does not
    // have to copy files.
    const QString partial = QFileInfo(folder).absolutePath() + QLatin1Char('/') + kPartialPrefix + id;
    // Clears what an interrupted run may have left under the same name, so that no stale file ends
    // up in the new copy.
    QDir(partial).removeRecursively();
    std::wstring writeError;
    const auto write = [&](const QByteArray& bytes, const QString& name)
    {
        return ComponentFileUtils::WriteFileIntoPlace(
            bytes, (partial + QLatin1Char('/') + name).toStdWString(), &writeError);
    };
    // The order matters: files first, then the record, then the rename that makes the copy
    // visible. The first failure stops the chain, so a folder under its final name holds all that
    // its record names.
    if ((!files.packageSource.isEmpty() && !write(files.package, kPackageFile)) ||
        (!files.thumbnailSource.isEmpty() && !write(files.thumbnail, kThumbnailFile)) ||
        !write(QJsonDocument(record).toJson(QJsonDocument::Indented), kRecordFile) ||
        !QDir().rename(partial, folder))
    {
        QDir(partial).removeRecursively();
        // When the rename failed there is no text from writing, so the message names the folder
        // instead.
        error =
            writeError.empty() ? L"cannot keep the conflict copy in " + folder.toStdWString() : writeError;
        return false;
    }
    kept = InfoFromRecord(id, record);
    return true;
}

// The kept names may have gone to another component since the copy was made (the cloud gave it that name):
// the restored component then takes the names the pull gives in that case, "<name>_<id>".
bool TakeFreeFileNames(const std::wstring& dbPath, const std::wstring& id, OrnisProjectSettingComponent& kept,
                       std::wstring& error)
{
    localdb::Database db;
    if (!db.Open(dbPath, false, error))
        return false;
    // The result tells whether the question could be answered; the answer itself is in `used`. An
    // empty name needs no query and leaves `used` as it was, which is false here.
    const auto taken = [&](const std::wstring& name, bool& used)
    { return name.empty() || pull::IsFileUsedByOtherRow(db, kept.GetFolderName(), name, id, used); };
    bool packageTaken = false;
    bool thumbnailTaken = false;
    if (!taken(kept.GetFileName(), packageTaken) || !taken(kept.GetThumbnailFileName(), thumbnailTaken))
    {
        error = db.LastError();
        return false;
    }
    if (!packageTaken && !thumbnailTaken)
        return true;
    // Both files get the new base name even when only one was taken, so package and thumbnail stay
    // a pair. A component without one of the files stays without it.
    const std::wstring base = CloudComponentRecord::FileBaseNameBesideOthers(kept.GetName(), id);
    const std::wstring package = kept.GetFileName().empty() ? std::wstring() : base + L".kub";
    const std::wstring thumbnail = kept.GetThumbnailFileName().empty() ? std::wstring() : base + L"_3D.png";
    bool stillTaken = false;
    // The second query runs only when the first name is free; otherwise its answer would overwrite
    // the first one.
    if (!taken(package, stillTaken) || (!stillTaken && !taken(thumbnail, stillTaken)))
    {
        error = db.LastError();
        return false;
    }
    // There is one fallback name and no counting up: if it is taken as well, the restore fails
    // before anything is stored.
    if (stillTaken)
    {
        error = L"no free file name for component " + id + L" in " + kept.GetFolderName();
        return false;
    }
    kept.SetFileName(package);
    kept.SetThumbnailFileName(thumbnail);
    return true;
}
} // namespace

std::wstring ComponentConflictCopies::GetFolderPath()
{
    // One folder serves all projects; the projectId in each record tells the copies apart.
    return OrnisFilePathSettings::GetProductHomeFolderPath() + L"/conflict-copies";
}

// Reads the live row and the files on disk, so it has to run while the store still holds
// localVersion, before the cloud's state is written over it. The store is not changed. On failure
// `kept` stays empty apart from what its constructor sets.
bool ComponentConflictCopies::Keep(const std::wstring& dbPath, const std::wstring& folder3D,
                                   const std::wstring& projectId, const std::wstring& componentId,
                                   int localVersion, int32_t localMark, int cloudVersion, bool deletedOnCloud,
                                   ConflictCopyInfo& kept, std::wstring& error)
{
    kept = ConflictCopyInfo();
    brel::OwnerPtr<IOrnisProjectSettingComponent> component;
    StoredFiles files;
    if (!ReadStored(dbPath, folder3D, componentId, localVersion, component, files, error))
        return false;
    return WriteCopy(*component, files, componentId, projectId, localMark, cloudVersion, deletedOnCloud, kept,
                     error);
}

// Handles a local addition for which the store also holds a registered component under a cloud id.
// Returns true without a copy, leaving `kept` in its initial state, when the stored row holds the
// same content or the local one is still what was sent. Otherwise the local state is kept under
// the cloud's id. Both rows must still be readable when this is called.
bool ComponentConflictCopies::KeepSupersededAddition(const std::wstring& dbPath, const std::wstring& folder3D,
                                                     const std::wstring& projectId,
                                                     const std::wstring& localId, int localVersion,
                                                     const std::wstring& cloudId, int cloudVersion,
                                                     ConflictCopyInfo& kept, std::wstring& error)
{
    kept = ConflictCopyInfo();
    brel::OwnerPtr<IOrnisProjectSettingComponent> local;
    brel::OwnerPtr<IOrnisProjectSettingComponent> stored;
    StoredFiles localFiles;
    StoredFiles storedFiles;
    if (!ReadStored(dbPath, folder3D, localId, localVersion, local, localFiles, error) ||
        !ReadStored(dbPath, folder3D, cloudId, cloudVersion, stored, storedFiles, error))
        return false;
    // Uses the strict Content, which also compares value kinds and storage types. A mere
    // difference in form does not lose anything here, it only leads on to the next check.
    if (Content(*local) == Content(*stored) && localFiles.package == storedFiles.package &&
        localFiles.thumbnail == storedFiles.thumbnail)
        return true; // the stored row holds all of it
    // Still what its registration sent (the product's own renames followed): the registered component was
    // made of it, and the stored row moved on from there.
    UnconfirmedModification sent;
    bool found = false;
    std::string now;
    std::wstring unread;
    // Base version 0 limits this to a sent addition, as opposed to an edit of an existing version.
    // If the sent record or the fingerprint cannot be read, the condition fails and the copy is
    // made: in doubt a copy is kept, and the text in `unread` is not reported.
    if (ComponentSqlUtils::ReadUnconfirmedModification(projectId, localId, sent, found) && found &&
        sent.baseVersion == 0 && ContentFingerprint(folder3D, *local, now, unread) && now == sent.fingerprint)
        return true;
    // Kept as an edit of the registered component, so a restore applies it over the stored version.
    return WriteCopy(*local, localFiles, cloudId, projectId, OrnisComponentModified, cloudVersion, false,
                     kept, error);
}

// Gives the fingerprints of a stored component as it is and as it would be under a new name,
// without changing store or disk. Only the in-memory object is renamed. Since file names are not
// part of the fingerprint, `after` also fits once the files have been moved to new names.
bool ComponentConflictCopies::FingerprintsOfRename(const std::wstring& dbPath, const std::wstring& folder3D,
                                                   const std::wstring& componentId, int version,
                                                   const std::wstring& newName, std::string& before,
                                                   std::string& after, std::wstring& error)
{
    brel::OwnerPtr<IOrnisProjectSettingComponent> component;
    StoredFiles files;
    if (!ReadStored(dbPath, folder3D, componentId, version, component, files, error) ||
        !ContentFingerprint(folder3D, *component, before, error))
        return false;
    // The files keep their bytes under the new names: the fingerprint reads them where they are now.
    auto* concrete = dynamic_cast<OrnisProjectSettingComponent*>(component.get());
    // The setters belong to the concrete class, not to the interface the store hands out.
    if (!concrete)
    {
        error = L"component " + componentId + L" cannot be renamed in memory";
        return false;
    }
    concrete->SetName(newName);
    return ContentFingerprint(folder3D, *concrete, after, error);
}

bool ComponentConflictCopies::List(std::vector<ConflictCopyInfo>& copies, std::wstring& error)
{
    copies.clear();
    const QDir root(ComponentFileUtils::ToFileSystemPath(GetFolderPath()));
    // A folder that does not exist yet gives no entries, so having no copies is a normal,
    // successful result.
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
    {
        if (!IsCopyId(name))
            continue; // an interrupted copy (.partial-*) or something that is not ours
        QJsonObject record;
        QByteArray bytes;
        if (!ReadRecord(name, record, bytes, error))
            continue;
        copies.push_back(InfoFromRecord(name, record));
    }
    // Copies kept within the same second compare equal, and the stable sort leaves them in the id
    // order of the directory listing.
    std::stable_sort(copies.begin(), copies.end(),
                     [](const ConflictCopyInfo& a, const ConflictCopyInfo& b)
                     { return a.keptAt < b.keptAt; });
    // Copies with an unreadable record were skipped above and may have left their text in `error`,
    // which must not accompany a true result.
    error.clear();
    return true;
}

bool ComponentConflictCopies::Show(const std::wstring& copyId, ConflictCopyInfo& info,
                                   std::string& recordJson, std::wstring& error)
{
    QJsonObject record;
    QByteArray bytes;
    if (!ReadRecord(Q(copyId), record, bytes, error))
        return false;
    info = InfoFromRecord(Q(copyId), record);
    // The bytes of the file as they are, not a new serialisation of the parsed record.
    recordJson = bytes.toStdString();
    return true;
}

// Gives the stored row in the same shape as the "component" member of a copy's record, so that the
// two can be set side by side. The files of the component are not read.
bool ComponentConflictCopies::StoredRecord(const std::wstring& dbPath, const std::wstring& componentId,
                                           int version, std::string& componentJson, std::wstring& error)
{
    componentJson.clear();
    brel::OwnerPtr<IOrnisProjectSettingComponent> component;
    if (!ReadStoredRow(dbPath, componentId, version, component, error))
        return false;
    componentJson = QJsonDocument(ComponentToJson(*component)).toJson(QJsonDocument::Compact).toStdString();
    return true;
}

// Removes a copy once the store's row of `version` holds the same content and files. A true result
// with `dropped` false means that the copy stays, either because it is of a kind that is not
// compared or because something differs.
bool ComponentConflictCopies::DropIfHeldByStore(const std::wstring& dbPath, const std::wstring& folder3D,
                                                const std::wstring& copyId, int version, bool& dropped,
                                                std::wstring& error)
{
    dropped = false;
    const QString id = Q(copyId);
    QJsonObject record;
    QByteArray bytes;
    if (!ReadRecord(id, record, bytes, error))
        return false;
    const ConflictCopyInfo info = InfoFromRecord(id, record);
    // Only an edit that competes with a cloud edit can be compared: a kept deletion is a wish and
    // not content, a component deleted on the cloud has no version to compare with, and a restored
    // copy is left as a record of the restore.
    if (info.localMark != OrnisComponentModified || info.deletedOnCloud || !info.restoredAt.empty())
        return true;
    brel::OwnerPtr<IOrnisProjectSettingComponent> stored;
    StoredFiles storedFiles;
    if (!ReadStored(dbPath, folder3D, info.componentId, version, stored, storedFiles, error))
        return false;
    // Rebuilding the component sends both sides through the same conversion in ValueContent, so
    // they are compared in one form.
    const OrnisProjectSettingComponent kept =
        ComponentFromJson(record.value(QStringLiteral("component")).toObject());
    bool ok = true;
    const QByteArray package = info.packagePath.empty() ? QByteArray() : ReadAll(Q(info.packagePath), ok);
    const QString thumbnailPath = FolderOf(id) + QLatin1Char('/') + kThumbnailFile;
    // ConflictCopyInfo carries a path for the package only, so the record is asked whether a
    // thumbnail was kept.
    const QByteArray thumbnail = record.value(QStringLiteral("thumbnail")).toString().isEmpty()
                                     ? QByteArray()
                                     : ReadAll(thumbnailPath, ok);
    if (!ok || ValueContent(kept) != ValueContent(*stored) || package != storedFiles.package ||
        thumbnail != storedFiles.thumbnail)
        return true;
    dropped = Drop(copyId, error);
    // A copy that matches but cannot be removed makes the call fail, with the reason from Drop in
    // `error`.
    return dropped;
}

bool ComponentConflictCopies::Drop(const std::wstring& copyId, std::wstring& error)
{
    // The lock lives until the end of the method, so the rename and the removal both happen under
    // it.
    const ProductRootLock writer(L"conflict copy drop");
    if (!writer.IsHeld())
    {
        error = writer.GetError();
        return false;
    }
    const QString id = Q(copyId);
    if (!IsCopyId(id))
    {
        error = L"no conflict copy " + copyId;
        return false;
    }
    // Out of the list first, then gone: a run cut short leaves no half copy under its id.
    const QDir root(ComponentFileUtils::ToFileSystemPath(GetFolderPath()));
    // The name is not a copy id, so List and ReadRecord no longer find the copy after the rename,
    // even if the removal stops halfway.
    const QString doomed = root.filePath(QStringLiteral(".dropping-") + id);
    // Remains of an earlier unfinished removal of the same id would make the rename fail.
    QDir(doomed).removeRecursively();
    if (!QDir().rename(FolderOf(id), doomed))
    {
        error = L"the conflict copy " + copyId + L" cannot be removed";
        return false;
    }
    // The copy is already out of the list at this point, so leftover files are only logged and the
    // drop still counts as done.
    if (!QDir(doomed).removeRecursively())
        brel::LogSink::Write(brel::LogSink::Level::Warn, L"conflict copies: " + doomed.toStdWString() +
                                                             L" could not be removed completely");
    return true;
}

// Hashes the ValueContent text, the package and the thumbnail, each read from disk at the time of
// the call. Id, version, mark and file names have no influence. Fingerprints are also stored and
// compared later, as in KeepSupersededAddition, so a change to ValueContent or to the order of the
// parts makes earlier ones stop matching.
bool ComponentConflictCopies::ContentFingerprint(const std::wstring& folder3D,
                                                 const IOrnisProjectSettingComponent& component,
                                                 std::string& fingerprint, std::wstring& error)
{
    fingerprint.clear();
    bool ok = true;
    const auto bytesOf = [&](const std::wstring& fileName)
    {
        const QString path = ComponentFile(folder3D, component, fileName);
        // A component without the file adds no bytes, so a missing file and an empty one count as
        // the same content.
        return path.isEmpty() ? QByteArray() : ReadAll(path, ok);
    };
    const QByteArray package = bytesOf(component.GetFileName());
    const QByteArray thumbnail = bytesOf(component.GetThumbnailFileName());
    if (!ok)
    {
        error = L"the files of component " + component.GetId() + L" cannot be read";
        return false;
    }
    const QByteArray content = QJsonDocument(ValueContent(component)).toJson(QJsonDocument::Compact);
    ornisdax::Sha256 hash;
    for (const QByteArray* part : {&content, &package, &thumbnail})
    {
        if (part != &content)
            hash.Add("", 1); // a zero byte between the parts
        hash.Add(part->constData(), static_cast<std::size_t>(part->size()));
    }
    fingerprint = ornisdax::Sha256::Hex(hash.Finish());
    if (fingerprint.empty())
        error = L"no digest of component " + component.GetId();
    return !fingerprint.empty();
}

// Restores a copy over the stored version without asking, but only while that version still has
// the given fingerprint. A true result with `restored` false means that the conditions were not
// met and the copy is untouched. On success the copy is dropped as well.
bool ComponentConflictCopies::RestoreOverOwnSend(const std::wstring& dbPath, const std::wstring& folder3D,
                                                 const std::wstring& folder2D, const std::wstring& copyId,
                                                 int version, const std::string& fingerprint, bool& restored,
                                                 std::wstring& error)
{
    restored = false;
    QJsonObject record;
    QByteArray bytes;
    if (!ReadRecord(Q(copyId), record, bytes, error))
        return false;
    const ConflictCopyInfo info = InfoFromRecord(Q(copyId), record);
    if ((info.localMark != OrnisComponentModified && info.localMark != OrnisComponentDeleted) ||
        info.deletedOnCloud || !info.restoredAt.empty())
        return true;
    brel::OwnerPtr<IOrnisProjectSettingComponent> stored;
    if (!ReadStoredRow(dbPath, info.componentId, version, stored, error))
        return false;
    std::string held;
    if (!ContentFingerprint(folder3D, *stored, held, error))
        return false;
    // The stored row has other content than the fingerprint was made of, so putting the copy on
    // top could hide someone's change. The copy stays for a decision by the user.
    if (held != fingerprint)
        return true;
    std::wstring restoredId;
    // Restore takes the writer lock itself and looks up the stored version again, and it refuses a
    // component that carries unsent changes. Its lock is released before Drop below takes its own.
    if (!Restore(dbPath, folder3D, folder2D, copyId, restoredId, error))
        return false;
    restored = true;
    // Restored, the copy holds nothing the store does not; its removal may fail without loss.
    std::wstring dropError;
    if (!Drop(copyId, dropError))
        brel::LogSink::Write(brel::LogSink::Level::Warn, L"conflict copies: " + dropError);
    return true;
}

// When a component added by a restore is registered under a cloud id, the copy's record is changed
// to name that id. Ids that no restore made are passed over with true, so this can be called for
// any registered addition.
bool ComponentConflictCopies::FollowRegisteredAddition(const std::wstring& localId,
                                                       const std::wstring& cloudId, std::wstring& error)
{
    // Must stay the same as the prefix in Restore: "restored-0123456789abcdef" leads back to the
    // copy 0123456789abcdef.
    const std::wstring prefix = L"restored-";
    if (localId.compare(0, prefix.size(), prefix) != 0 || cloudId.empty())
        return true;
    const QString id = Q(localId.substr(prefix.size()));
    if (!IsCopyId(id))
        return true;
    QJsonObject record;
    QByteArray bytes;
    if (!ReadRecord(id, record, bytes, error))
        return false;
    // The record no longer names this local id, for instance because an earlier call already
    // replaced it, so there is nothing to follow.
    if (W(record.value(QStringLiteral("restoredAs"))) != localId)
        return true;
    record[QStringLiteral("restoredAs")] = Q(cloudId);
    return ComponentFileUtils::WriteFileIntoPlace(
        QJsonDocument(record).toJson(QJsonDocument::Indented),
        (FolderOf(id) + QLatin1Char('/') + kRecordFile).toStdWString(), &error);
}

// Brings a copy back in one of four ways, depending on what the store holds: finish an interrupted
// addition, apply the change over the stored component, accept a deletion that has already
// happened, or add the edit as a new component. Marking the record comes last. `restoredId` may be
// set before a later step fails, so use it only after true.
bool ComponentConflictCopies::Restore(const std::wstring& dbPath, const std::wstring& folder3D,
                                      const std::wstring& folder2D, const std::wstring& copyId,
                                      std::wstring& restoredId, std::wstring& error)
{
    restoredId.clear();
    const ProductRootLock writer(L"conflict copy restore");
    if (!writer.IsHeld())
    {
        error = writer.GetError();
        return false;
    }
    const QString id = Q(copyId);
    QJsonObject record;
    QByteArray bytes;
    if (!ReadRecord(id, record, bytes, error))
        return false;
    const ConflictCopyInfo info = InfoFromRecord(id, record);
    // A copy is restored once; a second run could overwrite work done on the component since then.
    if (!info.restoredAt.empty())
    {
        error = L"the conflict copy " + copyId + L" was restored already (as " + info.restoredAs + L")";
        return false;
    }
    OrnisProjectSettingComponent kept =
        ComponentFromJson(record.value(QStringLiteral("component")).toObject());
    OrnisComponentStoreFiles files;
    if (!info.packagePath.empty())
        files.packageSourcePath = info.packagePath;
    if (!record.value(QStringLiteral("thumbnail")).toString().isEmpty())
        files.thumbnailSourcePath = (FolderOf(id) + QLatin1Char('/') + kThumbnailFile).toStdWString();

    // A local addition made by an earlier, interrupted restore of this copy.
    const std::wstring addedId = L"restored-" + copyId;
    int version = 0;
    const bool addedBefore = ComponentSqlUtils::GetLocalComponentVersion(dbPath, addedId, version);
    // Looked up only when no earlier addition exists, so `version` belongs to the component that
    // the branches below work on.
    const bool stored =
        !addedBefore && ComponentSqlUtils::GetLocalComponentVersion(dbPath, info.componentId, version);
    std::wstring storeError;
    if (addedBefore)
    {
        // The component was stored but the run ended before the record was marked; only the
        // marking is left to do.
        restoredId = addedId;
    }
    else if (stored)
    {
        brel::OwnerPtr<IOrnisProjectSettingComponent> current;
        brel::OwnerPtr<IOrnisCategoryInfo> category;
        if (!OrnisComponentSqlUtil::GetLocalProjectDetailComponent(dbPath, info.componentId, version, current,
                                                                   category) ||
            !current)
        {
            error = L"the local component " + info.componentId + L" cannot be read";
            return false;
        }
        // The stored row can hold one unsent state. Writing the copy over it would lose the newer
        // local work, so the restore is refused until that has been sent.
        if (current->GetDirtyFlag() != OrnisComponentClean)
        {
            error = L"the component " + info.componentId +
                    L" carries local changes that are not sent yet; synchronise first";
            return false;
        }
        restoredId = info.componentId;
        bool ok = false;
        if (info.localMark == OrnisComponentDeleted)
        {
            // A kept deletion only needs the mark on the current row; the content in the record is
            // not written.
            ok = ComponentSqlUtils::SetComponentDirtyFlag(dbPath, info.componentId, OrnisComponentDeleted);
        }
        else
        {
            // On top of the cloud's version, so that the cloud takes it as the next version.
            kept.SetVersion(version);
            // The mark was not read from the record, so it is set here; the new-component branch
            // below does the same with its own mark.
            kept.SetDirtyFlag(OrnisComponentModified);
            ok = TakeFreeFileNames(dbPath, info.componentId, kept, storeError) &&
                 ComponentSqlUtils::StoreComponent(dbPath, folder3D, folder2D, kept, files, &storeError);
        }
        if (!ok)
        {
            // Setting the deleted mark gives no error text, hence the general wording when
            // storeError is empty.
            error = L"cannot restore the conflict copy: " +
                    (storeError.empty() ? L"the store refused it" : storeError);
            return false;
        }
    }
    else if (info.localMark == OrnisComponentDeleted)
    {
        // Deleted locally and gone from the store since: nothing is left to delete.
        restoredId = info.componentId;
    }
    else
    {
        // The cloud deleted the component: the kept edit comes back as a new component.
        kept.SetId(addedId);
        // The version count and public id of the copy belonged to the component under its old id,
        // so neither is carried over to the new one.
        kept.SetVersion(1);
        kept.SetPublicComponentId(0);
        kept.SetDirtyFlag(OrnisComponentAddedNew);
        // The names are checked for the new id, so a row of any other component that holds them
        // leads to the fallback names.
        if (!TakeFreeFileNames(dbPath, addedId, kept, storeError) ||
            !ComponentSqlUtils::StoreComponent(dbPath, folder3D, folder2D, kept, files, &storeError))
        {
            error = L"cannot restore the conflict copy: " + storeError;
            return false;
        }
        restoredId = addedId;
    }

    // Written only after the store has the result: a record marked first would block a second
    // attempt although nothing had been restored.
    record[QStringLiteral("restoredAt")] = Now();
    record[QStringLiteral("restoredAs")] = Q(restoredId);
    std::wstring writeError;
    if (!ComponentFileUtils::WriteFileIntoPlace(
            QJsonDocument(record).toJson(QJsonDocument::Indented),
            (FolderOf(id) + QLatin1Char('/') + kRecordFile).toStdWString(), &writeError))
    {
        // The store already holds the restored state here, so false does not mean that nothing
        // changed.
        error = L"restored, but the conflict copy could not be marked as restored: " + writeError;
        return false;
    }
    return true;
}
} // namespace ornis
