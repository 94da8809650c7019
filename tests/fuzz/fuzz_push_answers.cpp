// The push's answers: a modification answer read by the blocking request and by the asynchronous edit, and a
// batch registration answer. The first byte picks the reader; an acceptance must be what it claims.
#include "FuzzSupport.h"

#include "ComponentSvcs/framework/BlockingAnswers.h"
#include "ComponentSvcs/framework/ModifyComponentReply.h"
#include "platform/basealgo/BaseCommonUtils.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ornisfuzz::QuietEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ornisfuzz::TrimLog();
    if (size == 0)
        return 0;
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
    const ornisdax::BlockingWarn ignore = [](const wchar_t*, int) {};
    if (data[0] % 2 == 0)
    {
        int version = 0;
        const bool accepted = ornisdax::ReadModifyAnswer(answer, L"1001", 2, version, ignore);
        if (accepted && version <= 2)
            std::abort();
        // Both readers of a modification answer agree on what is a new version of the component sent. (The
        // blocking reader takes what a lenient parse made of a damaged text; its exchange lets only a whole
        // envelope through, and so does the asynchronous handler.)
        const std::wstring problem =
            ornisdax::ModifyAnswerProblem(QByteArray::fromStdString(answer), L"1001", 2);
        if (accepted && !problem.empty() && problem != L"the cloud's answer is no JSON")
            std::abort();
    }
    else
    {
        const std::set<std::wstring> sent{L"local-a", L"local-b", L"7"};
        std::set<std::wstring> seen;
        for (const auto& item : ornisdax::ReadBatchAnswer(answer, sent))
        {
            if (!ornis::BaseCommonUtils::IsCloudId(item.id) || sent.count(item.localId) == 0 ||
                !seen.insert(item.localId).second)
                std::abort();
        }
    }
    return 0;
}
