// Local saves and deletions of the project's local component store.
#include "platform/datamgmt/ComponentSqlUtils.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/category/IOrnisCategoryInfo.h"
#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/ComponentHttpUtils.h"
#include "platform/datamgmt/CrashPoint.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "platform/datamgmt/OrnisProjectSettingComponent.h"
#include "platform/datamgmt/PendingFileRemovals.h"
#include "platform/datamgmt/PullStore.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/modelling/FileInfo.h"
#include "platform/modelling/LogManager.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QFile>
#include <QString>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace
{
using ornis::localdb::Database;
using ornis::localdb::Statement;
using ornis::localdb::Transaction;

// The family parameter text is kept in two columns; the first holds this many characters at most.
constexpr std::size_t kFirstTextPartLength = 1000;

// Always returns false, so that a failing path can log and leave in one statement as `return
// Fail(...)`. SoftDeleteComponentsFromDB also calls it just for the log entry and ignores the
// result.
bool Fail(const std::wstring& text)
{
    brel::LogSink::Write(brel::LogSink::Level::Error, L"local save: " + text);
    return false;
}

const char* const kSourceFile = "platform/datamgmt/ComponentLocalSaves";

// A save refused for what the edit asks: the caller's front end shows why (the log has it as well).
bool Refuse(const std::wstring& text)
{
    BREL_DEBUG_WARN(kSourceFile, L"local save: " + text);
    return false;
}

// The functions below that open the store themselves do it through here. A false result has
// already been logged with the reason, so the caller just returns.
bool OpenStore(const std::wstring& dbPath, Database& db)
{
    std::wstring error;
    if (!db.Open(dbPath, true, error))
        return Fail(error);
    return true;
}

// Works character by character with the C locale's rules. It serves only the comparison with
// "TRUE" and "FALSE" in ToStorage.
std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return text;
}

// Strips space, tab, carriage return and line feed at both ends and no other kind of blank. A text
// of nothing but these gives an empty text, which the callers use as their test for "no content".
std::wstring Trimmed(const std::wstring& text)
{
    const std::size_t first = text.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos)
        return std::wstring();
    const std::size_t last = text.find_last_not_of(L" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The whole trimmed text must be one decimal integer that fits an int: " 12 " gives 12, while
// "12a", "1.5" and "3000000000" are refused. `value` is written only on success.
bool ParseInt(const std::wstring& text, int& value)
{
    const std::wstring t = Trimmed(text);
    if (t.empty())
        return false;
    // wcstoll sets errno on overflow but never clears it, so a leftover ERANGE from an earlier
    // call would make a good number fail.
    errno = 0;
    wchar_t* end = nullptr;
    const long long parsed = std::wcstoll(t.c_str(), &end, 10);
    // The end pointer must reach the end of the text, or trailing characters would be dropped
    // silently. The limits are tested on the long long before the cast, which could otherwise
    // change the value.
    if (errno == ERANGE || end != t.c_str() + t.size() || parsed < std::numeric_limits<int>::min() ||
        parsed > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// The counterpart of ParseInt for floating point, with the same rule that `value` stays untouched
// on failure. wcstod takes the decimal separator from the C locale in force.
bool ParseDouble(const std::wstring& text, double& value)
{
    const std::wstring t = Trimmed(text);
    if (t.empty())
        return false;
    errno = 0;
    wchar_t* end = nullptr;
    const double parsed = std::wcstod(t.c_str(), &end);
    // "1e400" overflows and is caught by ERANGE. "inf" and "nan" are texts wcstod accepts without
    // an error, so they need the isfinite test.
    if (errno == ERANGE || end != t.c_str() + t.size() || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

// The value text of an edit as a value of the property's storage type; false when the text is no value
// of that type. An empty text of a number gives a value without content.
bool ToStorage(const std::wstring& text, int storageType, brel::OwnerPtr<brel::IParameterValueStorage>& value)
{
    using Factory = brel::ParameterValueStorageFactory;
    // The number comes from the category's property and may match none of the named cases; the
    // default branch then handles it.
    switch (static_cast<brel::ParameterStorageType>(storageType))
    {
    case brel::ParameterStorageType::Bool:
    {
        // A blank text counts as false here, unlike the numbers below, where it gives a value
        // without content. "true" and "1" give true; a word such as "yes" is refused.
        const std::wstring upper = Upper(Trimmed(text));
        if (upper == L"1" || upper == L"TRUE")
            value = Factory::CreateBool(true);
        else if (upper.empty() || upper == L"0" || upper == L"FALSE")
            value = Factory::CreateBool(false);
        else
            return false;
        return true;
    }
    case brel::ParameterStorageType::Int:
    {
        int number = 0;
        if (Trimmed(text).empty())
            value = Factory::CreateEmpty(storageType);
        else if (ParseInt(text, number))
            value = Factory::CreateInt(number);
        else
            return false;
        return true;
    }
    case brel::ParameterStorageType::Double:
    {
        double number = 0;
        if (Trimmed(text).empty())
            value = Factory::CreateEmpty(storageType);
        else if (ParseDouble(text, number))
            value = Factory::CreateDouble(number);
        else
            return false;
        return true;
    }
    case brel::ParameterStorageType::String:
        // The text is kept exactly as given, with its leading and trailing blanks.
        value = Factory::CreateString(text);
        return true;
    default:
        // Other storage types are never refused: the text is kept under its own type number. Only
        // a text of length zero counts as empty here, so a single blank is stored as it is.
        value = text.empty() ? Factory::CreateEmpty(storageType) : Factory::CreateString(text, storageType);
        return true;
    }
}

// Builds an independent copy through the read interface. The value is cloned because the source
// keeps ownership of its own; a parameter without a value gets none in the copy. A field added to
// the parameter has to be copied here too, or a save drops it.
ornis::OrnisProjectSettingComponentTypeParameter
CopyParameter(const ornis::IOrnisProjectSettingComponentTypeParameter& from)
{
    ornis::OrnisProjectSettingComponentTypeParameter to;
    to.SetPropertyId(from.GetPropertyId());
    to.SetCode(from.GetCode());
    to.SetName(from.GetName());
    to.SetUnit(from.GetUnit());
    to.SetUnitCode(from.GetUnitCode());
    to.SetValid(from.IsValid());
    if (const brel::IParameterValueStorage* value = from.GetValueStorage())
        to.SetValueStorage(value->Clone());
    return to;
}

// "Name=Value;..." as ordered pairs.
using ParamItems = std::vector<std::pair<std::wstring, std::wstring>>;

// Pieces without "=" or with nothing before it are dropped, and only the first "=" separates:
// "W=10;;=5;A=1=2;" gives W with "10" and A with "1=2". Order and repeated names are kept.
ParamItems SplitFamilyParamText(const std::wstring& text)
{
    ParamItems items;
    std::vector<std::wstring> pieces;
    ornis::BaseCommonUtils::split(text, L';', pieces);
    for (const auto& piece : pieces)
    {
        if (piece.empty())
            continue;
        const std::size_t equals = piece.find(L'=');
        if (equals != std::wstring::npos && equals > 0)
            items.emplace_back(piece.substr(0, equals), piece.substr(equals + 1));
    }
    return items;
}

// The inverse of SplitFamilyParamText, with a ";" after each item, the last one included. The cut
// goes by length alone: a text of 1300 characters becomes 1000 and 300, and may break in the
// middle of a name or value. The two parts must therefore be joined before they are split into
// items.
void SetFamilyParamText(ornis::OrnisProjectSettingComponentType& type, const ParamItems& items)
{
    std::wstring text;
    for (const auto& item : items)
        text += item.first + L"=" + item.second + L";";
    type.SetFamilyParamTextPart1(text.substr(0, kFirstTextPartLength));
    type.SetFamilyParamTextPart2(text.size() > kFirstTextPartLength ? text.substr(kFirstTextPartLength)
                                                                    : std::wstring());
}

// Replaces the value in place so that the item keeps its position in the text; an unknown name
// goes to the end. Only the first item of that name is changed.
void SetItem(ParamItems& items, const std::wstring& name, const std::wstring& value)
{
    for (auto& item : items)
    {
        if (item.first == name)
        {
            item.second = value;
            return;
        }
    }
    items.emplace_back(name, value);
}

// Looks through the whole list by id before trying names, so a renamed type still finds its stored
// row, and a type that took over another's name is not mixed up with it. The name also serves when
// the given id is not stored. Null means the type is new. The result points at an entry of `types`
// and is valid only as long as the component behind it.
const ornis::IOrnisProjectSettingComponentType*
FindStoredType(const std::vector<const ornis::IOrnisProjectSettingComponentType*>& types,
               const OrnisComponentFamilyType& edited)
{
    for (const auto* type : types)
    {
        if (type && !edited.uuid.empty() && type->GetTypeId() == edited.uuid)
            return type;
    }
    for (const auto* type : types)
    {
        if (type && type->GetName() == edited.name)
            return type;
    }
    return nullptr;
}

bool HasItem(const ParamItems& items, const std::wstring& name)
{
    for (const auto& item : items)
    {
        if (item.first == name)
            return true;
    }
    return false;
}

// The edited family type over what the store held for it: edited parameters replace stored ones, the
// others stay (instance parameters, for one, are never part of an edit). `geometryNames`: the parameters the
// component's geometry definition names.
bool MergeType(const ornis::IOrnisProjectSettingComponentType* stored, const OrnisComponentFamilyType& edited,
               const ornis::IOrnisCategoryInfo& category, const std::set<std::wstring>& geometryNames,
               ornis::OrnisProjectSettingComponentType& merged)
{
    merged.SetName(edited.name);
    // The edit's id wins, then the id of the stored type found by name. A new type without an id
    // is passed on with an empty one.
    merged.SetTypeId(!edited.uuid.empty() ? edited.uuid : stored ? stored->GetTypeId() : std::wstring());
    ParamItems geometry;
    ParamItems storedGeometry;
    if (stored)
    {
        // Both columns are joined first, since an item may lie across the cut between them.
        geometry =
            SplitFamilyParamText(stored->GetFamilyParamTextPart1() + stored->GetFamilyParamTextPart2());
        // A snapshot of what the store held. `geometry` changes during the loop below, and testing
        // against it would let an item added by one edited parameter decide how a later one of the
        // same name is filed.
        storedGeometry = geometry;
        // The stored parameters go in first, so that the edited ones set afterwards take
        // precedence over them.
        for (const auto& [key, parameter] : stored->GetParameters())
        {
            if (parameter)
                merged.SetParameter(key, CopyParameter(*parameter));
        }
    }
    // Lookup from code to property, pointing at properties the category owns. If two properties
    // share a code, emplace keeps the first one met.
    std::map<std::wstring, const ornis::IOrnisCategoryProperty*> byCode;
    for (const auto& [id, property] : category.GetProperties())
    {
        if (property && !property->GetCode().empty())
            byCode.emplace(property->GetCode(), property);
    }
    for (const auto& [key, parameter] : edited.parameters)
    {
        // No match is not an error: a parameter whose code the category does not know is later
        // kept as a text, under the edit's own key and without a property id.
        const auto property = parameter.code.empty() ? byCode.end() : byCode.find(parameter.code);
        // A geometry parameter is one without a code, or one the component keeps as geometry: an edit in
        // the cloud's form gives its geometry parameters their codes, and filing such a one as a type
        // parameter would leave the family parameter text with the old value beside it.
        if (parameter.code.empty() || geometryNames.count(parameter.name) != 0 ||
            HasItem(storedGeometry, parameter.name))
        {
            // A geometry parameter: its value lives in the family parameter text "Name=Value;...", whose
            // separators may appear in neither.
            if (parameter.name.empty() || parameter.name.find_first_of(L";=") != std::wstring::npos ||
                parameter.value.find_first_of(L";=") != std::wstring::npos)
                return Refuse(L"\"" + parameter.name + L"=" + parameter.value +
                              L"\" cannot be kept in the family parameter text");
            // The text holds numbers: every reader, and the pull of the version this edit becomes, takes
            // only those.
            const std::wstring value = Trimmed(parameter.value);
            bool number = false;
            QString::fromStdWString(value).toDouble(&number);
            if (!number)
                return Refuse(L"the geometry parameter \"" + parameter.name + L"\" of family type " +
                              edited.name + L" takes a number, not \"" + parameter.value + L"\"");
            SetItem(geometry, parameter.name, value);
            continue;
        }
        // Inside this block `stored` is the new parameter being built and hides the function's
        // argument of the same name.
        ornis::OrnisProjectSettingComponentTypeParameter stored;
        stored.SetCode(parameter.code);
        stored.SetName(parameter.name);
        stored.SetUnit(parameter.unit);
        stored.SetUnitCode(parameter.unitCode);
        stored.SetValid(true);
        brel::OwnerPtr<brel::IParameterValueStorage> value;
        std::wstring storeKey = key;
        int storageType = static_cast<int>(brel::ParameterStorageType::String);
        if (property != byCode.end())
        {
            stored.SetPropertyId(property->second->GetId());
            // A known property is filed under its id, and the edit's key is used only when the
            // category has no property for the code. The storage type comes from the property too;
            // without one it stays String.
            storeKey = property->second->GetId();
            storageType = property->second->GetStorageType();
        }
        // A text that is no value of the storage type is kept as it was given, as a text (as a pulled
        // component's is): under a number's storage type no reader could read it, and it was sent empty.
        if (!ToStorage(parameter.value, storageType, value))
            value = brel::ParameterValueStorageFactory::CreateString(parameter.value);
        stored.SetValueStorage(std::move(value));
        merged.SetParameter(storeKey, std::move(stored));
    }
    // The text is rebuilt from the merged items even when no geometry parameter was edited, so
    // stored pieces that were not "Name=Value" disappear with the save.
    SetFamilyParamText(merged, geometry);
    return true;
}

// Turns an absolute image path without its suffix into one relative to the 2D folder: with the
// folder "C:/p/2D", "C:/p/2D/Doors/a" gives "Doors\a.png". The prefix is compared with regard to
// case. An empty result means the path lies outside the folder or is not a plain relative path.
std::wstring LegendRelativePath(const std::wstring& absoluteWithoutSuffix)
{
    const std::wstring folder2D =
        brel::FileInfo::NormalizeSeparators(OrnisFilePathSettings::GetCurrentProduct2DFolderPath());
    std::wstring path = brel::FileInfo::NormalizeSeparators(absoluteWithoutSuffix);
    // The separator after the prefix is tested as well; without that, "C:/p/2Dx/a" would pass as
    // lying inside "C:/p/2D".
    if (path.size() <= folder2D.size() || path.compare(0, folder2D.size(), folder2D) != 0 ||
        path[folder2D.size()] != L'/')
        return std::wstring();
    path = path.substr(folder2D.size() + 1) + L".png";
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return ornis::BaseCommonUtils::IsPlainRelativePath(path) ? path : std::wstring();
}

// The image path of a chosen legend: kept when the slot already holds that legend, else the image the
// store registered for it, else "<legend folder>\<name>.png".
std::wstring LegendPath(const std::wstring& dbPath, const std::pair<std::wstring, std::wstring>& chosen,
                        const std::pair<std::wstring, std::wstring>& current,
                        const ornis::IOrnisCategoryInfo& category)
{
    if (chosen.first == current.first && !current.second.empty())
        return current.second;
    OrnisComponentPlaceHolderInfo registered;
    if (ComponentHttpUtils::GetLocalPlaceHolder(dbPath, chosen.first, registered))
    {
        const std::wstring path = LegendRelativePath(registered.imagePath);
        if (!path.empty())
            return path;
    }
    std::wstring folder = category.GetLegendFolder();
    // Leading separators would make the joined path start at a root instead of being relative:
    // "\Doors" with the name "a" has to give "Doors\a.png".
    while (!folder.empty() && (folder.front() == L'\\' || folder.front() == L'/'))
        folder.erase(folder.begin());
    const std::wstring path = (folder.empty() ? std::wstring() : folder + L"\\") + chosen.second + L".png";
    // The name must be a single path component, so that it cannot lead into another folder, and
    // the joined path must be relative. Otherwise the result is empty, and the legend is saved
    // with its id but no image path.
    return ornis::BaseCommonUtils::IsPlainPathComponent(chosen.second) &&
                   ornis::BaseCommonUtils::IsPlainRelativePath(path)
               ? path
               : std::wstring();
}

// A stored component with the version it was read at. ornis::pull::StoredRow, which
// ReadLocalChangeState uses, is a different type.
struct StoredRow
{
    int version = 0;
    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent> component;
};

// The order matters: the version found first is the one the detail read asks for. A read that
// succeeds without giving a component counts as a failure, so callers may dereference
// `row.component` after true. The category is an output the call requires and is dropped here.
bool ReadStored(const std::wstring& dbPath, const std::wstring& id, StoredRow& row)
{
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> category;
    return ComponentSqlUtils::GetLocalComponentVersion(dbPath, id, row.version) &&
           OrnisComponentSqlUtil::GetLocalProjectDetailComponent(dbPath, id, row.version, row.component,
                                                                 category) &&
           row.component;
}

// Whether a row other than `id` refers to the file <folder>\<file>.
bool FileUsedByOther(Database& db, const std::wstring& id, const std::wstring& folder,
                     const std::wstring& file)
{
    bool used = false;
    // A failed lookup counts as "used": the save is then refused instead of risking a file that
    // another component needs.
    return !ornis::pull::IsFileUsedByOtherRow(db, folder, file, id, used) || used;
}

// The last component of a "\" or "/" separated path, and the one before it.
void LastTwoComponents(const std::wstring& path, std::wstring& folder, std::wstring& file)
{
    // "C:\3D\Door\a.pkg" gives the folder "Door" and the file "a.pkg". A bare "a.pkg" gives an
    // empty folder, and a path ending in a separator gives an empty file.
    const std::wstring normal = brel::FileInfo::NormalizeSeparators(path);
    const std::size_t last = normal.find_last_of(L'/');
    file = last == std::wstring::npos ? normal : normal.substr(last + 1);
    const std::wstring head = last == std::wstring::npos ? std::wstring() : normal.substr(0, last);
    const std::size_t before = head.find_last_of(L'/');
    folder = before == std::wstring::npos ? head : head.substr(before + 1);
}
} // namespace

// The versions of all components except those marked deleted; 2 is the mark
// SoftDeleteComponentsFromDB writes. After a false result `versions` may hold part of the rows and
// must not be used.
bool ComponentSqlUtils::GetLocalComponentVersions(const std::wstring& dbPath,
                                                  std::map<std::wstring, int>& versions)
{
    versions.clear();
    Database db;
    if (!OpenStore(dbPath, db))
        return false;
    Statement statement;
    if (!db.Prepare("SELECT component_id, version FROM components WHERE dirty_flag <> 2", statement))
        return Fail(db.LastError());
    while (statement.Step())
        versions.emplace(statement.Text(0), statement.Int(1));
    // Step returns false both at the end of the rows and on an error, so only Failed tells a
    // complete list from a broken one.
    return !statement.Failed();
}

// The same for chosen ids. An id that is not stored or is marked deleted is simply missing from
// `versions`; that is not a failure. No ids means an empty answer without opening the store.
bool ComponentSqlUtils::GetLocalComponentVersions(const std::wstring& dbPath,
                                                  const std::vector<std::wstring>& ids,
                                                  std::map<std::wstring, int>& versions)
{
    versions.clear();
    if (ids.empty())
        return true;
    Database db;
    if (!OpenStore(dbPath, db))
        return false;
    ornis::localdb::ReadTransaction reads(db);
    Statement statement;
    if (!db.Prepare("SELECT version FROM components WHERE component_id = ?1 AND dirty_flag <> 2", statement))
        return Fail(db.LastError());
    for (const auto& id : ids)
    {
        // The statement is prepared once and has to be reset before it can run with the next id.
        statement.Reset();
        statement.Bind(1, id);
        if (statement.Step())
            versions.emplace(id, statement.Int(0));
        if (statement.Failed())
            return Fail(db.LastError());
    }
    return true;
}

bool ComponentSqlUtils::SearchComponentNameIsExistFromDB(const std::wstring& dbPath,
                                                         const ornis::IOrnisCategoryInfo* category,
                                                         const OrnisComponent& component)
{
    // The category passed in takes precedence over the code the component carries, which serves
    // only when there is none. Without a name or a code there is nothing to compare, and the
    // answer is false.
    const std::wstring code = category ? category->GetCode() : component.categoryCode;
    if (component.name.empty() || code.empty())
        return false;
    Database db;
    if (!OpenStore(dbPath, db))
        return false;
    // A component deleted locally keeps its name until the deletion is sent, and its files keep theirs.
    Statement statement;
    if (!db.Prepare("SELECT 1 FROM components WHERE category_code = ?1 AND name = ?2 AND component_id <> ?3 "
                    "LIMIT 1",
                    statement))
        return Fail(db.LastError());
    statement.Bind(1, code);
    statement.Bind(2, component.name);
    // Leaves out the component's own row, so that saving it under an unchanged name is no clash.
    statement.Bind(3, component.id);
    return statement.Step();
}

// False means there is no base to compare with: an empty id, an unreadable store or no such row.
// `baseVersion` is then 0, which StaleEditReason treats as no restriction. Rows marked deleted are
// read as well.
bool ComponentSqlUtils::ReadMergeBase(const std::wstring& dbPath, const std::wstring& id, int& baseVersion)
{
    baseVersion = 0;
    Database db;
    Statement read;
    if (id.empty() || !OpenStore(dbPath, db) ||
        !db.Prepare("SELECT base_version FROM components WHERE component_id = ?1", read))
        return false;
    read.Bind(1, id);
    if (!read.Step())
        return false;
    baseVersion = read.Int(0);
    return true;
}

// True only if the row is at `version` in both version columns, carries no local change mark, and
// its package file has the digest recorded for it. Each false result sets `why`; on true it is
// left as it was.
bool ComponentSqlUtils::HoldsCloudState(const std::wstring& projectId, const std::wstring& id, int version,
                                        std::wstring& why)
{
    Database db;
    Statement read;
    if (!OpenStore(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), db) ||
        !db.Prepare("SELECT version, base_version, dirty_flag, folder_name, file_name, base_digest FROM "
                    "components WHERE component_id = ?1",
                    read))
    {
        why = L"the local store cannot be read";
        return false;
    }
    read.Bind(1, id);
    if (!read.Step())
    {
        why = L"component " + id + L" is not in the local store";
        return false;
    }
    if (read.Int(0) != version || read.Int(1) != version || read.Int(2) != OrnisComponentClean)
    {
        why = L"component " + id + L" is not the cloud's version " + std::to_wstring(version);
        return false;
    }
    const std::wstring fileName = read.Text(4);
    // A component without a package has no file to compare, so the row alone decides.
    if (fileName.empty())
        return true;
    ComponentFileFacts facts;
    const std::wstring path =
        OrnisFilePathSettings::GetCurrentProduct3DFolderPath() + L"\\" + read.Text(3) + L"\\" + fileName;
    // The digest is computed from the file on disk, so a package changed behind the store's back
    // is noticed although the row looks clean. A file that cannot be read gives the same reason.
    if (!ComponentFileUtils::StatAndDigest(path, facts) ||
        QString::fromStdString(facts.sha256).toStdWString() != read.Text(5))
    {
        why = L"the package of component " + id + L" is not the cloud's";
        return false;
    }
    return true;
}

// An empty result means the edit may go on. With a base of 5, an edit made from version 4 is
// stale, while one from 5 or later is not. A base of 0 or less restricts nothing.
std::wstring ComponentSqlUtils::StaleEditReason(const std::wstring& id, int editVersion, int baseVersion)
{
    if (baseVersion <= 0 || editVersion >= baseVersion)
        return std::wstring();
    return L"component " + id + L" is at version " + std::to_wstring(baseVersion) +
           L"; the edit was made from version " + std::to_wstring(editVersion) +
           L": synchronise, then edit again";
}

// Checks the edit against the stored row, builds the complete new row from both, and hands it to
// StoreComponent with the files to copy. Every refusal comes before that call, so a refused edit
// has written nothing. `component` is changed only on success, and then only its version.
bool ComponentSqlUtils::SaveModifiedComponent(const std::wstring& dbPath,
                                              const ornis::IOrnisCategoryInfo* category,
                                              OrnisComponent& component)
{
    if (!category || component.id.empty() || component.name.empty())
        return Refuse(L"a save needs a category, an id and a name");
    int baseVersion = 0;
    if (ReadMergeBase(dbPath, component.id, baseVersion))
    {
        const std::wstring stale = StaleEditReason(component.id, component.version, baseVersion);
        if (!stale.empty())
            return Refuse(stale);
    }
    StoredRow stored;
    if (!ReadStored(dbPath, component.id, stored))
        return Refuse(L"component " + component.id + L" is not stored");
    // `current`, and the type pointers taken from it below, refer into `stored`, which must stay
    // alive and unchanged until the save is done.
    const ornis::IOrnisProjectSettingComponent& current = *stored.component;
    // The mark chosen further down would turn Deleted into Modified, so an edit let through here
    // would silently undo the deletion.
    if (current.GetDirtyFlag() == OrnisComponentDeleted)
        return Refuse(L"component " + component.id + L" is deleted locally");
    if (current.GetCategoryCode() != category->GetCode())
        return Refuse(L"component " + component.id + L" belongs to another category");

    std::wstring folder;
    std::wstring fileName;
    std::wstring thumbnailFolder;
    std::wstring thumbnailName;
    // Only the last two components of the edit's paths are used; the root comes from the current
    // settings. The row has one folder name for both files, hence the demand that the thumbnail
    // lie in the package's folder.
    LastTwoComponents(component.packagePath, folder, fileName);
    LastTwoComponents(component.thumbnailPath, thumbnailFolder, thumbnailName);
    if (!ornis::BaseCommonUtils::IsPlainPathComponent(folder) ||
        !ornis::BaseCommonUtils::IsPlainPathComponent(fileName) || thumbnailFolder != folder ||
        !ornis::BaseCommonUtils::IsPlainPathComponent(thumbnailName))
        return Refuse(L"\"" + component.name + L"\" cannot name a package file");

    // Starts empty, so whatever is not set from the edit or from `current` is missing from the
    // saved row. A new column has to be carried over here.
    ornis::OrnisProjectSettingComponent saved;
    saved.SetId(current.GetId());
    saved.SetName(component.name);
    saved.SetCategoryCode(current.GetCategoryCode());
    // A local save does not raise the version; the change mark alone says that the content differs
    // from the cloud's.
    saved.SetVersion(stored.version);
    saved.SetPublicComponentId(current.GetPublicComponentId());
    saved.SetExtraText(component.firstLocalText);
    saved.SetFolderName(folder);
    saved.SetFileName(fileName);
    // A component stored without a thumbnail stays without one, whatever path the edit gives.
    saved.SetThumbnailFileName(current.GetThumbnailFileName().empty() ? std::wstring() : thumbnailName);
    saved.SetGeometryDefinition(current.GetGeometryDefinition());
    saved.SetStoreTag(current.GetStoreTag());
    const int32_t flag = current.GetDirtyFlag();
    // The two "added" marks must survive an edit: SoftDeleteComponentsFromDB takes them to mean
    // that the component was never sent, and removes its row instead of marking it.
    saved.SetDirtyFlag(flag == OrnisComponentAddedNew || flag == OrnisComponentAddedCopied
                           ? flag
                           : static_cast<int32_t>(OrnisComponentModified));
    const std::array<std::pair<std::wstring, std::wstring>, 3> currentLegends = {
        std::make_pair(current.GetLegendId1(), current.GetLegendPath1()),
        std::make_pair(current.GetLegendId2(), current.GetLegendPath2()),
        std::make_pair(current.GetLegendId3(), current.GetLegendPath3())};
    // Slots count from 0 in the edit and from 1 in SetLegend. A slot with an empty id is skipped,
    // so a legend stored there is not carried over into `saved`.
    for (int slot = 0; slot < 3; ++slot)
    {
        const auto& chosen = component.legendSlots[slot];
        if (!chosen.first.empty())
            saved.SetLegend(slot + 1, chosen.first,
                            LegendPath(dbPath, chosen, currentLegends[slot], *category));
    }
    const auto storedTypes = current.GetComponentTypes();
    std::set<std::wstring> geometryNames;
    for (const auto& entry :
         ComponentCommonUtils::ParseComponentGeometryDefinition(current.GetGeometryDefinition()))
        geometryNames.insert(entry.first);
    // The edit's list decides which types the component has: a stored type that is not in it is
    // not carried over. MergeType has already reported its reason when it returns false.
    for (const auto& edited : component.familyTypes)
    {
        ornis::OrnisProjectSettingComponentType merged;
        if (!MergeType(FindStoredType(storedTypes, edited), edited, *category, geometryNames, merged))
            return false;
        saved.AddComponentType(std::move(merged));
    }

    // A new name gives new file names: the files are copied there before the row points at them.
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    const std::wstring oldBase = folder3D + L"\\" + current.GetFolderName() + L"\\";
    OrnisComponentStoreFiles files;
    // A change of either the folder or the file name counts as a move. The thumbnail is judged
    // separately, and only when the component has one.
    const bool packageMoves = current.GetFolderName() != folder || current.GetFileName() != fileName;
    const bool thumbnailMoves =
        !saved.GetThumbnailFileName().empty() &&
        (current.GetFolderName() != folder || current.GetThumbnailFileName() != thumbnailName);
    // A source file that is missing on disk leaves its path empty and does not stop the save.
    if (packageMoves && !current.GetFileName().empty() &&
        ComponentFileUtils::Exists(oldBase + current.GetFileName()))
        files.packageSourcePath = oldBase + current.GetFileName();
    if (thumbnailMoves && ComponentFileUtils::Exists(oldBase + current.GetThumbnailFileName()))
        files.thumbnailSourcePath = oldBase + current.GetThumbnailFileName();
    {
        // Only new names need this check, since unchanged ones are already this component's. The
        // block ends this connection before StoreComponent, which is given the store's path and
        // not the connection.
        Database db;
        if (!OpenStore(dbPath, db))
            return false;
        if ((packageMoves && FileUsedByOther(db, component.id, folder, fileName)) ||
            (thumbnailMoves && FileUsedByOther(db, component.id, folder, thumbnailName)))
            return Refuse(L"the files of \"" + component.name + L"\" belong to another component");
    }
    std::wstring error;
    if (!StoreComponent(dbPath, folder3D, OrnisFilePathSettings::GetCurrentProduct2DFolderPath(), saved,
                        files, &error))
        return Fail(error);
    ornis::CrashPoint::Step("local save stored");
    component.version = stored.version;
    return true;
}

// Has two outcomes: a component the cloud may know is marked deleted and keeps its row, so that
// the deletion can still be sent; one that was never sent loses its row and its files. A null
// `category` skips the category check.
bool ComponentSqlUtils::SoftDeleteComponentsFromDB(const std::wstring& dbPath,
                                                   const ornis::IOrnisCategoryInfo* category,
                                                   const std::wstring& componentId)
{
    if (componentId.empty())
        return false;
    Database db;
    if (!OpenStore(dbPath, db))
        return false;
    // The mark is read and the row written in one transaction, so that the choice between removing
    // and marking rests on the state that is changed.
    Transaction transaction(db);
    Statement read;
    if (!transaction.IsOpen() ||
        !db.Prepare("SELECT dirty_flag, category_code, folder_name, file_name, thumbnail_file_name FROM "
                    "components WHERE component_id = ?1",
                    read))
        return Fail(db.LastError());
    read.Bind(1, componentId);
    if (!read.Step())
        return Fail(L"component " + componentId + L" is not stored");
    const int flag = read.Int(0);
    if (category && read.Text(1) != category->GetCode())
        return Fail(L"component " + componentId + L" belongs to another category");
    const std::wstring folderName = read.Text(2);
    // The texts are copied out now because the statement is reset before they are used.
    const std::wstring files[] = {read.Text(3), read.Text(4)};
    read.Reset();
    Statement write;
    // Never sent, a component added locally has nothing to delete on the cloud: its row goes, and with it
    // the files no other row names (the caller keeps a conflict copy of it first). Recorded in this
    // transaction, removed after it, so a run killed in between leaves them to the next pull.
    const bool neverSent = flag == OrnisComponentAddedNew || flag == OrnisComponentAddedCopied;
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    if (neverSent)
    {
        for (const auto& name : files)
        {
            bool used = false;
            // A file that another row names is left alone. A lookup or record that fails gives up
            // the whole deletion before anything is committed, so the row does not go while its
            // files stay unrecorded.
            if (!name.empty() &&
                (!ornis::pull::IsFileUsedByOtherRow(db, folderName, name, componentId, used) ||
                 (!used && !ornis::localdb::RecordFileRemoval(db, folder3D, folderName, name))))
                return Fail(db.LastError());
        }
    }
    // The rise of `local_rev` records the deletion as one more local change of the row.
    if (!db.Prepare(neverSent ? "DELETE FROM components WHERE component_id = ?1"
                              : "UPDATE components SET dirty_flag = 2, local_rev = local_rev + 1 "
                                "WHERE component_id = ?1",
                    write))
        return Fail(db.LastError());
    write.Bind(1, componentId);
    write.Step();
    if (write.Failed() || !transaction.Commit())
        return Fail(db.LastError());
    ornis::CrashPoint::Step("local deletion stored");
    // The deletion is already committed here, so a file that cannot be removed is only logged and
    // the result stays true.
    if (neverSent && !ornis::localdb::FinishFileRemovals(db, folder3D))
        Fail(L"the files of the removed addition " + componentId + L" are left for the next run");
    return true;
}

// Takes down the change mark and the held-back cloud change of one component, in the form
// RestoreLocalChangeState writes back. A component that is not stored is no failure:
// `state.stored` is false and the mark is clean.
bool ComponentSqlUtils::ReadLocalChangeState(const std::wstring& projectId, const std::wstring& componentId,
                                             LocalChangeState& state)
{
    state = LocalChangeState();
    Database db;
    if (projectId.empty() || componentId.empty() ||
        !OpenStore(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), db))
        return false;
    ornis::pull::StoredRow row;
    ornis::pull::ChangeMap pending;
    if (!ornis::pull::ReadRow(db, projectId, componentId, row, state.stored) ||
        !ornis::pull::ReadPending(db, projectId, pending))
        return Fail(db.LastError());
    state.mark = state.stored ? row.dirtyFlag : OrnisComponentClean;
    // Without a held-back change the kind and version keep the values of a fresh state;
    // RestoreLocalChangeState reads kind 0 as "none".
    const auto found = pending.find(componentId);
    if (found != pending.end())
    {
        state.pendingKind = static_cast<int>(found->second.kind);
        state.pendingVersion = found->second.version;
    }
    return true;
}

// Puts back the mark and the held-back change, and nothing else of the row: its content and
// versions stay as they are. A mark that is not a known one is refused before the store is opened.
bool ComponentSqlUtils::RestoreLocalChangeState(const std::wstring& projectId,
                                                const std::wstring& componentId,
                                                const LocalChangeState& state)
{
    Database db;
    if (projectId.empty() || componentId.empty() || !IsKnownDirtyFlag(state.mark) ||
        !OpenStore(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), db))
        return false;
    Transaction transaction(db);
    Statement mark;
    if (!transaction.IsOpen() ||
        !db.Prepare("UPDATE components SET dirty_flag = ?2 WHERE component_id = ?1", mark))
        return Fail(db.LastError());
    mark.Bind(1, componentId);
    mark.Bind(2, static_cast<int>(state.mark));
    mark.Step();
    // The present entry is removed first in every case, so that a state without a held-back change
    // leaves none behind.
    bool written = !mark.Failed() && ornis::pull::RemovePending(db, projectId, componentId);
    if (written && state.pendingKind != 0)
        written = ornis::pull::WritePending(
            db, projectId, componentId,
            ornis::pull::CloudChange{static_cast<ornis::pull::ChangeKind>(state.pendingKind),
                                     state.pendingVersion, false});
    // The mark and the held-back change are committed together and only if each write succeeded,
    // since one without the other would describe a state the component was never in.
    if (!written || !transaction.Commit())
        return Fail(db.LastError());
    ornis::CrashPoint::Step("local change state restored");
    return true;
}
