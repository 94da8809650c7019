#pragma once

// Readers of the answers of the blocking requests, apart from the exchange so that they can be tested and
// fuzzed on their own. `warn` receives the debug warnings the reading gives (message, source line).

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Json
{
class Value;
}

namespace ornisdax
{
using BlockingWarn = std::function<void(const wchar_t* message, int line)>;

// The components of a search answer whose status is not "RELEASED": id -> name. Elements lacking
// "status", "id" or "name" are skipped. `problem`, when given, says why an answer holds no list at all.
std::map<std::wstring, std::wstring>
ReadUnreleasedAnswer(const std::string& response, const BlockingWarn& warn, std::wstring* problem = nullptr);

// The version the cloud gave the modification of component `sentId` sent at `sentVersion`. False when the
// answer holds no version or no "name", or when it is not about that component (its "id") or its version is
// not a whole number above the sent one: such an answer is no acceptance, whatever its envelope says.
// `version` is set only from an answer about the sent component with a new version. `problem`, when
// given, says why the answer is refused.
bool ReadModifyAnswer(const std::string& response, const std::wstring& sentId, int sentVersion, int& version,
                      const BlockingWarn& warn, std::wstring* problem = nullptr);

// One component a batch registration registered: the local id it was sent under, its cloud id and name.
struct BatchRegistration
{
    std::wstring localId;
    std::wstring id;
    std::wstring name; // without a ".kub" suffix
};

// The components a batch registration answer registered, in answer order: items whose "assignId" is one of
// `sent` (each taken once) and whose "id" has the cloud's form (BaseCommonUtils::IsCloudId). Any other item
// is a failure of its component, and an answer that is no JSON envelope with a list registers nothing.
std::vector<BatchRegistration> ReadBatchAnswer(const std::string& response, std::set<std::wstring> sent);

// Whether a modification answer's "data" describes a new version of component `sentId` sent at
// `sentVersion`: its "id" (a text or an integer literal) is that id and its "version" an integer literal
// above `sentVersion` within the range of int. `problem` says why not. One rule for the blocking and the
// asynchronous modification.
bool IsNewVersionOf(const Json::Value& data, const std::wstring& sentId, int sentVersion,
                    std::wstring& problem);

// Whether an existence check's answer says component `componentId` is in the cloud in its newest version
// ("exist", a bool), and the version it names (0 when none). False, with `problem`, for an answer that is no
// such check of that component (its "id") or whose version is no whole number.
bool ReadExistAnswer(const std::string& response, const std::wstring& componentId, bool& exists, int& version,
                     std::wstring* problem = nullptr);
} // namespace ornisdax
