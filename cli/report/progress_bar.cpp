#include "cli/report/progress_bar.h"

#include "cli/system/console.h"
#include "cli/system/terminal.h"

#include <QString>

namespace penrova::cli {

void ProgressBar::Draw(qsizetype finished, qsizetype counted, int running, qint64 elapsedMs)
{
    if (!enabled_)
        return;
    constexpr qsizetype kBarWidth = 24;
    const qsizetype filled = total_ ? finished * kBarWidth / total_ : kBarWidth;
    QByteArray text = '[' + QByteArray(filled, '#') + QByteArray(kBarWidth - filled, '.') + "] "
                      + QStringLiteral("%1/%2 finished, %3 %4, %5 running, %6 s")
                            .arg(finished)
                            .arg(total_)
                            .arg(counted)
                            .arg(QLatin1StringView(counted_))
                            .arg(running)
                            .arg(QString::number(double(elapsedMs) / 1000.0, 'f', 1))
                            .toUtf8();
    // A line longer than the terminal would wrap, and \r could no longer take it back.
    if (const int columns = TerminalColumns(); columns > 8)
        text.truncate(std::min<qsizetype>(text.size(), columns - 1));
    SetProgressShown(true);
    shown_ = true;
    WriteTerminal("\r\033[K" + text);
}

void ProgressBar::Clear()
{
    if (!shown_)
        return;
    WriteTerminal("\r\033[K");
    shown_ = false;
    SetProgressShown(false);
}

} // namespace penrova::cli
