#include "ComponentSvcs/framework/JsonBodyWriter.h"

#include <QJsonDocument>
#include <QLocale>
#include <QVariant>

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

// Escapes as Qt's writer does: the usual short escapes, \u00XX for other control characters, UTF-8 for
// everything else, and \uXXXX for a surrogate without its partner, which has no UTF-8 form.
void AppendString(QByteArray& out, const QString& text)
{
    out += '"';
    const int size = text.size();
    for (int i = 0; i < size; ++i)
    {
        const QChar ch = text.at(i);
        const ushort u = ch.unicode();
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
            if (u < 0x20)
                AppendEscapedUnit(out, u);
            else if (u < 0x80)
                out += static_cast<char>(u);
            else if (ch.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate())
            {
                out += QString(text.constData() + i, 2).toUtf8();
                ++i;
            }
            else if (ch.isSurrogate())
                AppendEscapedUnit(out, u);
            else
                out += QString(ch).toUtf8();
        }
    }
    out += '"';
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
    if (!std::isfinite(d))
        out += "null";
    else
        out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
}

void AppendValue(QByteArray& out, const QJsonValue& value, int indent);

void AppendArray(QByteArray& out, const QJsonArray& array, int indent)
{
    out += "[\n";
    const QByteArray inner(4 * (indent + 1), ' ');
    for (int i = 0; i < array.size(); ++i)
    {
        out += inner;
        AppendValue(out, array.at(i), indent + 1);
        out += i + 1 < array.size() ? ",\n" : "\n";
    }
    out += QByteArray(4 * indent, ' ');
    out += ']';
}

void AppendObject(QByteArray& out, const QJsonObject& object, int indent)
{
    out += "{\n";
    const QByteArray inner(4 * (indent + 1), ' ');
    int i = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++i)
    {
        out += inner;
        AppendString(out, it.key());
        out += ": ";
        AppendValue(out, it.value(), indent + 1);
        out += i + 1 < object.size() ? ",\n" : "\n";
    }
    out += QByteArray(4 * indent, ' ');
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
    default:
        out += "null";
    }
}
} // namespace

QByteArray WriteJsonBody(const QJsonObject& body)
{
    QByteArray out;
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
