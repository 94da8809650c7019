/*
 * Turns the answers to record requests into model objects kept in the inherited m_data. HandleData
 * takes an already parsed "data" value and passes it to a recordjson reader, going through
 * ReadList when a list is expected. HandleBytes, where a handler has one, reads the same records
 * straight from the body and returns the reader's verdict: false means m_data was left alone and
 * the answer has to go through QJsonDocument and HandleData.
 */
#include "platform/servicekit/RecordResponseHandlers.h"

#include "platform/servicekit/EnvService.h"
#include "platform/servicekit/RecordJson.h"

namespace ornisdax
{
namespace
{
// Callers name Record because it can't be deduced from the arguments. Entries that are not objects
// are skipped, so [{...}, 5, {...}] gives two records in their original order. Whatever read
// returns is stored, with no filter for null pointers.
template <typename Record, typename Reader>
std::vector<std::shared_ptr<Record>> ReadList(const QJsonValue& data, Reader read)
{
    std::vector<std::shared_ptr<Record>> records;
    recordjson::ForEachListEntry(data, [&](const QJsonObject& entry) { records.push_back(read(entry)); });
    return records;
}
} // namespace

void SpecificationResponseHandler::HandleData(const QJsonValue& data)
{
    // A null, array or scalar "data" leaves m_data as it was, whereas SpecificationAnswer gives a
    // null record for it.
    if (data.isObject())
        m_data = recordjson::Specification(data.toObject());
}

bool SpecificationResponseHandler::HandleBytes(const QByteArray& body)
{
    return recordjson::SpecificationAnswer(body, m_data);
}

void ProjectComponentResponseHandler::HandleData(const QJsonValue& data)
{
    if (data.isObject())
        m_data = recordjson::ProjectComponent(data.toObject());
}

bool ProjectComponentResponseHandler::HandleBytes(const QByteArray& body)
{
    return recordjson::ProjectComponentAnswer(body, m_data);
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

bool SpecificationsResponseHandler::HandleBytes(const QByteArray& body)
{
    return recordjson::SpecificationListAnswer(body, m_data);
}

void LegendsResponseHandler::HandleData(const QJsonValue& data)
{
    // Fetched once for the whole list. The lambda may hold it by reference because ReadList has
    // finished calling it before this method returns.
    const std::wstring staticEndPoint = EnvService::GetPovStaticEndPoint();
    m_data =
        ReadList<ILegend>(data, [&](const QJsonObject& o) { return recordjson::Legend(o, staticEndPoint); });
}

void PagedLegendsResponseHandler::HandleData(const QJsonValue& data)
{
    const std::wstring staticEndPoint = EnvService::GetPovStaticEndPoint();
    m_data.data =
        ReadList<ILegend>(data, [&](const QJsonObject& o) { return recordjson::Legend(o, staticEndPoint); });
    // Has to come after m_data.data is filled, since its size is the fallback: 20 legends without
    // a "total" count as 20, with a "total" of 135 as 135.
    m_data.count = recordjson::PageTotal(data, m_data.data.size());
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

bool ProjectComponentsResponseHandler::HandleBytes(const QByteArray& body)
{
    return recordjson::ProjectComponentListAnswer(body, m_data);
}

void PagedProjectComponentsResponseHandler::HandleData(const QJsonValue& data)
{
    m_data.data = ReadList<IProjectComponent>(data, recordjson::ProjectComponent);
    m_data.count = recordjson::PageTotal(data, m_data.data.size());
}

bool PagedProjectComponentsResponseHandler::HandleBytes(const QByteArray& body)
{
    // Passing the address of count asks for the page's total as well; the unpaged handler leaves
    // that argument at nullptr.
    return recordjson::ProjectComponentListAnswer(body, m_data.data, &m_data.count);
}

void CategoryMappingsResponseHandler::HandleData(const QJsonValue& data)
{
    // Assignment replaces the whole vector, so mappings from an earlier call don't pile up.
    m_data = ReadList<ICategoryMapping>(data, recordjson::CategoryMapping);
}
} // namespace ornisdax
