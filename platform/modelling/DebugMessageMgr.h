#pragma once

#include "OrnisComponentServiceExport.h"

#include <string>
#include <vector>

namespace brel
{
struct ORNIS_EXPORT DebugMessage
{
    std::string file;
    int line = 0;
    std::string function;
    std::wstring message;
    std::wstring author;
    std::wstring date;
};

// Records every debug warning in order (the latest ten thousand at most) and writes it to
// the product log. Tests read and clear the record to assert which warnings an operation produced.
class ORNIS_EXPORT DebugMessageMgr
{
public:
    static DebugMessageMgr* GetDebugMessageMgr();

    void ShowDebugWarn(const std::string& file, int line, const std::string& function,
                       const std::wstring& message, const std::wstring& author, const std::wstring& date);

    std::vector<DebugMessage> GetMessages() const;
    std::vector<std::wstring> GetMessageTexts() const;
    void Clear();

private:
    std::vector<DebugMessage> m_messages;
};

// "ns::Class::Function" out of a compiler's pretty function signature.
ORNIS_EXPORT std::string QualifiedFunctionName(const char* prettyFunction);
} // namespace brel

#define BREL_DEBUG_WARN(sourceFile, message)                                                                 \
    brel::DebugMessageMgr::GetDebugMessageMgr()->ShowDebugWarn(                                              \
        (sourceFile), __LINE__, brel::QualifiedFunctionName(__PRETTY_FUNCTION__), (message), L"ornis",       \
        L"2026-12-22")
