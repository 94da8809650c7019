#include "platform/servicekit/RequestFailureNote.h"

#include <mutex>

namespace ornisdax
{
namespace
{
std::mutex& Mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<RequestFailure>& Noted()
{
    static std::optional<RequestFailure> noted;
    return noted;
}
} // namespace

void RequestFailureNote::Note(const std::wstring& url, int httpStatus, const std::wstring& reason)
{
    std::lock_guard<std::mutex> lock(Mutex());
    // The first failure is the cause; what fails after it mostly follows from it.
    if (!Noted())
        Noted() = RequestFailure{url, httpStatus, reason};
}

std::optional<RequestFailure> RequestFailureNote::Take()
{
    std::lock_guard<std::mutex> lock(Mutex());
    std::optional<RequestFailure> taken;
    taken.swap(Noted());
    return taken;
}
} // namespace ornisdax
