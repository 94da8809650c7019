#pragma once

// Documents and packages for the tests of the modelling platform and the document service.

#include "platform/modelling/Document.h"
#include "platform/modelling/Family.h"
#include "platform/modelling/KubPackage.h"
#include "platform/modelling/UiDocumentViewUtils.h"
#include "platform/modelling/UserTransaction.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ornistest
{
inline brel::FamilyRecord MakeFamily(const std::wstring& name,
                                     std::vector<std::wstring> typeNames = {L"Standard"}, int64_t cloudId = 0,
                                     int32_t cloudVersion = 0)
{
    brel::FamilyRecord record;
    record.name = name;
    for (const auto& typeName : typeNames)
        record.types.push_back(brel::FamilyTypeRecord{typeName, {{L"Length", L"100"}}, false});
    record.cloudId = cloudId;
    record.cloudVersion = cloudVersion;
    return record;
}

// A manifest with the given family types, each with one parameter.
inline brel::KubManifest MakeManifest(const std::wstring& familyName,
                                      std::vector<std::wstring> typeNames = {L"DN50"})
{
    brel::KubManifest manifest;
    manifest.familyName = familyName;
    manifest.categoryCode = L"PUMP";
    manifest.applicationName = L"OrnisDesigner";
    manifest.applicationVersion = L"2.3.1";
    manifest.geometryDefinition =
        LR"({"Length":{"parameterType":"Double","valueType":"Number","unit":"mm"}})";
    for (const auto& typeName : typeNames)
        manifest.familyTypes.push_back(brel::KubFamilyType{typeName, {{L"Length", L"500"}}});
    return manifest;
}

// Writes a package with the project's writer and returns its path.
inline QString WritePackage(const QString& path, const brel::KubManifest& manifest,
                            const std::map<std::wstring, std::string>& images = {})
{
    std::wstring error;
    EXPECT_TRUE(brel::KubPackage::Write(path.toStdWString(), manifest, images, error))
        << QString::fromStdWString(error).toStdString();
    return path;
}

// A fresh document made current for the lifetime of the object.
class CurrentDocument
{
public:
    CurrentDocument() : m_document(brel::IDocument::Create())
    {
        brel::UiDocumentViewUtils::SetCurrentDocument(m_document.get());
    }
    ~CurrentDocument() { brel::UiDocumentViewUtils::SetCurrentDocument(nullptr); }

    brel::IDocument* get() const { return m_document.get(); }

    // Adds families (and null entries, for empty optionals) in one committed transaction.
    void Add(const std::vector<brel::FamilyRecord>& families)
    {
        auto transaction = brel::IUserTransaction::Create(get(), L"fixture", true);
        ASSERT_TRUE(transaction);
        for (const auto& family : families)
            ASSERT_NE(get()->AddFamily(family), nullptr);
        ASSERT_TRUE(transaction->Commit());
    }
    void AddNullEntry()
    {
        auto transaction = brel::IUserTransaction::Create(get(), L"fixture", true);
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(get()->AddNullFamilyEntry());
        ASSERT_TRUE(transaction->Commit());
    }
    std::string Json() const { return m_document->ToJson(); }

private:
    brel::OwnerPtr<brel::IDocument> m_document;
};
} // namespace ornistest
