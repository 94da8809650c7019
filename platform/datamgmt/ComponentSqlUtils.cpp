/*
 * Checks and writes component rows with their family types into a SQLite store, copies the files
 * those rows name, and reads back counts, versions, change marks, cloud removals and sync
 * positions. The functions that take a store path open a Database for the call, while the
 * ornis::localdb ones work on a connection handed to them and leave the transaction to its owner.
 * Component rows pass CheckComponent first, then BindComponentRow fills the upsert, then
 * TypeWriter replaces the types. Readers treat an absent store file as an empty store, and writers
 * commit only after their last statement has succeeded.
 */
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/StoreErrorNote.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/ComponentStoreWrite.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/datamgmt/PendingFileRemovals.h"
#include "platform/datamgmt/PullStore.h"
#include "platform/modelling/LogManager.h"

#include <QDateTime>

#include <set>

namespace
{
using ornis::localdb::Database;
using ornis::localdb::Statement;
using ornis::localdb::Transaction;

// Logs the text with a prefix, but hands it unprefixed to NoteStoreError and to the caller's
// `error`, which may be null. The result is false in every case, so that a failing function can
// end with `return Fail(...)`.
bool Fail(std::wstring* error, const std::wstring& text)
{
    brel::LogSink::Write(brel::LogSink::Level::Error, L"local component store: " + text);
    ornis::localdb::NoteStoreError(text);
    if (error)
        *error = text;
    return false;
}

// The writers' way in: it passes true to Open where OpenStoreToRead passes false, and it does not
// treat an absent file as a special case.
bool OpenStore(const std::wstring& dbPath, Database& db, std::wstring* error)
{
    std::wstring openError;
    if (!db.Open(dbPath, true, openError))
        return Fail(error, openError);
    return true;
}

// Reads never create the store: a missing file is an empty store, which `missing` reports.
bool OpenStoreToRead(const std::wstring& dbPath, Database& db, bool& missing)
{
    // An empty path does not count as missing; it goes on to Open, whose failure is then reported
    // as an error. Callers that end with `return missing` therefore succeed with an empty result
    // for an absent file and fail for a store that would not open.
    missing = !dbPath.empty() && !ComponentFileUtils::Exists(dbPath);
    if (missing)
        return false;
    std::wstring openError;
    if (!db.Open(dbPath, false, openError))
        return Fail(nullptr, openError);
    return true;
}

// The order of the slots is a contract: BindComponentRow turns slot i into parameters 11 + 2i and
// 12 + 2i, and CopyFiles pairs slot i with legendSourcePaths[i].
std::vector<std::pair<std::wstring, std::wstring>> LegendSlots(const ornis::IOrnisProjectSettingComponent& c)
{
    return {{c.GetLegendId1(), c.GetLegendPath1()},
            {c.GetLegendId2(), c.GetLegendPath2()},
            {c.GetLegendId3(), c.GetLegendPath3()}};
}

// The names below are joined to the product folders, so they must stay plain names.
bool CheckComponent(const ornis::IOrnisProjectSettingComponent& component, std::wstring* error)
{
    // Kept for the messages as well, so that a failure in a bulk write tells which component was
    // refused.
    const std::wstring id = component.GetId();
    const std::wstring what = L"component \"" + id + L"\": ";
    if (id.empty() || component.GetName().empty() || component.GetCategoryCode().empty())
        return Fail(error, what + L"id, name and category are required");
    // Versions start at 1, which leaves 0 free as the base_version of a row that has never agreed
    // with the cloud.
    if (component.GetVersion() < 1)
        return Fail(error, what + L"version below 1");
    if (!IsKnownDirtyFlag(component.GetDirtyFlag()))
        return Fail(error, what + L"unknown change mark " + std::to_wstring(component.GetDirtyFlag()));
    // An empty name passes here, since a component may have no files; the name check applies only
    // to names that are set.
    for (const auto& name :
         {component.GetFolderName(), component.GetFileName(), component.GetThumbnailFileName()})
    {
        if (!name.empty() && !ornis::BaseCommonUtils::IsPlainPathComponent(name))
            return Fail(error, what + L"\"" + name + L"\" is not a plain file or folder name");
    }
    // Without this a file name with no folder would give a path such as `root\\name`, outside any
    // component folder.
    if ((!component.GetFileName().empty() || !component.GetThumbnailFileName().empty()) &&
        component.GetFolderName().empty())
        return Fail(error, what + L"files without a folder");
    // Legend paths may contain subfolders, unlike the names above, so they are held to the
    // relative path rule instead of the plain name rule.
    for (const auto& slot : LegendSlots(component))
    {
        if (!slot.second.empty() && !ornis::BaseCommonUtils::IsPlainRelativePath(slot.second))
            return Fail(error, what + L"legend path \"" + slot.second + L"\" leaves the legend folder");
    }
    // TypeWriter::Write dereferences each type and each parameter without looking, so null ones
    // have to be stopped here, before any row is written.
    for (const auto* type : component.GetComponentTypes())
    {
        if (!type)
            return Fail(error, what + L"null family type");
        for (const auto& parameter : type->GetParameters())
        {
            if (parameter.first.empty() || !parameter.second)
                return Fail(error, what + L"family type \"" + type->GetName() + L"\" has an empty parameter");
        }
    }
    return true;
}

// SQL pieces of the single and the bulk write, as macros so that they join into the statements' literals.
#define ORNIS_COMPONENT_COLUMNS                                                                              \
    "component_id, version, category_code, name, folder_name, file_name, thumbnail_file_name, "              \
    "public_component_id, extra_text, geometry_definition, legend_id_1, legend_path_1, legend_id_2, "        \
    "legend_path_2, legend_id_3, legend_path_3, dirty_flag, store_tag"
// In the two CASE branches a bare column is the stored row and `excluded` is the incoming one. Say
// a row was stored clean at version 7, so base_version is 7. Writing it with a non-zero mark keeps
// base_version at 7 and raises local_rev by one; writing it clean at version 9 sets base_version
// to 9 and leaves local_rev alone. A column added to the list above needs its assignment here too,
// or updates would keep its old value.
#define ORNIS_COMPONENT_UPSERT_SET                                                                           \
    " ON CONFLICT (component_id) DO UPDATE SET version = excluded.version, "                                 \
    "category_code = excluded.category_code, name = excluded.name, "                                         \
    "folder_name = excluded.folder_name, file_name = excluded.file_name, "                                   \
    "thumbnail_file_name = excluded.thumbnail_file_name, "                                                   \
    "public_component_id = excluded.public_component_id, extra_text = excluded.extra_text, "                 \
    "geometry_definition = excluded.geometry_definition, legend_id_1 = excluded.legend_id_1, "               \
    "legend_path_1 = excluded.legend_path_1, legend_id_2 = excluded.legend_id_2, "                           \
    "legend_path_2 = excluded.legend_path_2, legend_id_3 = excluded.legend_id_3, "                           \
    "legend_path_3 = excluded.legend_path_3, dirty_flag = excluded.dirty_flag, "                             \
    "store_tag = excluded.store_tag, "                                                                       \
    "base_version = CASE WHEN excluded.dirty_flag = 0 THEN excluded.version ELSE base_version END, "         \
    "local_rev = CASE WHEN excluded.dirty_flag <> 0 THEN local_rev + 1 ELSE local_rev END"
// A clean row is as the cloud has it: it agrees with the cloud at its version. A marked row keeps the base it
// had (an addition starts without one).
#define ORNIS_COMPONENT_INSERTED_BASE "CASE WHEN dirty_flag = 0 THEN version ELSE 0 END"

// The row's values as parameters 1 to 18, in the order of ORNIS_COMPONENT_COLUMNS.
void BindComponentRow(Statement& upsert, const ornis::IOrnisProjectSettingComponent& component)
{
    // The numbers follow the column list by position only, so a column inserted in the middle
    // shifts all the later ones, in this function and in the VALUES lists of both writes.
    const std::wstring id = component.GetId();
    upsert.Bind(1, id);
    upsert.Bind(2, component.GetVersion());
    upsert.Bind(3, component.GetCategoryCode());
    upsert.Bind(4, component.GetName());
    upsert.Bind(5, component.GetFolderName());
    upsert.Bind(6, component.GetFileName());
    upsert.Bind(7, component.GetThumbnailFileName());
    upsert.Bind(8, component.GetPublicComponentId());
    upsert.Bind(9, component.GetExtraText());
    upsert.Bind(10, component.GetGeometryDefinition());
    // The three slots take 11 to 16, an id and a path each: the second slot, for example, lands on
    // 13 and 14. The mark then has to be 17, because the single write also reads ?17 to choose the
    // base version.
    int index = 11;
    for (const auto& slot : LegendSlots(component))
    {
        upsert.Bind(index++, slot.first);
        upsert.Bind(index++, slot.second);
    }
    upsert.Bind(17, static_cast<int>(component.GetDirtyFlag()));
    upsert.Bind(18, component.GetStoreTag());
}

// The types are rewritten as a whole; their parameters go with them (ON DELETE CASCADE). The statements are
// prepared once for all the components of a write.
class TypeWriter
{
public:
    // Has to succeed before the first Write, and on the same connection, since the three
    // statements belong to the database they were prepared on.
    bool Prepare(Database& db, std::wstring* error)
    {
        if (!db.Prepare("DELETE FROM family_types WHERE component_id = ?1", m_clear) ||
            !db.Prepare(
                "INSERT INTO family_types (component_id, position, type_id, name, family_param_text_1, "
                "family_param_text_2) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                m_insertType) ||
            !db.Prepare(
                "INSERT INTO type_parameters (component_id, position, param_key, property_id, code, name, "
                "unit, unit_code, is_valid, storage_type, value_kind, value) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                m_insertParameter))
            return Fail(error, db.LastError());
        return true;
    }

    // Replaces the types of one component by deleting its rows and inserting the current ones. It
    // opens no transaction, so the caller needs one around it: a failure halfway leaves the old
    // types deleted and only some of the new ones inserted.
    bool Write(Database& db, const ornis::IOrnisProjectSettingComponent& component, std::wstring* error)
    {
        const std::wstring id = component.GetId();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, hence
        // the Reset before every reuse. The delete has to come first: if a component had three
        // types and now has two, the row at position 2 would otherwise stay. A component without
        // types ends up with none.
        m_clear.Reset();
        m_clear.Bind(1, id);
        m_clear.Step();
        if (m_clear.Failed())
            return Fail(error, db.LastError());
        // Counts the types from 0 in the order the component gives them. Type and parameter rows
        // both carry the number, and it is what ties a parameter to its type within the component.
        int position = 0;
        for (const auto* type : component.GetComponentTypes())
        {
            m_insertType.Reset();
            m_insertType.Bind(1, id);
            m_insertType.Bind(2, position);
            m_insertType.Bind(3, type->GetTypeId());
            m_insertType.Bind(4, type->GetName());
            m_insertType.Bind(5, type->GetFamilyParamTextPart1());
            m_insertType.Bind(6, type->GetFamilyParamTextPart2());
            m_insertType.Step();
            if (m_insertType.Failed())
                return Fail(error, db.LastError());
            for (const auto& entry : type->GetParameters())
            {
                // Not null, because CheckComponent has refused components with an empty parameter.
                const auto* parameter = entry.second;
                m_insertParameter.Reset();
                m_insertParameter.Bind(1, id);
                m_insertParameter.Bind(2, position);
                m_insertParameter.Bind(3, entry.first);
                m_insertParameter.Bind(4, parameter->GetPropertyId());
                m_insertParameter.Bind(5, parameter->GetCode());
                m_insertParameter.Bind(6, parameter->GetName());
                m_insertParameter.Bind(7, parameter->GetUnit());
                m_insertParameter.Bind(8, parameter->GetUnitCode());
                m_insertParameter.Bind(9, parameter->IsValid() ? 1 : 0);
                // This one call has to cover ?10, ?11 and ?12, the storage type, value kind and
                // value, as nothing else binds them.
                ornis::localdb::BindParameterValue(m_insertParameter, 10, parameter->GetValueStorage());
                m_insertParameter.Step();
                if (m_insertParameter.Failed())
                    return Fail(error, db.LastError());
            }
            // Moves on only after the type's parameters are in, since they are stored under the
            // same position.
            ++position;
        }
        return true;
    }

private:
    Statement m_clear;
    Statement m_insertType;
    Statement m_insertParameter;
};

// For a single component, where the statements are prepared, used once and dropped; the bulk write
// keeps one TypeWriter for all its components instead.
bool WriteComponentTypes(Database& db, const ornis::IOrnisProjectSettingComponent& component,
                         std::wstring* error)
{
    TypeWriter writer;
    return writer.Prepare(db, error) && writer.Write(db, component, error);
}

// Upserts the row and then rewrites its types, which takes several statements, so it should run
// inside a transaction. It does not name project_id: a row already stored keeps its project, and a
// new one gets the column's default.
bool WriteComponent(Database& db, const ornis::IOrnisProjectSettingComponent& component, std::wstring* error)
{
    if (!CheckComponent(component, error))
        return false;
    Statement upsert;
    // The numbered parameters let the CASE reuse ?17 and ?2 without further bindings. A new clean
    // row at version 4 starts with base_version 4, a new marked one with 0. For a row that exists
    // already, the conflict clause decides the base instead.
    if (!db.Prepare("INSERT INTO components (" ORNIS_COMPONENT_COLUMNS
                    ", base_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                    "?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
                    "CASE WHEN ?17 = 0 THEN ?2 ELSE 0 END)" ORNIS_COMPONENT_UPSERT_SET,
                    upsert))
        return Fail(error, db.LastError());
    BindComponentRow(upsert, component);
    upsert.Step();
    if (upsert.Failed())
        return Fail(error, db.LastError());
    return WriteComponentTypes(db, component, error);
}

// Copies the package and the thumbnail to folder3D\folder name\, and the legend images to their
// slot's path under folder2D. An empty source path means that the file is not being supplied. The
// component must have passed CheckComponent, because its names are joined to the folders
// unchecked.
bool CopyFiles(const std::wstring& folder3D, const std::wstring& folder2D,
               const ornis::IOrnisProjectSettingComponent& component, const OrnisComponentStoreFiles& files,
               std::wstring* error)
{
    // An empty source counts as done, so the calls below need no test of their own.
    const auto copy = [&](const std::wstring& source, const std::wstring& target)
    {
        if (source.empty())
            return true;
        std::wstring copyError;
        if (ComponentFileUtils::CopyFileIntoPlace(source, target, &copyError))
            return true;
        return Fail(error, copyError);
    };
    const std::wstring componentFolder = folder3D + L"\\" + component.GetFolderName() + L"\\";
    // Both names are checked before the first copy; with an empty name the target would be the
    // component folder itself.
    if (!files.packageSourcePath.empty() && component.GetFileName().empty())
        return Fail(error, L"a package file is given but the component has no file name");
    if (!files.thumbnailSourcePath.empty() && component.GetThumbnailFileName().empty())
        return Fail(error, L"a thumbnail is given but the component has no thumbnail file name");
    if (!copy(files.packageSourcePath, componentFolder + component.GetFileName()) ||
        !copy(files.thumbnailSourcePath, componentFolder + component.GetThumbnailFileName()))
        return false;
    // A slot may have a path and no source, which leaves the image on disk as it is. The reverse,
    // a source for a slot without a path, has no target and is an error.
    const auto slots = LegendSlots(component);
    for (std::size_t i = 0; i < slots.size(); ++i)
    {
        if (files.legendSourcePaths[i].empty())
            continue;
        if (slots[i].second.empty())
            return Fail(error, L"a legend image is given for an empty legend slot");
        if (!copy(files.legendSourcePaths[i], folder2D + L"\\" + slots[i].second))
            return false;
    }
    return true;
}

// Reads the first column of the first row as a number. The text is bound to ?1 only when it is not
// empty, so a query without parameters passes an empty one. `value` is set only on success.
bool ReadCount(Database& db, const char* sql, const std::wstring& text, int64_t& value)
{
    Statement statement;
    if (!db.Prepare(sql, statement))
        return Fail(nullptr, db.LastError());
    if (!text.empty())
        statement.Bind(1, text);
    // Step() returns false both at the end of the rows and on an error, and Failed() tells the two
    // apart; the other reads here rely on the same distinction.
    if (!statement.Step())
        return Fail(nullptr, statement.Failed() ? db.LastError() : L"no count");
    value = statement.Int64(0);
    return true;
}

// SQLite counts in 64 bits and the callers take an int: 3000000000 becomes 2147483647 instead of
// wrapping to a negative number.
int ClampToInt(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : static_cast<int>(value);
}
} // namespace

// Gives holders of an open connection the single component write. It neither begins nor commits a
// transaction, so the row and its types stay together only if the caller has one open.
bool ornis::localdb::WriteStoreComponent(Database& db, const IOrnisProjectSettingComponent& component,
                                         std::wstring* error)
{
    return WriteComponent(db, component, error);
}

// Writes many components of one project by staging them in a temporary table, upserting from there
// in one statement and then rewriting the types one component at a time. Unlike the single write
// it also sets project_id, on new and on existing rows. The caller owns the transaction.
bool ornis::localdb::WriteStoreComponents(Database& db,
                                          const std::vector<const IOrnisProjectSettingComponent*>& components,
                                          const std::wstring& projectId, std::wstring* error)
{
    // The whole list is checked before anything is written, so one bad component stops the batch
    // with the tables untouched. CheckComponent has already reported its own failures, which is
    // why only the null case calls Fail.
    for (const auto* pComponent : components)
    {
        if (!pComponent || !CheckComponent(*pComponent, error))
            return pComponent ? false : Fail(error, L"null component");
    }
    if (components.empty())
        return true;
    // The rows reach the table in one statement: the keyword index takes them in one piece instead of
    // writing a segment of its own for every row.
    if (!db.Exec("CREATE TEMP TABLE IF NOT EXISTS written_components AS SELECT " ORNIS_COMPONENT_COLUMNS
                 ", project_id FROM main.components WHERE 0") ||
        !db.Exec("DELETE FROM temp.written_components"))
        return Fail(error, db.LastError());
    Statement stage;
    if (!db.Prepare("INSERT INTO temp.written_components (" ORNIS_COMPONENT_COLUMNS
                    ", project_id) VALUES (?1, "
                    "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)",
                    stage))
        return Fail(error, db.LastError());
    // A table made by CREATE TABLE AS has no keys, so a component listed twice is staged twice
    // without an error; the conflict is met only in the upsert below.
    for (const auto* pComponent : components)
    {
        stage.Reset();
        BindComponentRow(stage, *pComponent);
        // The project id comes after the 18 values that BindComponentRow fills, so this number has
        // to grow along with the column list.
        stage.Bind(19, projectId);
        stage.Step();
        if (stage.Failed())
            return Fail(error, db.LastError());
    }
    Statement upsert;
    // `WHERE true` is required by SQLite's grammar: after a SELECT without a WHERE, the parser
    // would take the ON of ON CONFLICT for a join condition. The `main.` and `temp.` prefixes keep
    // the real table and the staging table apart.
    if (!db.Prepare("INSERT INTO main.components (" ORNIS_COMPONENT_COLUMNS
                    ", project_id, base_version) SELECT " ORNIS_COMPONENT_COLUMNS
                    ", project_id, " ORNIS_COMPONENT_INSERTED_BASE
                    " FROM temp.written_components WHERE true" ORNIS_COMPONENT_UPSERT_SET
                    ", project_id = excluded.project_id",
                    upsert))
        return Fail(error, db.LastError());
    upsert.Step();
    if (upsert.Failed() || !db.Exec("DELETE FROM temp.written_components"))
        return Fail(error, db.LastError());
    // The types come after the upsert, so that every component row exists by the time its type
    // rows refer to it.
    TypeWriter types;
    if (!types.Prepare(db, error))
        return false;
    for (const auto* pComponent : components)
    {
        if (!types.Write(db, *pComponent, error))
            return false;
    }
    return true;
}

// Runs the list version with a single code. `count` is left as it was on failure; for an absent
// store it becomes 0 and the call succeeds.
bool ComponentSqlUtils::GetLocalProjectComponentCountOfCategory(const std::wstring& dbPath,
                                                                const std::wstring& categoryCode, int& count)
{
    std::map<std::wstring, int> counts;
    if (!GetLocalProjectComponentCountOfCategory(dbPath, std::vector<std::wstring>{categoryCode}, counts))
        return false;
    count = counts[categoryCode];
    return true;
}

bool ComponentSqlUtils::GetLocalProjectComponentCountOfCategory(
    const std::wstring& dbPath, const std::vector<std::wstring>& categoryCodes,
    std::map<std::wstring, int>& counts)
{
    Database db;
    bool missing = false;
    // An absent store gives 0 for each code asked for and returns true. If the file exists but
    // does not open, the map is left alone and the result is false.
    if (!OpenStoreToRead(dbPath, db, missing))
    {
        for (const auto& code : categoryCodes)
            if (missing)
                counts[code] = 0;
        return missing;
    }
    Statement statement;
    // The category's total less its components deleted locally (few, found through the change-mark index).
    if (!db.Prepare("SELECT (SELECT COALESCE(SUM(total), 0) FROM category_totals WHERE category_code = ?1) - "
                    "(SELECT COUNT(*) FROM components WHERE dirty_flag <> 0 AND dirty_flag = 2 AND "
                    "category_code = ?1)",
                    statement))
        return Fail(nullptr, db.LastError());
    for (const auto& code : categoryCodes)
    {
        statement.Reset();
        statement.Bind(1, code);
        // A SELECT without a FROM of its own yields exactly one row, so a Step() that returns none
        // can only be an error.
        if (!statement.Step())
            return Fail(nullptr, db.LastError());
        counts[code] = ClampToInt(statement.Int64(0));
    }
    return true;
}

bool ComponentSqlUtils::GetLocalComponentCount(const std::wstring& dbPath, int& count)
{
    Database db;
    int64_t value = 0;
    bool missing = false;
    if (!OpenStoreToRead(dbPath, db, missing))
    {
        if (missing)
            count = 0;
        return missing;
    }
    if (!ReadCount(db, "SELECT COUNT(*) FROM components", L"", value))
        return false;
    count = ClampToInt(value);
    return true;
}

// False covers an empty id, an absent store, an unknown component and a database error alike; only
// errors are logged. `version` is set only when the row is found.
bool ComponentSqlUtils::GetLocalComponentVersion(const std::wstring& dbPath, const std::wstring& componentId,
                                                 int& version)
{
    Database db;
    bool missing = false;
    if (componentId.empty() || !OpenStoreToRead(dbPath, db, missing))
        return false;
    Statement statement;
    if (!db.Prepare("SELECT version FROM components WHERE component_id = ?1", statement))
        return Fail(nullptr, db.LastError());
    statement.Bind(1, componentId);
    if (!statement.Step())
        return statement.Failed() ? Fail(nullptr, db.LastError()) : false;
    version = statement.Int(0);
    return true;
}

// Stores the row and its types without touching any files, as a list of one, and so within the
// transaction that StoreComponents opens.
bool ComponentSqlUtils::StoreComponent(const std::wstring& dbPath,
                                       const ornis::IOrnisProjectSettingComponent& component,
                                       std::wstring* error)
{
    return StoreComponents(dbPath, {&component}, error);
}

// Stores a component together with its files. The files are copied first, then one transaction
// writes the row, notes which old files are to go and records the facts of the new ones; the old
// files are deleted only after the commit. Until then the stored row still names the old files, so
// deleting them earlier would leave it pointing at nothing if the write failed.
bool ComponentSqlUtils::StoreComponent(const std::wstring& dbPath, const std::wstring& folder3D,
                                       const std::wstring& folder2D,
                                       const ornis::IOrnisProjectSettingComponent& component,
                                       const OrnisComponentStoreFiles& files, std::wstring* error)
{
    // WriteComponent checks again later, but the names are used for the file lookup and the copies
    // before that, so they have to be checked here.
    if (!CheckComponent(component, error))
        return false;
    Database db;
    if (!OpenStore(dbPath, db, error))
        return false;
    // A file another row names is that component's: never written over.
    const std::wstring id = component.GetId();
    const std::wstring folderName = component.GetFolderName();
    const std::wstring packageName = component.GetFileName();
    const std::wstring thumbnailName = component.GetThumbnailFileName();
    // Pairs of pointers, so that the loop covers the package and the thumbnail without copying the
    // strings.
    for (const auto& [source, name] : {std::pair{&files.packageSourcePath, &packageName},
                                       std::pair{&files.thumbnailSourcePath, &thumbnailName}})
    {
        bool used = false;
        // Nothing will be copied without a source. A source without a name is let through here and
        // refused by CopyFiles.
        if (source->empty() || name->empty())
            continue;
        // The return value tells whether the lookup worked, and `used` holds its answer. The
        // component's own id is passed along so that replacing its own file under the same name is
        // allowed.
        if (!ornis::pull::IsFileUsedByOtherRow(db, folderName, *name, id, used))
            return Fail(error, db.LastError());
        if (used)
            return Fail(error, L"the file " + *name + L" belongs to another component");
    }
    // Done before the transaction begins, so a failed copy ends the call with no row changed and
    // no write lock is held while large files are copied.
    if (!CopyFiles(folder3D, folder2D, component, files, error))
        return false;
    // What the row now names is recorded with it, so that the file check of later runs knows these files.
    const std::wstring folder = folder3D + L"\\" + folderName + L"\\";
    ComponentFileFacts package;
    ComponentFileFacts thumbnail;
    // Also false when the file cannot be measured; the component is then still stored, only
    // without recording these facts.
    const bool packageCopied = !files.packageSourcePath.empty() &&
                               ComponentFileUtils::StatAndDigest(folder + component.GetFileName(), package);
    const bool thumbnailCopied =
        !files.thumbnailSourcePath.empty() &&
        ComponentFileUtils::StatAndDigest(folder + component.GetThumbnailFileName(), thumbnail);
    Transaction transaction(db);
    if (!transaction.IsOpen())
        return Fail(error, db.LastError());
    // The files the row named before and names no more go after the commit, unless another row names them.
    std::vector<std::pair<std::wstring, std::wstring>> replaced;
    {
        // Has to run before WriteComponent, which overwrites the names read here. The inner block
        // ends the statement before the writes start.
        Statement read;
        if (!db.Prepare("SELECT folder_name, file_name, thumbnail_file_name FROM components WHERE "
                        "component_id = ?1",
                        read))
            return Fail(error, db.LastError());
        read.Bind(1, id);
        // With the same folder, going from a1 and t to a2 and t puts only a1 on the list, as t is
        // still named. If the folder changes, both old files are listed even under unchanged
        // names. A component new to the store has no row, and the list stays empty.
        if (read.Step())
            for (const std::wstring& name : {read.Text(1), read.Text(2)})
                if (!name.empty() &&
                    (read.Text(0) != folderName || (name != packageName && name != thumbnailName)))
                    replaced.emplace_back(read.Text(0), name);
        if (read.Failed())
            return Fail(error, db.LastError());
    }
    if (!WriteComponent(db, component, error))
        return false;
    // Recorded in the same transaction as the new row: either the row changes and the removals are
    // on record, or neither happens.
    for (const auto& [oldFolder, oldName] : replaced)
        if (!ornis::localdb::RecordFileRemoval(db, folder3D, oldFolder, oldName))
            return Fail(error, db.LastError());
    // Both updates use the same four parameters, so one helper serves the package and the
    // thumbnail. It only returns false; the condition below reports the error once for both and
    // for the commit.
    const auto record = [&](const char* sql, const ComponentFileFacts& facts)
    {
        Statement statement;
        if (!db.Prepare(sql, statement))
            return false;
        statement.Bind(1, component.GetId());
        statement.Bind(2, facts.size);
        statement.Bind(3, facts.modifiedMs);
        statement.Bind(4, QString::fromStdString(facts.sha256).toStdWString());
        statement.Step();
        return !statement.Failed();
    };
    // Commit() comes last in the chain, so it runs only if the records that were needed succeeded.
    // With only a thumbnail copied, the package part is skipped, the thumbnail facts are written,
    // and then the commit follows.
    if ((packageCopied && !record("UPDATE components SET package_size = ?2, package_mtime = ?3, "
                                  "package_sha256 = ?4 WHERE component_id = ?1",
                                  package)) ||
        (thumbnailCopied && !record("UPDATE components SET thumbnail_size = ?2, thumbnail_mtime = ?3, "
                                    "thumbnail_sha256 = ?4 WHERE component_id = ?1",
                                    thumbnail)) ||
        !transaction.Commit())
        return Fail(error, db.LastError());
    // The component is committed by now, so a file that cannot be deleted is worth only a warning;
    // its removal stays on record.
    if (!replaced.empty() && !ornis::localdb::FinishFileRemovals(db, folder3D))
        brel::LogSink::Write(brel::LogSink::Level::Warn,
                             L"local component store: the replaced files of component " + id +
                                 L" are left for the next run");
    return true;
}

// Writes the whole list in one transaction: a null or invalid component further down returns
// before Commit(), so the ones already written are not committed either. An empty list commits
// nothing and succeeds.
bool ComponentSqlUtils::StoreComponents(
    const std::wstring& dbPath, const std::vector<const ornis::IOrnisProjectSettingComponent*>& components,
    std::wstring* error)
{
    Database db;
    if (!OpenStore(dbPath, db, error))
        return false;
    Transaction transaction(db);
    if (!transaction.IsOpen())
        return Fail(error, db.LastError());
    for (const auto* component : components)
    {
        if (!component)
            return Fail(error, L"null component");
        if (!WriteComponent(db, *component, error))
            return false;
    }
    if (!transaction.Commit())
        return Fail(error, db.LastError());
    return true;
}

// Deletes the row and touches no files. An id the store does not know also gives true, since the
// component is absent afterwards either way.
bool ComponentSqlUtils::RemoveComponentFromStore(const std::wstring& dbPath, const std::wstring& componentId)
{
    Database db;
    if (componentId.empty() || !OpenStore(dbPath, db, nullptr))
        return false;
    Transaction transaction(db);
    Statement statement;
    if (!transaction.IsOpen() || !db.Prepare("DELETE FROM components WHERE component_id = ?1", statement))
        return Fail(nullptr, db.LastError());
    statement.Bind(1, componentId);
    statement.Step();
    if (statement.Failed() || !transaction.Commit())
        return Fail(nullptr, db.LastError());
    return true;
}

// Returns those of the given ids that the cloud has removed from the project, each with the
// version noted for its removal. An id that still has a row in the store is left out.
bool ComponentSqlUtils::ReadCloudRemovedAmong(const std::wstring& dbPath, const std::wstring& projectId,
                                              const std::vector<std::wstring>& ids,
                                              std::map<std::wstring, int>& removed)
{
    removed.clear();
    if (ids.empty())
        return true;
    Database db;
    bool missing = false;
    if (!OpenStoreToRead(dbPath, db, missing))
        return missing;
    // One read of the project's removals (few, next to the families a document holds), matched here.
    Statement statement;
    if (!db.Prepare("SELECT component_id, version FROM cloud_removals WHERE project_id = ?1 AND NOT EXISTS "
                    "(SELECT 1 FROM components WHERE components.component_id = cloud_removals.component_id)",
                    statement))
        return Fail(nullptr, db.LastError());
    statement.Bind(1, projectId);
    // A set makes each lookup cheap and folds ids that were asked for twice into one.
    const std::set<std::wstring> asked(ids.begin(), ids.end());
    while (statement.Step())
    {
        std::wstring id = statement.Text(0);
        if (asked.count(id))
            removed.emplace(std::move(id), statement.Int(1));
    }
    // The loop ends at the last row or on an error; Fail returns false, so the expression is true
    // only for a complete read.
    return !statement.Failed() || Fail(nullptr, db.LastError());
}

// Sets the mark alone and leaves version and base_version as they are. Unlike a removal, an
// unknown id gives false, because no row was changed.
bool ComponentSqlUtils::SetComponentDirtyFlag(const std::wstring& dbPath, const std::wstring& componentId,
                                              int32_t flag)
{
    Database db;
    if (componentId.empty() || !IsKnownDirtyFlag(flag) || !OpenStore(dbPath, db, nullptr))
        return false;
    Transaction transaction(db);
    Statement statement;
    if (!transaction.IsOpen() ||
        !db.Prepare("UPDATE components SET dirty_flag = ?2 WHERE component_id = ?1", statement))
        return Fail(nullptr, db.LastError());
    statement.Bind(1, componentId);
    statement.Bind(2, static_cast<int>(flag));
    statement.Step();
    if (statement.Failed())
        return Fail(nullptr, db.LastError());
    const bool changed = db.Changes() > 0;
    if (!transaction.Commit())
        return Fail(nullptr, db.LastError());
    return changed;
}

// Groups the marked components by their mark, as id to version. A mark that IsKnownDirtyFlag does
// not accept is skipped, so the cast below only sees known values.
bool ComponentSqlUtils::ReadChangedIdLists(
    const std::wstring& dbPath, std::map<OrnisComponentDirtyFlag, std::map<std::wstring, int>>& changes)
{
    changes.clear();
    Database db;
    bool missing = false;
    if (!OpenStoreToRead(dbPath, db, missing))
        return missing;
    Statement statement;
    if (!db.Prepare("SELECT dirty_flag, component_id, version FROM components WHERE dirty_flag <> 0",
                    statement))
        return Fail(nullptr, db.LastError());
    while (statement.Step())
    {
        const int flag = statement.Int(0);
        if (IsKnownDirtyFlag(flag))
            changes[static_cast<OrnisComponentDirtyFlag>(flag)].emplace(statement.Text(1), statement.Int(2));
    }
    return statement.Failed() ? Fail(nullptr, db.LastError()) : true;
}

// A project that was never synchronised, or an absent store, gives 0 and true, so the caller can
// start from the beginning without a special case. An empty project id is an error and gives
// false.
bool ComponentSqlUtils::GetSyncSequence(const std::wstring& dbPath, const std::wstring& projectId,
                                        int64_t& sequence)
{
    sequence = 0;
    Database db;
    bool missing = false;
    if (projectId.empty())
        return false;
    if (!OpenStoreToRead(dbPath, db, missing))
        return missing;
    Statement statement;
    if (!db.Prepare("SELECT last_change_seq FROM sync_state WHERE project_id = ?1", statement))
        return Fail(nullptr, db.LastError());
    statement.Bind(1, projectId);
    if (statement.Step())
        sequence = statement.Int64(0);
    return statement.Failed() ? Fail(nullptr, db.LastError()) : true;
}

// Inserts the project's position or replaces it, together with the current UTC time as ISO text.
// The new sequence is not compared with the stored one, so a lower value moves the position back.
bool ComponentSqlUtils::SetSyncSequence(const std::wstring& dbPath, const std::wstring& projectId,
                                        int64_t sequence)
{
    Database db;
    if (projectId.empty() || !OpenStore(dbPath, db, nullptr))
        return false;
    Transaction transaction(db);
    Statement statement;
    if (!transaction.IsOpen() ||
        !db.Prepare("INSERT INTO sync_state (project_id, last_change_seq, last_sync_at) VALUES (?1, ?2, ?3) "
                    "ON CONFLICT (project_id) DO UPDATE SET last_change_seq = excluded.last_change_seq, "
                    "last_sync_at = excluded.last_sync_at",
                    statement))
        return Fail(nullptr, db.LastError());
    statement.Bind(1, projectId);
    statement.Bind(2, sequence);
    statement.Bind(3, QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdWString());
    statement.Step();
    if (statement.Failed() || !transaction.Commit())
        return Fail(nullptr, db.LastError());
    return true;
}

// Lists the projects that have a sync position, in order of their id. A project known only from
// component rows does not appear until SetSyncSequence, or another write to sync_state, has given
// it a row.
bool ComponentSqlUtils::GetStoreProjectIds(const std::wstring& dbPath, std::vector<std::wstring>& projectIds)
{
    projectIds.clear();
    Database db;
    bool missing = false;
    if (!OpenStoreToRead(dbPath, db, missing))
        return missing;
    Statement statement;
    if (!db.Prepare("SELECT project_id FROM sync_state ORDER BY project_id", statement))
        return Fail(nullptr, db.LastError());
    while (statement.Step())
        projectIds.push_back(statement.Text(0));
    return statement.Failed() ? Fail(nullptr, db.LastError()) : true;
}

// With keepExtra an existing legend keeps its stored `extra` text, while a new one still takes it
// from the argument. Failures are only returned, not logged through Fail, so reporting them falls
// to the caller.
bool ornis::localdb::WriteStoreLegend(Database& db, const OrnisComponentPlaceHolderInfo& legend,
                                      bool keepExtra)
{
// EXTRA has to be a string literal, as it is joined to its neighbours at compile time. It is
// either empty or one whole assignment with its trailing comma, which keeps the SET list valid
// both ways.
#define ORNIS_LEGEND_UPSERT(EXTRA)                                                                           \
    "INSERT INTO placeholder_legends (legend_id, image_path, extra, name, category_code, placeholder_type) " \
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (legend_id) DO UPDATE SET image_path = "                    \
    "excluded.image_path, " EXTRA "name = excluded.name, category_code = excluded.category_code, "           \
    "placeholder_type = excluded.placeholder_type"
    Statement upsert;
    if (!db.Prepare(keepExtra ? ORNIS_LEGEND_UPSERT("") : ORNIS_LEGEND_UPSERT("extra = excluded.extra, "),
                    upsert))
        return false;
#undef ORNIS_LEGEND_UPSERT
    // All six values are bound in both variants, because ?3 stands in the VALUES list even when
    // the update part leaves `extra` out.
    upsert.Bind(1, legend.id);
    upsert.Bind(2, legend.imagePath);
    upsert.Bind(3, legend.extra);
    upsert.Bind(4, legend.name);
    upsert.Bind(5, legend.categoryCode);
    upsert.Bind(6, static_cast<int>(legend.placeholderType));
    upsert.Step();
    return !upsert.Failed();
}
