#pragma once

#include "platform/quil/QuilProgressBar.h"

#include <QElapsedTimer>
#include <QString>

namespace ornisdax::cli
{
// At most a few progress reports a second: a report per received chunk would cost more than the transfer.
class ProgressThrottle
{
public:
    explicit ProgressThrottle(qint64 intervalMs) : m_intervalMs(intervalMs) {}
    // The first report, a complete one and one an interval after the last are due; a due one restarts the
    // interval.
    bool Due(bool complete);

private:
    qint64 m_intervalMs;
    QElapsedTimer m_sinceLast;
};

// Shows progress on stderr: a bar redrawn in place on a terminal, plain lines (at most a few a second)
// otherwise. While it lives it is the application's progress bar, so library calls that pass none report
// here too.
class ProgressOutput : public quil::QuilProgressBar
{
public:
    explicit ProgressOutput(QString label);
    ~ProgressOutput() override;
    ProgressOutput(const ProgressOutput&) = delete;
    ProgressOutput& operator=(const ProgressOutput&) = delete;

    void Update(const quil::QuilProgress& progress) override;
    // Ends the bar's line on a terminal; called by the destructor too.
    void Finish();

private:
    QString Describe(const quil::QuilProgress& progress) const;

    QString m_label;
    bool m_terminal = false;
    bool m_drawn = false;
    ProgressThrottle m_throttle;
    QElapsedTimer m_started;
    quil::QuilProgressBar* m_pPrevious = nullptr;
};
} // namespace ornisdax::cli
