#pragma once

#include "OrnisComponentServiceExport.h"

#include <QString>
#include <QtGlobal>

class QNetworkReply;

namespace ornisdax
{
// The bounds every cloud request lives within, in one place.
//  - ORNIS_HTTP_TIMEOUT_MS: inactivity bound of every request (default 30 s, at most 10 min); a request
//    whose peer sends nothing for that long fails. Downloads and uploads have no other time bound.
//  - ORNIS_HTTP_TOTAL_TIMEOUT_MS: total bound of a request answered with JSON (default 2 min).
//  - ORNIS_HTTP_MAX_RESPONSE_BYTES: largest JSON answer taken in (default 64 MiB); files are
//    streamed to disk and bounded by the disk alone.
// An unusable value (not a whole number, 0, negative) is refused with a warning and the default used.
class ORNIS_EXPORT RequestLimits
{
public:
    static int InactivityTimeoutMs();
    static int JsonTotalTimeoutMs();
    static qint64 MaxJsonResponseBytes();
    // The warnings for unusable values of the variables above, one line each; empty when all are fine.
    static QString ConfigurationWarnings();

    // Applies the inactivity, the total and the size bound to the reply of a JSON request: past any, the
    // reply is aborted and AbortReason tells why. A reply with a reason is a failure even when its
    // transfer completed. Call on the thread that issued the request.
    static void BoundJsonReply(QNetworkReply* reply);
    // Applies the inactivity bound alone, to the reply of a file transfer.
    static void BoundTransferReply(QNetworkReply* reply);
    // Why BoundJsonReply aborted the reply; empty when it did not.
    static QString AbortReason(const QNetworkReply* reply);
};
} // namespace ornisdax
