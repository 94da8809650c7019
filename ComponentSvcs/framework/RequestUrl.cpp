/*
 * Builds request URLs by placing prepared argument texts into the numbered markers of a pattern.
 * Encoding happens when a UrlArg is made, so the fill step copies each text untouched.
 */
#include "ComponentSvcs/framework/RequestUrl.h"

#include "platform/servicekit/UrlEncoder.h"

#include <vector>

namespace ornisdax
{
UrlArg UrlArg::Encoded(const QString& text)
{
    return UrlArg{UrlEncoder::Encode(text, QStringLiteral("utf-8"))};
}

QString FillUrlTemplate(const QString& pattern, std::initializer_list<UrlArg> args)
{
    const std::vector<UrlArg> values(args);
    QString out;
    out.reserve(pattern.size() + 64);
    for (int i = 0; i < pattern.size(); ++i)
    {
        const QChar c = pattern.at(i);
        // The number must have an argument, or only the percent sign is copied and scanning goes
        // on behind it: with two arguments, "%12" stays "%12" and is not read as "%1" followed by
        // "2".
        if (c == QLatin1Char('%') && i + 1 < pattern.size() && pattern.at(i + 1).isDigit())
        {
            int j = i + 1;
            int index = 0;
            // At most two digits, like QString::arg.
            while (j < pattern.size() && j < i + 3 && pattern.at(j).isDigit())
                index = index * 10 + pattern.at(j++).digitValue();
            if (index >= 1 && static_cast<std::size_t>(index) <= values.size())
            {
                out += values[static_cast<std::size_t>(index - 1)].text;
                i = j - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}
} // namespace ornisdax
