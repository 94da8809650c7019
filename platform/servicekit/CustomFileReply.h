#pragma once

#include "OrnisComponentServiceExport.h"
#include "platform/servicekit/CustomReplyBase.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>

namespace brel
{
class ReplacingFile;
}

namespace ornisdax
{
class Sha256;

// A reply that stores the downloaded body in a file. The body is streamed into a temporary
// file beside the target and renamed into place once the transfer is complete, so a failed
// transfer never leaves a file under the save path; the error text then says why. A body whose SHA-256
// differs from the answer's Repr-Digest is not kept.
class ORNIS_EXPORT CustomFileReply : public CustomReplyBase
{
    Q_OBJECT

public:
    CustomFileReply();
    ~CustomFileReply() override;

    // Set before the reply is attached. Both '\' and '/' separate folders.
    void SetSaveFilePath(const std::wstring& path);
    const std::wstring& GetSaveFilePath() const { return m_saveFilePath; }

signals:
    // Bytes received so far and the total (-1 when unknown).
    void Progress(qint64 received, qint64 total);

protected:
    void PrivateHandleReply() override;
    void OnReplyAttached() override;

private:
    bool OpenTarget();
    void WriteAvailable();

    std::wstring m_saveFilePath;
    std::unique_ptr<brel::ReplacingFile> m_file;
    QString m_writeError;
    QByteArray m_head; // the first bytes of the body, to tell a file from an error page or envelope
    qint64 m_received = 0;
    std::unique_ptr<Sha256> m_spDigest; // of the body received, made with the reply
};
} // namespace ornisdax
