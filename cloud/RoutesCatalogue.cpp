// Read-only routes: catalogue queries, downloads, legends and curves, static images.

#include "cloud/EmulatorRouter.h"

#include <openssl/evp.h>

namespace ornisdax::cloudemu
{

namespace
{

std::string Base64(const std::string& bytes)
{
    // Every started group of three bytes takes four characters, and EVP_EncodeBlock also writes a
    // terminating zero, hence the extra byte. For 32 bytes that is 4 * 11 + 1 = 45, and the resize
    // below cuts the result to the 44 characters returned.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return out;
}

// Reads the version of the route (from the path segment or the query) and the stored record.
bool LoadVersion(RouteContext& context, const std::string& versionText, bool fromQuery,
                 ComponentVersion* pVersion, Answer* pAnswer)
{
    // Each path that returns false has set *pAnswer first, so the handlers can return their answer
    // as it stands. The first two route parameters must be the project and the component, because
    // they go to the store in that order.
    int version = 0;
    if (fromQuery)
    {
        if (!context.QueryVersion(&version, pAnswer))
        {
            return false;
        }
    }
    else if (!ParseVersionText(versionText, &version, pAnswer))
    {
        return false;
    }
    // A number below 1 parses correctly but names no stored version, so it gets the "not_found" of
    // a missing version instead of a bad request.
    if (version < 1)
    {
        *pAnswer = Answer::Refusal(StoreResult::Failure("not_found", "unknown component version"));
        return false;
    }
    const StoreResult result =
        context.store.GetVersion(context.params[0], context.params[1], version, pVersion);
    if (!result.ok)
    {
        *pAnswer = Answer::Refusal(result);
        return false;
    }
    return true;
}

// Looks at the text from the last dot on and compares it exactly, so only lower-case suffixes are
// recognised. Anything else, including a path without a dot, is sent as plain bytes.
std::string ContentTypeOf(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    const std::string suffix = dot == std::string::npos ? std::string() : path.substr(dot);
    if (suffix == ".png")
    {
        return "image/png";
    }
    if (suffix == ".jpg" || suffix == ".jpeg")
    {
        return "image/jpeg";
    }
    return "application/octet-stream";
}

Answer Specifications(RouteContext& context)
{
    Answer answer;
    ComponentVersion version;
    // The version text is left empty because the `true` makes LoadVersion take the number from the
    // query.
    if (!LoadVersion(context, "", true, &version, &answer))
    {
        return answer;
    }
    std::string data;
    AppendSpecificationListJson(&data, version);
    return Answer::SuccessText(data);
}

// The name is checked before the version is loaded, so a request without it is refused without
// asking the store. It must equal a type's name exactly, and the first match is answered.
Answer Specification(RouteContext& context)
{
    Answer answer;
    std::string name;
    if (!context.Query("name", &name))
    {
        return Answer::BadRequest("the query parameter \"name\" is required");
    }
    ComponentVersion version;
    if (!LoadVersion(context, context.params[2], false, &version, &answer))
    {
        return answer;
    }
    for (const auto& type : version.familyTypes)
    {
        if (type.name == name)
        {
            std::string data;
            AppendSpecificationJson(&data, version, type);
            return Answer::SuccessText(data);
        }
    }
    return Answer::Refusal(StoreResult::Failure("not_found", "unknown family type"));
}

Answer DetailedComponent(RouteContext& context)
{
    Answer answer;
    ComponentVersion version;
    if (!LoadVersion(context, context.params[2], false, &version, &answer))
    {
        return answer;
    }
    // The version holds only the ids of its legends. Their descriptions are shared between
    // projects and are fetched from the store separately.
    const auto legends = context.store.GetLegends(version.placeholderIds);
    std::string data;
    AppendDetailedComponentJson(&data, version, legends, PackageUrl(context.baseUrl, version.packageFileId));
    return Answer::SuccessText(data);
}

Answer Legends(RouteContext& context)
{
    Answer answer;
    ComponentVersion version;
    if (!LoadVersion(context, "", true, &version, &answer))
    {
        return answer;
    }
    std::string data;
    AppendLegendListJson(&data, version, context.store.GetLegends(version.placeholderIds));
    return Answer::SuccessText(data);
}

Answer DownloadUrl(RouteContext& context)
{
    Answer answer;
    ComponentVersion version;
    if (!LoadVersion(context, context.params[2], false, &version, &answer))
    {
        return answer;
    }
    // Refused here because a URL built from an empty file id would lead to no package.
    if (version.packageFileId.empty())
    {
        return Answer::Refusal(StoreResult::Failure("not_found", "the version has no package file"));
    }
    return Answer::Success(PackageUrl(context.baseUrl, version.packageFileId));
}

// A missing component is not a refusal: the answer is a success in either case, and the caller has
// to read "exist".
Answer Exists(RouteContext& context)
{
    bool exists = false;
    int version = 0;
    context.store.CheckExists(context.params[0], context.params[1], &exists, &version);
    Json::Value data(Json::objectValue);
    data["exist"] = exists;
    data["id"] = context.params[1];
    data["version"] = version;
    return Answer::Success(data);
}

// With the digest of the whole file (RFC 9530 Repr-Digest), so that clients can verify what they received.
Answer PackageFile(RouteContext& context)
{
    std::shared_ptr<StreamedFile> file;
    std::string digest;
    // The digest is requested for the file just opened, and this has to happen before the pointer
    // is moved into the answer. If either step fails, the client gets the same "unknown file".
    if (!context.store.OpenFile(context.params[0], &file) ||
        !context.store.FileSha256(context.params[0], *file, &digest))
    {
        return Answer::FileNotFound("unknown file");
    }
    Answer answer = Answer::File(std::move(file), "application/octet-stream");
    // The colons around the Base64 text belong to the header syntax, where they mark a byte
    // sequence.
    answer.headers.emplace("Repr-Digest", "sha-256=:" + Base64(digest) + ":");
    return answer;
}

Answer ComponentXmlFile(RouteContext& context)
{
    Answer answer;
    ComponentVersion version;
    if (!LoadVersion(context, "", true, &version, &answer))
    {
        // The client saves this body to a file: a refusal must fail the transfer, not become the file.
        if (answer.status == 200)
        {
            // Only a status of 200 is replaced, so an answer that already carries an error status
            // keeps it.
            answer.status = 404;
        }
        return answer;
    }
    const auto legends = context.store.GetLegends(version.placeholderIds);
    return Answer::Bytes(ComponentXml(version, legends), "application/xml; charset=utf-8");
}

// Returns the definitions alone. Their ids are what the Curves route expects as "curveId".
Answer CurveDefinitions(RouteContext& context)
{
    Answer answer;
    ComponentVersion version;
    if (!LoadVersion(context, "", true, &version, &answer))
    {
        return answer;
    }
    Json::Value list(Json::arrayValue);
    for (const auto& definition : version.curveDefinitions)
    {
        list.append(definition);
    }
    return Answer::Success(list);
}

Answer Curves(RouteContext& context)
{
    Answer answer;
    std::string curveText;
    std::string familyType;
    std::int64_t curveId = 0;
    // Both query parameters are checked before the version is loaded, and a curve id that is not a
    // decimal number gets the same answer as a missing one.
    if (!context.Query("curveId", &curveText) || !ParseDecimalInt64(curveText, &curveId))
    {
        return Answer::BadRequest("the query parameter \"curveId\" must be a decimal integer");
    }
    if (!context.Query("familyType", &familyType))
    {
        return Answer::BadRequest("the query parameter \"familyType\" is required");
    }
    ComponentVersion version;
    if (!LoadVersion(context, "", true, &version, &answer))
    {
        return answer;
    }
    bool known = false;
    for (const auto& definition : version.curveDefinitions)
    {
        known = known || definition["id"].asInt64() == curveId;
    }
    // An id without a definition is refused, but a defined curve that has no data for the given
    // family type is answered with an empty list.
    if (!known)
    {
        return Answer::Refusal(StoreResult::Failure("not_found", "unknown curve"));
    }
    Json::Value list(Json::arrayValue);
    for (const auto& curve : version.curves)
    {
        if (curve.curveId == curveId && curve.familyType == familyType)
        {
            list.append(curve.data);
        }
    }
    return Answer::Success(list);
}

// The content type is derived from the requested path, not from the file's content.
Answer StaticFile(RouteContext& context)
{
    std::shared_ptr<StreamedFile> file;
    if (!context.store.OpenStaticFile(context.params[0], &file))
    {
        return Answer::FileNotFound("unknown static resource");
    }
    return Answer::File(std::move(file), ContentTypeOf(context.params[0]));
}

} // namespace

void AddCatalogueRoutes(EmulatorRouter& router)
{
    // Routes with literal segments come before the ones whose segment is a version number.
    router.Add("GET", "/structural/project/*/suite/*/family_types", Specifications);
    router.Add("GET", "/structural/project/*/suite/*/placeholder", Legends);
    router.Add("GET", "/structural/project/*/suite/*/detail/xml", ComponentXmlFile);
    router.Add("GET", "/structural/project/*/suite/*/performance/curve/define", CurveDefinitions);
    router.Add("GET", "/structural/project/*/suite/*/performance/curve/data", Curves);
    router.Add("GET", "/structural/project/*/suite/*/*/family/info", Specification);
    router.Add("GET", "/structural/project/*/suite/*/*/info", DetailedComponent);
    // This pattern also fits paths such as ".../suite/C/placeholder", where the last segment would
    // be read as a version number. Registered earlier, it would take the requests meant for
    // Legends or Specifications.
    router.Add("GET", "/structural/project/*/suite/*/*", DownloadUrl);
    router.Add("GET", "/structural/project/*/subject/suite/*/exist", Exists);
    router.Add("GET", "/structural/file/*", PackageFile);
    router.Add("GET", "/static/**", StaticFile);
}

} // namespace ornisdax::cloudemu
