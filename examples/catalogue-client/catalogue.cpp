/*
 * Turns the component cloud's asynchronous reply into one blocking call that copies names and
 * parameter counts into plain structs.
 */
#include "catalogue.h"

#include <OrnisComponentService/ComponentSvcs/ProjectCloudComponentService.h>

#include <QEventLoop>
#include <QObject>
#include <QTimer>

bool FetchSpecifications(const std::wstring& projectId, const std::wstring& componentId, int version,
                         std::vector<SpecificationSummary>& specifications, std::wstring& error,
                         int timeoutMs)
{
    specifications.clear();
    error.clear();
    auto* reply =
        ornisdax::ProjectCloudComponentService::Get()->GetSpecifications(projectId, componentId, version);
    if (!reply)
    {
        error = L"the request could not be sent";
        return false;
    }
    QEventLoop loop;
    QObject::connect(reply, &ornisdax::CustomReplyBase::Finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // If the reply has finished by now, its signal may have passed before the connection was made,
    // and the loop would run until the timer.
    if (!reply->IsFinished())
        loop.exec();
    bool ok = false;
    // Either the signal or the timer ends the loop, so the reply's own state tells an answer from
    // a timeout.
    if (!reply->IsFinished())
    {
        error = L"no answer within " + std::to_wstring(timeoutMs) + L" ms";
    }
    else if (!reply->GetErrorMessage().empty())
    {
        error = reply->GetErrorMessage();
    }
    else
    {
        for (const auto& specification : reply->GetData())
            if (specification)
                specifications.push_back({specification->name, specification->parameters.size()});
        ok = true;
    }
    reply->deleteLater(); // the reply belongs to the caller
    return ok;
}
