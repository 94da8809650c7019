#pragma once

#include "platform/datamgmt/PullRecords.h"

#include <cstddef>
#include <string>
#include <vector>

// The batched-records answer read straight from its bytes: no tree of the whole answer is built or kept.
namespace ornis::pull
{
// Reads the answer's envelope and records into items [first, first + checks.size()) (ids and versions
// set) and `checks`, as the jsoncpp reading of the same answer would. False (the items may hold part of
// what was read) when the answer is left to jsoncpp: anything simdjson refuses, an envelope other than
// a success whose "data" lists one record per item, or anything where jsoncpp's own conversions decide
// (numbers other than 64-bit integers where a text or number is read, a repeated member, an item that
// is no object where jsoncpp would refuse to read it).
bool ReadRecordBatchBytes(const std::string& body, std::vector<ComponentRecords>& items, std::size_t first,
                          std::vector<RecordChecks>& checks);
} // namespace ornis::pull
