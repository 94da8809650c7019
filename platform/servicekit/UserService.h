#pragma once

#include "OrnisComponentServiceExport.h"

#include <string>

namespace ornisdax
{
// The signed-in user (ORNIS_TOKEN, ORNIS_USER_ID). An empty token means nobody is signed in.
// The token is registered with the log sink so that it is masked wherever it would be written.
class ORNIS_EXPORT UserService
{
public:
    static UserService* Get();
    std::wstring GetToken() const;
    std::wstring GetUserId() const;
};
} // namespace ornisdax
