#include "platform/servicekit/RecordResponseHandlers.h"

#include "platform/servicekit/EnvService.h"
#include "platform/servicekit/RecordJson.h"

#include <QJsonArray>

namespace ornisdax
{
namespace
{
// A list arrives as an array, or as a page object carrying it under "list".
QJsonArray ListOf(const QJsonValue& data)
{
    if (data.isArray())
        return data.toArray();
    return data.toObject().value(QStringLiteral("list")).toArray();
}

template <typename Record, typename Reader>
std::vector<std::shared_ptr<Record>> ReadList(const QJsonValue& data, Reader read)
{
    std::vector<std::shared_ptr<Record>> records;
    for (const QJsonValue& entry : ListOf(data))
        if (entry.isObject())
            records.push_back(read(entry.toObject()));
    return records;
}

int64_t TotalOf(const QJsonValue& data, std::size_t fallback)
{
    const QJsonValue total = data.toObject().value(QStringLiteral("total"));
    return total.isDouble() ? recordjson::Int64(total) : static_cast<int64_t>(fallback);
}
} // namespace

void SpecificationResponseHandler::HandleData(const QJsonValue& data)
{
    if (data.isObject())
        m_data = recordjson::Specification(data.toObject());
}

void ProjectComponentResponseHandler::HandleData(const QJsonValue& data)
{
    if (data.isObject())
        m_data = recordjson::ProjectComponent(data.toObject());
}

void DetailedProjectComponentResponseHandler::HandleData(const QJsonValue& data)
{
    if (data.isObject())
        m_data = recordjson::DetailedProjectComponent(data.toObject());
}

void SpecificationsResponseHandler::HandleData(const QJsonValue& data)
{
    m_data = ReadList<ISpecification>(data, recordjson::Specification);
}

void LegendsResponseHandler::HandleData(const QJsonValue& data)
{
    const std::wstring staticEndPoint = EnvService::GetPovStaticEndPoint();
    m_data =
        ReadList<ILegend>(data, [&](const QJsonObject& o) { return recordjson::Legend(o, staticEndPoint); });
}

void PagedLegendsResponseHandler::HandleData(const QJsonValue& data)
{
    const std::wstring staticEndPoint = EnvService::GetPovStaticEndPoint();
    m_data.data =
        ReadList<ILegend>(data, [&](const QJsonObject& o) { return recordjson::Legend(o, staticEndPoint); });
    m_data.count = TotalOf(data, m_data.data.size());
}

void CategoryPropertyResponseHandler::HandleData(const QJsonValue& data)
{
    if (data.isObject())
        m_data = recordjson::CategoryProperty(data.toObject());
}

void CategoriesResponseHandler::HandleData(const QJsonValue& data)
{
    m_data = ReadList<ICategory>(data, recordjson::Category);
}

void ProjectComponentExistingCheckResponseHandler::HandleData(const QJsonValue& data)
{
    if (data.isObject())
        m_data = recordjson::ExistingCheck(data.toObject());
}

void ProjectComponentsResponseHandler::HandleData(const QJsonValue& data)
{
    m_data = ReadList<IProjectComponent>(data, recordjson::ProjectComponent);
}

void PagedProjectComponentsResponseHandler::HandleData(const QJsonValue& data)
{
    m_data.data = ReadList<IProjectComponent>(data, recordjson::ProjectComponent);
    m_data.count = TotalOf(data, m_data.data.size());
}

void CategoryMappingsResponseHandler::HandleData(const QJsonValue& data)
{
    m_data = ReadList<ICategoryMapping>(data, recordjson::CategoryMapping);
}
} // namespace ornisdax
