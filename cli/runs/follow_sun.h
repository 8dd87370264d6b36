#pragma once

// follow-sun: day or night at the site, the state file read under its lock,
// then set-mode's run for the devices not set to that period's mode since it
// began. Meant for a timer every few minutes: a run with nothing to set
// sends nothing and needs no libcurl, and a run whose records could not be
// kept sends nothing either.

#include "cli/args/options.h"
#include "cli/input/file_lock.h"
#include "cli/input/results.h"
#include "cli/report/exit_status.h"
#include "cli/report/output.h"
#include "device/session.h"
#include "sun/sun_times.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>

#include <chrono>
#include <optional>

namespace penrova::cli {

class FollowSun {
public:
    explicit FollowSun(Plan& plan);

    // Everything before libcurl: the period, the state file's lock, what the
    // file records, room in it for this run's records. Returns the exit
    // status when the run ends here: another run holds the state file (Done,
    // nothing sent), nothing to set (every device reported skipped, Done), a
    // dry run, no room for the records (devices reported not started,
    // NotDone), or an error (Usage). Otherwise plan is from here on
    // set-mode's, with the period's mode and IR Cut.
    std::optional<ExitStatus> Prepare(Output& out);
    // Sets the devices not yet set, holding the lock; the exit status.
    ExitStatus Run(const device::TransportBinding& binding, Output& out);

    // "night since 16:12 CET; 40 devices to set, 160 recorded", with the
    // words sun-times has for the day between ("; no night: ...").
    QString Why() const;

private:
    // Every device reported without a run: skipped when recorded, else not
    // started because lost says what could not be written.
    ExitStatus ReportUnsent(Output& out, const QString& lost = {}) const;
    // Room enough in the state file for every record this run may write.
    qint64 RecordRoom() const;
    // Output was lost: says so on standard error; the exit status, NotDone.
    static ExitStatus Lost(const Output& out);
    QByteArray DryRunText() const;
    QByteArray DryRunJson() const;
    bool IsSet(const DeviceEntry& entry) const;

    Plan& plan_;
    std::chrono::steady_clock::time_point started_;
    QDateTime at_; // UTC
    sun::SunPeriod period_;
    sun::SunDay day_; // the local day of at_, as sun-times gives it
    int modeIndex_ = 0;
    bool irCut_ = false;
    FileLock lock_;
    QSet<QByteArray> set_; // canonical addresses set to the mode since the period began
    qsizetype recorded_ = 0;
    ResultsFile state_; // last: its room is given back before the lock
};

} // namespace penrova::cli
