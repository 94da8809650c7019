/*
 * Checks a modification's answer a second time, after the ordinary reply handling has accepted it.
 * ModifyAnswerProblem parses the body and lets IsNewVersionOf judge its "data". Any problem found
 * becomes the reply's error text, is logged, and clears the result.
 */
#include "ComponentSvcs/framework/ModifyComponentReply.h"

#include "ComponentSvcs/framework/BlockingAnswers.h"
#include "platform/servicekit/DaxLogger.h"

#include <QNetworkReply>
#include <QString>

#include <json/json.h>

namespace ornisdax
{
std::wstring ModifyAnswerProblem(const QByteArray& body, const std::wstring& sentId, int sentVersion)
{
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    try
    {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(body.constData(), body.constData() + body.size(), &root, &errors))
            return L"the cloud's answer is no JSON";
    }
    catch (const std::exception&)
    {
        return L"the cloud's answer is no JSON";
    }
    // The isObject() test comes first because jsoncpp throws when a name is looked up in an array
    // or a number. A missing "data" yields null and is refused just below.
    const Json::Value& data = root.isObject() ? root["data"] : Json::Value::nullSingleton();
    if (!data.isObject())
        return L"the cloud's answer holds no component";
    std::wstring problem;
    return IsNewVersionOf(data, sentId, sentVersion, problem) ? std::wstring() : problem;
}

ModifyComponentReply::ModifyComponentReply(std::wstring sentId, int sentVersion)
    : m_sentId(std::move(sentId)), m_sentVersion(sentVersion)
{
}

void ModifyComponentReply::PrivateHandleReply()
{
    // The handler reads the body; a look at it first leaves it in place.
    const QByteArray body = m_pReply ? m_pReply->peek(m_pReply->bytesAvailable()) : QByteArray();
    CustomReply::PrivateHandleReply();
    // An error from the ordinary handling is kept as it is.
    if (!m_errorMessage.empty())
        return;
    const std::wstring problem = ModifyAnswerProblem(body, m_sentId, m_sentVersion);
    if (problem.empty())
        return;
    m_errorMessage = L"the modification of component " + m_sentId + L" was not accepted: " + problem;
    IDaxLogger::Get()->Error(DaxLogObject(QString::fromStdWString(m_errorMessage)));
    // Drops the component already read, so GetData() gives null beside the error.
    m_data.reset();
}
} // namespace ornisdax
