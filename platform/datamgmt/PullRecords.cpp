#include "platform/datamgmt/PullRecords.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/datamgmt/CloudComponentRecord.h"
#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/PullRecordBytes.h"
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

// An item as its records were asked for, nothing read yet.
void Clear(ComponentRecords& item)
{
    ComponentRecords cleared;
    cleared.id = std::move(item.id);
    cleared.version = item.version;
    item = std::move(cleared);
}
} // namespace

void ReadDetail(const Json::Value& detail, ComponentRecords& item, RecordChecks& checks)
{
    checks.detailIsObject = detail.isObject();
    if (!checks.detailIsObject)
        return;
    const Json::Value& version = detail["version"];
    checks.versionIsIntegral = version.isIntegral();
    if (checks.versionIsIntegral)
        checks.version = version.asInt64();
    item.name = T(detail["name"]);
    item.categoryCode = T(detail["categoryCode"]);
    item.publicComponentId = T(detail["publicComponentId"]);
    item.extraText = T(detail["extraText"]);
    item.thumbnailPath = T(detail["thumbnailPath"]);
    const Json::Value& files = detail["files"];
    checks.hasFiles = files.isObject();
    if (!checks.hasFiles)
        return;
    const Json::Value& packages = files["256"];
    if (packages.isArray() && !packages.empty())
        checks.firstPackage = T(packages[0]);
}

void ReadFamilyTypes(const Json::Value& types, ComponentRecords& item)
{
    try
    {
        CloudComponentRecord::ReadSpecifications(types, item.types);
    }
    catch (const std::exception& e)
    {
        item.typesFault = FailureText(e);
    }
}

void ReadLegends(const Json::Value& legends, ComponentRecords& item)
{
    try
    {
        for (const Json::Value& legend : legends)
        {
            CloudLegend read;
            read.id = T(legend["id"]);
            read.slot = CloudComponentRecord::LegendSlotOf(legend["placeholderType"]);
            read.thumbnail = T(legend["thumbnail"]);
            read.name = T(legend["name"]);
            item.legends.push_back(std::move(read));
        }
    }
    catch (const std::exception& e)
    {
        item.legendsFault = FailureText(e);
    }
}

PullRecords::PullRecords(CloudTransport& transport, std::wstring projectId, int workers)
    : m_transport(transport), m_projectId(std::move(projectId)), m_workers(std::max(1, workers))
{
}

bool PullRecords::CheckDetail(ComponentRecords& item, const RecordChecks& checks, std::wstring& error) const
{
    if (!checks.detailIsObject)
    {
        item.refusal = Malformed(item.id);
        return true;
    }
    // A component refused for its records is refused before any of its files is fetched.
    if (!checks.versionIsIntegral || checks.version != item.version)
    {
        item.refusal = L"the cloud did not answer version " + std::to_wstring(item.version) +
                       L" of component " + item.id;
        return true;
    }
    const std::wstring& name = item.name;
    item.refusal = CloudComponentRecord::NameRefusal(item.id, name);
    if (!item.refusal.empty())
        return true;
    if (!ornis::BaseCommonUtils::IsPlainPathComponent(CloudComponentRecord::FileBaseName(name, item.id) +
                                                      L"_3D.png"))
    {
        item.refusal = L"component " + item.id + L" has neither a name nor an id that can name a file";
        return true;
    }
    if (!checks.hasFiles)
    {
        // A detail without its files: the package's address is asked for on its own.
        Json::Value url;
        if (!m_transport.GetData(PullRoutes::DownloadUrl(m_projectId, item.id, item.version), url, error))
            return false;
        item.packageUrl = T(url);
        return true;
    }
    item.packageUrl = checks.firstPackage;
    return true;
}

void PullRecords::CheckLists(ComponentRecords& item, const RecordChecks& checks)
{
    if (item.refusal.empty() && (!checks.typesAreList || !checks.legendsAreList))
        item.refusal = Malformed(item.id);
}

bool PullRecords::CheckBatch(std::vector<ComponentRecords>& items, std::size_t first,
                             const std::vector<RecordChecks>& checks, std::wstring& error)
{
    for (std::size_t i = 0; i < checks.size(); ++i)
    {
        ComponentRecords& item = items[first + i];
        if (!checks[i].isAsked)
        {
            item.refusal = Malformed(item.id);
            continue;
        }
        if (!CheckDetail(item, checks[i], error))
            return false;
        CheckLists(item, checks[i]);
    }
    m_done += static_cast<int64_t>(checks.size());
    return true;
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
    const std::wstring path = PullRoutes::Records(m_projectId);
    std::string answer;
    int httpStatus = 0;
    if (!m_transport.PostAnswer(path, Json::writeString(writer, body), answer, error, httpStatus))
    {
        routeMissing = httpStatus == 404;
        return false;
    }
    return TakeBatchAnswer(answer, path, items, first, count, error);
}

bool PullRecords::TakeBatchAnswer(const std::string& body, const std::wstring& path,
                                  std::vector<ComponentRecords>& items, std::size_t first, std::size_t count,
                                  std::wstring& error)
{
    if (first + count <= items.size())
    {
        std::vector<RecordChecks> checks(count);
        if (ReadRecordBatchBytes(body, items, first, checks))
            return CheckBatch(items, first, checks, error);
        for (std::size_t i = first; i < first + count; ++i)
            Clear(items[i]);
    }
    // What the bytes' reader leaves aside, jsoncpp decides.
    Json::Value answer;
    if (!ComponentCommonUtils::ReadSuccessEnvelope(body, answer))
    {
        error = CloudTransport::EnvelopeRefusal(path);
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
    std::vector<RecordChecks> checks(count);
    try
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            ComponentRecords& item = items[first + i];
            Clear(item);
            const Json::Value& records = answer[static_cast<Json::ArrayIndex>(i)];
            if (!records.isObject() || T(records["id"]) != item.id || !records["version"].isIntegral() ||
                records["version"].asInt64() != item.version)
                continue;
            checks[i].isAsked = true;
            ReadDetail(records["detail"], item, checks[i]);
            const Json::Value& types = records["familyTypes"];
            const Json::Value& legends = records["placeholders"];
            checks[i].typesAreList = types.isArray();
            checks[i].legendsAreList = legends.isArray();
            if (checks[i].typesAreList)
                ReadFamilyTypes(types, item);
            if (checks[i].legendsAreList)
                ReadLegends(legends, item);
        }
    }
    catch (const std::exception& e)
    {
        error = FailureText(e);
        return false;
    }
    return CheckBatch(items, first, checks, error);
}

bool PullRecords::FetchOne(ComponentRecords& item, const LegendsFromDetail& knownLegends, std::wstring& error)
{
    Json::Value detail;
    if (!m_transport.GetData(PullRoutes::DetailedComponent(m_projectId, item.id, item.version), detail,
                             error))
        return false;
    RecordChecks checks;
    ReadDetail(detail, item, checks);
    if (!CheckDetail(item, checks, error))
        return false;
    if (!item.refusal.empty())
    {
        ++m_done;
        return true;
    }
    Json::Value types;
    if (!m_transport.GetData(PullRoutes::FamilyTypes(m_projectId, item.id, item.version), types, error))
        return false;
    // Legends are shared by many components: their list is read only when the detail names one the store
    // does not know with its image in place.
    Json::Value legends;
    if (!(knownLegends && knownLegends(detail, legends)) &&
        !m_transport.GetData(PullRoutes::Placeholders(m_projectId, item.id, item.version), legends, error))
        return false;
    checks.typesAreList = types.isArray();
    checks.legendsAreList = legends.isArray();
    if (checks.typesAreList)
        ReadFamilyTypes(types, item);
    if (checks.legendsAreList)
        ReadLegends(legends, item);
    CheckLists(item, checks);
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
        Clear(item);
    const LegendsFromDetail fromDetail = knownLegends ? knownLegends() : LegendsFromDetail();
    return RunTasks(
        items.size(), m_workers,
        [&](std::size_t index, std::wstring& taskError)
        { return FetchOne(items[index], fromDetail, taskError); },
        tick, error);
}
} // namespace ornis::pull
