/*
 * Opens the document at the configured path, makes it the view utilities' current document, and
 * writes it back unless its JSON form still equals the one taken at opening. Open must succeed
 * before Save, since it sets the path, the document and that comparison text. OpenDocument and
 * SaveDocument turn a failure's reason into the exit status Fail gives.
 */
#include "cli/DocumentSession.h"

#include "cli/CliSupport.h"

#include "platform/modelling/UiDocumentViewUtils.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QFileInfo>

namespace ornisdax::cli
{
DocumentSession::~DocumentSession()
{
    // Cleared only while it still points at this session's document, so that one set later by
    // other code stays.
    if (m_document && brel::UiDocumentViewUtils::GetCurrentDocument() == m_document.get())
        brel::UiDocumentViewUtils::SetCurrentDocument(nullptr);
}

bool DocumentSession::Open(QString* error)
{
    m_path = OrnisFilePathSettings::GetDocumentFilePath();
    const QFileInfo file(QString::fromStdWString(m_path));
    // An empty file counts as no document yet; m_readForm gets no text, so Save writes the new
    // document even if untouched.
    if (!file.exists() || file.size() == 0)
    {
        m_document = brel::IDocument::Create();
    }
    else
    {
        std::wstring reason;
        m_document = brel::IDocument::LoadFromFile(m_path, reason);
        if (!m_document)
        {
            // Never replace a document that cannot be read: it may still be recoverable.
            if (error)
                *error = QStringLiteral("cannot read the document %1: %2")
                             .arg(QString::fromStdWString(m_path), QString::fromStdWString(reason));
            return false;
        }
        m_readForm = m_document->ToJson();
    }
    brel::UiDocumentViewUtils::SetCurrentDocument(m_document.get());
    return true;
}

bool DocumentSession::Save(QString* error)
{
    // Unchanged since it was read: the file already holds it.
    if (m_document && !m_readForm.empty() && m_document->ToJson() == m_readForm)
        return true;
    std::wstring reason;
    if (!m_document || !m_document->SaveToFile(m_path, reason))
    {
        if (error)
            *error = QString::fromStdWString(reason.empty() ? L"no document" : reason);
        return false;
    }
    return true;
}

std::optional<int> OpenDocument(DocumentSession& session)
{
    QString error;
    if (session.Open(&error))
        return std::nullopt;
    return Fail(error);
}

int SaveDocument(DocumentSession& session)
{
    QString error;
    return session.Save(&error) ? 0 : Fail(error);
}
} // namespace ornisdax::cli
