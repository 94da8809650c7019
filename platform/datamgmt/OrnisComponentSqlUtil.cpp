/*
 * Answers two questions about the local component database: which components fall on a page of a
 * filtered list, and what one component version contains in full. The list builds a single filter
 * text and uses it for both the count and the page, with the values bound in the order of the
 * placeholders. The detail read fetches the component row, then its family types and their
 * parameters, and finally its category. Failures of the store are logged through LogStoreError,
 * and results reach the caller's outputs only once the reading has succeeded, or are cleared
 * again.
 */
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "platform/datamgmt/StoreErrorNote.h"

#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/ComponentStoreRead.h"
#include "platform/datamgmt/LocalComponentDatabase.h"
#include "platform/datamgmt/OrnisProjectSettingComponent.h"
#include "platform/modelling/LogManager.h"

#include <map>

namespace
{
using ornis::localdb::Database;
using ornis::localdb::Statement;

// Reports a failure twice: in the log, and through NoteStoreError, as the read methods themselves
// return only false.
void LogStoreError(const std::wstring& what)
{
    brel::LogSink::Write(brel::LogSink::Level::Error, L"local component store: " + what);
    ornis::localdb::NoteStoreError(what);
}

// LIKE pattern matching `keyword` anywhere, with "\" as escape character for "%", "_" and itself.
std::wstring ContainsPattern(const std::wstring& keyword)
{
    // The keyword 50%_a becomes %50\\%\\_a%. The escaping works only together with the ESCAPE
    // clause in the query that uses the pattern.
    std::wstring pattern = L"%";
    for (const wchar_t c : keyword)
    {
        if (c == L'%' || c == L'_' || c == L'\\')
            pattern += L'\\';
        pattern += c;
    }
    pattern += L'%';
    return pattern;
}

// The keyword as one FTS5 phrase: every character literal, a double quote written twice.
std::wstring TrigramPhrase(const std::wstring& keyword)
{
    // The keyword 19\" rack becomes \"19\"\" rack\". Without the surrounding quotes FTS5 would
    // read words such as OR, or a \"*\", as query syntax.
    std::wstring phrase = L"\"";
    for (const wchar_t c : keyword)
    {
        if (c == L'"')
            phrase += L'"';
        phrase += c;
    }
    phrase += L'"';
    return phrase;
}

// Loads the family types and their parameters with two queries and joins them in memory by
// position. The component is touched only after both have succeeded, so on false it has gained no
// types.
bool ReadTypes(Database& db, const std::wstring& componentId, ornis::OrnisProjectSettingComponent& component)
{
    Statement types;
    if (!db.Prepare(
            "SELECT position, type_id, name, family_param_text_1, family_param_text_2 FROM family_types "
            "WHERE component_id = ?1 ORDER BY position",
            types))
    {
        LogStoreError(db.LastError());
        return false;
    }
    types.Bind(1, componentId);
    std::vector<int64_t> positions;
    std::vector<ornis::OrnisProjectSettingComponentType> read;
    while (types.Step())
    {
        positions.push_back(types.Int64(0));
        ornis::OrnisProjectSettingComponentType type;
        type.SetTypeId(types.Text(1));
        type.SetName(types.Text(2));
        type.SetFamilyParamTextPart1(types.Text(3));
        type.SetFamilyParamTextPart2(types.Text(4));
        read.push_back(std::move(type));
    }
    // Step returns false at the end of the rows as well as on an error; Failed tells the two
    // apart, so that a broken read is not taken for a short list.
    if (types.Failed())
    {
        LogStoreError(db.LastError());
        return false;
    }

    Statement parameters;
    if (!db.Prepare(
            "SELECT position, param_key, property_id, code, name, unit, unit_code, is_valid, storage_type, "
            "value_kind, value FROM type_parameters WHERE component_id = ?1 ORDER BY position, param_key",
            parameters))
    {
        LogStoreError(db.LastError());
        return false;
    }
    parameters.Bind(1, componentId);
    // Positions may have gaps and so cannot serve as vector indexes: positions 0, 2 and 5 map to
    // the indexes 0, 1 and 2.
    std::map<int64_t, std::size_t> indexOfPosition;
    for (std::size_t i = 0; i < positions.size(); ++i)
        indexOfPosition.emplace(positions[i], i);
    while (parameters.Step())
    {
        const auto it = indexOfPosition.find(parameters.Int64(0));
        // A parameter whose position matches no family type has nowhere to go and is skipped.
        if (it == indexOfPosition.end())
            continue;
        ornis::OrnisProjectSettingComponentTypeParameter parameter;
        parameter.SetPropertyId(parameters.Text(2));
        parameter.SetCode(parameters.Text(3));
        parameter.SetName(parameters.Text(4));
        parameter.SetUnit(parameters.Text(5));
        parameter.SetUnitCode(parameters.Text(6));
        parameter.SetValid(parameters.Int(7) != 0);
        // Column 8 is storage_type, the first of the three columns that describe the value;
        // value_kind and value follow it. Changing the SELECT list means adjusting this index.
        parameter.SetValueStorage(ornis::localdb::ReadParameterValue(parameters, 8));
        read[it->second].SetParameter(parameters.Text(1), std::move(parameter));
    }
    if (parameters.Failed())
    {
        LogStoreError(db.LastError());
        return false;
    }
    for (auto& type : read)
        component.AddComponentType(std::move(type));
    return true;
}
} // namespace

bool OrnisComponentSqlUtil::GetLocalProjectComponentsByPages(
    const std::wstring& dbPath, const std::wstring& keyword,
    const std::vector<const ornis::IOrnisCategoryInfo*>& categories, int page, int pageSize, int& total,
    std::vector<brel::OwnerPtr<ornis::OrnisProjectSettingComponentGeneral>>& entries)
{
    total = 0;
    entries.clear();
    // Besides being meaningless as a page, a negative size would reach SQLite as a negative LIMIT,
    // which means no limit.
    if (pageSize < 1)
        return false;
    std::vector<std::wstring> codes;
    for (const auto* category : categories)
    {
        if (category)
            codes.push_back(category->GetCode());
    }
    // A list holding nothing but null categories is refused. Going on with no codes would drop the
    // category filter and return components of every category.
    if (codes.empty() && !categories.empty())
        return false;

    // A keyword of three characters or more is looked up in the trigram index first, which narrows the rows
    // to those holding each of its trigrams in a row; the substring match then decides, as for a shorter one.
    const bool indexed = keyword.size() >= 3;
    // Only placeholders are added to the text; every value is bound.
    std::string where = " WHERE 1 = 1";
    if (!codes.empty())
    {
        // With the search index the candidates drive the query: "+" keeps the planner from walking the whole
        // category in name order instead.
        where += indexed ? " AND +category_code IN (" : " AND category_code IN (";
        // Writes one placeholder per code. Two codes and the keyword \"door\" give four in the
        // filter: two codes, the trigram phrase and the LIKE pattern.
        for (std::size_t i = 0; i < codes.size(); ++i)
            where += i == 0 ? "?" : ", ?";
        where += ")";
    }
    if (indexed)
        where +=
            " AND rowid IN (SELECT rowid FROM components_name_search WHERE components_name_search MATCH ?)";
    // Applied to indexed keywords too, so that both kinds follow the same LIKE rules.
    if (!keyword.empty())
        where += " AND name LIKE ? ESCAPE '\\'";
    // Binds the filter's values in the order in which `where` adds its placeholders; a condition
    // added to one must be added to the other at the same place. Returns the next free index,
    // which is 5 for two codes and the keyword \"door\".
    const auto bindFilter = [&](Statement& statement)
    {
        int index = 1;
        for (const auto& code : codes)
            statement.Bind(index++, code);
        if (indexed)
            statement.Bind(index++, TrigramPhrase(keyword));
        if (!keyword.empty())
            statement.Bind(index++, ContainsPattern(keyword));
        return index;
    };

    // A read never creates the store: a missing one holds no components.
    if (!dbPath.empty() && !ComponentFileUtils::Exists(dbPath))
        return true;
    Database db;
    std::wstring error;
    if (!db.Open(dbPath, false, error))
    {
        LogStoreError(error);
        return false;
    }
    // Without a keyword the total comes from the per-category totals kept by triggers, so that it does not
    // grow with the store.
    Statement count;
    std::string countSql = "SELECT COUNT(*) FROM components" + where;
    if (keyword.empty())
    {
        // With no keyword the filter holds at most the category condition, which category_totals
        // can answer as well. COALESCE is needed because SUM over no rows is NULL.
        countSql = "SELECT COALESCE(SUM(total), 0) FROM category_totals" + where;
    }
    if (!db.Prepare(countSql.c_str(), count))
    {
        LogStoreError(db.LastError());
        return false;
    }
    bindFilter(count);
    if (!count.Step())
    {
        LogStoreError(db.LastError());
        return false;
    }
    const int64_t matching = count.Int64(0);

    Statement rows;
    // The id as second sort key gives components of the same name a fixed order, without which one
    // could appear on two pages or on none.
    const std::string rowsSql = "SELECT folder_name, component_id, public_component_id, name, file_name, "
                                "thumbnail_file_name, dirty_flag, version, store_tag FROM components" +
                                where + " ORDER BY name, component_id LIMIT ? OFFSET ?";
    if (!db.Prepare(rowsSql.c_str(), rows))
    {
        LogStoreError(db.LastError());
        return false;
    }
    const int next = bindFilter(rows);
    // Page 3 with 50 rows per page starts at row 100. The cast comes before the multiplication so
    // that a high page number does not overflow an int.
    const int64_t firstRow = static_cast<int64_t>(page < 1 ? 0 : page - 1) * pageSize;
    // LIMIT and OFFSET take the two indexes after the filter's own, in the order of the query
    // text.
    rows.Bind(next, static_cast<int64_t>(pageSize));
    rows.Bind(next + 1, firstRow);
    while (rows.Step())
    {
        auto entry = brel::NewOwnerPtr<ornis::OrnisProjectSettingComponentGeneral>();
        entry->folderName = rows.Text(0);
        entry->id = rows.Text(1);
        entry->publicComponentId = rows.Int64(2);
        entry->name = rows.Text(3);
        entry->fileName = rows.Text(4);
        entry->thumbnailFileName = rows.Text(5);
        entry->dirtyFlag = rows.Int(6);
        entry->version = rows.Int(7);
        entry->storeTag = rows.Int64(8);
        entries.push_back(std::move(entry));
    }
    // Rows read before the error are dropped, so the caller does not get part of a page; `total`
    // is still 0 here.
    if (rows.Failed())
    {
        LogStoreError(db.LastError());
        entries.clear();
        return false;
    }
    // Set last, so it stays 0 on failure. A page past the end still gets the full total, with no
    // entries.
    total = matching > INT32_MAX ? INT32_MAX : static_cast<int>(matching);
    return true;
}

// Opens the database and leaves the reading to ReadDetailComponent. A store file that does not
// exist gives false without a log entry, as there is simply no such component.
bool OrnisComponentSqlUtil::GetLocalProjectDetailComponent(
    const std::wstring& dbPath, const std::wstring& componentId, int version,
    brel::OwnerPtr<ornis::IOrnisProjectSettingComponent>& component,
    brel::OwnerPtr<ornis::IOrnisCategoryInfo>& category)
{
    component.reset();
    category.reset();
    if (componentId.empty() || (!dbPath.empty() && !ComponentFileUtils::Exists(dbPath)))
        return false;
    Database db;
    std::wstring error;
    if (!db.Open(dbPath, false, error))
    {
        LogStoreError(error);
        return false;
    }
    return ornis::localdb::ReadDetailComponent(db, componentId, version, component, category);
}

// The same read on a database the caller has already opened. It clears the outputs itself because
// it can be called without going through GetLocalProjectDetailComponent.
bool ornis::localdb::ReadDetailComponent(Database& db, const std::wstring& componentId, int version,
                                         brel::OwnerPtr<ornis::IOrnisProjectSettingComponent>& component,
                                         brel::OwnerPtr<ornis::IOrnisCategoryInfo>& category)
{
    component.reset();
    category.reset();
    if (componentId.empty())
        return false;
    Statement row;
    if (!db.Prepare("SELECT component_id, name, category_code, version, public_component_id, extra_text, "
                    "folder_name, file_name, thumbnail_file_name, legend_id_1, legend_path_1, legend_id_2, "
                    "legend_path_2, legend_id_3, legend_path_3, geometry_definition, dirty_flag, store_tag "
                    "FROM components WHERE component_id = ?1 AND version = ?2",
                    row))
    {
        LogStoreError(db.LastError());
        return false;
    }
    row.Bind(1, componentId);
    row.Bind(2, version);
    if (!row.Step())
    {
        // No row for this id and version is an ordinary answer and is not logged; only a failed
        // step is.
        if (row.Failed())
            LogStoreError(db.LastError());
        return false;
    }

    auto read = std::make_unique<ornis::OrnisProjectSettingComponent>();
    read->SetId(row.Text(0));
    read->SetName(row.Text(1));
    read->SetCategoryCode(row.Text(2));
    read->SetVersion(row.Int(3));
    read->SetPublicComponentId(row.Int64(4));
    read->SetExtraText(row.Text(5));
    read->SetFolderName(row.Text(6));
    read->SetFileName(row.Text(7));
    read->SetThumbnailFileName(row.Text(8));
    // The legend columns come in pairs of id and path, one pair per slot from 1 to 3.
    read->SetLegend(1, row.Text(9), row.Text(10));
    read->SetLegend(2, row.Text(11), row.Text(12));
    read->SetLegend(3, row.Text(13), row.Text(14));
    read->SetGeometryDefinition(row.Text(15));
    read->SetDirtyFlag(row.Int(16));
    read->SetStoreTag(row.Int64(17));
    // The types are looked up by component id alone; the version was already matched by the row
    // above.
    if (!ReadTypes(db, componentId, *read))
        return false;

    ornis::IOrnisCategoryInfoUtils* pUtils = ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils();
    brel::OwnerPtr<ornis::IOrnisCategoryInfo> readCategory;
    if (!pUtils)
    {
        LogStoreError(ornis::OrnisCategoryInfoUtilsHandler::Get().GetUnavailableReason());
        return false;
    }
    // A component without a known category counts as unreadable, so the caller gets either both
    // outputs or neither.
    if (!pUtils->GetCategoryInfo(read->GetCategoryCode(), readCategory) || !readCategory)
    {
        LogStoreError(L"component " + componentId + L" has the unknown category \"" +
                      read->GetCategoryCode() + L"\"");
        return false;
    }
    // Handed over only now that nothing else can return false. release passes the record's
    // ownership on to the OwnerPtr.
    component = brel::OwnerPtr<ornis::IOrnisProjectSettingComponent>(read.release());
    category = std::move(readCategory);
    return true;
}
