/*
 * Parses and checks text that arrives from outside before it is used as numbers, paths, ids or
 * messages. The parameter map and the relative path check both cut their input with split and rely
 * on its keeping empty pieces. The methods share no changing state.
 */
#include "platform/basealgo/BaseCommonUtils.h"

#include <QString>

#include <cmath>
#include <cwctype>

namespace ornis
{
void BaseCommonUtils::split(const std::wstring& text, wchar_t separator, std::vector<std::wstring>& pieces)
{
    pieces.clear();
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t at = text.find(separator, start);
        if (at == std::wstring::npos)
        {
            pieces.push_back(text.substr(start));
            return;
        }
        pieces.push_back(text.substr(start, at - start));
        // After a separator at the very end, start equals the text's size; find then fails and
        // substr yields the last, empty piece.
        start = at + 1;
    }
}

std::map<std::wstring, double> BaseCommonUtils::GetFamilyParamMap(const std::wstring& text)
{
    std::map<std::wstring, double> values;
    std::vector<std::wstring> items;
    split(text, L';', items);
    std::vector<std::wstring> parts;
    for (const auto& item : items)
    {
        if (item.empty())
            continue;
        split(item, L'=', parts);
        // "A=1=2" splits into three parts and "A" into one, so both are dropped here, while "A="
        // has two and fails as a number.
        if (parts.size() != 2 || parts[0].empty())
            continue;
        bool ok = false;
        // QString::toDouble reads the C locale's notation whatever the process locale is.
        const double value = QString::fromStdWString(parts[1]).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(value))
            continue;
        // emplace leaves an existing key alone: "D=100;D=150" gives D the value 100.
        values.emplace(parts[0], value);
    }
    return values;
}

bool BaseCommonUtils::IsPlainPathComponent(const std::wstring& name)
{
    if (name.empty() || name.find(L"..") != std::wstring::npos)
        return false;
    std::size_t utf8Bytes = 0;
    for (const wchar_t c : name)
    {
        if (c == L'/' || c == L'\\' || c == L':' || c < 0x20 || c == 0x7f)
            return false;
        // Counts the UTF-8 length without converting: 85 characters of three bytes make 255 and
        // pass, 86 make 258 and fail.
        utf8Bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    // The longest name file systems keep.
    if (utf8Bytes > 255)
        return false;
    // The files are read on Windows too, where these names stand for devices whatever their extension
    // ("aux.txt.kub"), letter case and trailing blanks aside.
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    for (auto& c : stem)
        c = static_cast<wchar_t>(std::towupper(c));
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL"};
    for (const wchar_t* device : kDevices)
    {
        if (stem == device)
            return false;
    }
    // Exactly four characters are compared, so "com1.txt" is refused while "COM0" and "COM10"
    // pass.
    if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
        stem[3] >= L'1' && stem[3] <= L'9')
        return false;
    return true;
}

bool BaseCommonUtils::IsPlainRelativePath(const std::wstring& path)
{
    std::wstring unified = path;
    for (auto& c : unified)
    {
        if (c == L'/')
            c = L'\\';
    }
    std::vector<std::wstring> parts;
    split(unified, L'\\', parts);
    // An empty path, a leading or trailing separator and a doubled one each leave an empty piece,
    // which is refused as a component.
    for (const auto& part : parts)
    {
        if (!IsPlainPathComponent(part))
            return false;
    }
    return true;
}

std::wstring BaseCommonUtils::PrintableText(const std::wstring& text)
{
    constexpr std::size_t kLongest = 200;
    std::wstring out;
    // The limit counts characters read, not written, so the escapes can make the result longer
    // than 200.
    for (std::size_t i = 0; i < text.size() && i < kLongest; ++i)
    {
        const wchar_t c = text[i];
        if (c < 0x20 || c == 0x7f)
        {
            static const wchar_t kHex[] = L"0123456789abcdef";
            out += L"\\u00";
            out += kHex[(c >> 4) & 0xf];
            out += kHex[c & 0xf];
        }
        else
            out += c;
    }
    if (text.size() > kLongest)
        out += L"...";
    return out;
}

bool BaseCommonUtils::IsCloudId(const std::wstring& text)
{
    static const std::wstring kLargest = L"9223372036854775807";
    if (text.empty() || text.size() > kLargest.size() || text[0] == L'0')
        return false;
    for (const wchar_t c : text)
    {
        if (c < L'0' || c > L'9')
            return false;
    }
    // For digit strings of equal length without leading zeros, text order is number order, so no
    // conversion that could overflow is needed.
    return text.size() < kLargest.size() || text <= kLargest;
}
} // namespace ornis
