#pragma once

#include "OrnisComponentServiceExport.h"

#include <QObject>
#include <QPointer>

#include <string>

class QNetworkReply;

namespace ornisdax
{
// One request's reply wrapper. The caller owns it (release it with deleteLater() from a slot).
// When the attached network reply has finished, PrivateHandleReply() runs once and Finished()
// is emitted once.
class ORNIS_EXPORT CustomReplyBase : public QObject
{
    Q_OBJECT

public:
    explicit CustomReplyBase(QObject* parent = nullptr);
    ~CustomReplyBase() override;

    // Attaches the network reply of the request just issued. The wrapper takes it over and
    // releases it; a reply that already finished is handled from the event loop.
    void SetReply(QNetworkReply* reply);

    const std::wstring& GetErrorMessage() const { return m_errorMessage; }
    bool IsFinished() const { return m_finished; }

signals:
    void Finished();

protected:
    virtual void PrivateHandleReply() = 0;
    // Runs once the network reply is attached, before it can finish (streaming readers hook in here).
    virtual void OnReplyAttached() {}

    QNetworkReply* m_pReply = nullptr;
    std::wstring m_errorMessage;

private:
    void OnReplyFinished();

    bool m_finished = false;
};
} // namespace ornisdax
