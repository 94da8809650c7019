#pragma once

#include "OrnisComponentServiceExport.h"

#include <string>
#include <utility>

namespace dax
{
// A component of the public library as it was added to a project: the project component's id and version,
// and the public component it was taken from.
class ORNIS_EXPORT ProjectComponent
{
public:
    ProjectComponent() = default;
    ProjectComponent(std::wstring id, std::wstring name, int version, std::wstring categoryCode,
                     std::wstring publicComponentId)
        : m_id(std::move(id)), m_name(std::move(name)), m_version(version),
          m_categoryCode(std::move(categoryCode)), m_publicComponentId(std::move(publicComponentId))
    {
    }
    virtual ~ProjectComponent() = default;

    const std::wstring& Id() const { return m_id; }
    const std::wstring& Name() const { return m_name; }
    int Version() const { return m_version; }
    const std::wstring& CategoryCode() const { return m_categoryCode; }
    const std::wstring& PublicComponentId() const { return m_publicComponentId; }

private:
    std::wstring m_id;
    std::wstring m_name;
    int m_version = 0;
    std::wstring m_categoryCode;
    std::wstring m_publicComponentId;
};
} // namespace dax
