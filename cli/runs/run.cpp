#include "cli/runs/run.h"

#include "cli/input/address.h"
#include "cli/input/file_lock.h"
#include "cli/input/reach.h"
#include "cli/input/results.h"
#include "cli/report/progress_bar.h"
#include "cli/report/report.h"
#include "cli/report/reporter.h"
#include "cli/report/summary.h"
#include "cli/report/text.h"
#include "cli/system/console.h"
#include "cli/system/terminal.h"
#include "device/mode_sequence.h"
#include "platform/run_lock.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace penrova::cli {

namespace {

using Clock = std::chrono::steady_clock;

struct Progress {
    std::atomic<qsizetype> finished{0};
    std::atomic<qsizetype> failed{0};
};

class Run final : public device::FleetSource, public device::FleetSink {
public:
    Run(const Plan& plan, Output& out, const QSet<QByteArray>& done, ResultsFile& results,
        ResultsFile* state, device::Fleet& fleet, std::vector<device::FleetReach> reach)
        : plan_(plan)
        , entries_(plan.devices.devices())
        , reach_(std::move(reach))
        , format_(plan)
        , done_(done)
        , results_(results)
        , state_(state)
        , fleet_(fleet)
        , bar_(CanRedrawLine() && !plan.quiet && !plan.json, qsizetype(entries_.size()))
        , started_(Clock::now())
        , reporter_(out, bar_,
                    {[this, &out] { Lost(out.Lost()); }, [this] { fleet_.Wake(); },
                     [this] { DrawBar(); }, [this] { ShortOfMemory(); }})
    {
        tally_.devices = qsizetype(entries_.size());
    }

    // This host ran out of memory on a thread of the run's: like an
    // interrupt, said once, without taking more memory.
    void ShortOfMemory()
    {
        interrupted_.store(true);
        fleet_.RequestStop();
        if (!shortSaid_.exchange(true))
            WriteError("penrova-cli: out of memory on this host; running devices finish, no "
                       "device starts\n");
    }

    // The first interrupt: no device starts from now on.
    void Interrupt()
    {
        interrupted_.store(true);
        fleet_.RequestStop();
        try {
            reporter_.Notice("penrova-cli: interrupted; running devices finish. Interrupt again "
                             "to stop now.");
        } catch (const std::bad_alloc&) {
            ShortOfMemory();
        }
    }

    std::optional<device::FleetDevice> Next() override
    {
        if (next_ >= entries_.size())
            return std::nullopt;
        try {
            return Take(next_);
        } catch (const std::bad_alloc&) {
            // Not taken: no device starts, and Finish reports this one.
            ShortOfMemory();
            return std::nullopt;
        }
    }

    // The device at index, to start; nothing when it was reported here instead.
    std::optional<device::FleetDevice> Take(std::size_t index)
    {
        const DeviceEntry& entry = entries_[index];
        if (!done_.isEmpty() && done_.contains(CanonicalAddress(entry.address))) {
            Report(index, Status::Skipped, nullptr);
            ++next_;
            return std::nullopt;
        }
        std::optional<device::Credentials> credentials = CredentialsFor(plan_, entry);
        if (!credentials) {
            device::DeviceResult none;
            none.index = index;
            none.failure = device::Failure::NoCredentials;
            none.atLogin = true;
            none.commands = 2 * device::RoundsForMode(plan_.modeIndex);
            DeviceEnded(std::move(none));
            ++next_;
            return std::nullopt;
        }
        device::FleetDevice device{index, QString::fromLatin1(entry.address),
                                   std::move(*credentials), std::move(reach_[index])};
        ++next_;
        return device;
    }

    bool Exhausted() const override { return next_ >= entries_.size(); }

    void DeviceEnded(device::DeviceResult result) override
    {
        const Status status = result.ok() ? Status::Ok : Status::Failed;
        Report(result.index, status, &result);
    }

    void DeviceNotStarted(std::size_t index) override
    {
        Report(index, Status::NotStarted, nullptr);
    }

    void Stopped(const QString& why) override
    {
        interrupted_.store(true);
        try {
            reporter_.Notice("penrova-cli: " + why.toUtf8()
                             + "; running devices finish, no device starts");
        } catch (const std::bad_alloc&) {
            ShortOfMemory();
        }
    }

    bool Backlogged() const override { return reporter_.Backlogged(); }

    // Said once, before the first device.
    void Notice(const QByteArray& line) { reporter_.Notice(line); }

    // After the engine: every device not reached, each once; the exit status.
    // Memory may still be short here, after a want under way: each step
    // waits for it as a device's does, and the devices' ending frees theirs.
    ExitStatus Finish(Output& out)
    {
        const auto patiently
            = [this](auto step) { return WhenMemoryAllows(step, [this] { ShortOfMemory(); }); };
        bool told = true;
        while (told && next_ < entries_.size()) {
            const std::size_t index = next_;
            told = patiently([&] {
                const bool done
                    = !done_.isEmpty() && done_.contains(CanonicalAddress(entries_[index].address));
                Report(index, done ? Status::Skipped : Status::NotStarted, nullptr);
            });
            next_ += told ? 1 : 0;
        }
        tally_.interrupted = interrupted_.load();
        tally_.elapsedMs = Elapsed();
        tally_.outputError = lost_.what();
        told = told && patiently([&] { reporter_.Line(format_.Summary(tally_)); });
        reporter_.Finish();
        if (!told) {
            WriteError("penrova-cli: out of memory on this host: the report is not whole\n");
            out.Close();
            return ExitStatus::NotDone;
        }
        // Lost on the way out too: the summary itself, or at the close. The
        // report's thread is gone, so this is said here.
        if (!out.Close())
            patiently([&] {
                if (lost_.Take(out.Lost()))
                    WriteError(out.Message().toUtf8() + '\n');
            });
        tally_.outputError = lost_.what();
        // Last, so it carries the status the process ends with.
        QByteArray summary;
        if (results_.isOpen() && patiently([&] { summary = format_.SummaryJson(tally_); })
            && !results_.Append(summary)) {
            patiently([&] {
                const QString what = RecordLost(results_);
                if (lost_.Take(what))
                    WriteError("penrova-cli: " + what.toUtf8() + '\n');
            });
        }
        return lost_.what().isEmpty() ? tally_.status() : ExitStatus::NotDone;
    }

private:
    void Report(std::size_t index, Status status, const device::DeviceResult* result)
    {
        const qint64 now = result ? QDateTime::currentMSecsSinceEpoch() : 0;
        const DeviceLine line{entries_[index], status, result, now};
        // Everything made before anything is done: out of memory, the engine
        // calls again and nothing is told twice.
        QByteArray json;
        if (plan_.json || (result && (results_.isOpen() || state_)))
            json = format_.Json(line);
        const QByteArray shown = plan_.json ? json : format_.Line(line);
        // The records go first: a run killed now still has them.
        if (result && state_)
            Record(*state_, json);
        if (result && results_.isOpen())
            Record(results_, json);
        tally_.count(status);
        progress_.finished.store(tally_.ok + tally_.failed + tally_.skipped);
        progress_.failed.store(tally_.failed);
        reporter_.Line(shown);
    }

    void Record(ResultsFile& file, const QByteArray& json)
    {
        if (!file.Append(json))
            Lost(RecordLost(file));
    }

    static QString RecordLost(const ResultsFile& file)
    {
        return QStringLiteral("%1: %2").arg(Printable(file.path()), file.error());
    }

    // Output that cannot be written is an interruption: nothing could tell
    // of the devices that would start now. Said once, whatever else fails.
    void Lost(const QString& what)
    {
        if (!lost_.Take(what))
            return;
        interrupted_.store(true);
        fleet_.RequestStop();
        reporter_.Notice("penrova-cli: " + what.toUtf8());
    }

    void DrawBar()
    {
        bar_.Draw(progress_.finished.load(), progress_.failed.load(), fleet_.inFlight(), Elapsed());
    }

    qint64 Elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_)
            .count();
    }

    const Plan& plan_;
    const std::vector<DeviceEntry>& entries_;
    std::vector<device::FleetReach> reach_; // each moves to its device as it starts
    const ReportFormat format_;
    const QSet<QByteArray>& done_;
    ResultsFile& results_;
    ResultsFile* state_; // follow-sun's, or none
    device::Fleet& fleet_;
    ProgressBar bar_;
    Clock::time_point started_;
    Tally tally_; // the engine's thread, then this one after it
    Progress progress_;
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> shortSaid_{false};
    LostOutput lost_;
    std::size_t next_ = 0;
    Reporter reporter_; // last: its thread goes first
};

} // namespace

bool LostOutput::Take(const QString& what)
{
    std::lock_guard lock(mutex_);
    if (!what_.isEmpty())
        return false;
    what_ = what;
    return true;
}

QString LostOutput::what() const
{
    std::lock_guard lock(mutex_);
    return what_;
}

ExitStatus Refuse(const Plan& plan, Output& out, const QString& error)
{
    if (plan.json)
        out.Write(UsageErrorJson(plan.command, error) + '\n');
    WriteError("penrova-cli: " + error.toUtf8() + "\n");
    return ExitStatus::Usage;
}

QString CapacityWords(const device::FleetCapacity& capacity, int asked)
{
    const QString why = capacity.limit == device::FleetCapacity::Limit::OpenFiles
                            ? QStringLiteral("this host allows %1 open files (ulimit -n)")
                                  .arg(capacity.limitValue)
                            : QStringLiteral("this host allows %1 MiB of address space (ulimit -v)")
                                  .arg(capacity.limitValue >> 20);
    if (capacity.jobs < 1)
        return QStringLiteral("not even one device fits: %1").arg(why);
    return QStringLiteral("--jobs %1 lowered to %2: %3").arg(asked).arg(capacity.jobs).arg(why);
}

ExitStatus RunFleet(const device::TransportBinding& binding, const Plan& plan, Output& out,
                    const FollowRecord* follow)
{
    const auto refuse = [&](const QString& error) { return Refuse(plan, out, error); };

    QString error;
    const QString lockFolder = platform::RunLock::Folder(error);
    if (lockFolder.isEmpty())
        return refuse(QStringLiteral("no folder for the devices' locks: %1").arg(error));
    // One run at a time per results file: two would set the same devices at once.
    FileLock resultsLock;
    if (!plan.resultsFile.isEmpty()) {
        switch (resultsLock.Take(lockFolder, QStringLiteral("results"), plan.resultsFile)) {
        case platform::RunLock::Result::Taken:
            break;
        case platform::RunLock::Result::Busy:
            return refuse(QStringLiteral("another penrova-cli%1 is writing the results file \"%2\"")
                              .arg(resultsLock.holder()
                                       ? QStringLiteral(" (pid %1)").arg(resultsLock.holder())
                                       : QString(),
                                   Printable(plan.resultsFile)));
        case platform::RunLock::Result::Failed:
            return refuse(resultsLock.error());
        }
    }

    QSet<QByteArray> done = follow ? follow->done : QSet<QByteArray>();
    ResultsFile results;
    QStringList warnings;
    DoneMatch match{CommandName(plan.command), plan.modeIndex + 1, plan.irCut};
    const bool read = plan.skipDoneFile.isEmpty()
                      || ReadDoneDevices(plan.skipDoneFile, match, done, warnings, error);
    for (const QString& warning : warnings)
        WriteError("penrova-cli: warning: " + warning.toUtf8() + '\n');
    if (!read || (!plan.resultsFile.isEmpty() && !results.Open(plan.resultsFile, error)))
        return refuse(error);

    std::vector<device::FleetReach> reach;
    if (!SettleReach(plan.devices, reach, error))
        return refuse(error);

    device::FleetSettings settings;
    settings.rounds = plan.command == Command::SetMode ? device::RoundsForMode(plan.modeIndex) : 0;
    settings.irCut = plan.irCut;
    settings.jobs = plan.jobs;
    settings.retries = plan.retries;
    settings.bounds = plan.bounds;
    settings.lockFolder = lockFolder;
    settings.trace = plan.trace;
    device::Fleet fleet(binding, settings);
    return DriveFleet<Run>(fleet, plan, out, [&](std::optional<Run>& made) {
        made.emplace(plan, out, done, results, follow ? &follow->state : nullptr, fleet,
                     std::move(reach));
    });
}

} // namespace penrova::cli
