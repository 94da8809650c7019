/*
 * Turns an HTTP request into an answer by checking its token, splitting its path and running the
 * first registered route that fits. Patterns are split once, when a route is added; Dispatch
 * splits each request path the same way and hands the captured segments to the handler in a
 * RouteContext. The handler reads query values and the body through that context, whose readers
 * return false and fill in a 400 answer when input is missing or malformed. The Answer factories
 * wrap results in the envelope, or carry plain bytes or a file without it.
 */
#include "cloud/EmulatorRouter.h"

#include <cctype>
#include <limits>

namespace ornisdax::cloudemu
{

namespace
{

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

std::string PercentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // Only a full escape is decoded: "%41" becomes "A" (4 * 16 + 1 = 65), while "%4" at the
        // end or "%zz" is copied through unchanged.
        if (text[i] == '%' && i + 2 < text.size())
        {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0)
            {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<std::string> SplitPath(const std::string& path, bool decode)
{
    std::vector<std::string> segments;
    // One leading slash is dropped, so "/a/b" gives "a" and "b". Empty segments are kept: "/a/"
    // gives "a" and "", and does not match the pattern "/a".
    std::size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    for (;;)
    {
        const std::size_t end = path.find('/', start);
        const std::string part =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        segments.push_back(decode ? PercentDecode(part) : part);
        if (end == std::string::npos)
        {
            break;
        }
        start = end + 1;
    }
    return segments;
}

// Compares without an early exit, so the time taken does not tell how much of a token matched.
bool SameSecret(const std::string& given, const std::string& expected)
{
    if (expected.empty())
    {
        return false;
    }
    // A length difference has to count by itself because the index wraps: "abab" against "ab"
    // finds no differing byte in the loop.
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
    {
        diff |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
    }
    return diff == 0;
}

} // namespace

Answer Answer::Json(int status, const std::string& code, const std::string& message, const Json::Value& data)
{
    Answer answer;
    answer.status = status;
    answer.body = Envelope(code, message, data);
    return answer;
}

Answer Answer::SuccessText(const std::string& dataJson)
{
    Answer answer;
    answer.body = EnvelopeWithText("success", "ok", dataJson);
    return answer;
}

// A refused store operation still travels as HTTP 200; the client learns of it from the envelope
// code.
Answer Answer::Refusal(const StoreResult& result)
{
    return Json(200, result.code, result.message, Json::Value());
}

Answer Answer::BadRequest(const std::string& message)
{
    return Json(400, "bad_request", message, Json::Value());
}

Answer Answer::FileNotFound(const std::string& message)
{
    return Json(404, "not_found", message, Json::Value());
}

Answer Answer::Unauthorized()
{
    return Json(401, "unauthorized", "missing or unknown token", Json::Value());
}

Answer Answer::Bytes(std::string bytes, const std::string& contentType)
{
    Answer answer;
    answer.body = std::move(bytes);
    answer.contentType = contentType;
    return answer;
}

Answer Answer::File(std::shared_ptr<StreamedFile> file, const std::string& contentType)
{
    Answer answer;
    answer.file = std::move(file);
    answer.contentType = contentType;
    return answer;
}

bool ParseDecimalInt64(const std::string& text, std::int64_t* pValue)
{
    // Twenty characters is the length of the lowest value, "-9223372036854775808". Longer digit
    // runs within the limit that overflow make std::stoll throw, which ends in false.
    if (text.empty() || text.size() > 20)
    {
        return false;
    }
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
    {
        return false;
    }
    // std::stoll alone would accept leading spaces, a plus sign and trailing text, so every
    // character after the minus must be a digit.
    for (std::size_t j = i; j < text.size(); ++j)
    {
        if (!std::isdigit(static_cast<unsigned char>(text[j])))
        {
            return false;
        }
    }
    try
    {
        *pValue = std::stoll(text);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool ParseDecimalInt(const std::string& text, int* pValue)
{
    std::int64_t value = 0;
    if (!ParseDecimalInt64(text, &value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
    {
        return false;
    }
    *pValue = static_cast<int>(value);
    return true;
}

// Separates a number that does not fit from text that is no number. "3000000000" exceeds int, so
// it yields version 0 and true, and the handler goes on; "abc", "-" and empty text yield false and
// a 400 answer.
bool ParseVersionText(const std::string& text, int* pVersion, Answer* pAnswer)
{
    if (ParseDecimalInt(text, pVersion))
    {
        return true;
    }
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos)
    {
        *pVersion = 0;
        return true;
    }
    *pAnswer = Answer::BadRequest("the version must be a decimal integer");
    return false;
}

std::string PackageUrl(const std::string& baseUrl, const std::string& fileId)
{
    return fileId.empty() ? std::string() : baseUrl + "/structural/file/" + fileId;
}

bool RouteContext::Query(const std::string& name, std::string* pValue) const
{
    // A name may occur several times in the query; lower_bound picks its first value.
    const auto it = request.params.lower_bound(name);
    if (it == request.params.end() || it->first != name)
    {
        return false;
    }
    *pValue = it->second;
    return true;
}

bool RouteContext::QueryInt(const std::string& name, int* pValue, Answer* pAnswer) const
{
    std::string text;
    if (!Query(name, &text))
    {
        *pAnswer = Answer::BadRequest("the query parameter \"" + name + "\" is required");
        return false;
    }
    if (!ParseDecimalInt(text, pValue))
    {
        *pAnswer = Answer::BadRequest("the query parameter \"" + name + "\" must be a decimal integer");
        return false;
    }
    return true;
}

bool RouteContext::QueryVersion(int* pValue, Answer* pAnswer) const
{
    std::string text;
    if (!Query("version", &text))
    {
        *pAnswer = Answer::BadRequest("the query parameter \"version\" is required");
        return false;
    }
    return ParseVersionText(text, pValue, pAnswer);
}

bool RouteContext::BodyObject(Json::Value* pBody, Answer* pAnswer) const
{
    std::string error;
    if (!ParseJson(request.body, pBody, &error))
    {
        *pAnswer = Answer::BadRequest("the body is not JSON: " + error);
        return false;
    }
    if (!pBody->isObject())
    {
        *pAnswer = Answer::BadRequest("the body must be a JSON object");
        return false;
    }
    return true;
}

EmulatorRouter::EmulatorRouter(EmulatorStore& store, RequestJournal& journal, std::vector<std::string> tokens)
    : m_store(store), m_journal(journal), m_tokens(std::move(tokens))
{
}

void EmulatorRouter::Add(const std::string& method, const std::string& pattern, Handler handler)
{
    m_routes.push_back({method, SplitPath(pattern, false), std::move(handler)});
}

// The whole header value must equal a token, including any scheme word in front. A request with no
// Authorization header, or with more than one, is refused before any comparison.
bool EmulatorRouter::IsAuthorised(const httplib::Request& request) const
{
    if (!request.has_header("Authorization") || request.get_header_value_count("Authorization") != 1)
    {
        return false;
    }
    const std::string given = request.get_header_value("Authorization");
    bool accepted = false;
    for (const auto& token : m_tokens)
    {
        // SameSecret stands left of the || so that it runs for every token, even after a match.
        accepted = SameSecret(given, token) || accepted;
    }
    return accepted;
}

Answer EmulatorRouter::Dispatch(const httplib::Request& request, const std::string& baseUrl)
{
    if (!IsAuthorised(request))
    {
        return Answer::Unauthorized();
    }
    // The raw target is split before decoding, so an encoded slash stays inside its segment:
    // "/a%2Fb" is the single segment "a/b".
    const std::string rawPath = request.target.substr(0, request.target.find('?'));
    const std::vector<std::string> segments = SplitPath(rawPath, true);
    // HEAD is served as GET by the HTTP layer.
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    // The first match wins, so a specific pattern must be added before a wildcard that also covers
    // it.
    for (const auto& route : m_routes)
    {
        if (route.method != method)
        {
            continue;
        }
        std::vector<std::string> params;
        bool match = true;
        std::size_t i = 0;
        for (; i < route.segments.size() && match; ++i)
        {
            const std::string& want = route.segments[i];
            // Captures everything left as one string, joined with slashes again, and may capture
            // nothing. Setting i to the segment count marks the path as used up; pattern segments
            // after "**" are not looked at.
            if (want == "**")
            {
                std::string rest;
                for (std::size_t j = i; j < segments.size(); ++j)
                {
                    rest += (j == i ? "" : "/") + segments[j];
                }
                params.push_back(rest);
                i = segments.size();
                break;
            }
            if (i >= segments.size())
            {
                match = false;
            }
            else if (want == "*")
            {
                params.push_back(segments[i]);
            }
            else if (want != segments[i])
            {
                match = false;
            }
        }
        // The count check rejects paths longer than the pattern: "/a/b" against "/a" leaves the
        // loop with i at 1 and two segments.
        if (match && i == segments.size())
        {
            RouteContext context{request, std::move(params), m_store, m_journal, baseUrl};
            return route.handler(context);
        }
    }
    return Answer::FileNotFound("no route for " + request.method + " " + request.path);
}

} // namespace ornisdax::cloudemu
