/*
 * Ties one network reply to its handler: SetReply takes the reply and lets the derived class hook
 * in, then OnReplyFinished runs the handler and signals Finished.
 */
#include "platform/servicekit/CustomReplyBase.h"

#include <QMetaObject>
#include <QNetworkReply>

namespace ornisdax
{
CustomReplyBase::CustomReplyBase(QObject* parent) : QObject(parent) {}

CustomReplyBase::~CustomReplyBase()
{
    if (m_pReply)
    {
        // Must precede abort(), which can emit finished at once: the derived part is already
        // destroyed here, so its handler can no longer run.
        QObject::disconnect(m_pReply, nullptr, this, nullptr);
        if (m_pReply->isRunning())
            m_pReply->abort();
        m_pReply->deleteLater();
        m_pReply = nullptr;
    }
}

void CustomReplyBase::SetReply(QNetworkReply* reply)
{
    if (m_pReply || !reply)
    {
        // A wrapper serves one request; without a reply it still finishes, with the handler's error.
        if (!m_pReply && !reply && !m_finished)
            QMetaObject::invokeMethod(
                this, [this]() { OnReplyFinished(); }, Qt::QueuedConnection);
        return;
    }
    m_pReply = reply;
    OnReplyAttached();
    if (reply->isFinished())
        QMetaObject::invokeMethod(
            this, [this]() { OnReplyFinished(); }, Qt::QueuedConnection);
    else
        connect(reply, &QNetworkReply::finished, this, &CustomReplyBase::OnReplyFinished);
}

void CustomReplyBase::OnReplyFinished()
{
    if (m_finished)
        return;
    // Set before the handler runs, so a finish reported again during it is ignored.
    m_finished = true;
    PrivateHandleReply();
    emit Finished();
}
} // namespace ornisdax
