#pragma once

#include "OrnisComponentServiceExport.h"

#include <QString>

namespace ornisdax
{
class ORNIS_EXPORT UrlEncoder
{
public:
    // Percent-encodes every byte of the text in the given character set except the
    // unreserved characters A-Z a-z 0-9 - . _ ~, so the result is safe in a path segment
    // and in a query value.
    static QString Encode(const QString& text, const QString& charset);
};
} // namespace ornisdax
