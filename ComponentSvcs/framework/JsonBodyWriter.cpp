/*
 * Turns JSON into indented UTF-8 text in two ways that share one layout. WriteJsonBody walks a
 * finished Qt container: AppendObject and AppendArray hand their elements to AppendValue, which
 * calls them again for nested containers, one level deeper. JsonBodyText writes piece by piece as
 * its methods are called, with m_hasItems as the stack of open containers and m_afterKey marking a
 * value that belongs on its key's line. Both use the same Append helpers, so a change to those
 * alters both outputs. JsonInt64Array works the other way and parses text into a Qt array.
 */
#include "ComponentSvcs/framework/JsonBodyWriter.h"

#include <QJsonDocument>
#include <QLocale>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace ornisdax
{
namespace
{
const char kHexDigits[] = "0123456789abcdef";

void AppendEscapedUnit(QByteArray& out, unsigned unit)
{
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHexDigits[(unit >> shift) & 0xf];
}

// Appends UTF-16 units that need no escape (surrogates only in pairs) as UTF-8, in place.
void AppendUtf8(QByteArray& out, const ushort* units, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const uint u = units[i];
        // The branches follow UTF-8's length limits: below 0x80 one byte, below 0x800 two, a
        // surrogate pair four, the rest three. For example 0xe9 gives 0xc0 | 3 and 0x80 | 0x29,
        // the bytes c3 a9.
        if (u < 0x80)
            out += static_cast<char>(u);
        else if (u < 0x800)
        {
            out += static_cast<char>(0xc0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3f));
        }
        else if (QChar::isHighSurrogate(u))
        {
            // Reads the partner with ++i and without a bounds check, so a run must not end on a
            // high surrogate; AppendString sees to that. The pair d83d de00 is code point 0x1f600
            // and gives f0 9f 98 80.
            const uint point = QChar::surrogateToUcs4(static_cast<ushort>(u), units[++i]);
            out += static_cast<char>(0xf0 | (point >> 18));
            out += static_cast<char>(0x80 | ((point >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (point & 0x3f));
        }
        else
        {
            out += static_cast<char>(0xe0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (u & 0x3f));
        }
    }
}

// Escapes as Qt's writer does: the usual short escapes, \u00XX for other control characters, UTF-8 for
// everything else, and \uXXXX for a surrogate without its partner, which has no UTF-8 form. The units
// between two escapes go out as one run.
void AppendString(QByteArray& out, const QString& text)
{
    out += '"';
    const ushort* units = text.utf16();
    const int size = text.size();
    // Start of the units not yet written. For a"b the quote at index 1 flushes "a", writes the
    // escape and sets run to 2; the "b" goes out after the loop.
    int run = 0;
    for (int i = 0; i < size; ++i)
    {
        const ushort u = units[i];
        if (u >= 0x20 && u != '"' && u != '\\' && !QChar::isSurrogate(u))
            continue;
        // A complete pair stays in the run, stepping over both halves so that the low one is not
        // taken for a lone surrogate. The size check comes first, so a high surrogate at the very
        // end falls through to the escape.
        if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(units[i + 1]))
        {
            ++i;
            continue;
        }
        AppendUtf8(out, units + run, i - run);
        run = i + 1;
        switch (u)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            AppendEscapedUnit(out, u); // another control character, or a lone surrogate
        }
    }
    AppendUtf8(out, units + run, size - run);
    out += '"';
}

// Four blanks per level, without a buffer of blanks made for each object.
void AppendIndent(QByteArray& out, int indent)
{
    static const char kBlanks[] = "                                                                ";
    // The size of the array without its closing NUL, which must not reach the output. Deeper
    // indents are written in several chunks; indent 0 writes nothing.
    constexpr int kChunk = static_cast<int>(sizeof kBlanks) - 1;
    for (int left = 4 * indent; left > 0; left -= kChunk)
        out.append(kBlanks, std::min(left, kChunk));
}

void AppendNumber(QByteArray& out, const QJsonValue& value)
{
    const QVariant v = value.toVariant();
    if (v.type() == QVariant::LongLong || v.type() == QVariant::Int)
    {
        out += QByteArray::number(v.toLongLong());
        return;
    }
    if (v.type() == QVariant::ULongLong)
    {
        out += QByteArray::number(v.toULongLong());
        return;
    }
    const double d = value.toDouble();
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(d))
        out += "null";
    else
        out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
}

// Declared ahead because arrays and objects call it and it calls them.
void AppendValue(QByteArray& out, const QJsonValue& value, int indent);

void AppendArray(QByteArray& out, const QJsonArray& array, int indent)
{
    out += "[\n";
    for (int i = 0; i < array.size(); ++i)
    {
        AppendIndent(out, indent + 1);
        AppendValue(out, array.at(i), indent + 1);
        // The comma depends on the index, so the last element gets a bare line break. An empty
        // array skips the loop and becomes "[", a line break and "]".
        out += i + 1 < array.size() ? ",\n" : "\n";
    }
    AppendIndent(out, indent);
    out += ']';
}

void AppendObject(QByteArray& out, const QJsonObject& object, int indent)
{
    out += "{\n";
    int i = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++i)
    {
        AppendIndent(out, indent + 1);
        AppendString(out, it.key());
        out += ": ";
        AppendValue(out, it.value(), indent + 1);
        out += i + 1 < object.size() ? ",\n" : "\n";
    }
    AppendIndent(out, indent);
    out += '}';
}

void AppendValue(QByteArray& out, const QJsonValue& value, int indent)
{
    switch (value.type())
    {
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        AppendNumber(out, value);
        break;
    case QJsonValue::String:
        AppendString(out, value.toString());
        break;
    case QJsonValue::Array:
        AppendArray(out, value.toArray(), indent);
        break;
    case QJsonValue::Object:
        AppendObject(out, value.toObject(), indent);
        break;
    // Covers null and also undefined, which has no JSON form.
    default:
        out += "null";
    }
}
} // namespace

// With no container open the value is the whole body and needs neither comma nor indent. Otherwise
// the first item finds false on the stack and gets no comma, since the opening bracket has already
// ended its line; later items find true. The stack's depth is the indent level.
void JsonBodyText::NextItem()
{
    if (m_hasItems.empty())
        return;
    if (m_hasItems.back())
        m_out += ",\n";
    m_hasItems.back() = true;
    AppendIndent(m_out, static_cast<int>(m_hasItems.size()));
}

// After Key() the separator and indent are already written, so the value follows on the same line.
// The flag is cleared here, so the value after it starts a new item again.
void JsonBodyText::BeforeValue()
{
    if (!m_afterKey)
        NextItem();
    m_afterKey = false;
}

// BeforeValue() must run before the push: the comma and indent belong to the parent container, not
// to the one being opened.
void JsonBodyText::BeginObject()
{
    BeforeValue();
    if (m_out.isEmpty())
        m_out.reserve(4096);
    m_out += "{\n";
    m_hasItems.push_back(false);
}

// Needs a matching BeginObject(), as back() and pop_back() require a non-empty stack. The pop
// comes before the indent so that the brace lines up with the line that opened the object.
void JsonBodyText::EndObject()
{
    if (m_hasItems.back())
        m_out += '\n';
    m_hasItems.pop_back();
    AppendIndent(m_out, static_cast<int>(m_hasItems.size()));
    m_out += '}';
}

void JsonBodyText::BeginArray()
{
    BeforeValue();
    m_out += "[\n";
    m_hasItems.push_back(false);
}

void JsonBodyText::EndArray()
{
    if (m_hasItems.back())
        m_out += '\n';
    m_hasItems.pop_back();
    AppendIndent(m_out, static_cast<int>(m_hasItems.size()));
    m_out += ']';
}

// The name is read as Latin-1, so a UTF-8 literal with other characters would come out wrong. One
// value call must follow before the next Key().
void JsonBodyText::Key(const char* name)
{
    NextItem();
    AppendString(m_out, QString::fromLatin1(name));
    m_out += ": ";
    m_afterKey = true;
}

void JsonBodyText::Text(const QString& text)
{
    BeforeValue();
    AppendString(m_out, text);
}

void JsonBodyText::Bool(bool value)
{
    BeforeValue();
    m_out += value ? "true" : "false";
}

void JsonBodyText::Integer(int64_t value)
{
    BeforeValue();
    m_out += QByteArray::number(static_cast<qlonglong>(value));
}

// Passes the current depth as the indent, so a nested Qt container continues the layout of the
// hand-written part around it.
void JsonBodyText::Value(const QJsonValue& value)
{
    BeforeValue();
    AppendValue(m_out, value, static_cast<int>(m_hasItems.size()));
}

// Moves the buffer out instead of copying it, so this is the last call on the writer. Containers
// still open are not closed here.
QByteArray JsonBodyText::Finish()
{
    m_out += '\n';
    return std::move(m_out);
}

QByteArray WriteJsonBody(const QJsonObject& body)
{
    QByteArray out;
    out.reserve(4096);
    AppendObject(out, body, 0);
    out += '\n';
    return out;
}

QByteArray WriteJsonBody(const QJsonArray& body)
{
    QByteArray out;
    AppendArray(out, body, 0);
    out += '\n';
    return out;
}
} // namespace ornisdax

namespace ornisdax
{
// Writes the numbers as text, such as [5,7], and lets Qt parse it, which is what keeps them
// integers. An empty vector gives "[]" and so an empty array.
QJsonArray JsonInt64Array(const std::vector<int64_t>& values)
{
    QByteArray text("[");
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (i)
            text += ',';
        text += QByteArray::number(static_cast<qlonglong>(values[i]));
    }
    text += ']';
    return QJsonDocument::fromJson(text).array();
}
} // namespace ornisdax
