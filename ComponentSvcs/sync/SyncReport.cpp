/*
 * Renders the report of a run as one log line and answers two questions about it: which changes
 * the cloud did not accept, and whether local changes were set aside. Nothing here alters the
 * report. UnsentIds compares what the push was given with what was accepted, and SyncSummaryLine
 * builds on it, using the local helpers for ids, counts and the path.
 */
#include "ComponentSvcs/sync/SyncReport.h"

namespace ornisdax
{
namespace
{
// Ids A and B become " [A,B]" with a leading space, so the result can follow a count directly. An
// empty list gives an empty string rather than empty brackets.
std::wstring Ids(const std::vector<std::wstring>& ids)
{
    std::wstring text;
    for (const auto& id : ids)
        text += (text.empty() ? L"" : L",") + id;
    return text.empty() ? std::wstring() : L" [" + text + L"]";
}

std::wstring Ids(const ChangeList& list)
{
    std::vector<std::wstring> ids;
    for (const auto& entry : list)
        ids.push_back(entry.first);
    return Ids(ids);
}

// An empty `what` also drops the space: 3 gives "3", while 3 with "deletions" gives "3 deletions".
std::wstring Count(std::size_t count, const std::wstring& what)
{
    return std::to_wstring(count) + (what.empty() ? L"" : L" " + what);
}

const wchar_t* PathName(SyncPath path)
{
    switch (path)
    {
    case SyncPath::NoChange:
        return L"no change";
    case SyncPath::PullOnly:
        return L"pull only";
    case SyncPath::Full:
        return L"full";
    }
    // Reached only for a value outside the enumerators.
    return L"";
}
} // namespace

std::vector<std::wstring> UnsentIds(const SyncReport& report)
{
    std::vector<std::wstring> unsent;
    for (const auto& entry : report.toSendDeletions)
        if (!report.sentDeletions.count(entry.first))
            unsent.push_back(entry.first);
    for (const auto& entry : report.toSendModifications)
        if (!report.sentModifications.count(entry.first))
            unsent.push_back(entry.first);
    for (const auto& entry : report.toSendAdditions)
    {
        // Sent additions are a list of tuples, not a map, so each one is searched by its first
        // element, the old id under which the addition was handed over.
        bool sent = false;
        for (const auto& change : report.sentAdditions)
            sent = sent || std::get<0>(change) == entry.first;
        if (!sent)
            unsent.push_back(entry.first);
    }
    return unsent;
}

bool ChangesSetAside(const SyncReport& report)
{
    return !report.heldBack.empty() || !report.conflictCopies.empty() || !report.keptForNextRun.empty();
}

std::wstring SyncSummaryLine(const std::wstring& projectId, const SyncReport& report)
{
    std::wstring line = L"synchronisation of project " + projectId + L": ";
    // The line ends here, without a path or counts, when there were no change lists to work from.
    if (!report.changeListsRead)
        return line + L"failed, the cloud's change lists could not be read";
    line += PathName(report.path);
    // A run with nothing to do did what it had to: the front ends report it as done.
    const bool done = report.succeeded || (report.path == SyncPath::NoChange && !report.pullFailed);
    line += done ? L", succeeded" : L", failed";
    line += L"; pulled " + Count(report.downloaded.size(), L"components") + Ids(report.downloaded);
    if (report.pullFailed)
        line += L" (the pull failed)";
    std::vector<std::wstring> added;
    // Shows both ids, so an addition with old id 12 and new id 1001 reads "12->1001".
    for (const auto& change : report.sentAdditions)
        added.push_back(std::get<0>(change) + L"->" + std::get<1>(change));
    line += L"; sent " + Count(report.sentDeletions.size(), L"deletions") + Ids(report.sentDeletions) +
            L", " + Count(report.sentModifications.size(), L"modifications") + Ids(report.sentModifications) +
            L", " + Count(added.size(), L"additions") + Ids(added);
    // Left out when everything was accepted, whereas the held back and conflict counts below
    // appear even at 0.
    const std::vector<std::wstring> unsent = UnsentIds(report);
    if (!unsent.empty())
        line += L", " + Count(unsent.size(), L"not accepted") + Ids(unsent);
    std::vector<std::wstring> held;
    for (const auto& edit : report.heldBack)
        held.push_back(edit.id);
    line += L"; held back " + Count(held.size(), L"") + Ids(held);
    line += L"; in conflict " + Count(report.conflictIds.size(), L"") + Ids(report.conflictIds) + L", " +
            Count(report.conflictCopies.size(), L"conflict copies kept") + Ids(report.conflictCopies);
    if (!report.keptForNextRun.empty())
        line += L", " + Count(report.keptForNextRun.size(), L"left marked for the next run") +
                Ids(report.keptForNextRun);
    line += L"; families updated " + std::to_wstring(report.familiesUpdated);
    return line;
}
} // namespace ornisdax
