/*
 * Converts text between UTF-8 and wide form, renders numbers, trims blanks and fills message
 * formats. Both conversions scan the whole input first: pure ASCII is copied character by
 * character, anything else goes through QString. No state is kept between calls.
 */
#include "platform/modelling/StringUtil.h"

#include <algorithm>

#include <QString>

namespace brel
{
// Most texts that cross here (ids, codes, file names, SQL values) are plain ASCII, which both encodings write
// alike; only the others take Qt's conversion.
std::wstring StringUtil::ToWString(const std::string& utf8)
{
    return ToWString(utf8.data(), utf8.size());
}

std::wstring StringUtil::ToWString(const char* utf8, std::size_t size)
{
    const char* end = utf8 + size;
    // The cast matters where char is signed: a byte of 0x80 or above would be negative there and
    // pass the test.
    if (std::all_of(utf8, end, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::wstring(utf8, end);
    return QString::fromUtf8(utf8, static_cast<int>(size)).toStdWString();
}

std::wstring StringUtil::ToWString(double value, int decimals)
{
    return QString::number(value, 'f', decimals).toStdWString();
}

std::wstring StringUtil::ToWString(long long value)
{
    return std::to_wstring(value);
}

std::string StringUtil::ToString(const std::wstring& text)
{
    // wchar_t is signed on some platforms, so the lower bound keeps negative values out of the
    // narrowing copy.
    if (std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0 && c < 0x80; }))
    {
        std::string ascii(text.size(), '\0');
        std::transform(text.begin(), text.end(), ascii.begin(),
                       [](wchar_t c) { return static_cast<char>(c); });
        return ascii;
    }
    return QString::fromStdWString(text).toStdString();
}

std::wstring StringUtil::TrimSpace(const std::wstring& text)
{
    const wchar_t* blanks = L" \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    // Empty or all-blank text ends here, which keeps npos out of the length arithmetic below.
    if (first == std::wstring::npos)
        return std::wstring();
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool StringUtil::EndsWith(const std::wstring& text, const std::wstring& suffix)
{
    // The size test comes first because the unsigned subtraction would wrap for a suffix longer
    // than the text.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// With the single argument "3", "%s of %d%%" gives "3 of %": the second marker finds no argument
// and writes nothing, and "%%" becomes one percent sign. A '%' before any other character, or at
// the end, is copied as it is.
std::wstring StringUtil::FormatList(const std::wstring& format, const std::vector<std::wstring>& args)
{
    std::wstring out;
    out.reserve(format.size() + 32);
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i)
    {
        if (format[i] == L'%' && i + 1 < format.size() && (format[i + 1] == L's' || format[i + 1] == L'd'))
        {
            if (next < args.size())
                out += args[next];
            ++next;
            ++i;
            continue;
        }
        if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L'%')
        {
            out += L'%';
            ++i;
            continue;
        }
        out += format[i];
    }
    return out;
}
} // namespace brel
