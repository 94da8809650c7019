#pragma once

#include <QString>

#include <string>
#include <vector>

#include "ComponentSvcs/model/Component.h"

namespace ornisdax::cli
{
// What a run would do, decided as it decides and printed without doing anything: `status` and the
// --dry-run of `sync` and `push`.
enum class PreviewOf
{
    Status, // everything the next sync would do, and the document's outdated families
    Sync,   // the sync's plan for this selection
    Push    // the local changes a push sends
};

// Prints the preview (a table of every component named, or JSON); returns the exit status.
int PrintSyncPreview(PreviewOf what, const std::wstring& projectId,
                     const std::vector<IProjectComponent>& selection, bool json);
} // namespace ornisdax::cli
