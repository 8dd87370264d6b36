#pragma once

// A run over the fleet: the devices go to the engine on this thread, the
// report goes out on a thread of its own, and an interrupt or lost output
// reaches the engine whatever the output is doing.

#include "cli/args/options.h"
#include "cli/report/output.h"
#include "cli/system/console.h"
#include "device/fleet.h"
#include "device/session.h"
#include "platform/host_limits.h"

#include <QSet>

#include <mutex>
#include <optional>
#include <system_error>

namespace penrova::cli {

// "--jobs 64 lowered to 25: this host allows 64 open files (ulimit -n)".
QString CapacityWords(const device::FleetCapacity& capacity, int asked);

// The first output that could not be written, from whichever thread saw it:
// said once, and the exit status is 1.
class LostOutput {
public:
    // Whether what is the first, now kept.
    bool Take(const QString& what);
    QString what() const;

private:
    mutable std::mutex mutex_;
    QString what_;
};

// A refusal before anything is sent: ExitStatus::Usage, and with --json the
// summary that says so.
ExitStatus Refuse(const Plan& plan, Output& out, const QString& error);

// Runs fleet with a driver (the fleet's source and sink, with Notice,
// Interrupt and Finish) that make(std::optional<Driver>&) emplaces; first
// refuses what the fleet or this host cannot run. The exit status.
template <typename Driver, typename Make>
ExitStatus DriveFleet(device::Fleet& fleet, const Plan& plan, Output& out, Make make)
{
    if (!fleet.valid())
        return Refuse(plan, out, QStringLiteral("libcurl could not set up its event loop"));
    const device::FleetCapacity& capacity = fleet.capacity();
    if (capacity.jobs < 1)
        return Refuse(plan, out, CapacityWords(capacity, plan.jobs));
    std::optional<Driver> made;
    try {
        make(made);
    } catch (const std::system_error& error) {
        // The report's thread: "no thread: too many processes for this user (ulimit -u)".
        return Refuse(plan, out,
                      QStringLiteral("no thread: %1")
                          .arg(platform::ThreadStartFailure(error.code().value())));
    }
    Driver& driver = *made;
    if (capacity.limit != device::FleetCapacity::Limit::None)
        driver.Notice("penrova-cli: " + CapacityWords(capacity, plan.jobs).toUtf8());
    OnInterrupt([&driver](ExitStatus) { driver.Interrupt(); });
    fleet.Run(driver, driver);
    const ExitStatus status = driver.Finish(out);
    OnInterrupt({}); // from here on an interrupt ends the process at once
    return status;
}

class ResultsFile;

// What follow-sun adds to a run: the devices it found set already, reported
// as skipped, and its state file, which gets each device's record as it
// finishes (no summary).
struct FollowRecord {
    const QSet<QByteArray>& done;
    ResultsFile& state;
};

// Runs every device of plan and reports each once; the exit status.
ExitStatus RunFleet(const device::TransportBinding& binding, const Plan& plan, Output& out,
                    const FollowRecord* follow = nullptr);

} // namespace penrova::cli
