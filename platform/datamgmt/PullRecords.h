#pragma once

#include "platform/datamgmt/CloudComponentRecord.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The cloud's records of the components a pull brings in: detail, family types and legends of each, with
// the address of its package. Read in batches when the cloud offers its batched record route, else one
// component at a time through the single routes.
namespace ornis::pull
{
class CloudTransport;

// A legend of a component as the cloud lists it.
struct CloudLegend
{
    std::wstring id;
    int slot = 0; // CloudComponentRecord::LegendSlotOf
    std::wstring thumbnail;
    std::wstring name;
};

// What the pull takes of a component's records, read once from the cloud's answers, whichever reader read
// them. Texts as CloudComponentRecord::Text gives them.
struct ComponentRecords
{
    std::wstring id;
    int version = 0;
    // Of the detail.
    std::wstring name;
    std::wstring categoryCode;
    std::wstring publicComponentId;
    std::wstring extraText;
    std::wstring thumbnailPath;
    CloudFamilyTypes types;
    // Why the family types cannot be converted; the pull fails with it once it converts them.
    std::wstring typesFault;
    std::vector<CloudLegend> legends; // in the cloud's order
    // Set when the legend list holds, after `legends`, an item that cannot be read; the pull fails with it
    // once it gets there.
    std::wstring legendsFault;
    std::wstring packageUrl; // empty when the version has no package
    // Why the client cannot take this component's records (malformed, a name it cannot keep); empty when
    // it can. Such a component is left out of the pull, the rest is taken.
    std::wstring refusal;
};

// What the checks of a component's records look at besides its texts, as a reader found it.
struct RecordChecks
{
    bool isAsked = false; // an object of the id and version asked for
    bool detailIsObject = false;
    bool versionIsIntegral = false;
    int64_t version = 0;
    bool hasFiles = false;     // the detail names its files
    std::wstring firstPackage; // the first of the files' "256" list
    bool typesAreList = false;
    bool legendsAreList = false;
};

// The conversions of the records read through jsoncpp: an answer's "detail" (an object) into `item` and
// `checks`; throws where jsoncpp refuses a conversion, as reading them in place did.
void ReadDetail(const Json::Value& detail, ComponentRecords& item, RecordChecks& checks);
// The family types and legends (lists); never throw: what cannot be converted sets the item's fault.
void ReadFamilyTypes(const Json::Value& types, ComponentRecords& item);
void ReadLegends(const Json::Value& legends, ComponentRecords& item);

// The legend list of a detail built from what the store already knows; false when it must be read.
using LegendsFromDetail = std::function<bool(const Json::Value& detail, Json::Value& legends)>;

class PullRecords
{
public:
    PullRecords(CloudTransport& transport, std::wstring projectId, int workers);

    // Fills every item's records (ids and versions set by the caller). False with the first failure's reason
    // when a request fails; records that arrive but cannot be taken only set their item's `refusal`.
    // `knownLegends` is called, on the calling thread, only when the single routes are read. `tick` runs on
    // the calling thread now and then.
    bool Fetch(std::vector<ComponentRecords>& items, const std::function<LegendsFromDetail()>& knownLegends,
               const std::function<void()>& tick, std::wstring& error);

    // Takes a batched-records answer's "data" for items [first, first + count): false (with the reason) when
    // it is no list of that many, else each item's records are set or its `refusal` is.
    bool TakeBatch(Json::Value& answer, std::vector<ComponentRecords>& items, std::size_t first,
                   std::size_t count, std::wstring& error);
    // The same from a batched-records answer's body, envelope included, read straight from its bytes; an
    // answer that reader leaves aside is read through jsoncpp. `path` names the request in a refusal.
    bool TakeBatchAnswer(const std::string& body, const std::wstring& path,
                         std::vector<ComponentRecords>& items, std::size_t first, std::size_t count,
                         std::wstring& error);

    // Items whose records have arrived (for progress, from any thread).
    int64_t Done() const { return m_done; }

    // Items per batched request.
    static constexpr std::size_t kBatchSize = 200;
    // The longest component name taken from the cloud, in characters.
    static constexpr std::size_t kMaxNameLength = CloudComponentRecord::kMaxNameLength;

private:
    // False with `routeMissing` when the cloud has no batched route (HTTP 404).
    bool FetchBatch(std::vector<ComponentRecords>& items, std::size_t first, std::size_t count,
                    bool& routeMissing, std::wstring& error);
    bool FetchOne(ComponentRecords& item, const LegendsFromDetail& knownLegends, std::wstring& error);
    // The checks a detail must pass before any of its files is fetched (a failed one sets `refusal`); sets
    // the package's address, asked for on its own when the detail does not name it. False only when that
    // request fails.
    bool CheckDetail(ComponentRecords& item, const RecordChecks& checks, std::wstring& error) const;
    // Family types and legends arrived as lists (else `refusal` is set).
    static void CheckLists(ComponentRecords& item, const RecordChecks& checks);
    // The checks of items [first, first + count) once read.
    bool CheckBatch(std::vector<ComponentRecords>& items, std::size_t first,
                    const std::vector<RecordChecks>& checks, std::wstring& error);

    CloudTransport& m_transport;
    std::wstring m_projectId;
    int m_workers;
    std::atomic<int64_t> m_done{0};
};
} // namespace ornis::pull
