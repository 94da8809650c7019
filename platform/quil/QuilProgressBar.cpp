/*
 * Holds the application's progress bar in one process-wide raw pointer, null until set and never
 * deleted here.
 */
#include "platform/quil/QuilProgressBar.h"

namespace quil
{
namespace
{
QuilProgressBar* s_pApplicationProgressBar = nullptr;
}

void QuilProgressBar::SetApplicationProgressBar(QuilProgressBar* progressBar)
{
    s_pApplicationProgressBar = progressBar;
}

QuilProgressBar* QuilProgressBar::GetApplicationProgressBar()
{
    return s_pApplicationProgressBar;
}
} // namespace quil
