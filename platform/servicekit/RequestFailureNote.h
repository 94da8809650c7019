#pragma once

#include <optional>
#include <string>

namespace ornisdax
{
// A failed exchange with the cloud, as the transport saw it: the HTTP status the cloud answered, or 0 when no
// answer came (the address could not be reached, the connection broke, a bound ran out).
struct RequestFailure
{
    std::wstring url; // without the query's values' secrets: the token travels in a header only
    int httpStatus = 0;
    std::wstring reason;
};

// The first failure since the last Take, noted by every HTTP client of the product (the cloud client's
// replies, the blocking requests, the pull), so that a front end can tell the cause in its users' terms
// when a call only reports that it failed. Thread-safe.
class RequestFailureNote
{
public:
    static void Note(const std::wstring& url, int httpStatus, const std::wstring& reason);
    static std::optional<RequestFailure> Take();
};
} // namespace ornisdax
