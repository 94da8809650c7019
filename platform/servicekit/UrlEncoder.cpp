/*
 * Turns text into the bytes of a chosen character set and percent-encodes those, so é becomes
 * %C3%A9 in UTF-8 but %E9 in ISO-8859-1.
 */
#include "platform/servicekit/UrlEncoder.h"

#include <QTextCodec>
#include <QUrl>

namespace ornisdax
{
QString UrlEncoder::Encode(const QString& text, const QString& charset)
{
    QByteArray bytes;
    const QString name = charset.trimmed().toLower();
    if (name.isEmpty() || name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
    {
        bytes = text.toUtf8();
    }
    else
    {
        QTextCodec* codec = QTextCodec::codecForName(charset.toLatin1());
        // A character set Qt has no codec for falls back to UTF-8.
        bytes = codec ? codec->fromUnicode(text) : text.toUtf8();
    }
    return QString::fromLatin1(bytes.toPercentEncoding());
}
} // namespace ornisdax
