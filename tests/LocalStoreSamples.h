#pragma once

// Builders of local-store records shared by the data-management and local-service suites.

#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/OrnisProjectSettingComponent.h"
#include "platform/modelling/ParameterValueStorage.h"
#include "platform/settings/OrnisFilePathSettings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

namespace localtest
{
using Storage = brel::OwnerPtr<brel::IParameterValueStorage>;

inline ornis::OrnisProjectSettingComponentTypeParameter Param(const std::wstring& propertyId,
                                                              const std::wstring& code,
                                                              const std::wstring& name, Storage value,
                                                              bool valid = true)
{
    ornis::OrnisProjectSettingComponentTypeParameter parameter;
    parameter.SetPropertyId(propertyId);
    parameter.SetCode(code);
    parameter.SetName(name);
    parameter.SetUnit(L"unit-" + code);
    parameter.SetUnitCode(L"UC-" + code);
    parameter.SetValid(valid);
    parameter.SetValueStorage(std::move(value));
    return parameter;
}

inline ornis::OrnisProjectSettingComponentType
Type(const std::wstring& name, const std::wstring& familyText1 = L"", const std::wstring& familyText2 = L"")
{
    ornis::OrnisProjectSettingComponentType type;
    type.SetName(name);
    type.SetTypeId(L"uuid-" + name);
    type.SetFamilyParamTextPart1(familyText1);
    type.SetFamilyParamTextPart2(familyText2);
    return type;
}

// A pump (category B01 of the shipped catalogue) in folder Pump with its package and thumbnail names.
inline ornis::OrnisProjectSettingComponent Component(const std::wstring& id, const std::wstring& name,
                                                     const std::wstring& categoryCode = L"B01",
                                                     int version = 1)
{
    ornis::OrnisProjectSettingComponent component;
    component.SetId(id);
    component.SetName(name);
    component.SetCategoryCode(categoryCode);
    component.SetVersion(version);
    component.SetFolderName(categoryCode == L"C02" ? L"Valve" : L"Pump");
    component.SetFileName(name + L".kub");
    component.SetThumbnailFileName(name + L"_3D.png");
    return component;
}

inline std::wstring DbPath()
{
    return OrnisFilePathSettings::GetCurrentProductDBFilePath();
}

// A file of the sample pump's package folder below the 3D folder.
inline QString PumpFile(const QString& name)
{
    return QString::fromStdWString(OrnisFilePathSettings::GetCurrentProduct3DFolderPath()) +
           QStringLiteral("/Pump/") + name;
}

// Stores `component` with the change mark `flag`.
inline void StoreMarked(ornis::OrnisProjectSettingComponent component, int32_t flag)
{
    component.SetDirtyFlag(flag);
    std::wstring error;
    ASSERT_TRUE(ComponentSqlUtils::StoreComponent(DbPath(), component, &error))
        << QString::fromStdWString(error).toStdString();
}

// Removes the product database of this test process, so each test starts from an empty store.
inline void ResetStore()
{
    const QString path = QString::fromStdWString(DbPath());
    for (const QString& suffix :
         {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
}

// Runs SQL on the store file behind the library's back, as another program (or an older layout) would.
inline bool RawExec(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The first column of the first row of a query on the store file, read behind the library's back; empty
// when there is none.
inline std::string RawText(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    std::string text;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
        text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return text;
}

using ornistest::ReadFile;
using ornistest::WriteFile;
} // namespace localtest
