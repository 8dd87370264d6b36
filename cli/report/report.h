#pragma once

// The words of a run's report: a line per device (aligned text, or a JSON
// object) and the summary. Formatting only; the run decides when and where
// they are written.

#include "cli/args/options.h"
#include "cli/input/record.h"
#include "cli/report/exit_status.h"
#include "device/fleet.h"

#include <QByteArray>
#include <QString>

namespace penrova::cli {

struct Tally {
    qsizetype devices = 0;
    qsizetype ok = 0;
    qsizetype skipped = 0;
    qsizetype failed = 0;
    qsizetype notStarted = 0;
    qint64 elapsedMs = 0;
    bool interrupted = false;
    QString outputError; // what broke the output, when something did

    void count(Status status);
    ExitStatus status() const
    {
        return ok + skipped == devices && !interrupted && outputError.isEmpty()
                   ? ExitStatus::Done
                   : ExitStatus::NotDone;
    }
};

// One device as the report shows it.
struct DeviceLine {
    const DeviceEntry& entry;
    Status status;
    const device::DeviceResult* result = nullptr; // for Ok and Failed
    qint64 finishedAtMs = 0;                      // since the epoch, UTC; 0 when it did not run
};

class ReportFormat {
public:
    explicit ReportFormat(const Plan& plan);

    // The device's line without its end, as --json asks; empty when --quiet hides it.
    QByteArray Line(const DeviceLine& line) const;
    QByteArray Json(const DeviceLine& line) const;
    QByteArray Text(const DeviceLine& line) const;
    // The summary as --json asks; empty with --quiet.
    QByteArray Summary(const Tally& tally) const;
    QByteArray SummaryJson(const Tally& tally) const;

    // The user a device logs in as; empty when the netrc file names none for it.
    QByteArray UserOf(const DeviceEntry& entry) const;

private:
    const Plan& plan_;
    int addressWidth_ = 0;
};

// The modes, a line (or a JSON object) each.
QByteArray ModesText(bool json);

} // namespace penrova::cli
