// The project search (route 16), answered by SQL: the filter, the order and the page are the query's, so a
// page costs one pass over the project's summary rows and never loads a version's records.

#include "cloud/EmulatorStore.h"

#include <algorithm>
#include <cstdio>

namespace ornisdax::cloudemu
{

namespace
{

// The newest live version of each live component of the project (?1), with the keyword (?2, lower-case;
// empty = any) found in the ASCII-lower-cased name byte for byte, and the category among ?4 (a JSON array of
// texts) unless ?3 is 0.
#define ORNIS_SEARCH_ROWS                                                                                    \
    "FROM components c JOIN versions v ON v.component_key = c.component_key "                                \
    "WHERE c.project_id = ?1 AND c.deleted = 0 AND v.deleted = 0 AND v.version = "                           \
    "(SELECT MAX(w.version) FROM versions w WHERE w.component_key = c.component_key AND w.deleted = 0) "     \
    "AND (?2 = '' OR instr(CAST(lower(v.name) AS BLOB), CAST(?2 AS BLOB)) > 0) "                             \
    "AND (?3 = 0 OR v.category_code IN (SELECT value FROM json_each(?4))) "

// Decimal ids by value (shorter first, then by digits), every other id after them by text.
#define ORNIS_SEARCH_ID_ORDER                                                                                \
    "CASE WHEN c.id = '' OR c.id GLOB '*[^0-9]*' THEN 9223372036854775807 ELSE length(c.id) END, c.id"

#define ORNIS_SEARCH_PAGE                                                                                    \
    "SELECT c.id, v.version, v.name, v.category_code, v.status, c.public_component_id, c.extra_text, "       \
    "c.thumbnail_path " ORNIS_SEARCH_ROWS

const char* const kCountSql = "SELECT COUNT(*) " ORNIS_SEARCH_ROWS;
// Sort 1: by name in code-point order (UTF-8 bytes compare in the same order); 2: most recently changed
// first, by the component's last change-log entry; otherwise by id.
const char* const kPageByNameSql =
    ORNIS_SEARCH_PAGE "ORDER BY v.name, " ORNIS_SEARCH_ID_ORDER " LIMIT ?5 OFFSET ?6";
const char* const kPageByChangeSql =
    ORNIS_SEARCH_PAGE "ORDER BY COALESCE((SELECT MAX(l.seq) FROM change_log l WHERE l.project_id = ?1 AND "
                      "l.component_id = c.id), 0) DESC, " ORNIS_SEARCH_ID_ORDER " LIMIT ?5 OFFSET ?6";
const char* const kPageByIdSql = ORNIS_SEARCH_PAGE "ORDER BY " ORNIS_SEARCH_ID_ORDER " LIMIT ?5 OFFSET ?6";

#undef ORNIS_SEARCH_PAGE
#undef ORNIS_SEARCH_ID_ORDER
#undef ORNIS_SEARCH_ROWS

std::string LowerAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return text;
}

// The codes as a JSON array for json_each: quotes, backslashes and control characters escaped, every other
// byte as it is, so that each member reads back as the very text received.
std::string CodesArray(const std::vector<std::string>& codes)
{
    std::string out = "[";
    for (const std::string& code : codes)
    {
        out += out.size() > 1 ? ",\"" : "\"";
        for (unsigned char c : code)
        {
            if (c == '"' || c == '\\')
            {
                out += '\\';
                out += static_cast<char>(c);
            }
            else if (c < 0x20)
            {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            }
            else
            {
                out += static_cast<char>(c);
            }
        }
        out += '"';
    }
    return out + "]";
}

void BindFilter(SqliteStatement& st, const SearchQuery& query, const std::string& keyword,
                const std::string& codes)
{
    st.Bind(1, query.projectId).Bind(2, keyword).Bind(3, query.categoryCodes.empty() ? 0 : 1).Bind(4, codes);
}

} // namespace

StoreResult EmulatorStore::Search(const SearchQuery& query, std::vector<ComponentVersion>* pPage,
                                  std::int64_t* pTotal)
{
    pPage->clear();
    *pTotal = 0;
    ReadSnapshot read(*this);
    if (!read.IsOpen())
    {
        return StoreResult::Failure("error", "cannot read the store");
    }
    if (!PrivateProjectExists(read.Db(), query.projectId))
    {
        return StoreResult::Failure("not_found", "unknown project");
    }
    const std::string keyword = LowerAscii(query.keyword);
    const std::string codes = CodesArray(query.categoryCodes);
    {
        SqliteStatement count(read.Db(), kCountSql);
        BindFilter(count, query, keyword, codes);
        if (!count.Next())
        {
            return StoreResult::Failure("error", "cannot search the store");
        }
        *pTotal = count.Int64(0);
    }
    // Past the last page: nothing to list. (The offset is below 2^63: page and size are bounded.)
    const std::int64_t offset = (query.page - 1) * query.pageSize;
    if (offset >= *pTotal)
    {
        return StoreResult::Success();
    }
    SqliteStatement page(read.Db(), query.sort == 1   ? kPageByNameSql
                                    : query.sort == 2 ? kPageByChangeSql
                                                      : kPageByIdSql);
    BindFilter(page, query, keyword, codes);
    page.Bind(5, query.pageSize).Bind(6, offset);
    while (page.Next())
    {
        ComponentVersion version;
        version.projectId = query.projectId;
        version.componentId = page.Text(0);
        version.version = page.Int(1);
        version.name = page.Text(2);
        version.categoryCode = page.Text(3);
        version.status = page.Text(4);
        version.publicComponentId = page.Text(5);
        version.extraText = page.Text(6);
        version.thumbnailPath = page.Text(7);
        pPage->push_back(std::move(version));
    }
    if (page.Failed())
    {
        pPage->clear();
        *pTotal = 0;
        return StoreResult::Failure("error", "cannot search the store");
    }
    return StoreResult::Success();
}

} // namespace ornisdax::cloudemu
