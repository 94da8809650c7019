#pragma once

#include "platform/modelling/Document.h"

#include <QString>

#include <optional>
#include <string>

namespace ornisdax::cli
{
// The document a command works on: read from the product root when the command starts (an
// empty one when there is none yet), made the current document, and written back after a
// successful change so that the next run sees it. A document the command left as it was read is not
// written again.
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
    std::string m_readForm; // the saved form of the document as read; empty when there was no file
};

// A command's use of the session: a document that cannot be read or written ends the command with the
// reason; OpenDocument returns that exit status, SaveDocument 0 or that status.
std::optional<int> OpenDocument(DocumentSession& session);
int SaveDocument(DocumentSession& session);
} // namespace ornisdax::cli
