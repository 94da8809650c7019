#pragma once

// JSON reading and writing for the emulator (jsoncpp, so 64-bit integers stay exact), the envelope,
// and the wire layouts of the records (docs/cloud-api.md).

#include "cloud/EmulatorModel.h"

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ornisdax::cloudemu
{

bool ParseJson(const std::string& text, Json::Value* pRoot, std::string* error);
std::string WriteJson(const Json::Value& value);
std::string Envelope(const std::string& code, const std::string& message, const Json::Value& data);
// The envelope around data already written as JSON text.
std::string EnvelopeWithText(const std::string& code, const std::string& message,
                             const std::string& dataJson);

// Request body readers: strict about types so that a client sending the wrong JSON type is refused.
bool ReadOptionalString(const Json::Value& object, const char* key, std::string* pValue, std::string* error);
bool ReadInt64Literal(const Json::Value& value, std::int64_t* pValue);
bool ReadIdList(const Json::Value& array, const char* what, std::vector<std::int64_t>* pIds,
                std::string* error);
bool ReadFamilyTypes(const Json::Value& array, std::vector<FamilyType>* pTypes, std::string* error);
bool ReadParameterDefinitions(const Json::Value& array, std::vector<Json::Value>* pDefinitions,
                              std::string* error);

// Every definition leaves the store with all of its keys, of the documented types.
Json::Value NormaliseParameterDefinition(const Json::Value& input);
Json::Value NormaliseCurveDefinition(const Json::Value& input, std::string* error);
Json::Value NormaliseCurveData(const Json::Value& input, std::string* error);

// Wire records.
Json::Value ProjectComponentJson(const ComponentVersion& version);

// The records of the reading routes (1 to 4, 22), appended as compact JSON text exactly as WriteJson
// would write them (members sorted by name), without building value trees: a batched read writes
// hundreds of them.
void AppendJsonString(std::string* pOut, const std::string& text);
void AppendSpecificationJson(std::string* pOut, const ComponentVersion& version, const FamilyType& type);
// The family types of a version (route 1) and its legends in the version's order, unknown ids left out
// (route 4).
void AppendSpecificationListJson(std::string* pOut, const ComponentVersion& version);
void AppendLegendListJson(std::string* pOut, const ComponentVersion& version,
                          const std::map<std::int64_t, Legend>& legends);
void AppendDetailedComponentJson(std::string* pOut, const ComponentVersion& version,
                                 const std::map<std::int64_t, Legend>& legends,
                                 const std::string& packageUrl);
Json::Value StoredVersionJson(const ComponentVersion& version);
std::string ComponentXml(const ComponentVersion& version, const std::map<std::int64_t, Legend>& legends);

} // namespace ornisdax::cloudemu
