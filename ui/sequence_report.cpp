#include "ui/sequence_report.h"

#include "platform/close_signals.h"

#include <cstdio>

namespace penrova::ui {

SequenceReport::SequenceReport(const QString& device, int mode, int commands)
    : device_(device)
    , mode_(mode)
    , commands_(commands)
{
    platform::CloseSignals::SetLastWords(
        Line(QStringLiteral("stopped at once: mode %1 not set").arg(mode_), 0));
}

SequenceReport::~SequenceReport()
{
    platform::CloseSignals::SetLastWords({});
}

device::ModeProgress SequenceReport::progress()
{
    return [this](const device::ModeOutcome& sofar, bool underWay) {
        // A command under way may reach the device or not: the line says so.
        QByteArray line
            = Line(QStringLiteral("stopped at once: mode %1 not set").arg(mode_), sofar.sent);
        if (underWay) {
            line.chop(1);
            line += ", command " + QByteArray::number(sofar.sent + 1) + " under way\n";
        }
        platform::CloseSignals::SetLastWords(line);
    };
}

device::ModeOutcome SequenceReport::Ended(device::ModeOutcome outcome)
{
    const std::lock_guard lock(mutex_);
    ended_ = true;
    ok_ = outcome.ok();
    sent_ = outcome.sent;
    return outcome;
}

QByteArray SequenceReport::TakeFailure()
{
    const std::lock_guard lock(mutex_);
    if (!ended_ || ok_ || std::exchange(taken_, true))
        return {};
    return Line(QStringLiteral("mode %1 not set").arg(mode_), sent_);
}

QByteArray SequenceReport::Line(const QString& what, int sent) const
{
    return QStringLiteral("penrova: %1: %2: %3 of %4 commands sent\n")
        .arg(device_, what)
        .arg(sent)
        .arg(commands_)
        .toLocal8Bit();
}

void TellStandardError(const QByteArray& line)
{
    if (line.isEmpty())
        return;
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace penrova::ui
