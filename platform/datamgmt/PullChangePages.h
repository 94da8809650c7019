#pragma once

#include "platform/datamgmt/PullStore.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Json
{
class Value;
}

// One page of the cloud's change list (route 18) read and checked, apart from the exchange so that it can be
// tested and fuzzed on its own.
namespace ornis::pull
{
// The largest sequence taken: the largest integer every JSON reader keeps exact. Beyond it no cloud counts.
constexpr int64_t kMaxSequence = (int64_t(1) << 53) - 1;

struct ChangePage
{
    ChangeMap changes;
    int64_t seq = 0;   // the sequence the page reaches
    bool more = false; // the cloud holds changes after `seq`: ask for them with since=seq
};

// Reads the "data" of a change-list answer asked for with `since` and `pageSize`. A cloud that pages answers
// "more"; one that does not sends everything at once, which is read as the last page. Refused, with the
// reason: a sequence that is no whole number from 0 to kMaxSequence, one below `since` unless
// `sequenceMayGoBack` (the cloud was reset or replaced), a page that says more follows yet reaches no
// further, or holds more entries than asked for, and any entry that is no id with a version from 0 to 2^31
// - 1.
bool ReadChangePage(const Json::Value& data, int64_t since, std::size_t pageSize, bool sequenceMayGoBack,
                    ChangePage& page, std::wstring& error);

// Folds a later page into the changes read so far: an addition stays one, a component added and then deleted
// is no change at all, otherwise the later change wins.
void FoldChanges(ChangeMap& folded, const ChangeMap& later);
} // namespace ornis::pull
