#pragma once

#include "platform/modelling/Document.h"

#include <QString>

namespace ornisdax::cli
{
// The document a command works on: read from the product root when the command starts (an
// empty one when there is none yet), made the current document, and written back after a
// successful change so that the next run sees it.
class DocumentSession
{
public:
    DocumentSession() = default;
    ~DocumentSession();
    DocumentSession(const DocumentSession&) = delete;
    DocumentSession& operator=(const DocumentSession&) = delete;

    bool Open(QString* error);
    bool Save(QString* error);
    brel::IDocument* Document() const { return m_document.get(); }

private:
    brel::OwnerPtr<brel::IDocument> m_document;
    std::wstring m_path;
};
} // namespace ornisdax::cli
