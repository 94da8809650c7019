#pragma once

// The emulator's own view of the cloud's records, as the store keeps them.

#include <json/json.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ornisdax::cloudemu
{

struct ParameterValue
{
    std::string name;
    std::string code;
    std::string unit;
    std::string unitCode;
    std::string value;
    bool isValueSpecified = true;
};

struct FamilyType
{
    std::string name;
    std::string uuid;
    std::vector<ParameterValue> values;
};

struct CurveData
{
    std::int64_t curveId = 0;
    std::string familyType;
    Json::Value data; // one curve element, "id" an exact integer
};

struct Legend
{
    std::int64_t id = 0;
    std::string name;
    int placeholderType = 0; // 0 plan, 1 elevation, 2 profile
    std::string thumbnail;   // path below the static base, no leading slash; "" = no image
    std::string fileId;      // bytes of the image in the file store
};

// An immutable list of JSON values that copies share: the reads of one stored version share one parse of
// its definitions instead of a copy each.
class SharedJsonList
{
public:
    SharedJsonList() = default;
    // Implicit: the lists read from requests and seeds are assigned as they are.
    SharedJsonList(std::vector<Json::Value> items)
        : m_pItems(std::make_shared<const std::vector<Json::Value>>(std::move(items)))
    {
    }
    explicit SharedJsonList(std::shared_ptr<const std::vector<Json::Value>> pItems)
        : m_pItems(std::move(pItems))
    {
    }

    const std::vector<Json::Value>& Items() const { return m_pItems ? *m_pItems : Empty(); }
    std::size_t size() const { return Items().size(); }
    bool empty() const { return Items().empty(); }
    const Json::Value& operator[](std::size_t index) const { return Items()[index]; }
    const Json::Value* data() const { return Items().data(); }
    std::vector<Json::Value>::const_iterator begin() const { return Items().begin(); }
    std::vector<Json::Value>::const_iterator end() const { return Items().end(); }

private:
    static const std::vector<Json::Value>& Empty()
    {
        static const std::vector<Json::Value> none;
        return none;
    }

    std::shared_ptr<const std::vector<Json::Value>> m_pItems;
};

// One version of one component; the component-level fields are copied into every read.
struct ComponentVersion
{
    std::string projectId; // empty for the public library
    std::string componentId;
    int version = 0;
    std::string name;
    std::string categoryCode;
    std::string status = "RELEASED";
    std::string publicComponentId = "0";
    std::string extraText;
    std::string thumbnailPath;
    std::string packageFileId;
    std::string softwareVersion;
    std::vector<FamilyType> familyTypes;
    SharedJsonList parameterDefinitions; // normalised objects (all keys present)
    std::vector<std::int64_t> placeholderIds;
    std::vector<Json::Value> curveDefinitions; // normalised objects, "id" an exact integer
    std::vector<CurveData> curves;
};

// One component version asked for in a batched read.
struct VersionKey
{
    std::string componentId;
    int version = 0;
};

// Outcome of a store operation; `code` is the envelope code to answer with.
struct StoreResult
{
    bool ok = true;
    std::string code = "success";
    std::string message = "ok";

    static StoreResult Success() { return {}; }
    static StoreResult Failure(std::string failureCode, std::string text)
    {
        StoreResult result;
        result.ok = false;
        result.code = std::move(failureCode);
        result.message = std::move(text);
        return result;
    }
};

struct ChangeSet
{
    std::int64_t seq = 0; // the sequence the set reaches: the last entry it covers, or the latest
    bool more = false;    // entries after `seq` were left for the next page
    std::map<std::string, int> added;
    std::map<std::string, int> modified;
    std::map<std::string, int> deleted;
};

struct SearchQuery
{
    std::string projectId;
    std::string keyword;
    std::vector<std::string> categoryCodes;
    std::int64_t page = 1;
    std::int64_t pageSize = 20;
    int sort = 0;
};

struct UpgradeInput
{
    bool force = false;
    int version = 0;
    bool hasName = false;
    std::string name;
    bool hasCategoryCode = false;
    std::string categoryCode;
    std::string softwareVersion;
    bool hasFamilyTypes = false; // absent members keep what the newest version holds
    std::vector<FamilyType> familyTypes;
    bool hasParameterDefinitions = false;
    std::vector<Json::Value> parameterDefinitions;
    bool hasPlaceholderIds = false;
    std::vector<std::int64_t> placeholderIds;
};

struct BatchItem
{
    std::string fileId;
    std::string assignId;
    std::string categoryCode;
    std::vector<FamilyType> familyTypes;
    std::vector<Json::Value> parameterDefinitions;
    std::vector<std::int64_t> placeholderIds;
};

struct BatchOutcome
{
    std::string id; // empty when the item was refused
    std::string assignId;
    std::string name;
    std::string message;
};

struct StoredFile
{
    std::string fileId;
    std::string fileName;
    std::int64_t size = 0;
};

struct SeedProject
{
    std::string id;
    std::string name;
    std::vector<Legend> legends;
    std::vector<std::vector<ComponentVersion>> components;            // versions of each component, ascending
    std::vector<std::vector<ComponentVersion>> publicComponents;      // same for the public library
    std::map<std::string, std::pair<std::string, std::string>> files; // file id -> (file name, bytes)
    std::map<std::string, std::string> staticFiles;                   // path below /static -> file id
};

} // namespace ornisdax::cloudemu
