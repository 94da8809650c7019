// The JSON readers of the blocking requests' answers. The first byte picks the reader.
#include "FuzzSupport.h"

#include "ComponentSvcs/framework/BlockingAnswers.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Each input is one selector byte followed by an answer's text. The selector modulo three sends
// the text to one of three readers whose results are dropped, so only a crash or a sanitizer
// report fails a run.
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
    // The size check above keeps size - 1 from wrapping; a one-byte input gives an empty answer.
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
    const ornisdax::BlockingWarn ignore = [](const wchar_t*, int) {};
    if (data[0] % 3 == 0)
    {
        ornisdax::ReadUnreleasedAnswer(answer, ignore);
    }
    else if (data[0] % 3 == 1)
    {
        int version = 0;
        ornisdax::ReadModifyAnswer(answer, L"1001", 2, version, ignore);
    }
    else
    {
        bool exists = true;
        int version = 0;
        ornisdax::ReadExistAnswer(answer, L"1001", exists, version);
    }
    return 0;
}
