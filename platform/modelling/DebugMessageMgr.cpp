/*
 * Collects debug warnings in memory for later reading and passes each on to the log as one line of
 * text. ShowDebugWarn does both, while the getters return copies, so a caller's list is unaffected
 * by later warnings or by Clear. The signature parser below them supplies the function name that
 * the warning macro hands in.
 */
#include "platform/modelling/DebugMessageMgr.h"

#include "platform/modelling/LogManager.h"

#include <cstring>

namespace brel
{
namespace
{
std::wstring FormatWarning(const std::string& file, int line, const std::string& function,
                           const std::wstring& message)
{
    return std::wstring(file.begin(), file.end()) + L":" + std::to_wstring(line) + L" " +
           std::wstring(function.begin(), function.end()) + L": " + message;
}
} // namespace

DebugMessageMgr* DebugMessageMgr::GetDebugMessageMgr()
{
    static DebugMessageMgr instance;
    return &instance;
}

void DebugMessageMgr::ShowDebugWarn(const std::string& file, int line, const std::string& function,
                                    const std::wstring& message, const std::wstring& author,
                                    const std::wstring& date)
{
    // The record is for inspection, not an archive: a long session keeps only its latest warnings.
    constexpr std::size_t kKept = 10000;
    // With 10000 warnings held, the oldest 5000 go at once and the new one makes 5001. Dropping a
    // block means the vector is not shifted for each further warning.
    if (m_messages.size() >= kKept)
        m_messages.erase(m_messages.begin(), m_messages.begin() + kKept / 2);
    m_messages.push_back(DebugMessage{file, line, function, message, author, date});
    LogSink::Write(LogSink::Level::Warn, FormatWarning(file, line, function, message));
}

std::vector<DebugMessage> DebugMessageMgr::GetMessages() const
{
    return m_messages;
}

std::vector<std::wstring> DebugMessageMgr::GetMessageTexts() const
{
    std::vector<std::wstring> texts;
    texts.reserve(m_messages.size());
    for (const auto& m : m_messages)
        texts.push_back(m.message);
    return texts;
}

void DebugMessageMgr::Clear()
{
    m_messages.clear();
}

// Cuts the name out between two positions: in "void brel::A::F(int)" the '(' is at 15 and the last
// blank before it at 4, so the result is the 10 characters from 5, "brel::A::F". Null gives an
// empty string, and a text without a parameter list comes back whole.
std::string QualifiedFunctionName(const char* prettyFunction)
{
    if (!prettyFunction)
        return std::string();
    const std::string sig(prettyFunction);
    // The parameter list opens at the first '(' outside template brackets.
    int depth = 0;
    std::size_t open = std::string::npos;
    for (std::size_t i = 0; i < sig.size(); ++i)
    {
        const char c = sig[i];
        if (c == '<')
            ++depth;
        else if (c == '>')
            --depth;
        else if (c == '(' && depth == 0)
        {
            open = i;
            break;
        }
    }
    if (open == std::string::npos)
        return sig;
    // The name starts after the last blank outside template brackets before it.
    depth = 0;
    std::size_t start = 0;
    // Walking backwards, '>' opens a bracket and '<' closes it, so the blank in "std::map<int,
    // int> ns::F(" is passed over within the brackets. Without any blank the name starts at 0, as
    // for a constructor.
    for (std::size_t i = open; i-- > 0;)
    {
        const char c = sig[i];
        if (c == '>')
            ++depth;
        else if (c == '<')
            --depth;
        else if ((c == ' ' || c == '*' || c == '&') && depth == 0)
        {
            start = i + 1;
            break;
        }
    }
    return sig.substr(start, open - start);
}
} // namespace brel
