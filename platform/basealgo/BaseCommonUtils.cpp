#include "platform/basealgo/BaseCommonUtils.h"

#include <QString>

#include <cmath>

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
        if (parts.size() != 2 || parts[0].empty())
            continue;
        bool ok = false;
        // QString::toDouble reads the C locale's notation whatever the process locale is.
        const double value = QString::fromStdWString(parts[1]).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(value))
            continue;
        values.emplace(parts[0], value);
    }
    return values;
}

bool BaseCommonUtils::IsPlainPathComponent(const std::wstring& name)
{
    if (name.empty() || name.find(L"..") != std::wstring::npos)
        return false;
    for (const wchar_t c : name)
    {
        if (c == L'/' || c == L'\\' || c == L':' || c < 0x20 || c == 0x7f)
            return false;
    }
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
    return text.size() < kLargest.size() || text <= kLargest;
}
} // namespace ornis
