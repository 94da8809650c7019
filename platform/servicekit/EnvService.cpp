/*
 * Reads the endpoint bases from the environment at each call, without trailing slashes. An unset
 * structure variable gives an empty string.
 */
#include "platform/servicekit/EnvService.h"

#include <QString>
#include <QtGlobal>

namespace ornisdax
{
namespace
{
QString WithoutTrailingSlash(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}
} // namespace

std::wstring EnvService::GetVoskStructureEndPoint()
{
    return WithoutTrailingSlash(qEnvironmentVariable("ORNIS_STRUCTURE_ENDPOINT")).toStdWString();
}

std::wstring EnvService::GetPovStaticEndPoint()
{
    const QString explicitBase = qEnvironmentVariable("ORNIS_STATIC_ENDPOINT");
    if (!explicitBase.isEmpty())
        return WithoutTrailingSlash(explicitBase).toStdWString();
    const QString structure = WithoutTrailingSlash(qEnvironmentVariable("ORNIS_STRUCTURE_ENDPOINT"));
    // Without a structure base the result stays empty rather than a bare "/static".
    if (structure.isEmpty())
        return std::wstring();
    return (structure + QStringLiteral("/static")).toStdWString();
}
} // namespace ornisdax
