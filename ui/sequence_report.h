#pragma once

// A mode sequence told to those who are not at the window. When nobody may be
// there to answer the error box (a signal asked the window to close, the
// session is ending, the display is gone), a failed sequence is one line on
// standard error instead; and a second Ctrl+C, which ends the process at once,
// leaves a line saying how far the sequence came.

#include "device/mode_sequence.h"

#include <QByteArray>
#include <QString>

#include <mutex>

namespace penrova::ui {

class SequenceReport {
public:
    // mode is as the list numbers it (1 to 5), commands what it calls for.
    // While the report lives, a second Ctrl+C writes its line.
    SequenceReport(const QString& device, int mode, int commands);
    ~SequenceReport();
    SequenceReport(const SequenceReport&) = delete;
    SequenceReport& operator=(const SequenceReport&) = delete;

    // For RunModeRounds, on the sequence's thread.
    device::ModeProgress progress();
    // The sequence's outcome, noted on its thread as the sequence returns it.
    device::ModeOutcome Ended(device::ModeOutcome outcome);

    // Once the sequence ended: "penrova: DEVICE: mode M not set: N of TOTAL
    // commands sent" and a line end when it failed; empty when it did not, or
    // has not ended, or the line was taken before (it is told once).
    QByteArray TakeFailure();

private:
    QByteArray Line(const QString& what, int sent) const;

    QString device_;
    int mode_;
    int commands_;
    std::mutex mutex_;
    bool ended_ = false; // guarded by mutex_
    bool ok_ = false;    // guarded by mutex_
    int sent_ = 0;       // guarded by mutex_
    bool taken_ = false; // guarded by mutex_
};

// Writes line to standard error at once, whole.
void TellStandardError(const QByteArray& line);

} // namespace penrova::ui
