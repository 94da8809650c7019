#pragma once

#include "platform/servicekit/AnswerTexts.h"
#include "platform/servicekit/DaxLogger.h"
#include "platform/servicekit/RequestFailureNote.h"
#include "platform/servicekit/RequestLimits.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>

#include <string>
#include <utility>

namespace ornisdax
{
// Turns one finished network reply into a value of T and an error text. A handler is
// reused for every reply of its result type; each Handle starts from a clean state.
template <typename T> class IResponseHandler
{
public:
    virtual ~IResponseHandler() = default;

    // Replaces `errorMessage` with the handler's (empty on success) and returns the data.
    virtual T Handle(QNetworkReply* reply, std::wstring& errorMessage)
    {
        return HandleReply(reply, errorMessage, TextStyle::Compact);
    }

protected:
    enum class TextStyle
    {
        Compact, // handlers that derive from the interface directly
        Parted   // ResponseHandlerBase and its record handlers
    };

    // The steps shared by every handler: transport check, body log, JSON parse, then HandleBody.
    T HandleReply(QNetworkReply* reply, std::wstring& errorMessage, TextStyle style)
    {
        m_data = T();
        m_errorMessage.clear();
        if (!reply)
        {
            m_errorMessage = L"Reply is null!";
        }
        else if (reply->error() != QNetworkReply::NoError || !RequestLimits::AbortReason(reply).isEmpty())
        {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QString url = reply->url().toString();
            const QString format = style == TextStyle::Parted
                                       ? QStringLiteral("request error: http code - %1, message - %2")
                                       : QStringLiteral("request error:http code - %1, message - %2");
            // A reply stopped by one of the request bounds says which.
            const QString reason = RequestLimits::AbortReason(reply);
            const QString text = format.arg(status).arg(reason.isEmpty() ? reply->errorString() : reason);
            RequestFailureNote::Note(reply->url().toString(QUrl::RemoveQuery).toStdWString(), status,
                                     (reason.isEmpty() ? reply->errorString() : reason).toStdWString());
            if (style == TextStyle::Parted)
                IDaxLogger::Get()->Error({DaxLogObject(QStringLiteral("fail to get response from ") + url +
                                                       QStringLiteral("\r\n")),
                                          DaxLogObject(text)});
            else
                IDaxLogger::Get()->Error(
                    DaxLogObject(QStringLiteral("fail to get response from %1.").arg(url) + text));
            m_errorMessage = text.toStdWString();
        }
        else
        {
            const QByteArray body = reply->readAll();
            const QString url = reply->url().toString();
            // The body is logged in its own UTF-8, not converted to UTF-16 and back.
            if (style == TextStyle::Parted)
                IDaxLogger::Get()->Info({DaxLogObject(QStringLiteral("succeed to get response from ") + url +
                                                      QStringLiteral("\r\nresponse body:")),
                                         DaxLogObject::Utf8(LoggedBodyUtf8(body))});
            else
                IDaxLogger::Get()->Info(
                    {DaxLogObject(QStringLiteral("succeed to get response from %1. response body:").arg(url)),
                     DaxLogObject::Utf8(LoggedBodyUtf8(body))});
            if (!HandleBytes(body))
                HandleDocument(body);
        }
        errorMessage = m_errorMessage;
        // Handed over, not copied: a copy kept here would hold the records until the next reply of this
        // type, and release them there, in the middle of handling that one.
        return std::move(m_data);
    }

    // Checks the envelope ("code", "message") and hands "data" on. Shared by all handler bases.
    // Returns false (with the error text set) when the code is not "success" (case and blanks ignored).
    bool CheckEnvelope(const QJsonObject& body)
    {
        const QString code = body.value(QStringLiteral("code")).toString();
        const QString message = body.value(QStringLiteral("message")).toString();
        if (code.trimmed().toLower() != QLatin1String("success"))
        {
            const QString text = EnvelopeRefusalText(code, message);
            IDaxLogger::Get()->Error(DaxLogObject(text));
            m_errorMessage = text.toStdWString();
            return false;
        }
        return true;
    }

    T m_data{};
    std::wstring m_errorMessage;

private:
    // A handler may read its records straight from the answer's bytes; false leaves the answer to
    // QJsonDocument and HandleBody (parse errors and refusals among them), with nothing set.
    virtual bool HandleBytes(const QByteArray& /*body*/) { return false; }
    virtual void HandleBody(const QJsonObject& body) = 0;

    void HandleDocument(const QByteArray& body)
    {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError)
        {
            const QString text = ParseErrorText(parseError.error);
            IDaxLogger::Get()->Error(DaxLogObject(text));
            m_errorMessage = text.toStdWString();
        }
        else
        {
            HandleBody(document.isObject() ? document.object() : QJsonObject());
        }
    }
};

// Base of the record handlers: the envelope, then HandleData with the envelope's "data".
template <typename T> class ResponseHandlerBase : public IResponseHandler<T>
{
public:
    T Handle(QNetworkReply* reply, std::wstring& errorMessage) override
    {
        return this->HandleReply(reply, errorMessage, IResponseHandler<T>::TextStyle::Parted);
    }

protected:
    virtual void HandleData(const QJsonValue& data) = 0;

private:
    void HandleBody(const QJsonObject& body) override
    {
        if (this->CheckEnvelope(body))
            HandleData(body.value(QStringLiteral("data")));
    }
};

// Base of the handlers for the static-resource service: the interface's own texts, the same envelope.
template <typename T> class PovResponseHandler : public IResponseHandler<T>
{
protected:
    virtual void HandleData(const QJsonValue& data) = 0;

private:
    void HandleBody(const QJsonObject& body) override
    {
        if (this->CheckEnvelope(body))
            HandleData(body.value(QStringLiteral("data")));
    }
};

// Plain values: bool and std::wstring. Any other T is an error of the caller.
template <typename T> class SimpleDataResponseHandler : public ResponseHandlerBase<T>
{
protected:
    void HandleData(const QJsonValue&) override { this->m_errorMessage = L"undefined simple data handler."; }
};

template <> inline void SimpleDataResponseHandler<bool>::HandleData(const QJsonValue& data)
{
    m_data = data.toBool(false);
}

template <> inline void SimpleDataResponseHandler<std::wstring>::HandleData(const QJsonValue& data)
{
    m_data = data.toString().toStdWString();
}
} // namespace ornisdax
