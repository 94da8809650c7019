#include "cli/ProgressOutput.h"

#include "platform/modelling/LogManager.h"

#include <cstdio>
#include <unistd.h>

namespace ornisdax::cli
{
namespace
{
constexpr int kBarWidth = 30;
constexpr qint64 kTerminalIntervalMs = 100;
constexpr qint64 kLineIntervalMs = 1000;

QString Bytes(int64_t bytes)
{
    if (bytes >= 1024 * 1024)
        return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) +
               QStringLiteral(" MiB");
    if (bytes >= 1024)
        return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KiB");
    return QString::number(bytes) + QStringLiteral(" B");
}

void Write(const QString& text)
{
    const QByteArray bytes = QString::fromStdWString(brel::LogSink::Scrub(text.toStdWString())).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}
} // namespace

bool ProgressThrottle::Due(bool complete)
{
    if (m_sinceLast.isValid() && !complete && m_sinceLast.elapsed() < m_intervalMs)
        return false;
    m_sinceLast.start();
    return true;
}

ProgressOutput::ProgressOutput(QString label)
    : m_label(std::move(label)), m_terminal(::isatty(STDERR_FILENO) == 1),
      m_throttle(m_terminal ? kTerminalIntervalMs : kLineIntervalMs),
      m_pPrevious(quil::QuilProgressBar::GetApplicationProgressBar())
{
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
    if (progress.itemsTotal > 0)
        text += QStringLiteral("%1/%2").arg(progress.itemsDone).arg(progress.itemsTotal);
    else
        text += QString::number(progress.itemsDone);
    if (progress.bytesDone > 0 || progress.bytesTotal > 0)
    {
        text += QStringLiteral(", ") + Bytes(progress.bytesDone);
        if (progress.bytesTotal > 0)
            text += QStringLiteral(" of ") + Bytes(progress.bytesTotal);
    }
    if (!progress.text.empty())
        text += QStringLiteral(" ") + QString::fromStdWString(progress.text);
    return text;
}

void ProgressOutput::Update(const quil::QuilProgress& progress)
{
    const bool complete = progress.itemsTotal > 0 && progress.itemsDone >= progress.itemsTotal;
    if (!m_throttle.Due(complete))
        return;
    if (!m_terminal)
    {
        Write(Describe(progress) + QLatin1Char('\n'));
        return;
    }
    QString bar;
    if (progress.itemsTotal > 0 || progress.bytesTotal > 0)
    {
        const double fraction =
            progress.bytesTotal > 0
                ? static_cast<double>(progress.bytesDone) / static_cast<double>(progress.bytesTotal)
                : static_cast<double>(progress.itemsDone) / static_cast<double>(progress.itemsTotal);
        const int filled = std::max(0, std::min(kBarWidth, static_cast<int>(fraction * kBarWidth)));
        bar = QStringLiteral("[") + QString(filled, QLatin1Char('#')) +
              QString(kBarWidth - filled, QLatin1Char('.')) + QStringLiteral("] ");
    }
    // \r and clear-to-end redraw the line in place.
    Write(QStringLiteral("\r\x1b[K") + bar + Describe(progress));
    m_drawn = true;
}

void ProgressOutput::Finish()
{
    if (m_terminal && m_drawn)
        Write(QStringLiteral("\n"));
    m_drawn = false;
}
} // namespace ornisdax::cli
