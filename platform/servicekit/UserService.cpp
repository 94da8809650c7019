#include "platform/servicekit/UserService.h"

#include "platform/modelling/LogManager.h"

#include <QString>
#include <QtGlobal>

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
    brel::LogSink::RegisterSecret(token);
    return token;
}

std::wstring UserService::GetUserId() const
{
    return qEnvironmentVariable("ORNIS_USER_ID").toStdWString();
}
} // namespace ornisdax
