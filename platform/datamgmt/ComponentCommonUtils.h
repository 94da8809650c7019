#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <map>
#include <string>
#include <vector>

namespace web::http::client
{
class http_client;
}

namespace Json
{
class Value;
}

// Helpers of the data-management library shared by the local store and the synchronous cloud requests.
class ComponentCommonUtils
{
public:
    // Reads a component's geometry definition: a JSON array of parameter definition objects, or an object
    // holding such an array under "parameters" or "parameterDefinitions", or an object whose members are
    // the definitions keyed by parameter name. Returns parameter name -> definition; definitions without
    // a name are left out, the first of a name wins. A text that is no such JSON gives an empty map.
    static std::map<std::wstring, QJsonObject> ParseComponentGeometryDefinition(const std::wstring& text);

    // The geometry definition's parameter definitions in the order of the text (same reading rules; the
    // form keyed by name gives name order).
    static QJsonArray GetGeometryParamDefinition(const std::wstring& geometryDefinition);

    // Whether a parameter's value may be edited: not when it is read-only or an output of the family.
    static bool IsValueEditable(bool isGeometry, bool isReadOnly, bool isOutputParameter);

    // The category's property definitions as parameter definition objects with the keys the cloud
    // exchanges ("code", "formula", "groupName", "id", the flags, "name", "parameterDisplayType",
    // "parameterType", "unit", "unitCode", "valueType", "values"), in property id order. Empty for an
    // unknown category.
    static QJsonArray GetCategoryProperty(const std::wstring& categoryCode);
    // The same, only of the properties whose code is listed in *pCodes (all when pCodes is null).
    static QJsonArray GetCategoryProperty(const std::wstring& categoryCode,
                                          const std::vector<std::wstring>* pCodes);

    // Performs one request on `client`'s base URI and waits for the answer, at most the time-out of
    // HttpTimeoutMilliseconds. `path` is relative to the base (query included), `method` the HTTP method
    // name. The token goes unchanged into the "Authorization" header and the user id into "userId", each
    // only when not empty; a non-empty `body` is sent as application/json. True only for an HTTP 2xx answer
    // whose JSON envelope has the code "success" (blanks and letter case aside). `response` receives the
    // answer's body whenever one arrived, and is empty otherwise. Never throws; never logs the token.
    // The third argument is not used.
    static bool GetComponentDetailFromHttp(web::http::client::http_client client, const std::wstring& path,
                                           const std::wstring& unused, const std::wstring& userId,
                                           const std::wstring& token, std::string& response,
                                           const std::wstring& method, const std::string& body);

    // Reads the cloud's JSON envelope {"code", "message", "data"}: true when the code is "success" (blanks
    // and letter case aside), with `data` set to the envelope's "data".
    static bool ReadSuccessEnvelope(const std::string& body, Json::Value& data);
    // Whether an envelope's "code" text says success (blanks and letter case aside).
    static bool IsSuccessCode(const std::string& code);

    // Time-out of the synchronous requests: ORNIS_HTTP_TIMEOUT_MS when it holds a positive number of
    // milliseconds (at most ten minutes), otherwise 30 seconds.
    static int HttpTimeoutMilliseconds();
};
