/*
 * Turns one JSON page of component changes into a checked ChangePage and merges successive pages
 * into one change per component id. ReadChangePage checks the sequence first, then the three
 * version maps, then the paging flag; a refusal leaves an empty page and a reason in `error`.
 * FoldChanges expects the pages in the order of their sequences, since the later change decides.
 */
#include "platform/datamgmt/PullChangePages.h"

#include "platform/modelling/StringUtil.h"

#include <json/json.h>

namespace ornis::pull
{
namespace
{
// An absent member reads as null, which is no object, so each of the three maps must be present
// even when it is empty.
bool ReadVersionMap(const Json::Value& map, ChangeKind kind, ChangeMap& changes, std::size_t& entries)
{
    if (!map.isObject())
        return false;
    for (auto it = map.begin(); it != map.end(); ++it)
    {
        const std::string id = it.name();
        const Json::Value& version = *it;
        if (id.empty() || !version.isIntegral() || version.asInt64() < 0 || version.asInt64() > INT32_MAX)
            return false;
        // A repeated id overwrites the earlier change while `entries` still grows, which lets the
        // caller detect it.
        changes[brel::StringUtil::ToWString(id)] = CloudChange{kind, version.asInt(), false};
        ++entries;
    }
    return true;
}
} // namespace

bool ReadChangePage(const Json::Value& data, int64_t since, std::size_t pageSize, bool sequenceMayGoBack,
                    ChangePage& page, std::wstring& error)
{
    page = ChangePage();
    const auto malformed = [&](const std::wstring& why)
    {
        page = ChangePage();
        error = L"the cloud's change list is malformed: " + why;
        return false;
    };
    if (!data.isObject())
        return malformed(L"no object");
    const Json::Value& seq = data["seq"];
    // The sign is tested only where the value fits 64 signed bits; a larger one goes on to the
    // range check and its own message.
    if (!seq.isIntegral() || (seq.isInt64() && seq.asInt64() < 0))
        return malformed(L"its sequence is no whole number of 0 or more");
    if (!seq.isInt64() || seq.asInt64() > kMaxSequence)
    {
        error = L"the cloud's change list gives the sequence " + brel::StringUtil::ToWString(seq.asString()) +
                L", beyond any the cloud can have reached (" + std::to_wstring(kMaxSequence) + L"): refused";
        return false;
    }
    page.seq = seq.asInt64();
    // Equal sequences pass. With `since` 500, a page at 120 is refused unless the caller allows
    // going back.
    if (page.seq < since && !sequenceMayGoBack)
    {
        error = L"the cloud's change sequence went back from " + std::to_wstring(since) + L" to " +
                std::to_wstring(page.seq) +
                L": the cloud was reset or replaced. `pull --full` reads its whole catalogue again and "
                L"reconciles the local store with it";
        // Cleared only now because the message above still needs page.seq.
        page = ChangePage();
        return false;
    }
    std::size_t entries = 0;
    if (!ReadVersionMap(data["added"], ChangeKind::Added, page.changes, entries) ||
        !ReadVersionMap(data["modified"], ChangeKind::Modified, page.changes, entries) ||
        !ReadVersionMap(data["deleted"], ChangeKind::Deleted, page.changes, entries))
        return malformed(L"a change is no id with a version");
    // An id under both "added" and "modified" gives one map element but two entries, so 1 != 2
    // refuses the page.
    if (page.changes.size() != entries)
        return malformed(L"a component is named twice");
    const Json::Value& more = data["more"];
    // Without "more" the page size is not enforced, as the whole list then comes at once.
    if (!more.isNull())
    {
        if (!more.isBool())
            return malformed(L"\"more\" is no boolean");
        page.more = more.asBool();
        if (entries > pageSize)
            return malformed(L"a page holds " + std::to_wstring(entries) + L" changes, more than the " +
                             std::to_wstring(pageSize) + L" asked for");
        // Asking again from the same sequence would never end: `since` 40, sequence 40 and more
        // set is refused.
        if (page.more && page.seq <= since)
            return malformed(L"a page that says more follows reaches no further");
    }
    return true;
}

// Added at version 1 then modified at 3 folds to added at 3; deleted then added folds to added.
void FoldChanges(ChangeMap& folded, const ChangeMap& later)
{
    for (const auto& entry : later)
    {
        auto found = folded.find(entry.first);
        if (found == folded.end())
        {
            folded.emplace(entry.first, entry.second);
            continue;
        }
        // An addition then a deletion stays a deletion: the store may hold the component all the same (its own
        // registration, read after the sequence the pages start from).
        if (found->second.kind == ChangeKind::Added && entry.second.kind != ChangeKind::Deleted)
            found->second.version = entry.second.version;
        else
            found->second = entry.second;
    }
}
} // namespace ornis::pull
