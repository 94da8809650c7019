#pragma once

#include <QString>

#include <initializer_list>
#include <string>

namespace ornisdax
{
// One value for a marker of a URL template. Text placed into a path segment or a query value
// is percent-encoded (UTF-8) so it can never change the URL's structure; an endpoint base goes
// in as it is. Decimal ids are unreserved characters and come out unchanged.
struct UrlArg
{
    static UrlArg Raw(const QString& text) { return UrlArg{text}; }
    static UrlArg Encoded(const QString& text);
    static UrlArg Encoded(const std::wstring& text) { return Encoded(QString::fromStdWString(text)); }
    static UrlArg Number(long long value) { return UrlArg{QString::number(value)}; }

    QString text;
};

// Fills the markers %1, %2, ... of `pattern` in a single pass, inserting each argument
// literally: a marker inside an argument is never filled. Markers without an argument stay.
QString FillUrlTemplate(const QString& pattern, std::initializer_list<UrlArg> args);
} // namespace ornisdax
