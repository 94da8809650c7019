#include "platform/servicekit/CustomFileReply.h"

#include "platform/servicekit/AnswerTexts.h"
#include "platform/servicekit/DaxLogger.h"
#include "platform/servicekit/ReprDigest.h"
#include "platform/servicekit/RequestFailureNote.h"
#include "platform/servicekit/RequestLimits.h"
#include "platform/servicekit/Sha256.h"

#include "platform/modelling/ReplacingFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace ornisdax
{
namespace
{
constexpr int kHeadBytes = 64 * 1024;
constexpr qint64 kReadBufferBytes = 1024 * 1024;

QString LocalPath(const std::wstring& path)
{
    return QString::fromStdWString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Why a complete 200 answer is not the file that was asked for; empty when it is. A cloud in trouble may
// answer the file route with its JSON envelope, a web page or nothing at all, none of which may be saved.
QString NotTheFile(const QByteArray& head, qint64 size, const QString& target)
{
    const bool package = target.endsWith(QLatin1String(".kub"), Qt::CaseInsensitive);
    if (size == 0)
        return package ? QStringLiteral("not a package: the cloud sent an empty answer")
                       : QStringLiteral("the cloud sent an empty answer instead of the file");
    const QByteArray start = head.left(256).trimmed().toLower();
    if (start.startsWith('{') && size <= head.size())
    {
        const QJsonObject envelope = QJsonDocument::fromJson(head).object();
        const QJsonValue code = envelope.value(QStringLiteral("code"));
        if (code.isString() && code.toString().trimmed().toLower() != QLatin1String("success"))
            return EnvelopeRefusalText(code.toString(), envelope.value(QStringLiteral("message")).toString());
    }
    if (package)
        return head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06")
                   ? QString()
                   : QStringLiteral("not a package: the cloud sent %1 bytes that are no .kub archive")
                         .arg(size);
    if (start.startsWith("<!doctype html") || start.startsWith("<html"))
        return QStringLiteral("the cloud sent a web page instead of the file");
    return QString();
}
// Why the body is not what the answer's Repr-Digest describes; empty when it is or when the answer carries
// no SHA-256 digest.
QString DigestMismatch(const QByteArray& field, const QByteArray& digest)
{
    std::string announced;
    bool valid = true;
    if (field.isEmpty() || !ParseReprDigestSha256(field.toStdString(), announced, valid))
        return QString();
    if (!valid)
        return QStringLiteral("the cloud sent a malformed Repr-Digest");
    return announced == digest.toStdString()
               ? QString()
               : QStringLiteral("the file's SHA-256 digest differs from the one the cloud announced");
}
} // namespace

CustomFileReply::CustomFileReply() : CustomReplyBase(nullptr), m_spDigest(std::make_unique<Sha256>()) {}

void CustomFileReply::OnReplyAttached()
{
    // The body is written as it arrives, so large packages never sit in memory whole; the bounded read
    // buffer makes the transfer wait for the disk instead of piling up in the reply.
    m_pReply->setReadBufferSize(kReadBufferBytes);
    connect(m_pReply, &QNetworkReply::readyRead, this, &CustomFileReply::WriteAvailable);
    connect(m_pReply, &QNetworkReply::downloadProgress, this, &CustomFileReply::Progress);
}

CustomFileReply::~CustomFileReply()
{
    if (m_file)
        m_file->cancelWriting();
}

void CustomFileReply::SetSaveFilePath(const std::wstring& path)
{
    m_saveFilePath = path;
}

bool CustomFileReply::OpenTarget()
{
    if (m_file)
        return m_writeError.isEmpty();
    const QString path = LocalPath(m_saveFilePath);
    m_file = std::make_unique<brel::ReplacingFile>(path);
    if (path.isEmpty())
    {
        m_writeError = QStringLiteral("save file path is empty");
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!m_file->open())
    {
        m_writeError = QStringLiteral("cannot write %1: %2").arg(path, m_file->errorString());
        return false;
    }
    return true;
}

void CustomFileReply::WriteAvailable()
{
    if (!m_pReply || m_pReply->error() != QNetworkReply::NoError)
        return;
    const int status = m_pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 || !OpenTarget())
        return;
    const QByteArray chunk = m_pReply->readAll();
    if (m_head.size() < kHeadBytes)
        m_head += chunk.left(kHeadBytes - m_head.size());
    m_received += chunk.size();
    m_spDigest->Add(chunk.constData(), static_cast<std::size_t>(chunk.size()));
    // After a failed write the rest is drained, not written.
    if (!chunk.isEmpty() && m_writeError.isEmpty() && m_file->write(chunk) != chunk.size())
        m_writeError = QStringLiteral("cannot write %1: %2").arg(m_file->fileName(), m_file->errorString());
}

void CustomFileReply::PrivateHandleReply()
{
    if (!m_pReply)
    {
        m_errorMessage = L"Reply is null!";
        return;
    }
    const QString url = m_pReply->url().toString();
    const int status = m_pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A failed write (a full disk, a file-size limit) is the reason, whatever the transfer did after it.
    if ((m_pReply->error() != QNetworkReply::NoError && m_writeError.isEmpty()) || status >= 300)
    {
        const QString reason = RequestLimits::AbortReason(m_pReply);
        const QString text = QStringLiteral("request error: http code - %1, message - %2")
                                 .arg(status)
                                 .arg(reason.isEmpty() ? m_pReply->errorString() : reason);
        IDaxLogger::Get()->Error(
            {DaxLogObject(QStringLiteral("fail to get response from ") + url + QStringLiteral("\r\n")),
             DaxLogObject(text)});
        m_errorMessage = text.toStdWString();
        RequestFailureNote::Note(m_pReply->url().toString(QUrl::RemoveQuery).toStdWString(), status,
                                 (reason.isEmpty() ? m_pReply->errorString() : reason).toStdWString());
        if (m_file)
            m_file->cancelWriting();
        m_file.reset();
        return;
    }
    // An empty body never signals readyRead: open the target here so it is still written.
    if (OpenTarget())
        WriteAvailable();
    if (m_writeError.isEmpty())
        m_writeError = NotTheFile(m_head, m_received, LocalPath(m_saveFilePath));
    if (m_writeError.isEmpty())
        m_writeError = DigestMismatch(m_pReply->rawHeader("Repr-Digest"),
                                      QByteArray::fromStdString(m_spDigest->Finish()));
    if (m_writeError.isEmpty() && !m_file->commit())
        m_writeError = QStringLiteral("cannot write %1: %2").arg(m_file->fileName(), m_file->errorString());
    if (!m_writeError.isEmpty())
    {
        IDaxLogger::Get()->Error(DaxLogObject(QStringLiteral("fail to save response of ") + url +
                                              QStringLiteral(": ") + m_writeError));
        m_errorMessage = m_writeError.toStdWString();
        if (m_file)
            m_file->cancelWriting();
        m_file.reset();
        return;
    }
    IDaxLogger::Get()->Info(DaxLogObject(QStringLiteral("succeed to get response from ") + url +
                                         QStringLiteral("\r\nsaved to ") + LocalPath(m_saveFilePath)));
    m_file.reset();
}
} // namespace ornisdax
