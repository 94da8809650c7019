/*
 * Holds the process's current command manager and supplies the one in place from the start, which
 * merely stores the commands it is sent. Callers fetch the manager through Get, so a pointer
 * swapped by Install redirects the commands posted afterwards.
 */
#include "platform/modelling/CommandManager.h"

namespace brel
{
namespace
{
class RecordingCommandManager final : public ICommandManager
{
public:
    bool SendCommand(const std::wstring& commandId, const CommandParameters& parameters) override
    {
        m_sent.push_back(SentCommand{commandId, parameters});
        return true;
    }
    std::vector<SentCommand> GetSentCommands() const override { return m_sent; }
    void ClearSentCommands() override { m_sent.clear(); }

private:
    std::vector<SentCommand> m_sent;
};

// Returned by reference so that Install can assign through it. The local static is set on first
// use, which makes Get work during static initialisation too.
ICommandManager*& Installed()
{
    static ICommandManager* installed = ICommandManager::GetRecordingManager();
    return installed;
}
} // namespace

ICommandManager* ICommandManager::GetRecordingManager()
{
    static RecordingCommandManager manager;
    return &manager;
}

ICommandManager* ICommandManager::Get()
{
    return Installed();
}

ICommandManager* ICommandManager::Install(ICommandManager* manager)
{
    ICommandManager* previous = Installed();
    Installed() = manager;
    return previous;
}

std::wstring DescribeCommand(const SentCommand& command)
{
    std::wstring text = command.commandId;
    for (const auto& [name, value] : command.parameters)
        text += L" " + name + L"=" + value.AsString();
    return text;
}
} // namespace brel
