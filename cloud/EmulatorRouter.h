#pragma once

// Routing of authorised requests to the route handlers. Paths are matched segment by segment on the raw
// request target, each segment percent-decoded on its own, so an id holding "%2F" stays one segment.

#include "cloud/EmulatorJson.h"
#include "cloud/EmulatorStore.h"

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ornisdax::cloudemu
{

class RequestJournal;

struct Answer
{
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
    std::multimap<std::string, std::string> headers;
    std::shared_ptr<StreamedFile> file; // when set, the body: streamed from disk

    static Answer Json(int status, const std::string& code, const std::string& message,
                       const Json::Value& data);
    static Answer Success(const Json::Value& data) { return Json(200, "success", "ok", data); }
    // A success whose data is JSON text written already.
    static Answer SuccessText(const std::string& dataJson);
    static Answer Refusal(const StoreResult& result);       // HTTP 200, the store's envelope code
    static Answer BadRequest(const std::string& message);   // HTTP 400, "bad_request"
    static Answer FileNotFound(const std::string& message); // HTTP 404, "not_found"
    static Answer Unauthorized();                           // HTTP 401, "unauthorized"
    static Answer Bytes(std::string bytes, const std::string& contentType);
    static Answer File(std::shared_ptr<StreamedFile> file, const std::string& contentType);
};

struct RouteContext
{
    const httplib::Request& request;
    std::vector<std::string> params; // decoded path segments matched by "*"
    EmulatorStore& store;
    RequestJournal& journal;
    std::string baseUrl;

    // First value of a query parameter; false when absent.
    bool Query(const std::string& name, std::string* pValue) const;
    // Query parameter read as a decimal int; false with a bad-request answer in *pAnswer otherwise.
    bool QueryInt(const std::string& name, int* pValue, Answer* pAnswer) const;
    // The "version" query parameter, read as ParseVersionText does.
    bool QueryVersion(int* pValue, Answer* pAnswer) const;
    // The request body as a JSON object; false with a bad-request answer otherwise.
    bool BodyObject(Json::Value* pBody, Answer* pAnswer) const;
};

bool ParseDecimalInt(const std::string& text, int* pValue);
bool ParseDecimalInt64(const std::string& text, std::int64_t* pValue);
// A version is a decimal integer; one beyond the range of int names no stored version and reads as 0.
// False with a bad-request answer when the text is not a decimal integer.
bool ParseVersionText(const std::string& text, int* pVersion, Answer* pAnswer);
std::string PackageUrl(const std::string& baseUrl, const std::string& fileId);

class EmulatorRouter
{
public:
    using Handler = std::function<Answer(RouteContext&)>;

    EmulatorRouter(EmulatorStore& store, RequestJournal& journal, std::vector<std::string> tokens);

    // pattern: "/structural/project/*/suite/*/info"; "*" matches one segment, a final "**" the rest.
    void Add(const std::string& method, const std::string& pattern, Handler handler);
    Answer Dispatch(const httplib::Request& request, const std::string& baseUrl);
    bool IsAuthorised(const httplib::Request& request) const;

private:
    struct Route
    {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
    };

    EmulatorStore& m_store;
    RequestJournal& m_journal;
    std::vector<std::string> m_tokens;
    std::vector<Route> m_routes;
};

// Route tables, one per area.
void AddCatalogueRoutes(EmulatorRouter& router);
void AddEditRoutes(EmulatorRouter& router);
void AddSyncRoutes(EmulatorRouter& router);
void AddAdminRoutes(EmulatorRouter& router);

} // namespace ornisdax::cloudemu
