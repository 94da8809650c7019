// The emulator's request parsing and routes: the input is one raw HTTP request, answered without a socket
// by an emulator seeded with the sample project. Its state persists between inputs, as a server's does.
#include "FuzzSupport.h"

#include "cloud/CloudEmulator.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace
{
ornisdax::cloudemu::CloudEmulator* s_pEmulator = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ornisfuzz::QuietEnvironment();
    ornisdax::cloudemu::Options options;
    options.stateDir = ornisfuzz::ScratchFolder() + "/emulator";
    options.tokens = {"fuzz-token"};
    s_pEmulator = new ornisdax::cloudemu::CloudEmulator(options);
    std::string error;
    if (!s_pEmulator->SeedFromDirectory(std::string(ORNIS_FUZZ_DATA_DIR) + "/sample-project", &error))
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ornisfuzz::TrimLog();
    const std::string request(reinterpret_cast<const char*>(data), size);
    const std::string answer = s_pEmulator->ServeRawRequest(request);
    // The journal would grow by one entry per input, which the leak check takes for a leak every time.
    s_pEmulator->ClearJournal();
    // Every answer the emulator gives is an HTTP answer; a server error means an unhandled case.
    if (answer.rfind("HTTP/1.1 500", 0) == 0)
        __builtin_trap();
    return 0;
}
