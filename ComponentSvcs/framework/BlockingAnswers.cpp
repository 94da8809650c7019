/*
 * Turns the JSON text of cloud answers into maps, registrations or version numbers, and refuses
 * answers that don't fit the request. Parsing comes first, then the "data" member is taken out and
 * its shape is checked before members are read by key. Failures come back as an empty result or
 * false, with a sentence in `problem` where the reader has that parameter. The modify and exist
 * readers share one check that the answer is about the component that was asked for. Calls keep no
 * state between them apart from the lenient parser's constant settings.
 */
#include "ComponentSvcs/framework/BlockingAnswers.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/modelling/StringUtil.h"

#include <json/json.h>

#include <memory>

namespace ornisdax
{
namespace
{
// Parses a synchronous answer; comments are accepted as a lenient reader does. jsoncpp throws on input
// nested beyond its depth limit: that is an unreadable answer, not an exception for the caller.
Json::Value ParseAnswer(const std::string& text)
{
    // The settings are made once: a builder's defaults are a JSON object of their own, built anew each time.
    static const Json::CharReaderBuilder s_builder = []
    {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = true;
        return builder;
    }();
    Json::Value root;
    std::string errors;
    try
    {
        std::unique_ptr<Json::CharReader> reader(s_builder.newCharReader());
        reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    }
    catch (const std::exception&)
    {
        return Json::Value();
    }
    return root;
}

// Returns a copy, since the parsed root dies here. An answer that is not an object and one without
// "data" both give null, because the const lookup yields null for an absent key.
Json::Value DataOf(const std::string& response)
{
    const Json::Value root = ParseAnswer(response);
    return root.isObject() ? root["data"] : Json::Value();
}
} // namespace

// Maps id to name for components whose status is not RELEASED. An empty map has two meanings: with
// `problem` set there was no list, with `problem` untouched nothing in the list qualified.
std::map<std::wstring, std::wstring> ReadUnreleasedAnswer(const std::string& response,
                                                          const BlockingWarn& warn, std::wstring* problem)
{
    std::map<std::wstring, std::wstring> unreleased;
    const auto noList = [&]()
    {
        if (problem)
            *problem = L"the cloud's answer holds no list of components";
        return unreleased;
    };
    const Json::Value data = DataOf(response);
    if (!data.isObject())
        return noList();
    if (!data.isMember("list"))
    {
        warn(L"it is not a member", __LINE__);
        return noList();
    }
    const Json::Value& list = data["list"];
    if (!list.isArray())
        return noList();
    for (const Json::Value& element : list)
    {
        // Null elements are passed over without a warning, unlike elements that lack a key.
        if (element.isNull())
            continue;
        std::string texts[3];
        const char* keys[3] = {"status", "id", "name"};
        bool complete = true;
        // Stops at the first absent key, so an incomplete element warns once and is left out.
        for (int i = 0; i < 3 && complete; ++i)
        {
            if (!element.isObject() || !element.isMember(keys[i]))
            {
                warn(L"it is not a member", __LINE__);
                complete = false;
            }
            else
            {
                const Json::Value& member = element[keys[i]];
                // A null, array or object value becomes empty text instead of making asString
                // throw. An element with a null status therefore counts as not released.
                texts[i] = (member.isString() || member.isNumeric() || member.isBool()) ? member.asString()
                                                                                        : std::string();
            }
        }
        if (!complete)
            continue;
        // The comparison is exact and case-sensitive. emplace keeps the first name when an id
        // occurs twice.
        const std::wstring status = brel::StringUtil::ToWString(texts[0]);
        if (status != L"RELEASED")
            unreleased.emplace(brel::StringUtil::ToWString(texts[1]), brel::StringUtil::ToWString(texts[2]));
    }
    return unreleased;
}

namespace
{
// A member read as text: a string as it is, an integral number in decimal (ids may come as numbers).
std::wstring TextOf(const Json::Value& value)
{
    if (value.isString())
        return brel::StringUtil::ToWString(value.asString());
    if (value.type() == Json::intValue)
        return std::to_wstring(value.asInt64());
    if (value.type() == Json::uintValue)
        return std::to_wstring(value.asUInt64());
    // A real with a whole value is accepted too: 12.0 reads as "12", while 12.5 falls through to
    // empty text.
    if (value.type() == Json::realValue && value.isInt64())
        return std::to_wstring(value.asInt64());
    return std::wstring();
}
} // namespace

// `sent` is taken by value because it is used up as a checklist: each local id can be registered
// once, and ids that were not sent are dropped.
std::vector<BatchRegistration> ReadBatchAnswer(const std::string& response, std::set<std::wstring> sent)
{
    std::vector<BatchRegistration> registered;
    // Strict: an answer with anything after its envelope is no answer.
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    Json::Value root;
    std::string errors;
    try
    {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(response.data(), response.data() + response.size(), &root, &errors))
            return registered;
    }
    catch (const std::exception&)
    {
        return registered;
    }
    // Both branches are lvalues, so the reference binds to the root or to jsoncpp's static null
    // without a copy.
    const Json::Value& data = root.isObject() ? root["data"] : Json::Value::nullSingleton();
    if (!data.isArray())
        return registered;
    for (const Json::Value& item : data)
    {
        if (!item.isObject())
            continue;
        BatchRegistration one{TextOf(item["assignId"]), TextOf(item["id"]), TextOf(item["name"])};
        // The cloud id is tested first, so an item with a bad one does not use up its local id,
        // and a later item may still claim it.
        if (!ornis::BaseCommonUtils::IsCloudId(one.id) || sent.erase(one.localId) == 0)
            continue;
        // Cuts at the last dot, wherever ".kub" stands: "bolt.v2.kub" becomes "bolt.v2".
        if (one.name.find(L".kub") != std::wstring::npos)
            one.name = one.name.substr(0, one.name.rfind(L'.'));
        registered.push_back(std::move(one));
    }
    return registered;
}

namespace
{
// Whether the answer's "id" (a text or an integer literal) is `sentId`; `problem` says why not.
bool NamesComponent(const Json::Value& data, const std::wstring& sentId, std::wstring& problem)
{
    // `data` must be an object or null here, as jsoncpp rejects a key lookup on other types. Reals
    // are not accepted as ids, so 12.0 is refused although TextOf would read it.
    const Json::Value& id = data["id"];
    std::wstring answeredId;
    if (id.isString())
        answeredId = brel::StringUtil::ToWString(id.asString());
    else if (id.type() == Json::intValue)
        answeredId = std::to_wstring(id.asInt64());
    else if (id.type() == Json::uintValue)
        answeredId = std::to_wstring(id.asUInt64());
    else
    {
        problem = L"the cloud's answer names no component";
        return false;
    }
    if (answeredId != sentId)
    {
        problem = L"the cloud's answer is about component " + answeredId + L", not " + sentId;
        return false;
    }
    return true;
}
} // namespace

bool IsNewVersionOf(const Json::Value& data, const std::wstring& sentId, int sentVersion,
                    std::wstring& problem)
{
    if (!NamesComponent(data, sentId, problem))
        return false;
    // Integer literals only: 7.0, "3", null or a bool would stand for a version the cloud never gave.
    const Json::Value& number = data["version"];
    const bool literal = number.type() == Json::intValue || number.type() == Json::uintValue;
    // The type test is needed because isInt alone also accepts 7.0; isInt then rejects literals
    // outside the int range, which asInt could not convert.
    if (!literal || !number.isInt())
    {
        problem = L"the cloud's answer gives no whole version number";
        return false;
    }
    // Equality is refused as well: with 3 sent, an answer of 3 fails and 4 passes.
    if (number.asInt() <= sentVersion)
    {
        problem = L"the cloud's answer gives version " + std::to_wstring(number.asInt()) +
                  L", not one above the sent version " + std::to_wstring(sentVersion);
        return false;
    }
    return true;
}

// True means the answer names the sent component, gives a higher version and has a "name" member,
// whose value is not looked at.
bool ReadModifyAnswer(const std::string& response, const std::wstring& sentId, int sentVersion, int& version,
                      const BlockingWarn& warn, std::wstring* problem)
{
    std::wstring reason;
    const auto refuse = [&](std::wstring text)
    {
        if (problem)
            *problem = std::move(text);
        return false;
    };
    const Json::Value data = DataOf(response);
    if (data.isNull())
    {
        warn(L"rootVal[data] is null", __LINE__);
        return refuse(L"the cloud's answer holds no data");
    }
    // Must precede the isMember calls, which jsoncpp allows only on objects and null.
    if (!data.isObject())
        return refuse(L"the cloud's answer holds no component");
    if (!data.isMember("version"))
    {
        warn(L"it is not a member", __LINE__);
        return refuse(L"the cloud's answer gives no version");
    }
    if (!IsNewVersionOf(data, sentId, sentVersion, reason))
        return refuse(reason);
    // Assigned before the name check, so `version` can hold the new number even when the result is
    // false.
    version = data["version"].asInt();
    if (!data.isMember("name"))
    {
        warn(L"it is not a member", __LINE__);
        return refuse(L"the cloud's answer gives no name");
    }
    return true;
}

bool ReadExistAnswer(const std::string& response, const std::wstring& componentId, bool& exists, int& version,
                     std::wstring* problem)
{
    std::wstring reason;
    const Json::Value data = DataOf(response);
    const Json::Value& number = data.isObject() ? data["version"] : Json::Value::nullSingleton();
    // The chain's order matters: the object test guards the key lookups, and NamesComponent runs
    // last and fills `reason` itself when the ids differ.
    if (!data.isObject() || !data["exist"].isBool())
        reason = L"the cloud's answer says nothing of the component's existence";
    else if (!number.isNull() &&
             ((number.type() != Json::intValue && number.type() != Json::uintValue) || !number.isInt()))
        reason = L"the cloud's answer gives no whole version number";
    else if (NamesComponent(data, componentId, reason))
    {
        exists = data["exist"].asBool();
        // An absent or null version is allowed and reported as 0. Both outputs are written only on
        // success.
        version = number.isNull() ? 0 : number.asInt();
        return true;
    }
    if (problem)
        *problem = reason;
    return false;
}
} // namespace ornisdax
