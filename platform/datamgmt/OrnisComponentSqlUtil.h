#pragma once

#include "OrnisComponentServiceExport.h"
#include "platform/category/IOrnisCategoryInfo.h"
#include "platform/datamgmt/IOrnisProjectSettingComponent.h"
#include "platform/modelling/OwnerPtr.h"

#include <string>
#include <vector>

// Reads of the project's local component database (layout: docs/local-db.md).
class ORNIS_EXPORT OrnisComponentSqlUtil
{
public:
    // One page of the components of the given categories, ordered by name and then id. `page` counts
    // from 1 (lower values read the first page); `pageSize` must be at least 1. A non-empty `keyword`
    // keeps the components whose name contains it (ASCII letters case-insensitively; "%", "_" and quotes
    // are plain characters). Null categories are skipped; an empty list means every category. `total`
    // receives the number of matching components over all pages. Entries with every change mark are
    // returned; the mark tells which are deleted locally.
    static bool GetLocalProjectComponentsByPages(
        const std::wstring& dbPath, const std::wstring& keyword,
        const std::vector<const ornis::IOrnisCategoryInfo*>& categories, int page, int pageSize, int& total,
        std::vector<brel::OwnerPtr<ornis::OrnisProjectSettingComponentGeneral>>& entries);

    // The component stored with this id and exactly this version, with its family types and their
    // parameters, and a copy of its category's description. False (both outputs empty) when there is no
    // such component or its category is unknown.
    static bool
    GetLocalProjectDetailComponent(const std::wstring& dbPath, const std::wstring& componentId, int version,
                                   brel::OwnerPtr<ornis::IOrnisProjectSettingComponent>& component,
                                   brel::OwnerPtr<ornis::IOrnisCategoryInfo>& category);
};
