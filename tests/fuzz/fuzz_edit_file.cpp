// The reader of `modify`'s edit file, and the request body built from what it accepts.
#include "FuzzSupport.h"

#include "ComponentSvcs/framework/EditRequestBodies.h"
#include "cli/EditFileReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ornisfuzz::QuietEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ornisfuzz::TrimLog();
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<int>(size));
    ornisdax::cli::EditReadOptions options;
    options.allowNoFamilyTypes = size % 2 == 0;
    ornisdax::IEditingProjectComponent edit;
    QString error;
    if (ornisdax::cli::ReadEditJson(json, options, edit, &error))
    {
        if (edit.id.empty() || edit.name.empty() || edit.categoryCode.empty() || edit.version < 1 ||
            (edit.familyTypes.empty() && !options.allowNoFamilyTypes))
            __builtin_trap(); // accepted what must be refused
        ornisdax::BuildModifyComponentBody(edit, false, L"1.0");
    }
    else if (error.isEmpty() || error.contains(QLatin1Char('\n')))
    {
        __builtin_trap(); // a refusal gives a one-line reason
    }
    return 0;
}
