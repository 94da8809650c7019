#include "platform/datamgmt/PullRoutes.h"

#include "platform/servicekit/UrlEncoder.h"

#include <QString>
#include <QStringList>

namespace ornis::pull
{
namespace
{
std::wstring E(const std::wstring& text)
{
    return ornisdax::UrlEncoder::Encode(QString::fromStdWString(text), QStringLiteral("utf-8"))
        .toStdWString();
}

std::wstring Suite(const std::wstring& projectId, const std::wstring& componentId)
{
    return L"/structural/project/" + E(projectId) + L"/suite/" + E(componentId);
}
} // namespace

std::wstring PullRoutes::Changes(const std::wstring& projectId, int64_t since, int pageSize)
{
    return L"/structural/project/" + E(projectId) + L"/changes?since=" + std::to_wstring(since) + L"&limit=" +
           std::to_wstring(pageSize);
}

std::wstring PullRoutes::DetailedComponent(const std::wstring& projectId, const std::wstring& componentId,
                                           int version)
{
    return Suite(projectId, componentId) + L"/" + std::to_wstring(version) + L"/info";
}

std::wstring PullRoutes::FamilyTypes(const std::wstring& projectId, const std::wstring& componentId,
                                     int version)
{
    return Suite(projectId, componentId) + L"/family_types?version=" + std::to_wstring(version);
}

std::wstring PullRoutes::Placeholders(const std::wstring& projectId, const std::wstring& componentId,
                                      int version)
{
    return Suite(projectId, componentId) + L"/placeholder?version=" + std::to_wstring(version);
}

std::wstring PullRoutes::Records(const std::wstring& projectId)
{
    return L"/structural/project/" + E(projectId) + L"/suites/records";
}

std::wstring PullRoutes::DownloadUrl(const std::wstring& projectId, const std::wstring& componentId,
                                     int version)
{
    return Suite(projectId, componentId) + L"/" + std::to_wstring(version);
}

std::wstring PullRoutes::StaticResource(const std::wstring& staticBase, const std::wstring& relativePath)
{
    if (staticBase.empty() || relativePath.empty())
        return std::wstring();
    std::wstring url = staticBase;
    for (const QString& segment : QString::fromStdWString(relativePath).split(QLatin1Char('/')))
    {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return std::wstring();
        url += L"/" + E(segment.toStdWString());
    }
    return url;
}
} // namespace ornis::pull
