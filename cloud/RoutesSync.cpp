// Routes the synchronisation relies on: package upload, batch registration, search, change lists, batched
// record reads.

#include "cloud/EmulatorRouter.h"

#include <limits>

namespace ornisdax::cloudemu
{

namespace
{

// Upper bound for both the search's "pageSize" and the change list's "limit"; a larger value is
// refused, not cut down to it.
constexpr std::int64_t kMaxPageSize = 100000;
constexpr Json::ArrayIndex kMaxRecordItems = 200;

// Reads an optional integer member within an inclusive range. A missing key counts as success and
// leaves *pValue alone, so the value the caller put there beforehand acts as the default. On
// false, *pAnswer holds the finished refusal and the caller only has to return it.
bool ReadInteger(const Json::Value& body, const char* key, std::int64_t low, std::int64_t high,
                 std::int64_t* pValue, Answer* pAnswer)
{
    if (!body.isMember(key))
    {
        return true;
    }
    std::int64_t value = 0;
    if (!ReadInt64Literal(body[key], &value) || value < low || value > high)
    {
        *pAnswer = Answer::BadRequest(std::string("\"") + key + "\" must be an integer from " +
                                      std::to_string(low) + " to " + std::to_string(high));
        return false;
    }
    *pValue = value;
    return true;
}

// Stores the request body as a file and answers with the id under which it was kept. The name and
// the project are checked before StoreUpload, so a request refused for either stores nothing.
Answer UploadFile(RouteContext& context)
{
    std::string fileName;
    if (!context.Query("fileName", &fileName))
    {
        return Answer::BadRequest("the query parameter \"fileName\" is required");
    }
    // Only the last part of the name is kept, as a label; the file itself is stored under a generated id.
    const std::size_t slash = fileName.find_last_of("/\\");
    // Both separators count, so a Windows path works too: "C:\parts\beam.bin" becomes "beam.bin".
    // A name that ends in a separator becomes empty here and is refused further down.
    if (slash != std::string::npos)
    {
        fileName = fileName.substr(slash + 1);
    }
    // The loop variable is unsigned because plain char may be signed: the bytes of a UTF-8 name
    // from 0x80 up would then be negative and fall below 0x20.
    for (unsigned char c : fileName)
    {
        if (c < 0x20 || c == 0x7f)
        {
            return Answer::BadRequest("the file name holds control characters");
        }
    }
    // Must follow the cut above: "a/.." only turns into ".." there.
    if (fileName.empty() || fileName == "." || fileName == "..")
    {
        return Answer::BadRequest("the file name is empty");
    }
    // StoreUpload gets no project id, so this is where an upload to an unknown project is stopped.
    if (!context.store.HasProject(context.params[0]))
    {
        return Answer::Refusal(StoreResult::Failure("not_found", "unknown project"));
    }
    StoredFile file;
    std::string error;
    if (!context.store.StoreUpload(fileName, context.request.body, &file, &error))
    {
        return Answer::Json(500, "error", error, Json::Value());
    }
    Json::Value data(Json::objectValue);
    data["fileId"] = file.fileId;
    data["fileName"] = file.fileName;
    data["size"] = Json::Int64(file.size);
    return Answer::Success(data);
}

// Registers many components in one call. All elements are read into `items` before the store is
// asked, so one malformed element refuses the request with nothing registered.
Answer BatchUpload(RouteContext& context)
{
    Answer answer;
    Json::Value body;
    if (!context.BodyObject(&body, &answer))
    {
        return answer;
    }
    if (!body["suites"].isArray())
    {
        return Answer::BadRequest("\"suites\" must be an array");
    }
    std::vector<BatchItem> items;
    for (const auto& suite : body["suites"])
    {
        if (!suite.isObject())
        {
            return Answer::BadRequest("every element of \"suites\" must be an object");
        }
        BatchItem item;
        std::string error;
        // The chain stops at the first reader that fails, so `error` holds that reader's message.
        // A member absent from the element reaches the last three readers as a JSON null.
        if (!ReadOptionalString(suite, "fileId", &item.fileId, &error) ||
            !ReadOptionalString(suite, "assignId", &item.assignId, &error) ||
            !ReadOptionalString(suite, "categoryCode", &item.categoryCode, &error) ||
            !ReadFamilyTypes(suite["familyTypes"], &item.familyTypes, &error) ||
            !ReadParameterDefinitions(suite["parameterDefinitions"], &item.parameterDefinitions, &error) ||
            !ReadIdList(suite["placeholderIds"], "placeholderIds", &item.placeholderIds, &error))
        {
            return Answer::BadRequest(error);
        }
        items.push_back(item);
    }
    std::vector<BatchOutcome> outcomes;
    const StoreResult result = context.store.RegisterBatch(context.params[0], items, &outcomes);
    if (!result.ok)
    {
        return Answer::Refusal(result);
    }
    Json::Value list(Json::arrayValue);
    for (const auto& outcome : outcomes)
    {
        Json::Value item(Json::objectValue);
        item["id"] = outcome.id;
        item["assignId"] = outcome.assignId;
        item["name"] = outcome.name;
        item["message"] = outcome.message;
        list.append(item);
    }
    return Answer::Success(list);
}

// Unlike the other routes here, this one takes the project id from the body: its path has no
// wildcard, so context.params must not be used for it.
Answer Search(RouteContext& context)
{
    Answer answer;
    Json::Value body;
    if (!context.BodyObject(&body, &answer))
    {
        return answer;
    }
    SearchQuery query;
    std::string error;
    // Only the type is checked; an empty id goes on to the store, whereas Records refuses one
    // itself.
    if (!body["projectId"].isString())
    {
        return Answer::BadRequest("\"projectId\" must be a string");
    }
    query.projectId = body["projectId"].asString();
    if (!ReadOptionalString(body, "keyword", &query.keyword, &error))
    {
        return Answer::BadRequest(error);
    }
    // A missing member reads as null, which is accepted and iterates zero times, leaving the
    // category list as it was.
    const Json::Value& codes = body["categoryCodes"];
    if (!codes.isNull() && !codes.isArray())
    {
        return Answer::BadRequest("\"categoryCodes\" must be an array");
    }
    for (const auto& code : codes)
    {
        if (!code.isString())
        {
            return Answer::BadRequest("\"categoryCodes\" must hold strings");
        }
        query.categoryCodes.push_back(code.asString());
    }
    std::int64_t sort = 0;
    // Members left out keep the initial values of `query` and `sort`. With both limits at their
    // highest, page times pageSize is 1000000000 * 100000 = 10^14, which needs 64 bits and fits
    // them.
    if (!ReadInteger(body, "page", 1, 1000000000, &query.page, &answer) ||
        !ReadInteger(body, "pageSize", 1, kMaxPageSize, &query.pageSize, &answer) ||
        !ReadInteger(body, "sort", -1000, 1000, &sort, &answer))
    {
        return answer;
    }
    query.sort = static_cast<int>(sort);
    std::vector<ComponentVersion> page;
    std::int64_t total = 0;
    const StoreResult result = context.store.Search(query, &page, &total);
    if (!result.ok)
    {
        return Answer::Refusal(result);
    }
    Json::Value list(Json::arrayValue);
    for (const auto& version : page)
    {
        list.append(ProjectComponentJson(version));
    }
    Json::Value data(Json::objectValue);
    data["list"] = list;
    data["total"] = Json::Int64(total);
    return Answer::Success(data);
}

// An empty map gives {} and not null, so the three change groups read alike.
Json::Value VersionMap(const std::map<std::string, int>& versions)
{
    Json::Value out(Json::objectValue);
    for (const auto& entry : versions)
    {
        out[entry.first] = entry.second;
    }
    return out;
}

Answer Changes(RouteContext& context)
{
    std::int64_t since = 0;
    std::string text;
    if (context.Query("since", &text) && (!ParseDecimalInt64(text, &since) || since < 0))
    {
        return Answer::BadRequest("\"since\" must be a sequence number of 0 or more");
    }
    // A page of at most `limit` log entries; without it, every change at once (and no "more").
    std::int64_t limit = 0;
    const bool paged = context.Query("limit", &text);
    // An explicit 0 is refused because 0 is what the store receives when no limit was given.
    if (paged && (!ParseDecimalInt64(text, &limit) || limit < 1 || limit > kMaxPageSize))
    {
        return Answer::BadRequest("\"limit\" must be a page size from 1 to " + std::to_string(kMaxPageSize));
    }
    ChangeSet changes;
    const StoreResult result = context.store.Changes(context.params[0], since, &changes, limit);
    if (!result.ok)
    {
        return Answer::Refusal(result);
    }
    Json::Value data(Json::objectValue);
    data["seq"] = Json::Int64(changes.seq);
    if (paged)
    {
        data["more"] = changes.more;
    }
    data["added"] = VersionMap(changes.added);
    data["modified"] = VersionMap(changes.modified);
    data["deleted"] = VersionMap(changes.deleted);
    return Answer::Success(data);
}

// The records a pull reads per component (routes 3, 1 and 4), for many components in one request and one
// snapshot of the store. Any unknown item refuses the whole request, so a client never gets half a batch.
Answer Records(RouteContext& context)
{
    Answer answer;
    Json::Value body;
    if (!context.BodyObject(&body, &answer))
    {
        return answer;
    }
    const Json::Value& suites = body["suites"];
    if (!suites.isArray())
    {
        return Answer::BadRequest("\"suites\" must be an array");
    }
    // Checked before any item is read, so the size of one store read is bounded: 200 items pass,
    // 201 are refused.
    if (suites.size() > kMaxRecordItems)
    {
        return Answer::BadRequest("\"suites\" holds more than " + std::to_string(kMaxRecordItems) + " items");
    }
    // Keeps the order of the request, duplicates included; the answer loop below pairs by index.
    std::vector<VersionKey> wanted;
    for (const auto& suite : suites)
    {
        if (!suite.isObject() || !suite["id"].isString())
        {
            return Answer::BadRequest("every element of \"suites\" needs a string \"id\"");
        }
        // Integer literals only (isIntegral() would take 7.0 too).
        const Json::Value& number = suite["version"];
        if (number.type() != Json::intValue && number.type() != Json::uintValue)
        {
            return Answer::BadRequest("every element of \"suites\" needs an integer \"version\"");
        }
        // As route 3: below 1 or beyond the range of int names no stored version. Such an item asks the
        // store for -1, which it refuses (0 would read the newest).
        const bool inRange =
            number.type() == Json::intValue
                ? number.asInt64() >= 1 && number.asInt64() <= std::numeric_limits<int>::max()
                : number.asUInt64() <= static_cast<Json::UInt64>(std::numeric_limits<int>::max());
        // The conversions run only for a value in range, so neither can overflow: 7 is asked as 7,
        // while -3 and 3000000000 are both asked as -1.
        wanted.push_back({suite["id"].asString(), inRange ? static_cast<int>(number.asInt64()) : -1});
    }
    // An empty project id would read the public library, which is no project.
    if (context.params[0].empty())
    {
        return Answer::Refusal(StoreResult::Failure("not_found", "unknown project"));
    }
    std::vector<ComponentVersion> versions;
    std::map<std::int64_t, Legend> legends;
    const StoreResult result = context.store.GetVersions(context.params[0], wanted, &versions, &legends);
    if (!result.ok)
    {
        return Answer::Refusal(result);
    }
    // Written as text: the items are the larger part of a pull's record reads.
    std::string list = "[";
    // By index, since versions[i] has to be the answer to wanted[i]; a GetVersions that skipped or
    // reordered items would put records under the wrong id.
    for (std::size_t i = 0; i < versions.size(); ++i)
    {
        const ComponentVersion& version = versions[i];
        // Members sorted by name, as every other object of the answers.
        list.append(i == 0 ? "{\"detail\":" : ",{\"detail\":");
        AppendDetailedComponentJson(&list, version, legends,
                                    PackageUrl(context.baseUrl, version.packageFileId));
        list.append(",\"familyTypes\":");
        AppendSpecificationListJson(&list, version);
        list.append(",\"id\":");
        // The id is echoed from the request and is client text, so it goes through the JSON string
        // writer and is not appended raw.
        AppendJsonString(&list, wanted[i].componentId);
        list.append(",\"placeholders\":");
        AppendLegendListJson(&list, version, legends);
        list.append(",\"version\":");
        list.append(std::to_string(version.version));
        list.push_back('}');
    }
    list.push_back(']');
    return Answer::SuccessText(list);
}

} // namespace

// Binds the handlers above to method and path. The single * of a path is what its handler reads as
// context.params[0], the project id; a wildcard put before it would shift that index.
void AddSyncRoutes(EmulatorRouter& router)
{
    router.Add("POST", "/structural/project/*/suite/file/upload", UploadFile);
    router.Add("POST", "/structural/v2/project/*/suite/batch/upload", BatchUpload);
    router.Add("POST", "/structural/project/suites/search", Search);
    router.Add("GET", "/structural/project/*/changes", Changes);
    router.Add("POST", "/structural/project/*/suites/records", Records);
}

} // namespace ornisdax::cloudemu
