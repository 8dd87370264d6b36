#include "cli/runs/discover.h"

#include "cli/input/reach.h"
#include "cli/input/targets.h"
#include "cli/report/json.h"
#include "cli/report/progress_bar.h"
#include "cli/report/report.h"
#include "cli/report/reporter.h"
#include "cli/report/summary.h"
#include "cli/report/text.h"
#include "cli/runs/run.h"
#include "cli/system/console.h"
#include "device/device_lock.h"
#include "platform/name_lookup.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <random>

namespace penrova::cli {

namespace {

using Clock = std::chrono::steady_clock;
using device::ProbeVerdict;

// One address or name of the targets, as its probes reach it.
struct Host {
    QByteArray text; // "127.0.0.1", "::1", "camera.example"
    bool v6 = false;
    QList<QByteArray> addresses; // a name's, looked up before the run
};

struct Found {
    quint64 index = 0; // the probe's number: the file's order
    FoundDevice device;
    std::chrono::milliseconds elapsed{0};
};

// Pairs of entries found to be one device, each named; past these, a count.
constexpr quint64 kDuplicatesShown = 5;

std::optional<QString> Shown(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    return PrintableBytes(bytes, kShownLimit);
}

class Discovery final : public device::FleetSource, public device::FleetSink {
public:
    Discovery(const Plan& plan, Output& out, device::Fleet& fleet, std::vector<Host> hosts)
        : plan_(plan)
        , targets_(plan.discover.targets)
        , hosts_(std::move(hosts))
        , total_(quint64(targets_.probes()))
        , order_(total_, std::random_device()())
        , fleet_(fleet)
        , bar_(CanRedrawLine() && !plan.json, qsizetype(total_), "found")
        , started_(Clock::now())
        , reporter_(out, bar_,
                    {[this, &out] { Lost(out.Lost()); }, [this] { fleet_.Wake(); },
                     [this] { DrawBar(); }, [this] { ShortOfMemory(); }})
    {
    }

    void ShortOfMemory()
    {
        interrupted_.store(true);
        fleet_.RequestStop();
        WriteError("penrova-cli: out of memory on this host; running probes finish, no probe "
                   "starts\n");
    }

    void Interrupt()
    {
        interrupted_.store(true);
        fleet_.RequestStop();
        reporter_.Notice("penrova-cli: interrupted; running probes finish and what was found is "
                         "written. Interrupt again to stop now.");
    }

    std::optional<device::FleetDevice> Next() override
    {
        const std::optional<quint64> index = order_.Next();
        if (!index)
            return std::nullopt;
        ++issued_;
        const qsizetype ports = targets_.ports.size();
        const Host& host = hosts_[std::size_t(*index / quint64(ports))];
        const int port = targets_.ports[qsizetype(*index % quint64(ports))];
        device::FleetDevice probe;
        probe.index = std::size_t(*index);
        probe.address = QString::fromLatin1(DeviceAddress(host.text, host.v6, port));
        if (!host.addresses.isEmpty()) {
            probe.reach.name = host.text;
            probe.reach.port = port;
            probe.reach.addresses = host.addresses;
        }
        return probe;
    }

    bool Exhausted() const override { return issued_ >= total_; }

    void DeviceEnded(device::DeviceResult result) override
    {
        // Anything that went wrong on this side (a want of memory or
        // descriptors past the bound) is no device either.
        const ProbeVerdict verdict = result.ok() ? ProbeVerdict::Device : result.probe.verdict;
        ++counts_[std::size_t(verdict)];
        if (verdict == ProbeVerdict::Device) {
            const qsizetype ports = targets_.ports.size();
            const Host& host = hosts_[std::size_t(result.index / std::size_t(ports))];
            const int port = targets_.ports[qsizetype(result.index % std::size_t(ports))];
            Found found{quint64(result.index),
                        {DeviceAddress(host.text, host.v6, port), result.probe},
                        result.elapsed};
            if (plan_.json)
                reporter_.Line(FoundDeviceJson(found.device, host.text, port, found.elapsed));
            found_.push_back(std::move(found));
        }
        finished_.store(finished_.load() + 1);
        foundCount_.store(qsizetype(found_.size()));
    }

    void DeviceNotStarted(std::size_t) override { }

    void Stopped(const QString& why) override
    {
        interrupted_.store(true);
        reporter_.Notice("penrova-cli: " + why.toUtf8()
                         + "; running probes finish, no probe starts");
    }

    bool Backlogged() const override { return reporter_.Backlogged(); }

    void Notice(const QByteArray& line) { reporter_.Notice(line); }

    ExitStatus Finish(Output& out)
    {
        const qint64 elapsed = Elapsed();
        std::sort(found_.begin(), found_.end(),
                  [](const Found& a, const Found& b) { return a.index < b.index; });
        const std::vector<FoundDevice> devices = Listed(); // before the heading counts them
        const QByteArray text = DevicesFileText(Heading(), devices);
        const QString& file = plan_.discover.outputFile;
        if (!file.isEmpty()) {
            const QString error = WriteFile(file, text);
            if (!error.isEmpty() && lost_.Take(error))
                reporter_.Notice("penrova-cli: " + error.toUtf8());
        } else if (!plan_.json) {
            reporter_.Line(text.chopped(1));
        }
        const bool interrupted = interrupted_.load();
        if (plan_.json) {
            reporter_.Line(SummaryJson(elapsed, interrupted));
        } else {
            const QByteArray summary = Summary(elapsed, interrupted);
            // Standard output holds the file unless it went elsewhere.
            if (file.isEmpty())
                reporter_.Notice(summary);
            else
                reporter_.Line(summary);
        }
        reporter_.Finish();
        if (!out.Close() && lost_.Take(out.Lost()))
            WriteError(out.Message().toUtf8() + '\n');
        return interrupted || !lost_.what().isEmpty() ? ExitStatus::NotDone : ExitStatus::Done;
    }

private:
    // "127.0.0.1:80", or each address of a name at the port: what set-mode
    // would lock and judge two entries by.
    QList<QByteArray> Endpoints(std::size_t index) const
    {
        const qsizetype ports = targets_.ports.size();
        const Host& host = hosts_[index / std::size_t(ports)];
        const QByteArray port = QByteArray::number(targets_.ports[qsizetype(index % ports)]);
        const QList<QByteArray> addresses = host.addresses.isEmpty()
                                                ? QList{platform::CanonicalNumeric(host.text)}
                                                : host.addresses;
        QList<QByteArray> endpoints;
        for (const QByteArray& address : addresses)
            endpoints.append(device::EndpointName(address, port));
        return endpoints;
    }

    // The file's devices, in order, each once: of the entries that reach one
    // address and port (127.0.0.1:80, localhost, [::ffff:127.0.0.1]), the
    // first, so the file reads back with --devices.
    std::vector<FoundDevice> Listed()
    {
        std::vector<FoundDevice> devices;
        devices.reserve(found_.size());
        QHash<QByteArray, QByteArray> listed; // endpoint -> the address listed for it
        duplicates_ = 0;
        for (const Found& found : found_) {
            const QList<QByteArray> endpoints = Endpoints(std::size_t(found.index));
            const auto same
                = std::find_if(endpoints.begin(), endpoints.end(),
                               [&](const QByteArray& at) { return listed.contains(at); });
            if (same != endpoints.end()) {
                if (++duplicates_ <= kDuplicatesShown)
                    reporter_.Notice(QStringLiteral("penrova-cli: %1 and %2 are one device: both "
                                                    "reach %3; listed once")
                                         .arg(QString::fromLatin1(listed.value(*same)),
                                              QString::fromLatin1(found.device.address),
                                              QString::fromLatin1(*same))
                                         .toUtf8());
                continue;
            }
            devices.push_back(found.device);
            for (const QByteArray& at : endpoints)
                listed.insert(at, found.device.address);
        }
        if (duplicates_ > kDuplicatesShown)
            reporter_.Notice("penrova-cli: " + QByteArray::number(duplicates_ - kDuplicatesShown)
                             + " more entries reach a device listed already; each listed once");
        return devices;
    }

    // Devices listed: probes that found one, less those that found one again.
    quint64 devices() const { return count(ProbeVerdict::Device) - duplicates_; }

    quint64 probed() const
    {
        quint64 all = 0;
        for (const quint64 count : counts_)
            all += count;
        return all;
    }
    quint64 count(ProbeVerdict verdict) const { return counts_[std::size_t(verdict)]; }

    QByteArray Heading() const
    {
        QByteArrayList given;
        for (const QByteArray& target : targets_.given)
            given << PrintableBytes(target).toUtf8();
        QByteArray heading
            = QByteArray("found by penrova-cli ") + CommandName(Command::Discover) + " at "
              + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + " over "
              + given.join(' ') + " (port" + (targets_.ports.size() == 1 ? "" : "s") + ' '
              + PrintableBytes(plan_.discover.portsText).toUtf8()
              + "): " + QByteArray::number(devices()) + " device" + (devices() == 1 ? "" : "s")
              + " in " + QByteArray::number(probed()) + " probes";
        if (probed() < total_)
            heading += " of " + QByteArray::number(total_) + " (interrupted)";
        return heading;
    }

    QByteArray Summary(qint64 elapsedMs, bool interrupted) const
    {
        // The same device found again is counted apart, so the counts add up to the probes.
        const QString again
            = duplicates_ ? QStringLiteral(", %1 found again under another entry").arg(duplicates_)
                          : QString();
        QString line = QStringLiteral("%1 probed: %2 device%3%9, %4 refused, %5 silent, %6 other, "
                                      "%7 not probed, %8 s")
                           .arg(probed())
                           .arg(devices())
                           .arg(devices() == 1 ? "" : "s")
                           .arg(count(ProbeVerdict::Refused))
                           .arg(count(ProbeVerdict::Silent))
                           .arg(count(ProbeVerdict::Other))
                           .arg(total_ - probed())
                           .arg(QString::number(double(elapsedMs) / 1000.0, 'f', 1))
                           .arg(again);
        if (interrupted)
            line += QStringLiteral(" (interrupted)");
        return line.toUtf8();
    }

    QByteArray SummaryJson(qint64 elapsedMs, bool interrupted)
    {
        ProbeTally tally;
        tally.probes = total_;
        tally.probed = probed();
        tally.devices = devices();
        tally.duplicates = duplicates_;
        tally.refused = count(ProbeVerdict::Refused);
        tally.silent = count(ProbeVerdict::Silent);
        tally.other = count(ProbeVerdict::Other);
        tally.elapsedMs = elapsedMs;
        tally.interrupted = interrupted;
        tally.outputError = lost_.what();
        return cli::SummaryJson(tally);
    }

    // Written whole or not at all: a run cut short by a full disk leaves no
    // half file. Unbuffered, as a buffered write that fails at the commit
    // still puts what fitted in place.
    QString WriteFile(const QString& path, const QByteArray& text) const
    {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return QStringLiteral("cannot write \"%1\": %2")
                .arg(Printable(path), file.errorString());
        errno = 0;
        if (file.write(text) != text.size())
            return QStringLiteral("cannot write \"%1\": %2")
                .arg(Printable(path), FileErrorWords(file, errno));
        // The name may have been taken during the run: only a file is replaced.
        if (const QFileInfo now(path); now.exists() && !now.isFile()) {
            file.cancelWriting();
            return QStringLiteral("\"%1\" is no longer a regular file and is left alone")
                .arg(Printable(path));
        }
        if (!plan_.discover.force && QFileInfo::exists(path)) {
            file.cancelWriting();
            return QStringLiteral("\"%1\" appeared during the run and is left alone; give --force "
                                  "to replace it")
                .arg(Printable(path));
        }
        errno = 0;
        if (!file.commit())
            return QStringLiteral("cannot write \"%1\": %2")
                .arg(Printable(path), FileErrorWords(file, errno));
        return {};
    }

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
        bar_.Draw(finished_.load(), foundCount_.load(), fleet_.inFlight(), Elapsed());
    }

    qint64 Elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_)
            .count();
    }

    const Plan& plan_;
    const TargetSet& targets_;
    std::vector<Host> hosts_;
    const quint64 total_;
    ProbeOrder order_;
    quint64 issued_ = 0;
    device::Fleet& fleet_;
    ProgressBar bar_;
    Clock::time_point started_;
    // The engine's thread, then this one after it:
    std::array<quint64, 4> counts_{};
    std::vector<Found> found_;
    std::atomic<qsizetype> finished_{0};
    std::atomic<qsizetype> foundCount_{0};
    std::atomic<bool> interrupted_{false};
    quint64 duplicates_ = 0; // found again under another entry; known at the end
    LostOutput lost_;
    Reporter reporter_; // last: its thread goes first
};

} // namespace

QByteArray FoundDeviceJson(const FoundDevice& device, const QByteArray& host, int port,
                           std::chrono::milliseconds elapsed)
{
    const device::ProbeFinding& finding = device.finding;
    return JsonObject()
        .add("device", QString::fromLatin1(device.address))
        .add("host", QString::fromLatin1(host))
        .add("port", port)
        .add("realm", PrintableBytes(finding.challenge.realm, kShownLimit))
        .add("algorithm", Shown(finding.challenge.algorithm))
        .add("qop", Shown(finding.challenge.qop))
        .add("server", Shown(finding.server))
        .add("elapsed_ms", qint64(elapsed.count()))
        .bytes();
}

QByteArray DevicesFileLine(const FoundDevice& device, qsizetype width)
{
    return device.address.leftJustified(width) + "  # realm "
           + CommentQuoted(device.finding.challenge.realm) + " server "
           + CommentQuoted(device.finding.server);
}

QByteArray DevicesFileText(const QByteArray& heading, const std::vector<FoundDevice>& found)
{
    qsizetype width = 0;
    for (const FoundDevice& device : found)
        width = std::max(width, device.address.size());
    QByteArray text = "# " + heading + '\n';
    for (const FoundDevice& device : found)
        text += DevicesFileLine(device, width) + '\n';
    return text;
}

ExitStatus RunDiscover(const device::TransportBinding& binding, const Plan& plan, Output& out)
{
    const TargetSet& targets = plan.discover.targets;
    std::vector<Host> hosts;
    hosts.reserve(std::size_t(targets.hosts()));
    for (const NumericAddress& address : targets.addresses)
        hosts.push_back({address.text(), address.v6, {}});
    if (!targets.names.isEmpty()) {
        const auto found = platform::LookUpNames(targets.names, kNameLookupBound);
        for (qsizetype i = 0; i < targets.names.size(); ++i) {
            if (!found[std::size_t(i)] || found[std::size_t(i)]->isEmpty())
                return Refuse(plan, out,
                              QStringLiteral("target \"%1\": the name does not resolve")
                                  .arg(PrintableBytes(targets.names[i])));
            hosts.push_back({targets.names[i], false, *found[std::size_t(i)]});
        }
    }

    device::FleetSettings settings;
    settings.probe = true;
    settings.jobs = plan.jobs;
    settings.bounds.login = device::ProbeBounds(plan.discover.connect);
    settings.trace = plan.trace;
    device::Fleet fleet(binding, settings);
    return DriveFleet<Discovery>(fleet, plan, out, [&](std::optional<Discovery>& made) {
        made.emplace(plan, out, fleet, std::move(hosts));
    });
}

} // namespace penrova::cli
