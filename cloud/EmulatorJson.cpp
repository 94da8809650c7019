/*
 * Turns JSON text into the emulator's component records and the records back into JSON or XML.
 * Incoming text goes through ParseJson, after which the Read and Normalise functions check its
 * members, bring them to fixed types and report the first problem as an error text. Answers are
 * mostly appended straight to one string, with object members in the sorted order jsoncpp would
 * give them, and an envelope function wraps the result. Legends are not part of a version: it
 * holds only placeholder ids, and the writers look these up in a map passed in. The only state
 * kept between calls is one JSON reader per thread.
 */
#include "cloud/EmulatorJson.h"

#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>

namespace ornisdax::cloudemu
{

namespace
{

// NormaliseParameterDefinition and ComponentXml both loop over this table and the next one, so a
// key added here shows up in normalised definitions and as an XML attribute, in this order.
const char* const kDefinitionStringKeys[] = {
    "code",          "formula", "groupName", "id",       "name", "parameterDisplayType",
    "parameterType", "unit",    "unitCode",  "valueType"};
const char* const kDefinitionBoolKeys[] = {"isDriveParameter", "isEssential",       "isGeometry",
                                           "isInstance",       "isOutputParameter", "isStandard",
                                           "isBuildIn",        "isShared",          "isFromFile"};

// Gives the text form of a single value; null, arrays and objects give an empty string. The
// integer tests come before isDouble because jsoncpp's isDouble also accepts integers. They also
// accept whole-numbered doubles, so 2.0 becomes "2".
std::string ScalarText(const Json::Value& value)
{
    if (value.isString())
    {
        return value.asString();
    }
    if (value.isBool())
    {
        return value.asBool() ? "true" : "false";
    }
    if (value.isInt64())
    {
        return std::to_string(value.asInt64());
    }
    if (value.isUInt64())
    {
        return std::to_string(value.asUInt64());
    }
    if (value.isDouble())
    {
        std::ostringstream out;
        // The stream's default precision is six significant digits, so 1234.5678 becomes
        // "1234.57".
        out << value.asDouble();
        return out.str();
    }
    return std::string();
}

// Among strings only the exact text "true" counts, so "True" and "1" are false, while the number 1
// is true. Null, arrays and objects are false.
bool ScalarBool(const Json::Value& value)
{
    if (value.isBool())
    {
        return value.asBool();
    }
    if (value.isString())
    {
        return value.asString() == "true";
    }
    if (value.isNumeric())
    {
        return value.asDouble() != 0.0;
    }
    return false;
}

Json::Value Variable(const Json::Value& input)
{
    Json::Value out(Json::objectValue);
    for (const char* key : {"name", "symbol", "unit"})
    {
        // The result has all three members whatever the input is. The isObject test is needed
        // because jsoncpp refuses a lookup by name on a string, number or array.
        out[key] = input.isObject() ? ScalarText(input[key]) : std::string();
    }
    return out;
}

// Takes an integer literal or a string holding a decimal integer, so 42 and "42" give the same id.
// On failure *pId is left unchanged.
bool ReadIdValue(const Json::Value& value, std::int64_t* pId)
{
    if (ReadInt64Literal(value, pId))
    {
        return true;
    }
    if (!value.isString() || value.asString().empty())
    {
        return false;
    }
    const std::string text = value.asString();
    std::size_t used = 0;
    try
    {
        // stoll stops at the first character it cannot use: "42x" sets used to 2 against a length
        // of 3 and is refused. Leading blanks and a sign are accepted. Text without digits or
        // beyond 64 bits throws and ends in the handler below.
        const long long parsed = std::stoll(text, &used, 10);
        if (used != text.size())
        {
            return false;
        }
        *pId = parsed;
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Works byte by byte in one pass, so the ampersands it adds are not escaped again. Bytes of
// multi-byte UTF-8 characters pass through unchanged. The cast to unsigned char matters for them:
// as negative chars they would fall below 0x20 and turn into blanks.
std::string XmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // Control characters other than tab and line breaks are not allowed in XML 1.0.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            {
                out += ' ';
            }
            else
            {
                out += c;
            }
        }
    }
    return out;
}

// definition[key].asString() == text, without building a string for the usual string member.
bool MemberTextEquals(const Json::Value& definition, const char* key, const std::string& text)
{
    // find returns null for a missing member, and the isObject test keeps it from being called on
    // a value of another type.
    const Json::Value* pMember =
        definition.isObject() ? definition.find(key, key + std::strlen(key)) : nullptr;
    const char* begin = nullptr;
    const char* end = nullptr;
    // getString succeeds only for strings and hands out the stored range without a copy. Comparing
    // lengths first keeps memcmp within both texts.
    if (pMember && pMember->getString(&begin, &end))
    {
        const auto length = static_cast<std::size_t>(end - begin);
        return length == text.size() && std::memcmp(begin, text.data(), length) == 0;
    }
    // A missing member counts as empty text, so it equals an empty search text.
    return (pMember ? pMember->asString() : std::string()) == text;
}

// Looks for the value's code first and falls back to its name if the code is empty or unknown. The
// first match in list order wins when definitions repeat. The pointer returned leads into
// version.parameterDefinitions, which DefinitionTexts needs to work out an index, and it is good
// only until that vector changes.
const Json::Value* FindDefinition(const ComponentVersion& version, const ParameterValue& value)
{
    if (!value.code.empty())
    {
        for (const auto& definition : version.parameterDefinitions)
        {
            if (MemberTextEquals(definition, "code", value.code))
            {
                return &definition;
            }
        }
    }
    for (const auto& definition : version.parameterDefinitions)
    {
        if (MemberTextEquals(definition, "name", value.name))
        {
            return &definition;
        }
    }
    return nullptr;
}

// The compact layout of jsoncpp's StreamWriterBuilder (no indentation, emitUTF8), written straight into
// one string: the answers are built at a fraction of the cost of its stream writer, byte for byte alike.
void AppendQuoted(std::string* pOut, const char* begin, const char* end)
{
    static const char digits[] = "0123456789abcdef";
    pOut->push_back('"');
    // run marks the first byte not copied yet. Ordinary bytes are only stepped over and then
    // appended in one block when an escape or the end is reached. For the three bytes a, quote, b
    // the loop appends a and the escaped quote, and the final append adds b.
    const char* run = begin;
    for (const char* c = begin; c != end; ++c)
    {
        const auto byte = static_cast<unsigned char>(*c);
        // Bytes from 0x80 up pass through as they are, which is what emitUTF8 asks for.
        if (byte >= 0x20 && byte != '"' && byte != '\\')
        {
            continue;
        }
        pOut->append(run, c);
        run = c + 1;
        switch (byte)
        {
        case '"':
            pOut->append("\\\"");
            break;
        case '\\':
            pOut->append("\\\\");
            break;
        case '\b':
            pOut->append("\\b");
            break;
        case '\f':
            pOut->append("\\f");
            break;
        case '\n':
            pOut->append("\\n");
            break;
        case '\r':
            pOut->append("\\r");
            break;
        case '\t':
            pOut->append("\\t");
            break;
        default:
            pOut->append("\\u00");
            // Only bytes below 0x20 get here, so two hex digits after the fixed zeros are enough:
            // 0x1f adds 1 and f.
            pOut->push_back(digits[byte >> 4]);
            pOut->push_back(digits[byte & 0xf]);
        }
    }
    pOut->append(run, end);
    pOut->push_back('"');
}

template <typename Integer> void AppendInteger(std::string* pOut, Integer value)
{
    // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error code needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    pOut->append(buffer, result.ptr);
}

// Calls itself for array items and object members, so the call depth follows the nesting of the
// value.
void AppendValue(std::string* pOut, const Json::Value& value)
{
    switch (value.type())
    {
    case Json::nullValue:
        pOut->append("null");
        break;
    case Json::intValue:
        AppendInteger(pOut, value.asLargestInt());
        break;
    case Json::uintValue:
        AppendInteger(pOut, value.asLargestUInt());
        break;
    case Json::realValue:
        // jsoncpp's own rendering of doubles (17 significant digits, "null" for NaN).
        pOut->append(Json::valueToString(value.asDouble()));
        break;
    case Json::stringValue:
    {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (value.getString(&begin, &end))
        {
            AppendQuoted(pOut, begin, end);
        }
        break;
    }
    case Json::booleanValue:
        pOut->append(value.asBool() ? "true" : "false");
        break;
    case Json::arrayValue:
    {
        pOut->push_back('[');
        const Json::ArrayIndex size = value.size();
        for (Json::ArrayIndex i = 0; i < size; ++i)
        {
            if (i > 0)
            {
                pOut->push_back(',');
            }
            AppendValue(pOut, value[i]);
        }
        pOut->push_back(']');
        break;
    }
    case Json::objectValue:
    {
        pOut->push_back('{');
        bool first = true;
        // jsoncpp iterates an object's members sorted by name. The functions that write their
        // members by hand must keep to that order for their text to match.
        for (auto it = value.begin(); it != value.end(); ++it)
        {
            if (!first)
            {
                pOut->push_back(',');
            }
            first = false;
            const char* end = nullptr;
            // Takes the name as a range with its own end, so a name containing a zero byte is
            // written in full.
            const char* begin = it.memberName(&end);
            AppendQuoted(pOut, begin, end);
            pOut->push_back(':');
            AppendValue(pOut, *it);
        }
        pOut->push_back('}');
        break;
    }
    }
}

} // namespace

bool ParseJson(const std::string& text, Json::Value* pRoot, std::string* error)
{
    // Built once per thread: building the reader costs more than parsing a stored definition.
    thread_local const std::unique_ptr<Json::CharReader> reader = []
    {
        Json::CharReaderBuilder builder;
        // Strict mode refuses comments, repeated member names, text after the document and a root
        // that is neither an object nor an array. A bare number or string is therefore invalid
        // here.
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    std::string errors;
    bool parsed = false;
    try
    {
        parsed = reader->parse(text.data(), text.data() + text.size(), pRoot, &errors);
    }
    catch (const std::exception& e)
    {
        // jsoncpp throws past its nesting limit (1000 levels): a malformed body like any other.
        errors = e.what();
    }
    if (!parsed)
    {
        if (error)
        {
            *error = "invalid JSON: " + errors;
        }
        return false;
    }
    return true;
}

// Members come out sorted and without blanks, so the order in which an object was filled does not
// show in the text.
std::string WriteJson(const Json::Value& value)
{
    std::string out;
    AppendValue(&out, value);
    return out;
}

// dataJson goes in unchecked and unescaped, so it must already be exactly one complete JSON value.
// An empty string would leave "data" without a value and the answer would not be JSON.
std::string EnvelopeWithText(const std::string& code, const std::string& message, const std::string& dataJson)
{
    std::string out;
    // The fixed parts take 32 characters: 8 for the code key with its brace, 8 for the data key,
    // 11 for the message key, 1 for the closing brace and 4 for the quotes. The string grows again
    // only if escapes need more than the 8 left over.
    out.reserve(dataJson.size() + code.size() + message.size() + 40);
    out.append("{\"code\":");
    AppendQuoted(&out, code.data(), code.data() + code.size());
    out.append(",\"data\":");
    out.append(dataJson);
    out.append(",\"message\":");
    AppendQuoted(&out, message.data(), message.data() + message.size());
    out.push_back('}');
    return out;
}

// Gives the layout of EnvelopeWithText but renders the data straight into the answer, without a
// separate text for it first. A change to the members of one of the two has to be made in the
// other as well.
std::string Envelope(const std::string& code, const std::string& message, const Json::Value& data)
{
    // The members in the order jsoncpp writes an object's (sorted by name).
    std::string out = "{\"code\":";
    AppendQuoted(&out, code.data(), code.data() + code.size());
    out.append(",\"data\":");
    AppendValue(&out, data);
    out.append(",\"message\":");
    AppendQuoted(&out, message.data(), message.data() + message.size());
    out.push_back('}');
    return out;
}

// An absent member is a success and leaves *pValue as the caller set it. A member that is present
// must be a string, so an explicit null is an error.
bool ReadOptionalString(const Json::Value& object, const char* key, std::string* pValue, std::string* error)
{
    if (!object.isMember(key))
    {
        return true;
    }
    const Json::Value& value = object[key];
    if (!value.isString())
    {
        if (error)
        {
            *error = std::string("\"") + key + "\" must be a string";
        }
        return false;
    }
    *pValue = value.asString();
    return true;
}

bool ReadInt64Literal(const Json::Value& value, std::int64_t* pValue)
{
    // Only integer literals: a number written in floating notation has lost the exact id already.
    if (value.type() == Json::intValue)
    {
        *pValue = value.asInt64();
        return true;
    }
    // 9223372036854775807 still fits, while 9223372036854775808 is refused here; the cast would
    // otherwise turn it into a negative id.
    if (value.type() == Json::uintValue &&
        value.asUInt64() <= static_cast<Json::UInt64>(std::numeric_limits<std::int64_t>::max()))
    {
        *pValue = static_cast<std::int64_t>(value.asUInt64());
        return true;
    }
    return false;
}

// Null stands for an empty list. Ids written as strings are refused here, unlike in ReadIdValue.
// After a failure *pIds holds the ids read so far: for [1, "2"] it holds 1. The parameter what
// only names the list in the error text.
bool ReadIdList(const Json::Value& array, const char* what, std::vector<std::int64_t>* pIds,
                std::string* error)
{
    pIds->clear();
    if (array.isNull())
    {
        return true;
    }
    if (!array.isArray())
    {
        if (error)
        {
            *error = std::string("\"") + what + "\" must be an array";
        }
        return false;
    }
    for (const auto& item : array)
    {
        std::int64_t id = 0;
        if (!ReadInt64Literal(item, &id))
        {
            if (error)
            {
                *error = std::string("\"") + what + "\" must hold integer literals of 64-bit ids, got " +
                         WriteJson(item);
            }
            return false;
        }
        pIds->push_back(id);
    }
    return true;
}

// error must point to a string here, because it is written without a null test, unlike in
// ReadIdList. After a failure *pTypes holds the types completed before the bad one, so callers
// should use it only when the result is true.
bool ReadFamilyTypes(const Json::Value& array, std::vector<FamilyType>* pTypes, std::string* error)
{
    pTypes->clear();
    if (array.isNull())
    {
        return true;
    }
    if (!array.isArray())
    {
        *error = "\"familyTypes\" must be an array";
        return false;
    }
    for (const auto& item : array)
    {
        // A missing name reads as null and fails the isString test, so no separate isMember is
        // needed. isObject has to come first, since a lookup by name on other types throws.
        if (!item.isObject() || !item["name"].isString())
        {
            *error = "every family type needs a string \"name\"";
            return false;
        }
        FamilyType type;
        type.name = item["name"].asString();
        if (!ReadOptionalString(item, "uuid", &type.uuid, error))
        {
            return false;
        }
        const Json::Value& values = item["parameterValues"];
        // Null also covers a missing member. The loop below then runs zero times and the type is
        // kept without values.
        if (!values.isNull() && !values.isArray())
        {
            *error = "\"parameterValues\" must be an array";
            return false;
        }
        for (const auto& entry : values)
        {
            if (!entry.isObject() || !entry["value"].isString())
            {
                *error = "every parameter value needs a string \"value\"";
                return false;
            }
            ParameterValue value;
            value.value = entry["value"].asString();
            // The chain stops at the first bad member, so the error text names that one.
            if (!ReadOptionalString(entry, "name", &value.name, error) ||
                !ReadOptionalString(entry, "parameterCode", &value.code, error) ||
                !ReadOptionalString(entry, "unit", &value.unit, error) ||
                !ReadOptionalString(entry, "unitCode", &value.unitCode, error))
            {
                return false;
            }
            // The test keeps an absent flag at the default of ParameterValue. Without it
            // ScalarBool would read the missing member as null and set the flag to false.
            if (entry.isMember("isValueSpecified"))
            {
                value.isValueSpecified = ScalarBool(entry["isValueSpecified"]);
            }
            type.values.push_back(value);
        }
        pTypes->push_back(type);
    }
    return true;
}

// Stores each definition in its normalised form, so code that reads the list later finds the same
// members with the same types in each one. As in ReadFamilyTypes, error must not be null.
bool ReadParameterDefinitions(const Json::Value& array, std::vector<Json::Value>* pDefinitions,
                              std::string* error)
{
    pDefinitions->clear();
    if (array.isNull())
    {
        return true;
    }
    if (!array.isArray())
    {
        *error = "\"parameterDefinitions\" must be an array";
        return false;
    }
    for (const auto& item : array)
    {
        if (!item.isObject())
        {
            *error = "every parameter definition must be an object";
            return false;
        }
        pDefinitions->push_back(NormaliseParameterDefinition(item));
    }
    return true;
}

// Builds a new object with every key of the two tables plus "values", and drops all other members.
// Missing texts become empty and missing flags false: a definition with only code 12 and isShared
// "true" gets code "12", isShared true and blanks for the rest. Running it on its own result
// changes nothing. The input must be an object or null.
Json::Value NormaliseParameterDefinition(const Json::Value& input)
{
    Json::Value out(Json::objectValue);
    for (const char* key : kDefinitionStringKeys)
    {
        out[key] = ScalarText(input[key]);
    }
    for (const char* key : kDefinitionBoolKeys)
    {
        out[key] = ScalarBool(input[key]);
    }
    Json::Value values(Json::objectValue);
    // Anything but an object gives an empty "values", because getMemberNames throws on strings,
    // numbers and arrays. The member values become text, so 5 is kept as "5".
    if (input["values"].isObject())
    {
        for (const auto& name : input["values"].getMemberNames())
        {
            values[name] = ScalarText(input["values"][name]);
        }
    }
    out["values"] = values;
    return out;
}

// Returns a null value with *error set if the id, the coefficient list or one coefficient is not
// usable. Other members that are missing become empty texts. The id may arrive as "7" and leaves
// as the number 7.
Json::Value NormaliseCurveDefinition(const Json::Value& input, std::string* error)
{
    Json::Value out(Json::objectValue);
    std::int64_t id = 0;
    if (!input.isObject() || !ReadIdValue(input["id"], &id))
    {
        *error = "a curve definition needs an integer \"id\"";
        return Json::Value();
    }
    out["id"] = Json::Int64(id);
    for (const char* key : {"name", "type", "formulaJS", "formulaCpp", "formulaDisplay"})
    {
        out[key] = ScalarText(input[key]);
    }
    Json::Value coefficients(Json::arrayValue);
    // A missing list is allowed and gives an empty array, since iterating over a null value yields
    // nothing.
    if (!input["coefficients"].isNull() && !input["coefficients"].isArray())
    {
        *error = "the \"coefficients\" of a curve definition must be an array";
        return Json::Value();
    }
    for (const auto& item : input["coefficients"])
    {
        if (!item.isObject())
        {
            *error = "every coefficient of a curve definition must be an object";
            return Json::Value();
        }
        Json::Value coefficient(Json::objectValue);
        coefficient["name"] = ScalarText(item["name"]);
        coefficient["symbol"] = ScalarText(item["symbol"]);
        coefficients.append(coefficient);
    }
    out["coefficients"] = coefficients;
    // Variable accepts null, so these three members are present in the result even if the input
    // lacks them.
    out["xVariable"] = Variable(input["xVariable"]);
    out["yVariable"] = Variable(input["yVariable"]);
    out["condition"] = Variable(input["condition"]);
    return out;
}

// Unlike NormaliseCurveDefinition this copies the whole input and keeps members it does not know.
// Only the id is checked and rewritten as a number. On failure the result is null and *error is
// set.
Json::Value NormaliseCurveData(const Json::Value& input, std::string* error)
{
    std::int64_t id = 0;
    if (!input.isObject() || !ReadIdValue(input["id"], &id))
    {
        *error = "a curve needs an integer \"id\"";
        return Json::Value();
    }
    // Members other than the id pass as seeded: a curve without points or bounds is a valid answer.
    Json::Value out = input;
    out["id"] = Json::Int64(id);
    return out;
}

namespace
{
// The project component's members, in the order jsoncpp writes an object's members. Every answer that
// carries the record takes them from here: the Json::Value form and the text writer alike.
struct ComponentMember
{
    const char* key;
    const std::string ComponentVersion::*text; // null: the version number
};
// Must stay sorted by key. ProjectComponentJson would not mind, as jsoncpp sorts for itself, but
// AppendDetailedComponentJson merges this table with another sorted one and would write a
// misplaced key out of order.
constexpr ComponentMember kComponentMembers[] = {
    {"categoryCode", &ComponentVersion::categoryCode},
    {"extraText", &ComponentVersion::extraText},
    {"id", &ComponentVersion::componentId},
    {"name", &ComponentVersion::name},
    {"publicComponentId", &ComponentVersion::publicComponentId},
    {"status", &ComponentVersion::status},
    {"thumbnailPath", &ComponentVersion::thumbnailPath},
    {"version", nullptr},
};
} // namespace

Json::Value ProjectComponentJson(const ComponentVersion& version)
{
    Json::Value out(Json::objectValue);
    for (const ComponentMember& member : kComponentMembers)
    {
        if (member.text)
        {
            // The dot binds tighter than the pointer-to-member operator, so member.text is read
            // first and then applied to version.
            out[member.key] = version.*member.text;
        }
        else
        {
            out[member.key] = version.version;
        }
    }
    return out;
}

namespace
{

void AppendKey(std::string* pOut, const char* key)
{
    // Member names are constants without characters to escape.
    pOut->push_back('"');
    pOut->append(key);
    pOut->append("\":");
}

void AppendText(std::string* pOut, const std::string& text)
{
    AppendQuoted(pOut, text.data(), text.data() + text.size());
}

// A version's parameter definitions as JSON text, each written once however many values name it.
class DefinitionTexts
{
public:
    // Keeps a reference, so the version must outlive this object and its definitions must not
    // change meanwhile. One empty text is set aside for each definition.
    explicit DefinitionTexts(const ComponentVersion& version)
        : m_version(version), m_texts(version.parameterDefinitions.size())
    {
    }

    void Append(std::string* pOut, const ParameterValue& value)
    {
        const Json::Value* pDefinition = FindDefinition(m_version, value);
        if (!pDefinition)
        {
            // No definition matches by code or name, so one is made up from what the value itself
            // carries. Normalising it gives it the same members as a real definition, with the
            // others empty or false. This text is built anew for each such value.
            Json::Value own(Json::objectValue);
            own["name"] = value.name;
            own["code"] = value.code;
            own["unit"] = value.unit;
            own["unitCode"] = value.unitCode;
            AppendValue(pOut, NormaliseParameterDefinition(own));
            return;
        }
        // FindDefinition returns a pointer into this same vector, so the distance from its start
        // is the definition's index: the third definition gives 2.
        const auto index = static_cast<std::size_t>(pDefinition - m_version.parameterDefinitions.data());
        std::string& text = m_texts[index];
        // Empty means not rendered yet. A finished text cannot be empty, since even an object
        // without members is written as two braces. If 100 types use the same 5 definitions, 5
        // texts are rendered and then copied.
        if (text.empty())
        {
            AppendValue(&text, *pDefinition);
        }
        pOut->append(text);
    }

private:
    const ComponentVersion& m_version;
    std::vector<std::string> m_texts;
};

// Members sorted by name, as jsoncpp orders an object's.
void AppendSpecification(std::string* pOut, const FamilyType& type, DefinitionTexts* pDefinitions)
{
    pOut->push_back('{');
    AppendKey(pOut, "name");
    AppendText(pOut, type.name);
    pOut->push_back(',');
    AppendKey(pOut, "parameters");
    pOut->push_back('[');
    // The brackets are written outside the loop, so a type without values still gets an empty
    // "parameters" array.
    for (std::size_t i = 0; i < type.values.size(); ++i)
    {
        const ParameterValue& value = type.values[i];
        pOut->append(i == 0 ? "{" : ",{");
        AppendKey(pOut, "definition");
        pDefinitions->Append(pOut, value);
        pOut->push_back(',');
        AppendKey(pOut, "isValueSpecified");
        pOut->append(value.isValueSpecified ? "true" : "false");
        pOut->push_back(',');
        AppendKey(pOut, "value");
        AppendText(pOut, value.value);
        pOut->push_back('}');
    }
    pOut->append("],");
    AppendKey(pOut, "uuid");
    AppendText(pOut, type.uuid);
    pOut->push_back('}');
}

// Takes the first placeholder, in the version's order, whose legend has the wanted type. Ids
// without a legend are passed over, and later legends of the same type are ignored.
void AppendLegendSlot(std::string* pOut, const ComponentVersion& version,
                      const std::map<std::int64_t, Legend>& legends, int type)
{
    for (std::int64_t id : version.placeholderIds)
    {
        const auto it = legends.find(id);
        if (it != legends.end() && it->second.placeholderType == type)
        {
            // The id is written as text here, while AppendLegendListJson writes it as a number.
            // The fallback below uses an empty text, so the member is a string in both cases.
            pOut->append("{\"id\":\"");
            AppendInteger(pOut, id);
            pOut->append("\",\"path\":");
            AppendText(pOut, it->second.thumbnail);
            pOut->push_back('}');
            return;
        }
    }
    pOut->append("{\"id\":\"\",\"path\":\"\"}");
}

} // namespace

// Writes the surrounding quotes as well, so callers must not add their own.
void AppendJsonString(std::string* pOut, const std::string& text)
{
    AppendText(pOut, text);
}

void AppendSpecificationJson(std::string* pOut, const ComponentVersion& version, const FamilyType& type)
{
    // The definition texts last for this one call, so they save work only where several values of
    // this type share a definition.
    DefinitionTexts definitions(version);
    AppendSpecification(pOut, type, &definitions);
}

void AppendSpecificationListJson(std::string* pOut, const ComponentVersion& version)
{
    // One set of definition texts serves all types of the version, which is why this does not call
    // AppendSpecificationJson in a loop: that would render shared definitions again for each type.
    DefinitionTexts definitions(version);
    pOut->push_back('[');
    for (std::size_t i = 0; i < version.familyTypes.size(); ++i)
    {
        if (i > 0)
        {
            pOut->push_back(',');
        }
        AppendSpecification(pOut, version.familyTypes[i], &definitions);
    }
    pOut->push_back(']');
}

void AppendLegendListJson(std::string* pOut, const ComponentVersion& version,
                          const std::map<std::int64_t, Legend>& legends)
{
    pOut->push_back('[');
    bool first = true;
    for (std::int64_t id : version.placeholderIds)
    {
        const auto it = legends.find(id);
        // Ids without a legend are left out, so the list can be shorter than placeholderIds. This
        // is also why a flag and not the index decides on the comma: if the first id is unknown,
        // the second one must still start without a comma.
        if (it == legends.end())
        {
            continue;
        }
        const Legend& legend = it->second;
        pOut->append(first ? "{" : ",{");
        first = false;
        AppendKey(pOut, "id");
        AppendInteger(pOut, legend.id);
        pOut->push_back(',');
        AppendKey(pOut, "name");
        AppendText(pOut, legend.name);
        pOut->push_back(',');
        AppendKey(pOut, "placeholderType");
        AppendInteger(pOut, legend.placeholderType);
        pOut->push_back(',');
        AppendKey(pOut, "thumbnail");
        AppendText(pOut, legend.thumbnail);
        pOut->push_back('}');
    }
    pOut->push_back(']');
}

void AppendDetailedComponentJson(std::string* pOut, const ComponentVersion& version,
                                 const std::map<std::int64_t, Legend>& legends, const std::string& packageUrl)
{
    // The detailed record's own members, in key order, merged with the project component's.
    struct Extra
    {
        const char* key;
        // A plain function pointer, so the lambdas below cannot capture anything and get all they
        // need through these four parameters, used or not.
        void (*append)(std::string* pOut, const ComponentVersion& version,
                       const std::map<std::int64_t, Legend>& legends, const std::string& packageUrl);
    };
    // Has to be sorted by key and share no key with kComponentMembers. The merge below compares
    // only the two front entries and would write a shared key twice.
    static constexpr Extra extras[] = {
        {"elevationLegend",
         [](std::string* pOut, const ComponentVersion& version, const std::map<std::int64_t, Legend>& legends,
            const std::string&) { AppendLegendSlot(pOut, version, legends, 1); }},
        {"familyTypeNames",
         [](std::string* pOut, const ComponentVersion& version, const std::map<std::int64_t, Legend>&,
            const std::string&)
         {
             pOut->push_back('[');
             for (std::size_t i = 0; i < version.familyTypes.size(); ++i)
             {
                 if (i > 0)
                 {
                     pOut->push_back(',');
                 }
                 AppendText(pOut, version.familyTypes[i].name);
             }
             pOut->push_back(']');
         }},
        {"files",
         [](std::string* pOut, const ComponentVersion&, const std::map<std::int64_t, Legend>&,
            const std::string& packageUrl)
         {
             pOut->append("{\"256\":[");
             // Without a package URL the array stays empty; otherwise it would hold an empty
             // string that looks like an entry.
             if (!packageUrl.empty())
             {
                 AppendText(pOut, packageUrl);
             }
             pOut->append("]}");
         }},
        {"planLegend",
         [](std::string* pOut, const ComponentVersion& version, const std::map<std::int64_t, Legend>& legends,
            const std::string&) { AppendLegendSlot(pOut, version, legends, 0); }},
        {"profileLegend",
         [](std::string* pOut, const ComponentVersion& version, const std::map<std::int64_t, Legend>& legends,
            const std::string&) { AppendLegendSlot(pOut, version, legends, 2); }},
    };
    pOut->push_back('{');
    const ComponentMember* member = std::begin(kComponentMembers);
    const Extra* extra = std::begin(extras);
    bool first = true;
    // Merges two sorted tables by writing the smaller front key each time. It starts with
    // categoryCode, then elevationLegend comes before extraText, followed by familyTypeNames and
    // files before id. The loop runs until both tables are used up, which gives 8 + 5 = 13
    // members.
    while (member != std::end(kComponentMembers) || extra != std::end(extras))
    {
        if (!first)
        {
            pOut->push_back(',');
        }
        first = false;
        // The end tests must stand before strcmp, which would otherwise read an entry past the end
        // of a table.
        if (extra == std::end(extras) ||
            (member != std::end(kComponentMembers) && std::strcmp(member->key, extra->key) < 0))
        {
            AppendKey(pOut, member->key);
            if (member->text)
            {
                AppendText(pOut, version.*member->text);
            }
            else
            {
                AppendInteger(pOut, version.version);
            }
            ++member;
        }
        else
        {
            AppendKey(pOut, extra->key);
            extra->append(pOut, version, legends, packageUrl);
            ++extra;
        }
    }
    pOut->push_back('}');
}

// Starts from the project component's members and adds the rest of the record. Family types use
// the member names that ReadFamilyTypes accepts, so its output can be read back by that function.
// Values keep their own name, code and unit here and are not joined with their definitions as in a
// specification.
Json::Value StoredVersionJson(const ComponentVersion& version)
{
    Json::Value out = ProjectComponentJson(version);
    out["projectId"] = version.projectId;
    out["packageFileId"] = version.packageFileId;
    out["softwareVersion"] = version.softwareVersion;
    Json::Value types(Json::arrayValue);
    for (const auto& type : version.familyTypes)
    {
        Json::Value item(Json::objectValue);
        item["name"] = type.name;
        item["uuid"] = type.uuid;
        Json::Value values(Json::arrayValue);
        for (const auto& value : type.values)
        {
            Json::Value entry(Json::objectValue);
            entry["value"] = value.value;
            entry["name"] = value.name;
            entry["parameterCode"] = value.code;
            entry["unit"] = value.unit;
            entry["unitCode"] = value.unitCode;
            entry["isValueSpecified"] = value.isValueSpecified;
            values.append(entry);
        }
        item["parameterValues"] = values;
        types.append(item);
    }
    out["familyTypes"] = types;
    Json::Value definitions(Json::arrayValue);
    for (const auto& definition : version.parameterDefinitions)
    {
        definitions.append(definition);
    }
    out["parameterDefinitions"] = definitions;
    // Lists every placeholder id, including those without a legend, because no legend map is
    // consulted here.
    Json::Value ids(Json::arrayValue);
    for (std::int64_t id : version.placeholderIds)
    {
        ids.append(Json::Int64(id));
    }
    out["placeholderIds"] = ids;
    Json::Value curveDefinitions(Json::arrayValue);
    for (const auto& definition : version.curveDefinitions)
    {
        curveDefinitions.append(definition);
    }
    out["curveDefinitions"] = curveDefinitions;
    Json::Value curves(Json::arrayValue);
    for (const auto& curve : version.curves)
    {
        Json::Value item(Json::objectValue);
        item["curveId"] = Json::Int64(curve.curveId);
        item["familyType"] = curve.familyType;
        item["data"] = curve.data;
        curves.append(item);
    }
    out["curves"] = curves;
    return out;
}

// Writes the record as XML text, with the texts passed through XmlEscape since they land inside
// double-quoted attributes. Numbers and flags need no escaping. An empty list still gets its
// opening and closing element.
std::string ComponentXml(const ComponentVersion& version, const std::map<std::int64_t, Legend>& legends)
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml << "<component id=\"" << XmlEscape(version.componentId) << "\" name=\"" << XmlEscape(version.name)
        << "\" categoryCode=\"" << XmlEscape(version.categoryCode) << "\" version=\"" << version.version
        << "\" status=\"" << XmlEscape(version.status) << "\" publicComponentId=\""
        << XmlEscape(version.publicComponentId) << "\">\n";
    xml << "  <familyTypes>\n";
    for (const auto& type : version.familyTypes)
    {
        xml << "    <familyType name=\"" << XmlEscape(type.name) << "\" uuid=\"" << XmlEscape(type.uuid)
            << "\">\n";
        for (const auto& value : type.values)
        {
            xml << "      <parameter name=\"" << XmlEscape(value.name) << "\" code=\""
                << XmlEscape(value.code) << "\" unit=\"" << XmlEscape(value.unit) << "\" unitCode=\""
                << XmlEscape(value.unitCode) << "\" value=\"" << XmlEscape(value.value) << "\"/>\n";
        }
        xml << "    </familyType>\n";
    }
    xml << "  </familyTypes>\n";
    xml << "  <parameterDefinitions>\n";
    for (const auto& definition : version.parameterDefinitions)
    {
        xml << "    <parameterDefinition";
        for (const char* key : kDefinitionStringKeys)
        {
            // Relies on normalised definitions, where each of these keys holds a string; asString
            // would throw on an array or object. The "values" member is not written to the XML.
            xml << ' ' << key << "=\"" << XmlEscape(definition[key].asString()) << '"';
        }
        for (const char* key : kDefinitionBoolKeys)
        {
            xml << ' ' << key << "=\"" << (definition[key].asBool() ? "true" : "false") << '"';
        }
        xml << "/>\n";
    }
    xml << "  </parameterDefinitions>\n";
    xml << "  <placeholders>\n";
    for (std::int64_t id : version.placeholderIds)
    {
        const auto it = legends.find(id);
        // A placeholder whose legend is unknown is still listed, but with its id alone.
        // AppendLegendListJson leaves such an id out.
        xml << "    <placeholder id=\"" << id << "\"";
        if (it != legends.end())
        {
            xml << " name=\"" << XmlEscape(it->second.name) << "\" placeholderType=\""
                << it->second.placeholderType << "\" thumbnail=\"" << XmlEscape(it->second.thumbnail) << "\"";
        }
        xml << "/>\n";
    }
    xml << "  </placeholders>\n";
    xml << "</component>\n";
    return xml.str();
}

} // namespace ornisdax::cloudemu
