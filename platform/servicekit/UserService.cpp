#include "platform/servicekit/UserService.h"

#include "platform/modelling/LogManager.h"

#include <QString>
#include <QtGlobal>

#include <mutex>

namespace ornisdax
{
UserService* UserService::Get()
{
    static UserService instance;
    return &instance;
}

std::wstring UserService::GetToken() const
{
    const std::wstring token = qEnvironmentVariable("ORNIS_TOKEN").toStdWString();
    // The sink keeps every secret it was given for the whole run: a token is registered when it first
    // appears, not again on every request that reads it.
    static std::mutex mutex;
    static std::wstring registered;
    std::lock_guard<std::mutex> lock(mutex);
    if (token != registered)
    {
        brel::LogSink::RegisterSecret(token);
        registered = token;
    }
    return token;
}

std::wstring UserService::GetUserId() const
{
    return qEnvironmentVariable("ORNIS_USER_ID").toStdWString();
}
} // namespace ornisdax
