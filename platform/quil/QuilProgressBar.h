#pragma once

#include "OrnisComponentServiceExport.h"

#include <cstdint>
#include <string>

namespace quil
{
// Where long work stands. Totals may grow while the work discovers more of it; 0 means unknown.
struct ORNIS_EXPORT QuilProgress
{
    int64_t itemsDone = 0;
    int64_t itemsTotal = 0;
    int64_t bytesDone = 0;
    int64_t bytesTotal = 0;
    std::wstring text; // what is being done now, for the user
};

// Receives progress of long work (pulls, uploads). The work calls `Update` on the thread that started it;
// a null pointer wherever one is accepted means that nobody is told.
class ORNIS_EXPORT QuilProgressBar
{
public:
    virtual ~QuilProgressBar() = default;
    virtual void Update(const QuilProgress& progress) = 0;

    // The application's own progress bar (null: none). Work that was handed no progress bar reports here,
    // so a front end sees the progress of calls whose signature passes none.
    static void SetApplicationProgressBar(QuilProgressBar* progressBar);
    static QuilProgressBar* GetApplicationProgressBar();
    // `given` when not null, else the application's progress bar.
    static QuilProgressBar* Resolve(QuilProgressBar* given)
    {
        return given ? given : GetApplicationProgressBar();
    }
};
} // namespace quil
