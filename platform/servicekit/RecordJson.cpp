#include "platform/servicekit/RecordJson.h"

#include "platform/modelling/StringUtil.h"

#include <QCborMap>
#include <QCborValue>
#include <QJsonArray>
#include <QVariant>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace ornisdax::recordjson
{
namespace
{
// Looked up without building a QString: records are read for every answer.
QLatin1String Key(const char* key)
{
    return QLatin1String(key);
}

// Without surrogates each UTF-16 unit is its own code point; text with any takes Qt's conversion.
std::wstring Wide(const QString& text)
{
    const ushort* begin = text.utf16();
    const ushort* end = begin + text.size();
    if (std::any_of(begin, end, [](ushort unit) { return unit >= 0xD800 && unit <= 0xDFFF; }))
        return text.toStdWString();
    return std::wstring(begin, end);
}

std::wstring TextOf(const QJsonValue& value)
{
    return Wide(value.toString());
}

std::wstring IdTextOf(const QJsonValue& value)
{
    if (value.isString())
        return Wide(value.toString());
    if (value.isDouble())
        return std::to_wstring(Int64(value));
    return std::wstring();
}

int32_t Int32Of(const QJsonValue& value)
{
    if (value.isString())
    {
        bool ok = false;
        const int n = value.toString().trimmed().toInt(&ok);
        return ok ? n : 0;
    }
    return value.toInt(0);
}

// The members of one record layout, each with its reader, for one kind of value V: QtValue (a
// QJsonDocument's) or ByteValue (simdjson's, straight from the answer's bytes). The member tables below are
// written once for both kinds.
template <typename V, typename Record> class Layout
{
public:
    using Reader = void (*)(const V& value, Record& record);
    struct Member
    {
        const char* key;
        Reader read;
    };

    // Listed in the order QJsonObject keeps its keys (by UTF-16 unit), one key comparison finds a member of
    // an answer that keeps that order; any other order reads the same.
    Layout(std::initializer_list<Member> members)
    {
        // ByteValue keeps the members it has read as bits of one word.
        assert(members.size() <= 64);
        for (const Member& member : members)
        {
            m_keys.push_back(V::MakeKey(member.key));
            m_readers.push_back(member.read);
        }
    }

    std::size_t Size() const { return m_keys.size(); }

    // The member's index, or Size() for a key the layout does not read; `expected` is tried first.
    template <typename Key> std::size_t Find(const Key& key, std::size_t expected) const
    {
        if (expected < m_keys.size() && m_keys[expected] == key)
            return expected;
        return std::find(m_keys.begin(), m_keys.end(), key) - m_keys.begin();
    }

    void ReadAt(std::size_t index, const V& value, Record& record) const { m_readers[index](value, record); }

private:
    std::vector<typename V::Key> m_keys;
    std::vector<Reader> m_readers;
};

// A value as QJsonDocument read it. An object member's texts and flags are read from the object's CBOR
// view, which hands them out more cheaply and gives the same: a string's text (empty for any other type),
// true for JSON true alone.
class QtValue
{
public:
    using Key = QCborValue;
    static Key MakeKey(const char* key) { return QCborValue(QLatin1String(key)); }

    explicit QtValue(const QJsonValue& value) : m_value(value) {}
    QtValue(const QCborValue& cbor, QJsonObject::const_iterator member) : m_cbor(&cbor), m_member(member) {}

    QJsonValue Json() const { return m_cbor ? m_member.value() : m_value; }
    std::wstring Text() const { return m_cbor ? Wide(m_cbor->toString()) : TextOf(m_value); }
    bool Bool() const { return m_cbor ? m_cbor->toBool(false) : m_value.toBool(false); }
    std::wstring IdText() const { return IdTextOf(Json()); }
    int32_t Int32() const { return Int32Of(Json()); }
    int64_t Int64() const { return recordjson::Int64(Json()); }
    bool IsObject() const { return Json().isObject(); }
    bool IsArray() const { return Json().isArray(); }
    bool IsNumber() const { return Json().isDouble(); }
    QtValue Member(const char* key) const { return QtValue(Json().toObject().value(QLatin1String(key))); }

    template <typename F> void ForEachItem(F f) const
    {
        for (const QJsonValue& item : Json().toArray())
            f(QtValue(item));
    }
    template <typename F> void ForEachMember(F f) const
    {
        const QJsonObject object = Json().toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            f(Wide(it.key()), QtValue(it.value()));
    }

    // Each member present is read once (keys of an object are unique); absent ones keep the record's
    // default. Not an object: nothing is read.
    template <typename Record> void ReadObject(const Layout<QtValue, Record>& layout, Record& record) const
    {
        ReadMembers(layout, Json().toObject(), record);
    }

    // A lookup by name would be a binary search comparing UTF-8 with the name, and QJsonObject gives its keys
    // out only as new QStrings; the CBOR view of the same object (shared, not copied) compares its keys in
    // place.
    template <typename Record>
    static void ReadMembers(const Layout<QtValue, Record>& layout, const QJsonObject& object, Record& record)
    {
        const QCborMap keys = QCborMap::fromJsonObject(object);
        std::size_t expected = 0;
        auto member = object.constBegin();
        const auto read = [&](const QCborValue& key, const QtValue& value)
        {
            const std::size_t index = layout.Find(key, expected);
            if (index == layout.Size())
                return;
            layout.ReadAt(index, value, record);
            expected = index + 1;
        };
        if (keys.size() != object.size())
        {
            for (; member != object.constEnd(); ++member)
            {
                const QCborValue cbor = QCborValue::fromJsonValue(member.value());
                read(QCborValue(member.key()), QtValue(cbor, member));
            }
            return;
        }
        for (auto key = keys.constBegin(); key != keys.constEnd(); ++key, ++member)
            read(key.key(), QtValue(key.value(), member));
    }

private:
    const QCborValue* m_cbor = nullptr;
    QJsonObject::const_iterator m_member;
    QJsonValue m_value;
};

// A value as simdjson read it from the answer's bytes. simdjson accepts a strict subset of what
// QJsonDocument accepts, and the two read that subset alike, except for what a reader here marks unusual:
// numbers other than 64-bit integers, and texts, where a number is read (QJsonDocument's conversions
// decide those), and a repeated member of a layout (QJsonDocument keeps the last one alone). An answer with
// anything unusual is read again through QJsonDocument.
struct ByteReading
{
    bool unusual = false;
};

class ByteValue
{
public:
    using Key = std::string_view;
    static Key MakeKey(const char* key) { return key; }

    ByteValue(const simdjson::dom::element& element, ByteReading& reading)
        : m_element(element), m_reading(&reading)
    {
    }

    // An absent member: every reading gives the default, as QJsonObject's undefined value does.
    explicit ByteValue(ByteReading& reading) : m_present(false), m_reading(&reading) {}

    std::wstring Text() const
    {
        std::string_view text;
        return IsText(text) ? Utf8(text) : std::wstring();
    }
    bool Bool() const
    {
        bool flag = false;
        return m_present && !m_element.get_bool().get(flag) && flag;
    }
    std::wstring IdText() const
    {
        if (m_present && m_element.is_string())
            return Text();
        int64_t number = 0;
        return Integer(number) ? std::to_wstring(number) : std::wstring();
    }
    int32_t Int32() const
    {
        int64_t number = 0;
        if (!Integer(number))
            return 0;
        return number >= INT32_MIN && number <= INT32_MAX ? static_cast<int32_t>(number) : 0;
    }
    int64_t Int64() const
    {
        int64_t number = 0;
        return Integer(number) ? number : 0;
    }
    bool IsObject() const { return m_present && m_element.is_object(); }
    bool IsArray() const { return m_present && m_element.is_array(); }
    bool IsNumber() const { return m_present && m_element.is_number(); }
    bool IsPresent() const { return m_present; }
    // The text's UTF-8 bytes as the answer holds them, unescaped.
    bool IsText(std::string_view& text) const { return m_present && !m_element.get_string().get(text); }
    // A member by name; absent when the value is not an object or has no such member.
    ByteValue Member(const char* key) const
    {
        simdjson::dom::object object;
        if (!m_present || m_element.get_object().get(object))
            return ByteValue(*m_reading);
        ByteValue found(*m_reading);
        for (const simdjson::dom::key_value_pair field : object)
            if (field.key == key)
            {
                if (found.m_present)
                    m_reading->unusual = true;
                found = ByteValue(field.value, *m_reading);
            }
        return found;
    }

    template <typename F> void ForEachItem(F f) const
    {
        simdjson::dom::array array;
        if (m_present && !m_element.get_array().get(array))
            for (const simdjson::dom::element item : array)
                f(ByteValue(item, *m_reading));
    }
    // In the answer's order: a later member of the same name replaces an earlier one where the caller keeps
    // members by name, as QJsonDocument keeps the last.
    template <typename F> void ForEachMember(F f) const
    {
        simdjson::dom::object object;
        if (m_present && !m_element.get_object().get(object))
            for (const simdjson::dom::key_value_pair field : object)
                f(Utf8(field.key), ByteValue(field.value, *m_reading));
    }

    template <typename Record> void ReadObject(const Layout<ByteValue, Record>& layout, Record& record) const
    {
        simdjson::dom::object object;
        if (!m_present || m_element.get_object().get(object))
            return;
        uint64_t seen = 0;
        std::size_t expected = 0;
        for (const simdjson::dom::key_value_pair field : object)
        {
            const std::size_t index = layout.Find(field.key, expected);
            if (index == layout.Size())
                continue;
            if (seen & (uint64_t{1} << index))
            {
                m_reading->unusual = true;
                return;
            }
            seen |= uint64_t{1} << index;
            layout.ReadAt(index, ByteValue(field.value, *m_reading), record);
            expected = index + 1;
        }
    }

private:
    static std::wstring Utf8(std::string_view text)
    {
        return brel::StringUtil::ToWString(text.data(), text.size());
    }

    // A JSON integer within 64 bits. Other numbers, and texts, are left to QJsonDocument's conversions.
    bool Integer(int64_t& number) const
    {
        if (!m_present)
            return false;
        if (!m_element.get_int64().get(number))
            return true;
        if (m_element.is_number() || m_element.is_string())
            m_reading->unusual = true;
        return false;
    }

    simdjson::dom::element m_element;
    bool m_present = true;
    ByteReading* m_reading;
};

template <typename V> void ReadComponent(const V& object, IProjectComponent& component)
{
    using C = IProjectComponent;
    static const Layout<V, C> layout{
        {"categoryCode", [](const V& v, C& c) { c.categoryCode = v.Text(); }},
        {"extraState", [](const V& v, C& c) { c.extraState = v.Int32(); }},
        {"extraText", [](const V& v, C& c) { c.extraText = v.Text(); }},
        {"filePath", [](const V& v, C& c) { c.filePath = v.Text(); }},
        {"id", [](const V& v, C& c) { c.id = v.IdText(); }},
        {"name", [](const V& v, C& c) { c.name = v.Text(); }},
        {"publicComponentId", [](const V& v, C& c) { c.publicComponentId = v.IdText(); }},
        {"status", [](const V& v, C& c) { c.status = v.Text(); }},
        {"storeTag", [](const V& v, C& c) { c.storeTag = v.Int64(); }},
        {"thumbnailPath", [](const V& v, C& c) { c.thumbnailPath = v.Text(); }},
        {"version", [](const V& v, C& c) { c.version = v.Int32(); }},
    };
    // The reader fills what is present; the record starts from its defaults as a new one would.
    component = IProjectComponent();
    object.ReadObject(layout, component);
}

template <typename V> std::shared_ptr<IProjectComponent> ReadComponent(const V& object)
{
    auto component = std::make_shared<IProjectComponent>();
    ReadComponent(object, *component);
    return component;
}

template <typename V> std::shared_ptr<IParameterDefinition> ReadDefinition(const V& object)
{
    using D = IParameterDefinition;
    static const Layout<V, D> layout{
        {"code", [](const V& v, D& d) { d.code = v.Text(); }},
        {"formula", [](const V& v, D& d) { d.formula = v.Text(); }},
        {"groupName", [](const V& v, D& d) { d.groupName = v.Text(); }},
        {"id", [](const V& v, D& d) { d.id = v.IdText(); }},
        {"isBuildIn", [](const V& v, D& d) { d.isBuildIn = v.Bool(); }},
        {"isDriveParameter", [](const V& v, D& d) { d.isDriveParameter = v.Bool(); }},
        {"isEssential", [](const V& v, D& d) { d.isEssential = v.Bool(); }},
        {"isFromFile", [](const V& v, D& d) { d.isFromFile = v.Bool(); }},
        {"isGeometry", [](const V& v, D& d) { d.isGeometry = v.Bool(); }},
        {"isInstance", [](const V& v, D& d) { d.isInstance = v.Bool(); }},
        {"isOutputParameter", [](const V& v, D& d) { d.isOutputParameter = v.Bool(); }},
        {"isShared", [](const V& v, D& d) { d.isShared = v.Bool(); }},
        {"isStandard", [](const V& v, D& d) { d.isStandard = v.Bool(); }},
        {"name", [](const V& v, D& d) { d.name = v.Text(); }},
        {"parameterDisplayType", [](const V& v, D& d) { d.parameterDisplayType = v.Text(); }},
        {"parameterType", [](const V& v, D& d) { d.parameterType = v.Text(); }},
        {"unit", [](const V& v, D& d) { d.unit = v.Text(); }},
        {"unitCode", [](const V& v, D& d) { d.unitCode = v.Text(); }},
        {"valueType", [](const V& v, D& d) { d.valueType = v.Text(); }},
        {"values",
         [](const V& v, D& d) {
             v.ForEachMember([&d](std::wstring key, const V& value)
                             { d.values[std::move(key)] = value.Text(); });
         }},
    };
    auto definition = std::make_shared<D>();
    object.ReadObject(layout, *definition);
    return definition;
}

template <typename V> std::shared_ptr<ISpecification> ReadSpecification(const V& object)
{
    // A parameter is filed under its definition's name, or its own name without a definition.
    struct Entry
    {
        std::shared_ptr<IParameter> parameter = std::make_shared<IParameter>();
        std::wstring name;
    };
    static const Layout<V, Entry> parameterLayout{
        {"definition",
         [](const V& v, Entry& e)
         {
             if (v.IsObject())
                 e.parameter->definition = ReadDefinition(v);
         }},
        {"isValueSpecified", [](const V& v, Entry& e) { e.parameter->SetIsValueSpecified(v.Bool()); }},
        {"name", [](const V& v, Entry& e) { e.name = v.Text(); }},
        {"value", [](const V& v, Entry& e) { e.parameter->SetValue(v.Text()); }},
    };
    using S = ISpecification;
    static const Layout<V, S> layout{
        {"name", [](const V& v, S& s) { s.name = v.Text(); }},
        {"parameters",
         [](const V& v, S& s)
         {
             v.ForEachItem(
                 [&s](const V& item)
                 {
                     Entry entry;
                     item.ReadObject(parameterLayout, entry);
                     const std::wstring& key =
                         entry.parameter->definition ? entry.parameter->definition->name : entry.name;
                     s.parameters[key] = std::move(entry.parameter);
                 });
         }},
        {"uuid", [](const V& v, S& s) { s.uuid = v.Text(); }},
    };
    auto specification = std::make_shared<ISpecification>();
    object.ReadObject(layout, *specification);
    return specification;
}

// A list answer's "data" is an array, or a page object carrying it under "list"; entries that are not
// objects are passed over.
template <typename V, typename F> void ForEachListEntry(const V& data, F f)
{
    const auto each = [&f](const V& entry)
    {
        if (entry.IsObject())
            f(entry);
    };
    if (data.IsArray())
        data.ForEachItem(each);
    else
        data.Member("list").ForEachItem(each);
}

template <typename V, typename Read> auto ReadList(const V& data, Read read)
{
    std::vector<decltype(read(data))> records;
    ForEachListEntry(data, [&](const V& entry) { records.push_back(read(entry)); });
    return records;
}

// A page's "total", or `fallback` when it has none.
template <typename V> int64_t PageTotalOf(const V& data, std::size_t fallback)
{
    const V total = data.Member("total");
    return total.IsNumber() ? total.Int64() : static_cast<int64_t>(fallback);
}

// Records nest a few levels deep; a deeper answer is left to QJsonDocument and its own nesting bound.
constexpr std::size_t kMaxByteDepth = 64;
// The parser kept per thread keeps the buffers of the largest answer it read; larger ones get their own.
constexpr std::size_t kKeptParserCapacity = 1 << 20;

// Reads the "data" of a success answer with `read`, straight from the answer's bytes. False, with nothing
// read, for an answer left to QJsonDocument: not a JSON object that simdjson accepts, an envelope that is
// not a plain "success" with "data", or anything a ByteValue marks unusual.
template <typename Read> bool ReadAnswerBytes(const QByteArray& body, Read read)
{
    const auto size = static_cast<std::size_t>(body.size());
    thread_local simdjson::dom::parser kept;
    thread_local bool keptReady = !kept.allocate(4096, kMaxByteDepth);
    simdjson::dom::parser large;
    const bool useKept = keptReady && size <= kKeptParserCapacity;
    if (!useKept && large.allocate(size, kMaxByteDepth))
        return false;
    simdjson::dom::parser& parser = useKept ? kept : large;
    simdjson::dom::element root;
    if (parser.parse(body.constData(), size).get(root) || !root.is_object())
        return false;
    ByteReading reading;
    const ByteValue envelope(root, reading);
    const ByteValue code = envelope.Member("code");
    const ByteValue data = envelope.Member("data");
    std::string_view codeText;
    if (reading.unusual || !data.IsPresent() || !code.IsText(codeText) || codeText != "success")
        return false;
    read(data);
    return !reading.unusual;
}

std::pair<std::wstring, std::wstring> LegendSlot(const QJsonObject& object, const char* key)
{
    const QJsonObject slot = object.value(Key(key)).toObject();
    return {IdText(slot, "id"), Text(slot, "path")};
}
// A single record's answer; the record is null when "data" is no object.
template <typename Record, typename Read>
bool ReadRecordAnswer(const QByteArray& body, std::shared_ptr<Record>& out, Read read)
{
    std::shared_ptr<Record> record;
    if (!ReadAnswerBytes(body,
                         [&](const ByteValue& data)
                         {
                             if (data.IsObject())
                                 record = read(data);
                         }))
        return false;
    out = std::move(record);
    return true;
}
} // namespace

std::wstring Text(const QJsonObject& object, const char* key)
{
    return TextOf(object.value(Key(key)));
}

int64_t Int64(const QJsonValue& value)
{
    if (value.isDouble())
    {
        // toVariant keeps a 64-bit integer exact where toDouble would round it.
        const QVariant v = value.toVariant();
        if (v.type() == QVariant::LongLong || v.type() == QVariant::ULongLong || v.type() == QVariant::Int)
            return v.toLongLong();
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return static_cast<int64_t>(d);
        return 0;
    }
    if (value.isString())
    {
        bool ok = false;
        const qlonglong n = value.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

std::wstring IdText(const QJsonObject& object, const char* key)
{
    return IdTextOf(object.value(Key(key)));
}

int32_t Int32(const QJsonObject& object, const char* key)
{
    return Int32Of(object.value(Key(key)));
}

bool Bool(const QJsonObject& object, const char* key)
{
    return object.value(Key(key)).toBool(false);
}

void ReadProjectComponent(const QJsonObject& object, IProjectComponent& component)
{
    ReadComponent(QtValue(object), component);
}

std::shared_ptr<IProjectComponent> ProjectComponent(const QJsonObject& object)
{
    return ReadComponent(QtValue(object));
}

std::shared_ptr<IDetailedProjectComponent> DetailedProjectComponent(const QJsonObject& object)
{
    auto component = std::make_shared<IDetailedProjectComponent>();
    ReadProjectComponent(object, *component);
    for (const QJsonValue& name : object.value(QStringLiteral("familyTypeNames")).toArray())
        component->familyTypeNames.push_back(name.toString().toStdWString());
    const QJsonObject files = object.value(QStringLiteral("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it)
    {
        auto& paths = component->files[it.key().toStdWString()];
        for (const QJsonValue& path : it.value().toArray())
            paths.push_back(path.toString().toStdWString());
    }
    component->planLegend = LegendSlot(object, "planLegend");
    component->elevationLegend = LegendSlot(object, "elevationLegend");
    component->profileLegend = LegendSlot(object, "profileLegend");
    return component;
}

std::shared_ptr<IParameterDefinition> ParameterDefinition(const QJsonObject& object)
{
    return ReadDefinition(QtValue(object));
}

std::shared_ptr<ISpecification> Specification(const QJsonObject& object)
{
    return ReadSpecification(QtValue(object));
}

void ForEachListEntry(const QJsonValue& data, const std::function<void(const QJsonObject&)>& entry)
{
    ForEachListEntry(QtValue(data), [&entry](const QtValue& value) { entry(value.Json().toObject()); });
}

int64_t PageTotal(const QJsonValue& data, std::size_t fallback)
{
    return PageTotalOf(QtValue(data), fallback);
}

bool SpecificationAnswer(const QByteArray& body, std::shared_ptr<ISpecification>& out)
{
    return ReadRecordAnswer(body, out, [](const ByteValue& data) { return ReadSpecification(data); });
}

bool SpecificationListAnswer(const QByteArray& body, std::vector<std::shared_ptr<ISpecification>>& out)
{
    std::vector<std::shared_ptr<ISpecification>> records;
    if (!ReadAnswerBytes(
            body, [&](const ByteValue& data)
            { records = ReadList(data, [](const ByteValue& v) { return ReadSpecification(v); }); }))
        return false;
    out = std::move(records);
    return true;
}

bool ProjectComponentAnswer(const QByteArray& body, std::shared_ptr<IProjectComponent>& out)
{
    return ReadRecordAnswer(body, out, [](const ByteValue& data) { return ReadComponent(data); });
}

bool ProjectComponentListAnswer(const QByteArray& body, std::vector<std::shared_ptr<IProjectComponent>>& out,
                                int64_t* pTotal)
{
    std::vector<std::shared_ptr<IProjectComponent>> records;
    int64_t total = 0;
    if (!ReadAnswerBytes(body,
                         [&](const ByteValue& data)
                         {
                             records = ReadList(data, [](const ByteValue& v) { return ReadComponent(v); });
                             if (pTotal)
                                 total = PageTotalOf(data, records.size());
                         }))
        return false;
    out = std::move(records);
    if (pTotal)
        *pTotal = total;
    return true;
}

int32_t PlaceholderTypeOf(const QJsonValue& value)
{
    if (value.isDouble())
    {
        const double d = value.toDouble();
        // A whole number outside the int range cannot name a type; the cast would be undefined.
        if (d == std::trunc(d) && std::fabs(d) > 2147483647.0)
            return PlaceholderOther;
        const int n = d == std::trunc(d) ? static_cast<int>(d) : 0;
        switch (n)
        {
        case 0:
            return PlaceholderPlan;
        case 1:
            return PlaceholderElevation;
        case 2:
            return PlaceholderProfile;
        default:
            return PlaceholderOther;
        }
    }
    const QString name = value.toString().trimmed().toUpper();
    if (name == QLatin1String("PLAN"))
        return PlaceholderPlan;
    if (name == QLatin1String("ELEVATION"))
        return PlaceholderElevation;
    if (name == QLatin1String("PROFILE"))
        return PlaceholderProfile;
    return PlaceholderOther;
}

std::shared_ptr<ILegend> Legend(const QJsonObject& object, const std::wstring& staticEndPoint)
{
    auto legend = std::make_shared<ILegend>();
    legend->id = Int64(object.value(QStringLiteral("id")));
    legend->name = Text(object, "name");
    legend->placeholderType = PlaceholderTypeOf(object.value(QStringLiteral("placeholderType")));
    const std::wstring thumbnail = Text(object, "thumbnail");
    if (!thumbnail.empty())
        legend->thumbnail = staticEndPoint + L"/" + thumbnail;
    return legend;
}

std::shared_ptr<ICategory> Category(const QJsonObject& object)
{
    auto category = std::make_shared<ICategory>();
    category->code = Text(object, "code");
    category->name = Text(object, "name");
    category->parentCode = Text(object, "parentCode");
    for (const QJsonValue& child : object.value(QStringLiteral("children")).toArray())
        category->children.push_back(Category(child.toObject()));
    return category;
}

std::shared_ptr<ICategoryProperty> CategoryProperty(const QJsonObject& object)
{
    auto property = std::make_shared<ICategoryProperty>();
    property->categoryCode = Text(object, "categoryCode");
    for (const QJsonValue& entry : object.value(QStringLiteral("properties")).toArray())
    {
        auto definition = ParameterDefinition(entry.toObject());
        property->properties[definition->code] = definition;
    }
    return property;
}

std::shared_ptr<ICategoryMapping> CategoryMapping(const QJsonObject& object)
{
    auto mapping = std::make_shared<ICategoryMapping>();
    mapping->sourceCode = Text(object, "sourceCode");
    mapping->targetCode = Text(object, "targetCode");
    mapping->targetName = Text(object, "targetName");
    return mapping;
}

std::shared_ptr<ProjectComponentExistingCheck> ExistingCheck(const QJsonObject& object)
{
    auto check = std::make_shared<ProjectComponentExistingCheck>();
    check->exist = Bool(object, "exist");
    check->id = IdText(object, "id");
    check->version = Int32(object, "version");
    return check;
}
} // namespace ornisdax::recordjson
