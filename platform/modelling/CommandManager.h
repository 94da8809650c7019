#pragma once

#include "OrnisComponentServiceExport.h"

#include <map>
#include <string>
#include <vector>

namespace brel
{
class ORNIS_EXPORT CommandParameterValue
{
public:
    CommandParameterValue() = default;
    explicit CommandParameterValue(const std::wstring& text) : m_text(text) {}
    const std::wstring& AsString() const { return m_text; }
    bool operator==(const CommandParameterValue& other) const { return m_text == other.m_text; }

private:
    std::wstring m_text;
};

using CommandParameters = std::map<std::wstring, CommandParameterValue>;

struct ORNIS_EXPORT SentCommand
{
    std::wstring commandId;
    CommandParameters parameters;
};

// Posts interactive commands to the application. The platform's own manager records every
// posted command in order; a host installs its own to run them.
class ORNIS_EXPORT ICommandManager
{
public:
    virtual ~ICommandManager() = default;

    // The installed manager, or null when none is installed.
    static ICommandManager* Get();
    // Replaces the installed manager (not owned; null removes it). Returns the previous one.
    static ICommandManager* Install(ICommandManager* manager);
    // The platform's recording manager, installed at start.
    static ICommandManager* GetRecordingManager();

    virtual bool SendCommand(const std::wstring& commandId, const CommandParameters& parameters) = 0;
    // Commands posted through this manager, oldest first.
    virtual std::vector<SentCommand> GetSentCommands() const = 0;
    virtual void ClearSentCommands() = 0;
};

// "Cmd FamilyName=Pump FamilyType=DN50": a posted command as one line of text.
ORNIS_EXPORT std::wstring DescribeCommand(const SentCommand& command);
} // namespace brel
