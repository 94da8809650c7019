// Routes that change a project's components: additions from and replacement by the public library,
// edits stored as new versions, deletions.

#include "cloud/EmulatorRouter.h"

namespace ornisdax::cloudemu
{

namespace
{

// A missing key reads as null on a const Json::Value, so it gets the same refusal as a value of
// another type. An empty string passes.
bool RequireString(const Json::Value& body, const char* key, std::string* pValue, Answer* pAnswer)
{
    if (!body[key].isString())
    {
        *pAnswer = Answer::BadRequest(std::string("\"") + key + "\" must be a string");
        return false;
    }
    *pValue = body[key].asString();
    return true;
}

Answer AddFromPublic(RouteContext& context)
{
    Answer answer;
    Json::Value body;
    std::string projectId;
    // BodyObject has to come first, since it fills the body that RequireString reads. Whichever
    // call fails has already set the answer.
    if (!context.BodyObject(&body, &answer) || !RequireString(body, "projectId", &projectId, &answer))
    {
        return answer;
    }
    if (!body["suites"].isArray())
    {
        return Answer::BadRequest("\"suites\" must be an array of public component ids");
    }
    std::vector<std::string> ids;
    // All the ids are checked before the store is called, so one entry that is not a string
    // refuses the request with nothing added. An empty array is accepted and gives an empty list.
    for (const auto& id : body["suites"])
    {
        if (!id.isString())
        {
            return Answer::BadRequest("\"suites\" must hold the ids as strings");
        }
        ids.push_back(id.asString());
    }
    std::vector<ComponentVersion> added;
    const StoreResult result = context.store.AddFromPublic(projectId, ids, &added);
    if (!result.ok)
    {
        return Answer::Refusal(result);
    }
    Json::Value list(Json::arrayValue);
    for (const auto& version : added)
    {
        list.append(ProjectComponentJson(version));
    }
    return Answer::Success(list);
}

Answer ReplaceWithPublic(RouteContext& context)
{
    Answer answer;
    Json::Value body;
    std::string projectId;
    std::string componentId;
    if (!context.BodyObject(&body, &answer) || !RequireString(body, "projectId", &projectId, &answer) ||
        !RequireString(body, "suite", &componentId, &answer))
    {
        return answer;
    }
    ComponentVersion replaced;
    const StoreResult result = context.store.ReplaceWithPublic(projectId, componentId, &replaced);
    return result.ok ? Answer::Success(ProjectComponentJson(replaced)) : Answer::Refusal(result);
}

// Turns the JSON body into an UpgradeInput, where a has-flag records whether a field was sent at
// all. The store needs these flags to keep the old value of a field that was left out.
Answer Upgrade(RouteContext& context)
{
    Answer answer;
    Json::Value body;
    if (!context.BodyObject(&body, &answer))
    {
        return answer;
    }
    UpgradeInput input;
    std::string error;
    if (body.isMember("force") && !body["force"].isBool())
    {
        return Answer::BadRequest("\"force\" must be a boolean");
    }
    // A request without "force" reads as null here, which JsonCpp converts to false.
    input.force = body["force"].asBool();
    std::int64_t version = 0;
    // The range is checked on the 64-bit value, so the later cast to int cannot lose anything.
    // Zero passes here and is left to the store's comparison with the newest version, which a
    // forced edit skips.
    if (!ReadInt64Literal(body["version"], &version) || version < 0 || version > 1000000000)
    {
        return Answer::BadRequest("\"version\" must be an integer");
    }
    input.version = static_cast<int>(version);
    std::string fileSuffix;
    input.hasName = body.isMember("name");
    input.hasCategoryCode = body.isMember("categoryCode");
    if (!ReadOptionalString(body, "name", &input.name, &error) ||
        !ReadOptionalString(body, "categoryCode", &input.categoryCode, &error) ||
        !ReadOptionalString(body, "softwareVersion", &input.softwareVersion, &error) ||
        !ReadOptionalString(body, "fileSuffix", &fileSuffix, &error))
    {
        return Answer::BadRequest(error);
    }
    // The flags must be taken before the body is indexed below. On a non-const Json::Value,
    // operator[] adds a missing key as null, and isMember would then be true for a field the
    // client never sent, so the edit would replace the stored list.
    input.hasFamilyTypes = body.isMember("familyTypes");
    input.hasParameterDefinitions = body.isMember("parameterDefinitions");
    input.hasPlaceholderIds = body.isMember("placeholderIds");
    if (!ReadFamilyTypes(body["familyTypes"], &input.familyTypes, &error) ||
        !ReadParameterDefinitions(body["parameterDefinitions"], &input.parameterDefinitions, &error) ||
        !ReadIdList(body["placeholderIds"], "placeholderIds", &input.placeholderIds, &error))
    {
        return Answer::BadRequest(error);
    }
    ComponentVersion edited;
    const StoreResult result = context.store.Upgrade(context.params[0], context.params[1], input, &edited);
    return result.ok ? Answer::Success(ProjectComponentJson(edited)) : Answer::Refusal(result);
}

// Deleting the newest version removes the whole component from the project, and deleting an older
// one only that version. The store decides which applies, and the client gets `true` for both.
Answer Delete(RouteContext& context)
{
    Answer answer;
    int version = 0;
    if (!context.QueryVersion(&version, &answer))
    {
        return answer;
    }
    const StoreResult result = context.store.DeleteVersion(context.params[0], context.params[1], version);
    return result.ok ? Answer::Success(true) : Answer::Refusal(result);
}

} // namespace

void AddEditRoutes(EmulatorRouter& router)
{
    // Adding and replacing share one path and differ only in the method, and both name the project
    // in the body. The other two routes take project and component from the path, as params[0] and
    // params[1].
    router.Add("POST", "/structural/project/suites", AddFromPublic);
    router.Add("PUT", "/structural/project/suites", ReplaceWithPublic);
    router.Add("PUT", "/structural/project/*/suite/*/upgrade", Upgrade);
    router.Add("DELETE", "/structural/project/*/suite/*", Delete);
}

} // namespace ornisdax::cloudemu
