#include "platform/datamgmt/PullRecordBytes.h"

#include "platform/datamgmt/CloudComponentRecord.h"
#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/modelling/StringUtil.h"

#include <json/json.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include <simdjson.h>

namespace ornis::pull
{
namespace
{
using simdjson::dom::element;
using simdjson::dom::element_type;

// Records nest a few levels deep; a deeper answer is left to jsoncpp and its own nesting bound.
constexpr std::size_t kMaxDepth = 128;
// A kept parser keeps the buffers of the largest answer it read; larger ones get their own.
constexpr std::size_t kKeptParserCapacity = 4 << 20;
// About the pull's most workers at once, those reading ahead included.
constexpr std::size_t kMostKeptParsers = 16;

// Parsers outlive the pull's workers, which are threads of one batch: the buffers of a parser, once
// mapped and touched, serve the next batches instead of being mapped and faulted in by every new thread.
class ParserPool
{
public:
    std::unique_ptr<simdjson::dom::parser> Take(std::size_t size)
    {
        if (size <= kKeptParserCapacity)
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_idle.empty())
            {
                std::unique_ptr<simdjson::dom::parser> parser = std::move(m_idle.back());
                m_idle.pop_back();
                return parser;
            }
        }
        auto parser = std::make_unique<simdjson::dom::parser>();
        if (parser->allocate(std::max<std::size_t>(size, 4096), kMaxDepth))
            return nullptr;
        return parser;
    }

    void Give(std::unique_ptr<simdjson::dom::parser> parser)
    {
        if (!parser || parser->capacity() > kKeptParserCapacity)
            return;
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle.size() < kMostKeptParsers)
            m_idle.push_back(std::move(parser));
    }

    // Never destroyed: a worker may still give its parser back while the process ends.
    static ParserPool& Instance()
    {
        static ParserPool* s_pPool = new ParserPool;
        return *s_pPool;
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<simdjson::dom::parser>> m_idle;
};

// Set by any reading that jsoncpp's own conversions must decide; the answer is then read again by it.
struct Reading
{
    bool unusual = false;
};

// A member as jsoncpp would read it: absent reads as null.
struct Field
{
    bool present = false;
    element value;

    element_type Type() const { return present ? value.type() : element_type::NULL_VALUE; }
};

// The members of `object` named in `keys`, each found once. jsoncpp keeps the last of a repeated member;
// such an object is left to it.
template <std::size_t N>
void Members(const simdjson::dom::object& object, const std::array<std::string_view, N>& keys,
             std::array<Field, N>& fields, Reading& reading)
{
    for (const simdjson::dom::key_value_pair member : object)
    {
        for (std::size_t i = 0; i < N; ++i)
        {
            if (member.key != keys[i])
                continue;
            if (fields[i].present)
                reading.unusual = true;
            fields[i].present = true;
            fields[i].value = member.value;
            break;
        }
    }
}

bool IsObject(const Field& field, simdjson::dom::object& object)
{
    return field.present && !field.value.get_object().get(object);
}

bool IsArray(const Field& field, simdjson::dom::array& array)
{
    return field.present && !field.value.get_array().get(array);
}

// Of a value whose type was looked at: no exceptions thrown.
std::string_view Bytes(const element& value)
{
    return value.get_string().value_unsafe();
}

int64_t Int64(const element& value)
{
    return value.get_int64().value_unsafe();
}

// As CloudComponentRecord::Text reads a value: a string or 64-bit integer as text, anything else empty.
std::wstring Text(const Field& field, Reading& reading)
{
    switch (field.Type())
    {
    case element_type::STRING:
    {
        const std::string_view text = Bytes(field.value);
        return brel::StringUtil::ToWString(text.data(), text.size());
    }
    case element_type::INT64:
        return std::to_wstring(Int64(field.value));
    case element_type::UINT64:
    case element_type::DOUBLE:
        reading.unusual = true; // jsoncpp's integral and range rules decide
        return std::wstring();
    default:
        return std::wstring();
    }
}

// jsoncpp's isIntegral() and asInt64() of a 64-bit integer; false for anything but a number.
bool Integral(const Field& field, int64_t& number, Reading& reading)
{
    switch (field.Type())
    {
    case element_type::INT64:
        number = Int64(field.value);
        return true;
    case element_type::UINT64:
    case element_type::DOUBLE:
        reading.unusual = true;
        return false;
    default:
        return false;
    }
}

// jsoncpp's asBool() where it does not refuse.
bool Flag(const Field& field, Reading& reading)
{
    switch (field.Type())
    {
    case element_type::NULL_VALUE:
        return false;
    case element_type::BOOL:
        return field.value.get_bool().value_unsafe();
    case element_type::INT64:
        return Int64(field.value) != 0;
    default:
        reading.unusual = true;
        return false;
    }
}

// The value as jsoncpp reads the same bytes, for the few written back as the store keeps them.
Json::Value ToJson(const element& value, Reading& reading)
{
    switch (value.type())
    {
    case element_type::ARRAY:
    {
        Json::Value array(Json::arrayValue);
        simdjson::dom::array items;
        if (value.get_array().get(items))
            return array;
        for (const element item : items)
            array.append(ToJson(item, reading));
        return array;
    }
    case element_type::OBJECT:
    {
        // A repeated member replaces the one before, as with jsoncpp.
        Json::Value object(Json::objectValue);
        simdjson::dom::object members;
        if (value.get_object().get(members))
            return object;
        for (const simdjson::dom::key_value_pair member : members)
            object[std::string(member.key)] = ToJson(member.value, reading);
        return object;
    }
    case element_type::INT64:
        return Json::Value(Json::Int64(Int64(value)));
    case element_type::UINT64:
        return Json::Value(Json::UInt64(value.get_uint64().value_unsafe()));
    case element_type::DOUBLE:
    {
        // A negative zero may have been written "-0", which jsoncpp reads as the integer 0.
        const double number = value.get_double().value_unsafe();
        if (number == 0 && std::signbit(number))
            reading.unusual = true;
        return Json::Value(number);
    }
    case element_type::STRING:
        return Json::Value(std::string(Bytes(value)));
    case element_type::BOOL:
        return Json::Value(value.get_bool().value_unsafe());
    default:
        return Json::Value();
    }
}

void ReadDetail(const Field& field, ComponentRecords& item, RecordChecks& checks, Reading& reading)
{
    simdjson::dom::object detail;
    checks.detailIsObject = IsObject(field, detail);
    if (!checks.detailIsObject)
        return;
    static constexpr std::array<std::string_view, 7> kKeys{
        "version", "name", "files", "categoryCode", "publicComponentId", "extraText", "thumbnailPath"};
    std::array<Field, kKeys.size()> fields;
    Members(detail, kKeys, fields, reading);
    checks.versionIsIntegral = Integral(fields[0], checks.version, reading);
    item.name = Text(fields[1], reading);
    item.categoryCode = Text(fields[3], reading);
    item.publicComponentId = Text(fields[4], reading);
    item.extraText = Text(fields[5], reading);
    item.thumbnailPath = Text(fields[6], reading);
    simdjson::dom::object files;
    checks.hasFiles = IsObject(fields[2], files);
    if (!checks.hasFiles)
        return;
    static constexpr std::array<std::string_view, 1> kFileKeys{"256"};
    std::array<Field, 1> packages;
    Members(files, kFileKeys, packages, reading);
    simdjson::dom::array list;
    if (IsArray(packages[0], list) && list.begin() != list.end())
        checks.firstPackage = Text(Field{true, *list.begin()}, reading);
}

// A definition as CloudComponentRecord::ReadSpecifications reads it.
struct DefinitionFields
{
    static constexpr std::array<std::string_view, 6> kKeys{"code",     "name",       "unit",
                                                           "unitCode", "isGeometry", "parameterType"};
    element value;
    std::array<Field, kKeys.size()> fields;
};

void ReadFamilyTypes(const simdjson::dom::array& list, CloudFamilyTypes& types, Reading& reading)
{
    std::vector<DefinitionFields> definitions; // the first of each code
    std::vector<std::string_view> codes;
    for (const element specification : list)
    {
        simdjson::dom::object object;
        if (specification.get_object().get(object))
        {
            reading.unusual = true; // jsoncpp refuses to read members of it
            return;
        }
        static constexpr std::array<std::string_view, 3> kKeys{"name", "uuid", "parameters"};
        std::array<Field, kKeys.size()> fields;
        Members(object, kKeys, fields, reading);
        CloudFamilyTypes::Type type;
        type.name = Text(fields[0], reading);
        type.uuid = Text(fields[1], reading);
        simdjson::dom::array parameters;
        if (IsArray(fields[2], parameters))
        {
            for (const element parameterValue : parameters)
            {
                simdjson::dom::object parameter;
                if (parameterValue.get_object().get(parameter))
                {
                    reading.unusual = true;
                    return;
                }
                static constexpr std::array<std::string_view, 2> kParameterKeys{"definition", "value"};
                std::array<Field, kParameterKeys.size()> parameterFields;
                Members(parameter, kParameterKeys, parameterFields, reading);
                DefinitionFields definition;
                simdjson::dom::object definitionObject;
                if (IsObject(parameterFields[0], definitionObject))
                {
                    definition.value = parameterFields[0].value;
                    Members(definitionObject, DefinitionFields::kKeys, definition.fields, reading);
                }
                else if (parameterFields[0].Type() != element_type::NULL_VALUE)
                {
                    reading.unusual = true;
                    return;
                }
                const auto& f = definition.fields;
                type.parameters.push_back({Text(f[0], reading), Text(f[1], reading), Text(f[2], reading),
                                           Text(f[3], reading), Text(parameterFields[1], reading)});
                if (f[0].Type() != element_type::STRING)
                    continue;
                const std::string_view code = Bytes(f[0].value);
                if (!code.empty() && std::find(codes.begin(), codes.end(), code) == codes.end())
                {
                    codes.push_back(code);
                    definitions.push_back(definition);
                }
            }
        }
        else if (fields[2].Type() != element_type::NULL_VALUE)
        {
            reading.unusual = true; // jsoncpp reads an object's members as a list
            return;
        }
        types.types.push_back(std::move(type));
    }
    Json::Value geometry; // made only for a component that has geometry parameters
    for (const DefinitionFields& definition : definitions)
    {
        const auto& f = definition.fields;
        CloudFamilyTypes::Definition read;
        read.code = Text(f[0], reading);
        read.isGeometry = Flag(f[4], reading);
        if (read.isGeometry && !Text(f[1], reading).empty())
        {
            const std::string name = f[1].Type() == element_type::STRING ? std::string(Bytes(f[1].value))
                                                                         : std::to_string(Int64(f[1].value));
            geometry[name] = ToJson(definition.value, reading);
        }
        read.parameterType = Text(f[5], reading);
        types.AddDefinition(std::move(read));
    }
    types.SetGeometry(geometry);
}

void ReadLegends(const simdjson::dom::array& list, std::vector<CloudLegend>& legends, Reading& reading)
{
    for (const element legendValue : list)
    {
        simdjson::dom::object legend;
        if (legendValue.get_object().get(legend))
        {
            reading.unusual = true;
            return;
        }
        static constexpr std::array<std::string_view, 4> kKeys{"id", "placeholderType", "thumbnail", "name"};
        std::array<Field, kKeys.size()> fields;
        Members(legend, kKeys, fields, reading);
        CloudLegend read;
        read.id = Text(fields[0], reading);
        int64_t type = 0;
        if (Integral(fields[1], type, reading))
            read.slot = type >= 0 && type <= 2 ? static_cast<int>(type) + 1 : 0;
        else
            read.slot = CloudComponentRecord::LegendSlotOfText(Text(fields[1], reading));
        read.thumbnail = Text(fields[2], reading);
        read.name = Text(fields[3], reading);
        legends.push_back(std::move(read));
    }
}

bool ReadRecords(const element& value, ComponentRecords& item, RecordChecks& checks, Reading& reading)
{
    simdjson::dom::object records;
    if (value.get_object().get(records))
        return true; // not what was asked for
    static constexpr std::array<std::string_view, 5> kKeys{"id", "version", "detail", "familyTypes",
                                                           "placeholders"};
    std::array<Field, kKeys.size()> fields;
    Members(records, kKeys, fields, reading);
    int64_t version = 0;
    if (Text(fields[0], reading) != item.id || !Integral(fields[1], version, reading) ||
        version != item.version)
        return !reading.unusual;
    checks.isAsked = true;
    ReadDetail(fields[2], item, checks, reading);
    simdjson::dom::array types;
    simdjson::dom::array legends;
    checks.typesAreList = IsArray(fields[3], types);
    checks.legendsAreList = IsArray(fields[4], legends);
    if (checks.typesAreList)
        ReadFamilyTypes(types, item.types, reading);
    if (checks.legendsAreList)
        ReadLegends(legends, item.legends, reading);
    return !reading.unusual;
}

bool ReadAnswer(simdjson::dom::parser& parser, const std::string& body, std::vector<ComponentRecords>& items,
                std::size_t first, std::vector<RecordChecks>& checks)
{
    element root;
    simdjson::dom::object envelope;
    if (parser.parse(body.data(), body.size()).get(root) || root.get_object().get(envelope))
        return false;
    Reading reading;
    static constexpr std::array<std::string_view, 2> kKeys{"code", "data"};
    std::array<Field, kKeys.size()> fields;
    Members(envelope, kKeys, fields, reading);
    simdjson::dom::array data;
    if (reading.unusual || fields[0].Type() != element_type::STRING ||
        !ComponentCommonUtils::IsSuccessCode(std::string(Bytes(fields[0].value))) ||
        !IsArray(fields[1], data) || data.size() != checks.size())
        return false;
    std::size_t index = 0;
    for (const element value : data)
    {
        if (!ReadRecords(value, items[first + index], checks[index], reading))
            return false;
        ++index;
    }
    return true;
}
} // namespace

bool ReadRecordBatchBytes(const std::string& body, std::vector<ComponentRecords>& items, std::size_t first,
                          std::vector<RecordChecks>& checks)
{
    ParserPool& pool = ParserPool::Instance();
    std::unique_ptr<simdjson::dom::parser> spParser = pool.Take(body.size());
    if (!spParser)
        return false;
    const bool read = ReadAnswer(*spParser, body, items, first, checks);
    pool.Give(std::move(spParser));
    return read;
}
} // namespace ornis::pull
