#pragma once

#include <string>
#include <vector>

// Files of a pull on their way into the product folders. Downloads are staged in the project's staging
// folder; before the first file is moved into place a journal lists every move (with a backup of the file it
// replaces) and the files to remove once the rows are committed. The commit writes the journal's token into
// sync_state, so a run interrupted at any point is settled by the next one: rolled back when the token did
// not reach the store, finished when it did.
namespace ornis::pull
{
struct FileMove
{
    std::wstring staged;
    std::wstring target;
    std::wstring backup;
    bool hadPrevious = false;
};

class PullStaging
{
public:
    PullStaging(std::wstring folder, std::wstring token);

    const std::wstring& Folder() const { return m_folder; }
    const std::wstring& Token() const { return m_token; }
    // Empties the staging folder and creates it again.
    bool Prepare(std::wstring& error);
    // A path in the staging folder for the n-th download.
    std::wstring StagedPath(std::size_t index) const;

    void AddMove(const std::wstring& staged, const std::wstring& target);
    void AddRemovalAfterCommit(const std::wstring& path);
    // Writes the journal, then moves every file into place. On failure the moves done are undone.
    bool MoveIntoPlace(std::wstring& error);
    // After a failed commit: puts back what the moves replaced.
    void RollBack();
    // After the commit: removes the replaced files, the files listed for removal and the staging folder.
    void Finish();
    // After a failure: removes the staging folder only.
    void Discard();

    // Settles what an interrupted run left in `folder` (see above) and removes the folder. `storedToken` is
    // the project's pull token in the store.
    static void Recover(const std::wstring& folder, const std::wstring& storedToken);

private:
    bool WriteJournal(std::wstring& error) const;

    std::wstring m_folder;
    std::wstring m_token;
    std::vector<FileMove> m_moves;
    std::vector<std::wstring> m_removals;
    std::size_t m_moved = 0;
};
} // namespace ornis::pull
