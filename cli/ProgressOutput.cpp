/*
 * Draws the progress of long operations on stderr, as a bar redrawn in place on a terminal and as
 * plain lines elsewhere; the choice is made once, at construction. Update drops what quiet mode or
 * the throttle holds back, builds the text with Describe, adds percent, rate and time left, and
 * sends the line through Write. An instance takes the place of the application's progress bar and
 * puts the previous one back when it ends, so nested instances must end in reverse order.
 */
#include "cli/ProgressOutput.h"

#include "cli/CliSupport.h"

#include "platform/modelling/LogManager.h"

#include <algorithm>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace ornisdax::cli
{
namespace
{
// A terminal line replaces itself and can be redrawn ten times a second; plain lines pile up in a
// log, so they come at most once a second unless a report is complete.
constexpr qint64 kTerminalIntervalMs = 100;
constexpr qint64 kLineIntervalMs = 1000;

void Write(const QString& text)
{
    // Bar, plain lines and the final line break all pass through here, so labels and item texts
    // are scrubbed before they are shown. The control sequence of a redraw goes through the
    // scrubber as well.
    const QByteArray bytes = QString::fromStdWString(brel::LogSink::Scrub(text.toStdWString())).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Columns of the terminal on stderr; 80 when it does not say.
int TerminalColumns()
{
    winsize size{};
    // The call can succeed and still report 0 columns, hence the second test.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// Keeps the two largest units and pads the second: 3725 gives 1h02m with the 5 seconds dropped,
// 125 gives 2m05s and 59 gives 59s.
QString Duration(qint64 seconds)
{
    if (seconds >= 3600)
        return QStringLiteral("%1h%2m")
            .arg(seconds / 3600)
            .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
    if (seconds >= 60)
        return QStringLiteral("%1m%2s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1s").arg(seconds);
}

// Display columns of a text: CJK characters take two.
int Columns(const QString& text)
{
    int width = 0;
    for (const QChar c : text)
        width += (c.unicode() >= 0x1100 &&
                  (c.unicode() <= 0x115f || (c.unicode() >= 0x2e80 && c.unicode() <= 0xffdc)))
                     ? 2
                     : 1;
    return width;
}

// The text cut to `columns` display columns.
QString Fit(const QString& text, int columns)
{
    QString fitted;
    int width = 0;
    for (const QChar c : text)
    {
        // Measured before it is added, so a wide character is never half counted: three two-column
        // characters cut to 5 columns leave two, 4 columns wide. A width of zero or less gives an
        // empty text.
        const int w = Columns(QString(c));
        if (width + w > columns)
            break;
        fitted += c;
        width += w;
    }
    return fitted;
}
} // namespace
bool ProgressThrottle::Due(bool complete)
{
    // An invalid timer means nothing was reported yet. With an interval of 100 ms, reports at 0,
    // 40 and 120 ms let the first and the third through.
    if (m_sinceLast.isValid() && !complete && m_sinceLast.elapsed() < m_intervalMs)
        return false;
    m_sinceLast.start();
    return true;
}

// m_throttle reads m_terminal, so m_terminal must stay declared before it in the class: members
// are initialised in declaration order. The previous bar is also fetched here, before the body
// replaces it.
ProgressOutput::ProgressOutput(QString label)
    : m_label(std::move(label)), m_terminal(::isatty(STDERR_FILENO) == 1),
      m_throttle(m_terminal ? kTerminalIntervalMs : kLineIntervalMs),
      m_pPrevious(quil::QuilProgressBar::GetApplicationProgressBar())
{
    m_started.start();
    quil::QuilProgressBar::SetApplicationProgressBar(this);
}

ProgressOutput::~ProgressOutput()
{
    Finish();
    quil::QuilProgressBar::SetApplicationProgressBar(m_pPrevious);
}

QString ProgressOutput::Describe(const quil::QuilProgress& progress) const
{
    QString text = m_label + QStringLiteral(": ");
    // 3 of 10 items under the label "push" reads "push: 3/10"; with an unknown total only "push:
    // 3" is shown. Byte counts follow the same pattern and are left out while both are zero.
    if (progress.itemsTotal > 0)
        text += QStringLiteral("%1/%2").arg(progress.itemsDone).arg(progress.itemsTotal);
    else
        text += QString::number(progress.itemsDone);
    if (progress.bytesDone > 0 || progress.bytesTotal > 0)
    {
        text += QStringLiteral(", ") + FormatBytes(progress.bytesDone);
        if (progress.bytesTotal > 0)
            text += QStringLiteral(" of ") + FormatBytes(progress.bytesTotal);
    }
    if (!progress.text.empty())
        text += QStringLiteral(" ") + QString::fromStdWString(progress.text);
    return text;
}

void ProgressOutput::Update(const quil::QuilProgress& progress)
{
    // Returns before m_drawn is set, so a quiet run gets no closing line break from Finish either.
    if (CurrentVerbosity() == Verbosity::Quiet)
        return;
    // With an unknown total no report counts as complete, and each one is subject to the interval.
    const bool complete = progress.itemsTotal > 0 && progress.itemsDone >= progress.itemsTotal;
    if (!m_throttle.Due(complete))
        return;
    if (!m_terminal)
    {
        Write(Describe(progress) + QLatin1Char('\n'));
        return;
    }
    // Percent, rate and time left from the bytes when they are known, else from the items.
    const bool byBytes = progress.bytesTotal > 0;
    const double done =
        byBytes ? static_cast<double>(progress.bytesDone) : static_cast<double>(progress.itemsDone);
    const double total =
        byBytes ? static_cast<double>(progress.bytesTotal) : static_cast<double>(progress.itemsTotal);
    QString tail;
    // Stays at -1 while the total is unknown, which keeps the bar off further down.
    double fraction = -1;
    if (total > 0)
    {
        fraction = std::max(0.0, std::min(1.0, done / total));
        tail = QStringLiteral(" %1%").arg(static_cast<int>(fraction * 100), 3);
        const double seconds = static_cast<double>(m_started.elapsed()) / 1000.0;
        // The rate is the average since construction, shown only after a full second because
        // earlier values jump about. done above 0 also keeps the rate from being a zero divisor.
        // 25 of 100 items after 10 seconds give 25%, 2.5/s and 30s left.
        if (seconds >= 1 && done > 0)
        {
            const double rate = done / seconds;
            tail += byBytes ? QStringLiteral(" %1/s").arg(FormatBytes(static_cast<qint64>(rate)))
                            : QStringLiteral(" %1/s").arg(rate, 0, 'f', 1);
            if (fraction < 1)
                tail += QStringLiteral(" %1 left").arg(Duration(static_cast<qint64>((total - done) / rate)));
        }
    }
    // One column is left free: writing into the last one makes some terminals wrap, and every redraw would
    // then leave a line behind.
    const int columns = TerminalColumns() - 1;
    const QString text = Describe(progress);
    QString line;
    // The 3 stands for the two brackets and the space after them. With 79 usable columns, a text
    // of 20 and a tail of 24, 32 remain and the bar takes its maximum of 30; with a text of 45
    // only 7 remain and the bar is dropped.
    const int barWidth = std::min(30, columns - Columns(text) - Columns(tail) - 3);
    if (fraction >= 0 && barWidth >= 10)
    {
        const int filled = static_cast<int>(fraction * barWidth);
        line = QStringLiteral("[") + QString(filled, QLatin1Char('#')) +
               QString(barWidth - filled, QLatin1Char('.')) + QStringLiteral("] ") + text + tail;
    }
    else
        line = text + tail;
    // \r and clear-to-end redraw the line in place.
    Write(QStringLiteral("\r\x1b[K") + Fit(line, columns));
    m_drawn = true;
}

void ProgressOutput::Finish()
{
    // m_drawn is reset below, so the destructor's call after an explicit one writes no second line
    // break.
    if (m_terminal && m_drawn)
        Write(QStringLiteral("\n"));
    m_drawn = false;
}
} // namespace ornisdax::cli
