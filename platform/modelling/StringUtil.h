#pragma once

#include "OrnisComponentServiceExport.h"

#include <cstddef>
#include <string>
#include <vector>

namespace brel
{
// Text helpers of the modelling platform. This is the one place where narrow
// UTF-8 text and wide text are converted into each other.
class ORNIS_EXPORT StringUtil
{
public:
    // UTF-8 to wide text; invalid sequences become U+FFFD.
    static std::wstring ToWString(const std::string& utf8);
    static std::wstring ToWString(const char* utf8, std::size_t size);
    // A number with a fixed count of decimals ("1.235" for 1.23456 and 3).
    static std::wstring ToWString(double value, int decimals);
    static std::wstring ToWString(long long value);
    // Wide text to UTF-8.
    static std::string ToString(const std::wstring& text);
    // Removes blanks (space, tab, CR, LF) around the text.
    static std::wstring TrimSpace(const std::wstring& text);
    static bool EndsWith(const std::wstring& text, const std::wstring& suffix);

    // Fills each "%s" (or "%d", for numbers) of the format with the next argument, in one pass, so an
    // argument that itself holds a marker is never filled again. Surplus markers stay empty.
    template <typename... Args>
    static std::wstring FormatWString(const std::wstring& format, const Args&... args)
    {
        return FormatList(format, {ToArg(args)...});
    }

    static std::wstring FormatList(const std::wstring& format, const std::vector<std::wstring>& args);

private:
    static std::wstring ToArg(const std::wstring& s) { return s; }
    static std::wstring ToArg(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); }
    static std::wstring ToArg(int v) { return std::to_wstring(v); }
    static std::wstring ToArg(long v) { return std::to_wstring(v); }
    static std::wstring ToArg(long long v) { return std::to_wstring(v); }
    static std::wstring ToArg(unsigned long v) { return std::to_wstring(v); }
    static std::wstring ToArg(unsigned long long v) { return std::to_wstring(v); }
};
} // namespace brel
