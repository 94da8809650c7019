#pragma once

#include "OrnisComponentServiceExport.h"

#include <string>

namespace brel
{
// Translates user-visible texts through the translators installed in the application;
// without one a text stays as it is.
class ORNIS_EXPORT TranslatorManager
{
public:
    static TranslatorManager* Get();
    std::wstring Translate(const std::wstring& moduleName, const std::wstring& text) const;
    // Shorthand with the module context of this library, "OrnisComponentService".
    std::wstring tr(const std::wstring& text) const;
};
} // namespace brel
