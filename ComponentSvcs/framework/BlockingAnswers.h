#pragma once

// Readers of the answers of the blocking requests, apart from the exchange so that they can be tested and
// fuzzed on their own. `warn` receives the debug warnings the reading gives (message, source line).

#include <functional>
#include <map>
#include <string>

namespace ornisdax
{
using BlockingWarn = std::function<void(const wchar_t* message, int line)>;

// The components of a search answer whose status is not "RELEASED": id -> name. Elements lacking
// "status", "id" or "name" are skipped. `problem`, when given, says why an answer holds no list at all.
std::map<std::wstring, std::wstring>
ReadUnreleasedAnswer(const std::string& response, const BlockingWarn& warn, std::wstring* problem = nullptr);

// The version the cloud gave a modified component; false when the answer holds none or no "name".
bool ReadModifyAnswer(const std::string& response, int& version, const BlockingWarn& warn);
} // namespace ornisdax
