#pragma once

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Files of a pull on their way into the product folders. Downloads are staged in the project's staging
// folder (a large pull's spread over a few folders of it, so that downloads side by side do not queue on one
// folder's lock) and renamed into place, so that a product folder, which may hold tens of thousands of
// entries, gains one entry per file instead of a create and a rename; before the first download a journal
// lists every move (with its staged name and a backup, in the staging folder, of the file it replaces) and
// the files to remove once the rows are committed. The commit writes the journal's token into sync_state, so
// a run interrupted at any point is settled by the next one: rolled back when the token did not reach the
// store, finished when it did.
namespace ornis::pull
{
struct FileMove
{
    std::wstring staged;
    std::wstring target;
    std::wstring backup;
    bool hadPrevious = false;
    bool renamed = false; // moved into place by a rename (not copied): the file is as it was written
};

class PullStaging
{
public:
    PullStaging(std::wstring folder, std::wstring token);
    ~PullStaging(); // waits for the journal's writing
    PullStaging(const PullStaging&) = delete;
    PullStaging& operator=(const PullStaging&) = delete;

    const std::wstring& Token() const { return m_token; }
    // Empties the staging folder and creates it again.
    bool Prepare(std::wstring& error);
    // A file to bring to `target`, staged first in the staging folder (where, Begin decides); returns the
    // move's index. Whether the target exists is asked of it.
    std::size_t AddMove(const std::wstring& target);
    // The same with whether something is at the target already, asked before (TargetExists).
    std::size_t AddMove(const std::wstring& target, bool targetExists);
    static bool TargetExists(const std::wstring& target);
    // Where the move's file is staged.
    const std::wstring& Staged(std::size_t index) const { return m_moves[index].staged; }
    // Whether the move's file went into place by a rename (across file systems it is copied): it is then
    // the file as written, its modification time included.
    bool MovedAsWritten(std::size_t index) const { return m_moves[index].renamed; }
    void AddRemovalAfterCommit(const std::wstring& path);
    // Creates the target folders and starts writing the journal of every move and removal added so far; no
    // file is staged before it, and none is moved into place before the journal is written.
    bool Begin(std::wstring& error);
    // Moves one staged file into place (its predecessor to its backup first). Safe to call from several
    // threads for different moves; after a failure, RollBack undoes every move begun.
    bool MoveOne(std::size_t index, std::wstring& error);
    // After a failed move or commit: puts back what the moves replaced, removes what they added and what
    // was staged.
    void RollBack();
    // Undoes one move before the commit: the file it replaced is back (when it was begun), its own and its
    // staged one are gone.
    void RollBackOne(std::size_t index);
    // Takes these paths off the removals after the commit and writes the journal again.
    bool DropRemovals(const std::set<std::wstring>& paths, std::wstring& error);
    // After the commit: removes the replaced files, the files listed for removal and the staging folder.
    void Finish();
    // After a failure: removes what was staged and the staging folder.
    void Discard();

    // Settles what an interrupted run left in `folder` (see above) and removes the folder. `storedToken` is
    // the project's pull token in the store.
    static void Recover(const std::wstring& folder, const std::wstring& storedToken);

private:
    bool WriteJournal(std::wstring& error) const;
    bool WriteJournalText(const std::string& text, std::wstring& error) const;
    std::string JournalText() const;
    // Returns once the journal Begin started writing is written, or its writing failed.
    void WaitForJournal();
    // Where move `index` is staged: in the staging folder, or in one of a few folders of it (`spread`).
    std::wstring StagedName(std::size_t index, bool spread) const;

    std::wstring m_folder;
    std::wstring m_token;
    std::vector<FileMove> m_moves;
    std::vector<std::wstring> m_removals;
    std::unique_ptr<std::atomic<bool>[]> m_pBegun; // per move, once Begin ran
    bool m_spread = false;                         // the staged files are spread over folders
    std::thread m_journalWriter;
    std::once_flag m_journalJoined;
    bool m_journalWritten = true; // read once WaitForJournal returned
    std::wstring m_journalError;
};
} // namespace ornis::pull
