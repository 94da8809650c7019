#pragma once

#include "OrnisComponentServiceExport.h"

#include <map>
#include <string>
#include <vector>

namespace ornis
{
// Text helpers shared by the product's libraries.
class ORNIS_EXPORT BaseCommonUtils
{
public:
    // Splits `text` at every `separator` and fills `pieces` (cleared first) with the pieces in order.
    // Empty pieces are kept, also before the first and after the last separator, so "a;;b;" gives
    // "a", "", "b", "" and an empty text gives one empty piece.
    static void split(const std::wstring& text, wchar_t separator, std::vector<std::wstring>& pieces);

    // Reads a family parameter text "Name=Value;Name=Value" into a map from name to number. Items
    // without exactly one "=", with an empty name or with a value that is no number are left out;
    // infinities and NaN count as no number; the first item of a name wins. Names are taken as they are;
    // blanks around a value are ignored.
    static std::map<std::wstring, double> GetFamilyParamMap(const std::wstring& text);

    // Whether a name that came from outside (cloud, database, package) may be used as one component of
    // a path: not empty, no separator ("\\" or "/"), no "..", no ":", no control character, at most 255
    // bytes in UTF-8, and no name that Windows keeps for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
    // LPT9, whatever follows a dot, in any letter case).
    static bool IsPlainPathComponent(const std::wstring& name);
    // Whether a relative path (either separator) is made only of plain components, so that it stays
    // inside the folder it is appended to.
    static bool IsPlainRelativePath(const std::wstring& path);

    // Whether a text from outside is a cloud id: plain decimal digits, no sign, no leading zero, no blank,
    // of a value from 1 to 2^63 - 1.
    static bool IsCloudId(const std::wstring& text);

    // Text from outside as it may stand in a message: control characters (NUL included) written as
    // \u followed by four hex digits, and a text longer than 200 characters cut there with "...".
    static std::wstring PrintableText(const std::wstring& text);
};
} // namespace ornis
