#pragma once

#include "cli/CliSupport.h"
#include "cli/CloudFailure.h"

#include "ComponentSvcs/framework/CustomReply.h"
#include "ComponentSvcs/model/Legend.h"
#include "platform/servicekit/RequestLimits.h"

#include <QCommandLineOption>
#include <QList>
#include <QStringList>

#include <map>

#include <memory>
#include <string>

namespace ornisdax::cli
{
// The cloud client bounds every JSON request itself; this is only a safety margin above that bound.
inline int JsonRequestWaitMs()
{
    return RequestLimits::JsonTotalTimeoutMs() + 5000;
}

struct QueryArgs
{
    std::wstring projectId;
    std::wstring componentId;
    int version = 1;
    bool json = false;
    QStringList rest;
    // Values of the command's own options (an empty text for an unset option), and which were set.
    std::map<QString, QString> values;
    QStringList set;
};

// Parses "<command> <component> [extra...] [--project ID] [--version N] [--json] [--token-file FILE]" (the
// project as first argument is still understood) and makes the cloud reachable. Returns false when the
// command should end with `exitCode` (help shown or an error).
bool ParseQuery(const QStringList& args, const QString& description, const QStringList& extraNames,
                bool withVersion, QueryArgs& out, int& exitCode,
                const QList<QCommandLineOption>& options = {}, bool withComponent = true);

// The cloud's legends and parameters as table rows: the headers and one row per legend.
QStringList CloudLegendHeaders();
QStringList CloudLegendRow(const ILegend& legend);
// The headers of AppendParameterRows' rows in the cloud commands.
QStringList CloudParameterHeaders();

// Waits for a reply to finish; 0, or the failure's status (no answer in time, the reply's error).
template <typename T> int AwaitReply(const CustomReply<T>& reply)
{
    if (!WaitUntil([&]() { return reply.IsFinished(); }, JsonRequestWaitMs()))
        return Fail(QStringLiteral("no answer from the cloud within %1 s").arg(JsonRequestWaitMs() / 1000));
    if (!reply.GetErrorMessage().empty())
        return Fail(ExplainCloudFailure(Q(reply.GetErrorMessage())));
    return 0;
}

// Waits for a reply, then hands its data to `print`. The wrapper is released here.
template <typename T, typename Print> int Finish(CustomReply<T>* reply, Print print)
{
    if (!reply)
        return Fail(QStringLiteral("the request could not be issued"));
    std::unique_ptr<CustomReply<T>> owner(reply);
    if (const int status = AwaitReply(*reply))
        return status;
    return print(reply->GetData());
}
} // namespace ornisdax::cli
