#include "platform/datamgmt/PullRecords.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/datamgmt/CloudComponentRecord.h"
#include "platform/datamgmt/PullRoutes.h"
#include "platform/datamgmt/PullTransport.h"
#include "platform/datamgmt/PullWorkers.h"
#include "platform/modelling/StringUtil.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>

namespace ornis::pull
{
namespace
{
std::wstring T(const Json::Value& value)
{
    return CloudComponentRecord::Text(value);
}

std::wstring Malformed(const std::wstring& id)
{
    return L"the cloud's records of component " + id + L" are malformed";
}
} // namespace

PullRecords::PullRecords(CloudTransport& transport, std::wstring projectId, int workers)
    : m_transport(transport), m_projectId(std::move(projectId)), m_workers(std::max(1, workers))
{
}

bool PullRecords::CheckDetail(ComponentRecords& item, std::wstring& error) const
{
    const Json::Value& detail = item.detail;
    if (!detail.isObject())
    {
        item.refusal = Malformed(item.id);
        return true;
    }
    // A component refused for its records is refused before any of its files is fetched.
    if (!detail["version"].isIntegral() || detail["version"].asInt64() != item.version)
    {
        item.refusal = L"the cloud did not answer version " + std::to_wstring(item.version) +
                       L" of component " + item.id;
        return true;
    }
    const std::wstring name = T(detail["name"]);
    if (name.size() > kMaxNameLength)
    {
        item.refusal = L"component " + item.id + L" has a name of " + std::to_wstring(name.size()) +
                       L" characters, more than " + std::to_wstring(kMaxNameLength);
        return true;
    }
    // A control character (NUL among them) would be cut or changed on its way into files and the document.
    if (std::any_of(name.begin(), name.end(), [](wchar_t c) { return c < 0x20 || c == 0x7f; }))
    {
        item.refusal = L"component " + item.id + L" has a name with a control character: \"" +
                       ornis::BaseCommonUtils::PrintableText(name) + L"\"";
        return true;
    }
    if (!ornis::BaseCommonUtils::IsPlainPathComponent(CloudComponentRecord::FileBaseName(name, item.id) +
                                                      L"_3D.png"))
    {
        item.refusal = L"component " + item.id + L" has neither a name nor an id that can name a file";
        return true;
    }
    const Json::Value& files = detail["files"];
    if (!files.isObject())
    {
        // A detail without its files: the package's address is asked for on its own.
        Json::Value url;
        if (!m_transport.GetData(PullRoutes::DownloadUrl(m_projectId, item.id, item.version), url, error))
            return false;
        item.packageUrl = T(url);
        return true;
    }
    const Json::Value& packages = files["256"];
    if (packages.isArray() && !packages.empty())
        item.packageUrl = T(packages[0]);
    return true;
}

void PullRecords::CheckLists(ComponentRecords& item)
{
    if (item.refusal.empty() && (!item.types.isArray() || !item.legends.isArray()))
        item.refusal = Malformed(item.id);
}

bool PullRecords::FetchBatch(std::vector<ComponentRecords>& items, std::size_t first, std::size_t count,
                             bool& routeMissing, std::wstring& error)
{
    routeMissing = false;
    Json::Value body(Json::objectValue);
    Json::Value& suites = body["suites"];
    suites = Json::Value(Json::arrayValue);
    for (std::size_t i = first; i < first + count; ++i)
    {
        Json::Value suite(Json::objectValue);
        suite["id"] = brel::StringUtil::ToString(items[i].id);
        suite["version"] = items[i].version;
        suites.append(suite);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    Json::Value answer;
    int httpStatus = 0;
    if (!m_transport.PostData(PullRoutes::Records(m_projectId), Json::writeString(writer, body), answer,
                              error, httpStatus))
    {
        routeMissing = httpStatus == 404;
        return false;
    }
    return TakeBatch(answer, items, first, count, error);
}

bool PullRecords::TakeBatch(Json::Value& answer, std::vector<ComponentRecords>& items, std::size_t first,
                            std::size_t count, std::wstring& error)
{
    if (!answer.isArray() || answer.size() != count || first + count > items.size())
    {
        error = L"the cloud's batched records are malformed";
        return false;
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        ComponentRecords& item = items[first + i];
        Json::Value& records = answer[static_cast<Json::ArrayIndex>(i)];
        if (!records.isObject() || T(records["id"]) != item.id || !records["version"].isIntegral() ||
            records["version"].asInt64() != item.version)
        {
            item.refusal = Malformed(item.id);
            continue;
        }
        item.detail.swap(records["detail"]);
        item.types.swap(records["familyTypes"]);
        item.legends.swap(records["placeholders"]);
        if (!CheckDetail(item, error))
            return false;
        CheckLists(item);
    }
    m_done += static_cast<int64_t>(count);
    return true;
}

bool PullRecords::FetchOne(ComponentRecords& item, const LegendsFromDetail& knownLegends, std::wstring& error)
{
    if (!m_transport.GetData(PullRoutes::DetailedComponent(m_projectId, item.id, item.version), item.detail,
                             error))
        return false;
    if (!CheckDetail(item, error))
        return false;
    if (!item.refusal.empty())
    {
        ++m_done;
        return true;
    }
    if (!m_transport.GetData(PullRoutes::FamilyTypes(m_projectId, item.id, item.version), item.types, error))
        return false;
    // Legends are shared by many components: their list is read only when the detail names one the store
    // does not know with its image in place.
    if (!(knownLegends && knownLegends(item.detail, item.legends)) &&
        !m_transport.GetData(PullRoutes::Placeholders(m_projectId, item.id, item.version), item.legends,
                             error))
        return false;
    CheckLists(item);
    ++m_done;
    return true;
}

bool PullRecords::Fetch(std::vector<ComponentRecords>& items,
                        const std::function<LegendsFromDetail()>& knownLegends,
                        const std::function<void()>& tick, std::wstring& error)
{
    if (items.empty())
        return true;
    // Batches small enough that every worker has one, large enough that few requests carry them all.
    const std::size_t perWorker = (items.size() + m_workers - 1) / static_cast<std::size_t>(m_workers);
    const std::size_t batch = std::clamp<std::size_t>(perWorker, 1, kBatchSize);
    const std::size_t batches = (items.size() + batch - 1) / batch;
    std::atomic<bool> routeMissing{false};
    const bool batched = RunTasks(
        batches, m_workers,
        [&](std::size_t index, std::wstring& taskError)
        {
            const std::size_t first = index * batch;
            bool missing = false;
            const bool ok =
                FetchBatch(items, first, std::min(batch, items.size() - first), missing, taskError);
            if (missing)
                routeMissing = true;
            return ok;
        },
        tick, error);
    if (batched)
        return true;
    if (!routeMissing)
        return false;
    // A cloud without the batched route: the single routes, one component at a time.
    error.clear();
    m_done = 0;
    for (auto& item : items)
    {
        item.detail = Json::Value();
        item.types = Json::Value();
        item.legends = Json::Value();
        item.packageUrl.clear();
        item.refusal.clear();
    }
    const LegendsFromDetail fromDetail = knownLegends ? knownLegends() : LegendsFromDetail();
    return RunTasks(
        items.size(), m_workers,
        [&](std::size_t index, std::wstring& taskError)
        { return FetchOne(items[index], fromDetail, taskError); },
        tick, error);
}
} // namespace ornis::pull
