#include "cli/run.h"

#include "cli/address.h"
#include "cli/console.h"
#include "cli/progress_bar.h"
#include "cli/report.h"
#include "cli/results.h"
#include "cli/terminal.h"
#include "cli/text.h"
#include "device/mode_sequence.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace penrova::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Report lines may wait this much for a slow reader; past it no device starts.
constexpr qsizetype kBacklogBytes = 1 << 20;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

struct Progress {
    std::atomic<qsizetype> finished{0};
    std::atomic<qsizetype> failed{0};
};

// The one place that writes the report: device lines and the summary on
// standard output, the bar and notices on standard error, on a thread of its
// own, so a reader that stops never stops the devices' clocks.
class Reporter {
public:
    Reporter(Output& out, ProgressBar& bar, std::function<void()> outputLost,
             std::function<void()> drained, std::function<void()> drawBar)
        : out_(out)
        , bar_(bar)
        , outputLost_(std::move(outputLost))
        , drained_(std::move(drained))
        , drawBar_(std::move(drawBar))
        , thread_([this] { Work(); })
    {
    }
    ~Reporter() { Finish(); }

    void Line(const QByteArray& line)
    {
        if (line.isEmpty())
            return;
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(line + '\n');
            queued_ += line.size() + 1;
        }
        wake_.notify_one();
    }

    void Notice(const QByteArray& line)
    {
        {
            std::lock_guard lock(mutex_);
            notices_.push_back(line + '\n');
        }
        wake_.notify_one();
    }

    bool Backlogged() const { return queued_.load() > kBacklogBytes; }

    // Writes what is queued and ends the thread.
    void Finish()
    {
        {
            std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto ready
                = [this] { return !lines_.empty() || !notices_.empty() || finishing_; };
            if (bar_.enabled())
                wake_.wait_for(lock, kRedrawEvery, ready);
            else
                wake_.wait(lock, ready);
            std::deque<QByteArray> lines = std::exchange(lines_, {});
            std::deque<QByteArray> notices = std::exchange(notices_, {});
            const bool wasBacklogged = queued_.exchange(0) > kBacklogBytes;
            lock.unlock();

            if (wasBacklogged)
                drained_();
            if (!lines.empty() || !notices.empty())
                bar_.Clear();
            for (const QByteArray& notice : notices)
                WriteTerminal(notice);
            if (!lines.empty()) {
                QByteArray batch;
                for (const QByteArray& line : lines)
                    batch += line;
                if (!out_.Write(batch) && !lost_) {
                    lost_ = true;
                    outputLost_();
                }
            }
            lock.lock();
            if (finishing_ && lines_.empty() && notices_.empty()) {
                lock.unlock();
                bar_.Clear();
                return;
            }
            if (!finishing_) {
                lock.unlock();
                drawBar_();
                lock.lock();
            }
        }
    }

    Output& out_;
    ProgressBar& bar_;
    std::function<void()> outputLost_;
    std::function<void()> drained_;
    std::function<void()> drawBar_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QByteArray> lines_;
    std::deque<QByteArray> notices_;
    std::atomic<qsizetype> queued_{0};
    bool finishing_ = false;
    bool lost_ = false;
    std::thread thread_;
};

class Run final : public device::FleetSource, public device::FleetSink {
public:
    Run(const Plan& plan, Output& out, const QSet<QByteArray>& done, ResultsFile& results,
        device::Fleet& fleet)
        : plan_(plan)
        , entries_(plan.devices.devices())
        , format_(plan)
        , done_(done)
        , results_(results)
        , fleet_(fleet)
        , bar_(CanRedrawLine() && !plan.quiet && !plan.json, qsizetype(entries_.size()))
        , started_(Clock::now())
        , reporter_(
              out, bar_, [this, &out] { Lost(out.Lost()); }, [this] { fleet_.Wake(); },
              [this] { DrawBar(); })
    {
        tally_.devices = qsizetype(entries_.size());
    }

    // The first interrupt: no device starts from now on.
    void Interrupt()
    {
        interrupted_.store(true);
        fleet_.RequestStop();
        reporter_.Notice("penrova-cli: interrupted; running devices finish. Interrupt again to "
                         "stop now.");
    }

    std::optional<device::FleetDevice> Next() override
    {
        if (next_ >= entries_.size())
            return std::nullopt;
        const std::size_t index = next_++;
        const DeviceEntry& entry = entries_[index];
        if (!done_.isEmpty() && done_.contains(CanonicalAddress(entry.address))) {
            Report(index, Status::Skipped, nullptr);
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
            return std::nullopt;
        }
        return device::FleetDevice{index, QString::fromLatin1(entry.address),
                                   std::move(*credentials)};
    }

    bool Exhausted() const override { return next_ >= entries_.size(); }

    void DeviceEnded(device::DeviceResult result) override
    {
        const Status status = result.ok() ? Status::Ok : Status::Failed;
        Report(result.index, status, &result);
    }

    bool Backlogged() const override { return reporter_.Backlogged(); }

    // After the engine: every device not reached, each once.
    int Finish()
    {
        while (next_ < entries_.size()) {
            const std::size_t index = next_++;
            const bool done
                = !done_.isEmpty() && done_.contains(CanonicalAddress(entries_[index].address));
            Report(index, done ? Status::Skipped : Status::NotStarted, nullptr);
        }
        tally_.interrupted = interrupted_.load();
        tally_.elapsedMs = Elapsed();
        tally_.outputError = LostWhat();
        if (results_.isOpen())
            Record(format_.SummaryJson(tally_));
        reporter_.Line(format_.Summary(tally_));
        reporter_.Finish();
        // Lost on the way out too: the summary itself.
        return LostWhat().isEmpty() ? tally_.exitCode() : 1;
    }

private:
    void Report(std::size_t index, Status status, const device::DeviceResult* result)
    {
        const qint64 now = result ? QDateTime::currentMSecsSinceEpoch() : 0;
        const DeviceLine line{entries_[index], status, result, now};
        // The record goes first: a run killed now still has it.
        QByteArray json;
        if (plan_.json || (results_.isOpen() && result))
            json = format_.Json(line);
        if (result && results_.isOpen())
            Record(json);
        tally_.count(status);
        progress_.finished.store(tally_.ok + tally_.failed + tally_.skipped);
        progress_.failed.store(tally_.failed);
        reporter_.Line(plan_.json ? json : format_.Line(line));
    }

    void Record(const QByteArray& json)
    {
        if (!results_.Append(json))
            Lost(QStringLiteral("%1: %2").arg(Printable(results_.path()), results_.error()));
    }

    // Output that cannot be written is an interruption: nothing could tell
    // of the devices that would start now. Said once, whatever else fails.
    void Lost(const QString& what)
    {
        {
            std::lock_guard lock(lostMutex_);
            if (!lostWhat_.isEmpty())
                return;
            lostWhat_ = what;
        }
        interrupted_.store(true);
        fleet_.RequestStop();
        reporter_.Notice("penrova-cli: " + what.toUtf8());
    }

    QString LostWhat()
    {
        std::lock_guard lock(lostMutex_);
        return lostWhat_;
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
    const ReportFormat format_;
    const QSet<QByteArray>& done_;
    ResultsFile& results_;
    device::Fleet& fleet_;
    ProgressBar bar_;
    Clock::time_point started_;
    Tally tally_; // the engine's thread, then this one after it
    Progress progress_;
    std::atomic<bool> interrupted_{false};
    std::mutex lostMutex_;
    QString lostWhat_;
    std::size_t next_ = 0;
    Reporter reporter_; // last: its thread goes first
};

} // namespace

int RunFleet(const device::TransportBinding& binding, const Plan& plan, Output& out)
{
    QSet<QByteArray> done;
    ResultsFile results;
    QString error;
    QStringList warnings;
    DoneMatch match{CommandName(plan.command), plan.modeIndex + 1, plan.irCut};
    const bool read = plan.skipDoneFile.isEmpty()
                      || ReadDoneDevices(plan.skipDoneFile, match, done, warnings, error);
    for (const QString& warning : warnings)
        WriteError("penrova-cli: warning: " + warning.toUtf8() + '\n');
    if (!read || (!plan.resultsFile.isEmpty() && !results.Open(plan.resultsFile, error))) {
        WriteError("penrova-cli: " + error.toUtf8() + "\n");
        return 2;
    }

    device::FleetSettings settings;
    settings.rounds = plan.command == Command::SetMode ? device::RoundsForMode(plan.modeIndex) : 0;
    settings.irCut = plan.irCut;
    settings.jobs = plan.jobs;
    settings.retries = plan.retries;
    device::Fleet fleet(binding, settings);
    if (!fleet.valid()) {
        WriteError("penrova-cli: libcurl could not set up its event loop; nothing was sent\n");
        return 1;
    }
    Run run(plan, out, done, results, fleet);
    OnInterrupt([&run](int) { run.Interrupt(); });
    fleet.Run(run, run);
    const int status = run.Finish();
    OnInterrupt({}); // from here on an interrupt ends the process at once
    return status;
}

} // namespace penrova::cli
