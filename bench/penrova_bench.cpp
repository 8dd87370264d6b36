// Penrova's benchmarks: every figure measured in this one run against the
// device simulator on loopback, as a ratio to its reference taken pair by
// pair within each repetition, so the ratios hold on a noisy machine.
//
// Usage: penrova-bench [--quick] [--reps N]
#include "bench/bench_clock.h"
#include "bench/bench_support.h"

#include "device/hardware_config.h"
#include "device/mode_sequence.h"
#include "device/session.h"
#include "platform/http_client.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <thread>

namespace penrova::bench {
namespace {

const QByteArray kUser = "bench";
const QByteArray kPassword = "bench-pw";
constexpr int kModeFiveRounds = 6; // list index 4
constexpr double kModeFloorMs = 12 * 10.0;
// The fleets, mode 5, 14 requests a device (the login's two, 12 commands):
// CPU-bound with many in flight, against a one-thread libcurl multi client
// sending the same bytes; and latency-bound at 8 in flight, against its
// floor, each job's devices one after another, pauses only.
struct FleetSize {
    int devices;
    int jobs;
};
constexpr int kRequestsPerDevice = 14;
constexpr int kFleetHosts = 64; // loopback addresses the simulator spreads over
constexpr FleetSize kLatency{64, 8};
// A run with one device in flight: what a run holds besides its devices.
constexpr int kOneInFlight = 4;
constexpr double kRssPerDeviceKb = 24;
// Devices this late leave penrova-cli's loop time to spare with the large
// fleet's jobs all in flight, so 6d weighs that many at once.
constexpr int kAllInFlightLatencyMs = 1000;
constexpr double kLatencyFloorMs
    = double((kLatency.devices + kLatency.jobs - 1) / kLatency.jobs) * kModeFloorMs;
// Devices that answer each request this late, as real ones do: few in
// flight, the run is bound by the latency and the engine must keep every job
// busy; many in flight, by the two cores.
constexpr int kSlowLatencyMs = 50;
constexpr int kSlowLatencyBoundJobs[] = {16, 64, 256};
constexpr int kSlowCpuBoundJobs[] = {1024, 4096};
// The curl loop takes about a quarter of a second a device; a sample of this
// many, scaled to the fleet, stands in for the whole loop.
constexpr int kCurlLoopSample = 8;
// discover over a /16 at one port: its hosts but the network and broadcast
// addresses, a few hundred of them devices, the rest closed.
constexpr int kDiscoverProbes = 65534;
constexpr int kDiscoverDevices = 300;
constexpr const char* kDiscoverJobs = "256";
// Every curl process is bounded too, as Penrova's own exchanges are.
constexpr const char* kCurlMaxSeconds = "10";

struct Options {
    int reps = 21;
    int batch = 9;    // in-process commands per repetition
    int cliBatch = 3; // curl processes per repetition
    int fleetReps = 3;
    int cpuPairs = 15; // row 6's interleaved pairs: its median to well within its margin
    int slowDevices = 2000;
    FleetSize small{2000, 256};
    FleetSize large{10000, 4096};
    int largeWallJobs = 1024;  // the large fleet's wall with fewer jobs, for 6j
    bool discoverOnly = false; // row 7 alone
    bool slowOnly = false;     // rows 8 alone
};

double Ms(std::int64_t ns)
{
    return double(ns) / 1e6;
}

double TimeMs(const std::function<void()>& work)
{
    const std::int64_t start = NowNs();
    work();
    return Ms(NowNs() - start);
}

void Require(bool condition, const std::string& what)
{
    if (!condition)
        throw std::runtime_error(what);
}

// The last `count` lines of text, each indented.
std::string LastLines(const std::string& text, int count)
{
    QList<QByteArray> lines = QByteArray::fromStdString(text).trimmed().split('\n');
    std::string said;
    if (lines.size() > count) {
        said += "    (" + std::to_string(lines.size() - count) + " lines before these)\n";
        lines = lines.mid(lines.size() - count);
    }
    for (const QByteArray& line : lines)
        said += "    " + line.toStdString() + '\n';
    return said;
}

// What a run that failed left to go on: its exit status, the devices it
// reported failed and why (its JSON lines), or else the end of what it wrote,
// and the end of its standard error. A bench that stops under load then
// says which devices and what happened to them.
std::string WhyItFailed(const ProcessRun& run)
{
    constexpr int kShown = 20;
    std::string said = "exit status " + std::to_string(run.status) + '\n';
    std::string devices;
    int failed = 0;
    bool json = false;
    for (const QByteArray& line : QByteArray::fromStdString(run.out).split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (!object.contains(QLatin1String("device")))
            continue;
        json = true;
        const QString status = object.value(QLatin1String("status")).toString();
        if (status == QLatin1String("ok"))
            continue;
        if (++failed <= kShown)
            devices += "    " + object.value(QLatin1String("device")).toString().toStdString()
                       + ": " + status.toStdString() + ": "
                       + object.value(QLatin1String("reason")).toString().toStdString() + '\n';
    }
    if (json) {
        said += std::to_string(failed) + (failed == 1 ? " device" : " devices") + " not set"
                + (failed ? ":\n" : "\n") + devices;
        if (failed > kShown)
            said += "    (and " + std::to_string(failed - kShown) + " more)\n";
    } else if (!run.out.empty()) {
        said += "its standard output ended:\n" + LastLines(run.out, kShown);
    }
    said += run.err.empty() ? std::string("nothing on its standard error\n")
                            : "its standard error ended:\n" + LastLines(run.err, kShown);
    return said;
}

void RequireRun(const ProcessRun& run, const std::string& what)
{
    if (!run.ok)
        throw std::runtime_error(what + "\n" + WhyItFailed(run));
}

// One row: per repetition, Penrova's figure, its reference's, and their ratio.
struct Row {
    Row(std::string number, std::string what, std::string reference, std::string unit,
        std::string target)
        : number(std::move(number))
        , what(std::move(what))
        , reference(std::move(reference))
        , unit(std::move(unit))
        , target(std::move(target))
    {
    }

    std::string number;
    std::string what;
    std::string reference;
    std::string unit;
    std::string
        target; // "<= 1.05", "< 0.2" or ">= 0.95"; empty for a row that only explains another
    std::vector<double> penrova, base, ratio;

    void add(double ours, double theirs)
    {
        penrova.push_back(ours);
        base.push_back(theirs);
        ratio.push_back(ours / theirs);
    }
    const char* verdict() const
    {
        if (target.empty())
            return "context";
        const double limit = std::stod(target.substr(target.find(' ') + 1));
        const auto meets = [&](double value) {
            if (target[0] == '>')
                return target[1] == '=' ? value >= limit : value > limit;
            return target[1] == '=' ? value <= limit : value < limit;
        };
        const Spread spread = SpreadOf(ratio);
        // "?": the median's 95 % interval reaches across the target.
        if (meets(spread.low) != meets(spread.high))
            return meets(spread.median) ? "met?" : "MISSED?";
        return meets(spread.median) ? "met" : "MISSED";
    }
};

// Everything a figure needs: the simulator, a logged-in Penrova, the
// equivalent request for the other clients.
class Bench {
public:
    explicit Bench(const Options& options)
        : options_(options)
        , cores_(SplitCores())
        , sim_(simulator())
    {
        bindMs_ = TimeMs([&] {
            Require(device::BindTransportLibrary(transport_), "libcurl could not be loaded");
        });
        Require(bodyFile_.open(), "no temporary file");
        bodyFile_.write(device::HardwareConfigCommand(device::AlarmOut::Low, false));
        bodyFile_.flush();
        login(sim_.address(), session_);
        loadBefore_ = LoadAverages();
    }

    void run()
    {
        if (options_.discoverOnly) {
            discover();
            return;
        }
        if (options_.slowOnly) {
            slowFleet();
            return;
        }
        checkEquivalence();
        warmUp();
        for (int rep = 0; rep < options_.reps; ++rep) {
            modeSequence();
            command();
            login();
            startUp();
        }
        measurePause();
        fleet();
        slowFleet();
        discover();
    }

    void print() const;

    // The machine's load averages, as /proc/loadavg has them: a figure taken
    // on a busy machine says so.
    static std::string LoadAverages()
    {
        QFile file(QStringLiteral("/proc/loadavg"));
        if (!file.open(QIODevice::ReadOnly))
            return "unknown";
        const QList<QByteArray> fields = file.readLine().split(' ');
        return fields.size() >= 3 ? (fields[0] + ' ' + fields[1] + ' ' + fields[2]).toStdString()
                                  : "unknown";
    }

private:
    void login(const QString& address, device::Session& session)
    {
        const device::LoginOutcome outcome
            = device::LoginToDevice(transport_, address, {kUser, kPassword});
        Require(outcome.ok(), "Penrova's login failed: " + outcome.log.join(' ').toStdString());
        session = outcome.session;
    }

    double penrovaCommandMs(platform::HttpClient& http, const device::Session& session)
    {
        bool ok = false;
        const double ms = TimeMs([&] { ok = device::SendAlarmOutLow(http, session, false).ok(); });
        Require(ok, "Penrova's command failed");
        return ms;
    }

    // What Penrova's command carries besides its body, as whole header lines.
    std::vector<std::string> headerLines(const device::Session& session) const
    {
        return {"Connection: keep-alive",
                "Content-Type: application/json",
                "Content-Length: " + std::to_string(bodyFile_.size()),
                "Session-Id: " + session.SessionId.toStdString(),
                "Host: " + session.Host.toStdString(),
                "Accept: application/json",
                "Accept-Encoding: identity",
                std::string("User-Agent: ") + device::kCommandUserAgent};
    }

    std::vector<std::string> curlToolCommand(const device::Session& session) const
    {
        std::vector<std::string> argv{"curl",
                                      "-s",
                                      "-m",
                                      kCurlMaxSeconds,
                                      "-0",
                                      "--data-binary",
                                      (QLatin1Char('@') + bodyFile_.fileName()).toStdString()};
        for (const std::string& line : headerLines(session)) {
            argv.push_back("-H");
            argv.push_back(line);
        }
        argv.push_back(session.BaseUrl.toStdString());
        return argv;
    }

    double curlToolMs(const device::Session& session)
    {
        const ProcessRun run = RunProcess(curlToolCommand(session));
        Require(run.ok && run.out.find("status:ok") != std::string::npos,
                "the curl tool's command failed");
        return Ms(run.ns);
    }

    // The median of count requests in one libcurl loop process.
    double libcurlLoopMs(const device::Session& session, int count)
    {
        std::vector<std::string> argv{BENCH_LIBCURL_LOOP, std::to_string(count),
                                      session.BaseUrl.toStdString(),
                                      bodyFile_.fileName().toStdString()};
        for (const std::string& line : headerLines(session))
            argv.push_back(line);
        const ProcessRun run = RunProcess(argv);
        RequireRun(run, "the libcurl loop's command failed");
        std::vector<double> times;
        for (const QByteArray& line : QByteArray::fromStdString(run.out).split('\n')) {
            if (!line.isEmpty())
                times.push_back(Ms(line.toLongLong()));
        }
        return SpreadOf(times).median;
    }

    double curlLoginMs()
    {
        const ProcessRun run
            = RunProcess({"curl", "-s", "-m", kCurlMaxSeconds, "-D", "-", "--digest", "-u",
                          (kUser + ':' + kPassword).toStdString(),
                          ("http://" + sim_.address() + "/cgi-bin/web.cgi?mod=session&cmd=login")
                              .toStdString()});
        Require(run.ok && run.out.find("Session-Id:") != std::string::npos,
                "the curl tool's login failed");
        return Ms(run.ns);
    }

    struct Paint {
        double ms = 0;
        double mib = 0;
    };

    static Paint firstPaint(std::vector<std::string> argv)
    {
        const std::string program = argv.front();
        const ProcessRun run = RunProcess(argv, {"QT_QPA_PLATFORM=offscreen"}, true);
        long long ns = -1;
        long kb = -1;
        Require(run.ok
                    && std::sscanf(run.out.c_str(), "first_paint_ns=%lld vm_rss_kb=%ld", &ns, &kb)
                           == 2
                    && ns > 0,
                program + " reported no first paint");
        return {Ms(ns), double(kb) / 1024};
    }

    // The three clients' commands, recorded by a second simulator, must say
    // the same thing; otherwise the per-command ratios compare different work.
    void checkEquivalence()
    {
        QTemporaryDir dir;
        const SimProcess recorder = simulator(dir.path());
        device::Session session;
        login(recorder.address(), session);
        platform::HttpClient http(transport_, device::kCommandClient);
        penrovaCommandMs(http, session);
        curlToolMs(session);
        libcurlLoopMs(session, 1);

        QList<QByteArray> posts;
        for (const QString& name :
             QDir(dir.path()).entryList({"*.http"}, QDir::Files, QDir::Name)) {
            QFile file(QDir(dir.path()).filePath(name));
            if (file.open(QIODevice::ReadOnly) && file.peek(5) == "POST ")
                posts.append(file.readAll());
        }
        Require(posts.size() >= 3, "the recording simulator did not get every command");
        sameRequests_ = std::all_of(posts.begin(), posts.end(), [&](const QByteArray& post) {
            return Canonical(post) == Canonical(posts[0]);
        });
        sameFleetRequests_ = sameFleetBytes(recorder.address(), dir.path());
        // Penrova's own bytes, under this run's session, for the raw floor.
        penrovaRequest_
            = posts[0].replace(session.SessionId.toLatin1(), session_.SessionId.toLatin1());
    }

    // penrova-cli and the reference client, each setting mode 5 on the
    // recording simulator: the same requests but for the session each got.
    bool sameFleetBytes(const QString& address, const QString& dir)
    {
        const auto sessionless = [](QByteArray request) {
            const qsizetype at = request.indexOf("\r\nSession-Id: ");
            return Canonical(request.remove(at, request.indexOf("\r\n", at + 2) - at));
        };
        const auto commandsSince = [&](qsizetype first) {
            QList<QByteArray> commands;
            const QStringList names = QDir(dir).entryList({"*.http"}, QDir::Files, QDir::Name);
            for (qsizetype i = first; i < names.size(); ++i) {
                QFile file(QDir(dir).filePath(names[i]));
                if (file.open(QIODevice::ReadOnly) && file.peek(5) == "POST ")
                    commands.append(sessionless(file.readAll()));
            }
            return std::pair{commands, names.size()};
        };
        const qsizetype start = QDir(dir).entryList({"*.http"}, QDir::Files).size();
        fleetFiles({address}, QStringLiteral("one"));
        RequireRun(RunProcess(cliCommand(QStringLiteral("one"), 1)), "penrova-cli failed");
        const auto [ours, middle] = commandsSince(start);
        RequireRun(RunProcess(referenceCommand(QStringLiteral("one"), 1)),
                   "the reference client failed");
        const auto [theirs, end] = commandsSince(middle);
        (void)end;
        return ours.size() == 12 && ours == theirs;
    }

    void warmUp()
    {
        platform::HttpClient http(transport_, device::kCommandClient);
        penrovaCommandMs(http, session_);
        curlToolMs(session_);
        curlLoginMs();
        firstPaint({BENCH_FIRST_PAINT_PENROVA});
        firstPaint({BENCH_FIRST_PAINT_FORM});
        firstPaint({BENCH_FIRST_PAINT_EMPTY});
    }

    void modeSequence()
    {
        platform::HttpClient http(transport_, device::kCommandClient);
        bool done = false;
        const double ms = TimeMs(
            [&] { done = device::RunModeRounds(kModeFiveRounds, http, session_, false).ok(); });
        Require(done, "Penrova's mode sequence failed");
        modeFloor_.add(ms, kModeFloorMs);

        // The least any client can take here: the same exchanges and pauses.
        const double raw = TimeMs([&] {
            for (int i = 0; i < 2 * kModeFiveRounds; ++i) {
                rawExchangeMs();
                std::this_thread::sleep_for(device::kCommandPause);
            }
        });
        modeRaw_.add(raw, kModeFloorMs);
        mode_.add(ms, raw);
    }

    double rawExchangeMs()
    {
        return TimeMs([&] {
            Require(RawExchange(sim_.address(), penrovaRequest_).contains("status:ok"),
                    "the raw exchange failed");
        });
    }

    void command()
    {
        platform::HttpClient http(transport_, device::kCommandClient);
        std::vector<double> ours, raw, tool;
        for (int i = 0; i < options_.batch; ++i) {
            ours.push_back(penrovaCommandMs(http, session_));
            raw.push_back(rawExchangeMs());
        }
        for (int i = 0; i < options_.cliBatch; ++i)
            tool.push_back(curlToolMs(session_));
        const double loop = libcurlLoopMs(session_, options_.batch);
        const double median = SpreadOf(ours).median;
        commandTool_.add(median, SpreadOf(tool).median);
        commandLibcurl_.add(median, loop);
        commandRaw_.add(median, SpreadOf(raw).median);
    }

    void login()
    {
        device::Session session;
        const double ours = TimeMs([&] { login(sim_.address(), session); });
        login_.add(ours, curlLoginMs());
    }

    void startUp()
    {
        const Paint ours = firstPaint({BENCH_FIRST_PAINT_PENROVA});
        const Paint form = firstPaint({BENCH_FIRST_PAINT_FORM});
        const Paint empty = firstPaint({BENCH_FIRST_PAINT_EMPTY});
        // The same window with no library found in libcurl's place: libcurl's share.
        const Paint bare
            = firstPaint({BENCH_FIRST_PAINT_PENROVA, "--transport", "libpenrova-bench-none.so"});
        startUp_.add(ours.ms, form.ms);
        startUpEmpty_.add(ours.ms, empty.ms);
        startUpBare_.add(bare.ms, form.ms);
        memory_.add(ours.mib, form.mib);
        memoryEmpty_.add(ours.mib, empty.mib);
        memoryBare_.add(bare.mib, form.mib);
    }

    // A simulator as every row runs it: the bench's user, on its own processor.
    SimProcess simulator(const QString& recordDir = {}, int count = 1, int hosts = 1,
                         const QStringList& listen = {}, const QStringList& extra = {}) const
    {
        return {QStringLiteral(PENROVA_DEVICE_SIM),
                kUser,
                kPassword,
                cores_.simulator,
                recordDir,
                count,
                hosts,
                listen,
                extra};
    }

    // The files a fleet run reads: its devices, and once the password and bodies.
    void fleetFiles(const QStringList& addresses, const QString& name)
    {
        const auto write = [&](const QString& file, const QByteArray& content) {
            QFile out(fleetDir_.filePath(file));
            Require(out.open(QIODevice::WriteOnly) && out.write(content) == content.size(),
                    "cannot write " + file.toStdString());
        };
        write(name, addresses.join(QLatin1Char('\n')).toLatin1() + '\n');
        write(QStringLiteral("password"), kPassword + '\n');
        // As an operator keeps it: penrova-cli warns of one others can read.
        QFile::setPermissions(fleetDir_.filePath(QStringLiteral("password")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        write(QStringLiteral("low.json"),
              device::HardwareConfigCommand(device::AlarmOut::Low, false));
        write(QStringLiteral("high.json"),
              device::HardwareConfigCommand(device::AlarmOut::High, false));
    }

    std::string fleetPath(const QString& name) const
    {
        return fleetDir_.filePath(name).toStdString();
    }

    // output: --quiet, or --json where each device's line is read.
    std::vector<std::string> cliCommand(const QString& devices, int jobs,
                                        const char* output = "--quiet") const
    {
        return {BENCH_CLI,
                "set-mode",
                "5",
                "--jobs",
                std::to_string(jobs),
                "--user",
                kUser.toStdString(),
                "--password-file",
                fleetPath(QStringLiteral("password")),
                "--devices",
                fleetPath(devices),
                output};
    }

    std::vector<std::string> referenceCommand(const QString& devices, int jobs) const
    {
        return {BENCH_MULTI_REFERENCE,
                std::to_string(jobs),
                std::to_string(kModeFiveRounds),
                kUser.toStdString(),
                fleetPath(QStringLiteral("password")),
                fleetPath(QStringLiteral("low.json")),
                fleetPath(QStringLiteral("high.json")),
                fleetPath(devices)};
    }

    // penrova-cli over simulated fleets: its CPU per request and wall time
    // against the reference client's, run in turn and in alternating order;
    // its memory; its latency at 8 in flight; a shell loop of the curl tool.
    void fleet()
    {
        const SimProcess fleet = simulator({}, options_.large.devices, kFleetHosts);
        const QStringList& all = fleet.addresses();
        fleetFiles(all.first(options_.small.devices), QStringLiteral("small"));
        fleetFiles(all, QStringLiteral("large"));
        fleetFiles(all.first(kLatency.devices), QStringLiteral("latency"));
        fleetFiles(all.first(kOneInFlight), QStringLiteral("one-in-flight"));
        const SimProcess late
            = simulator({}, options_.large.jobs, kFleetHosts, {},
                        {QStringLiteral("--latency"), QString::number(kAllInFlightLatencyMs)});
        fleetFiles(late.addresses(), QStringLiteral("all-in-flight"));
        std::vector<std::string> loop{BENCH_CURL_FLEET_LOOP,
                                      std::to_string(kModeFiveRounds),
                                      kUser.toStdString(),
                                      fleetPath(QStringLiteral("password")),
                                      fleetPath(QStringLiteral("low.json")),
                                      fleetPath(QStringLiteral("high.json"))};
        for (int i = 0; i < kCurlLoopSample; ++i)
            loop.push_back(all.at(i * (options_.small.devices / kCurlLoopSample)).toStdString());

        RunProcess(cliCommand(QStringLiteral("small"), options_.small.jobs)); // warm
        const auto usPerRequest = [](const ProcessRun& run, int devices) {
            return run.cpuSeconds * 1e6 / double(devices * kRequestsPerDevice);
        };
        // penrova-cli and the reference on one fleet, in the order given;
        // their runs, and the simulator's CPU per request during penrova-cli's.
        struct Pair {
            ProcessRun ours, theirs;
            double simUs = 0;
        };
        const auto runPair = [&](FleetSize size, const QString& name, bool oursFirst) {
            Pair pair;
            const auto runOurs = [&] {
                const double before = fleet.cpuSeconds();
                pair.ours = RunProcess(cliCommand(name, size.jobs));
                pair.simUs = (fleet.cpuSeconds() - before) * 1e6
                             / double(size.devices * kRequestsPerDevice);
            };
            const auto runTheirs
                = [&] { pair.theirs = RunProcess(referenceCommand(name, size.jobs)); };
            if (oursFirst) {
                runOurs();
                runTheirs();
            } else {
                runTheirs();
                runOurs();
            }
            RequireRun(pair.ours, "penrova-cli failed on the fleet");
            RequireRun(pair.theirs, "the reference client failed on the fleet");
            return pair;
        };
        double smallWallMs = 0; // the last small run's, for 6h
        // Row 6 is a ratio of two noisy CPU times: many short pairs, the
        // order alternating, hold its median still where a few long ones did not.
        for (int rep = 0; rep < options_.cpuPairs; ++rep) {
            const Pair pair = runPair(options_.small, QStringLiteral("small"), rep % 2 == 0);
            const double oursUs = usPerRequest(pair.ours, options_.small.devices);
            fleetCpu_.add(oursUs, usPerRequest(pair.theirs, options_.small.devices));
            fleetSim_.add(pair.simUs, oursUs);
            smallWallMs = Ms(pair.ours.ns);
        }
        const auto runCli = [&](FleetSize size, const QString& name) {
            ProcessRun run = RunProcess(cliCommand(name, size.jobs));
            RequireRun(run, "penrova-cli failed on the fleet");
            return run;
        };
        const FleetSize fewerJobs{options_.large.devices, options_.largeWallJobs};
        for (int rep = 0; rep < options_.fleetReps; ++rep) {
            const Pair pair = runPair(options_.large, QStringLiteral("large"), rep % 2 == 0);
            const double oursUs = usPerRequest(pair.ours, options_.large.devices);
            fleetCpuLarge_.add(oursUs, usPerRequest(pair.theirs, options_.large.devices));
            fleetWall_.add(Ms(pair.ours.ns), Ms(pair.theirs.ns));
            fleetSimLarge_.add(pair.simUs, oursUs);
            // The large fleet against the small (6i) and with fewer jobs (6j),
            // each pair's runs side by side, so the machine's drift over the
            // bench falls on both; the order turns each repetition.
            ProcessRun small;
            ProcessRun more;
            ProcessRun fewer;
            if (rep % 2 == 0) {
                small = runCli(options_.small, QStringLiteral("small"));
                more = runCli(options_.large, QStringLiteral("large"));
                fewer = runCli(fewerJobs, QStringLiteral("large"));
            } else {
                fewer = runCli(fewerJobs, QStringLiteral("large"));
                more = runCli(options_.large, QStringLiteral("large"));
                small = runCli(options_.small, QStringLiteral("small"));
            }
            fleetCpuGrowth_.add(usPerRequest(more, options_.large.devices),
                                usPerRequest(small, options_.small.devices));
            fleetWallFewer_.add(Ms(more.ns), Ms(fewer.ns));
            // What a run holds with one device in flight, for 6d.
            const ProcessRun one = RunProcess(cliCommand(QStringLiteral("one-in-flight"), 1));
            RequireRun(one, "penrova-cli failed with one device in flight");
            fleetRss_.add(double(pair.ours.maxRssKb) / 1024, double(one.maxRssKb) / 1024);
            const ProcessRun all = RunProcess(
                cliCommand(QStringLiteral("all-in-flight"), options_.large.jobs, "--json"));
            RequireRun(all, "penrova-cli failed with its jobs all in flight");
            const int most = MostInFlight(Spans(all.out));
            allInFlight_.add(most, options_.large.jobs);
            fleetPerDevice_.add(double(all.maxRssKb - one.maxRssKb) / most, kRssPerDeviceKb);
            const ProcessRun latency
                = RunProcess(cliCommand(QStringLiteral("latency"), kLatency.jobs));
            RequireRun(latency, "penrova-cli failed at 8 in flight");
            fleetLatency_.add(Ms(latency.ns), kLatencyFloorMs);
            const ProcessRun sample = RunProcess(loop);
            RequireRun(sample, "the curl loop failed on the fleet");
            fleetCurl_.add(smallWallMs, Ms(sample.ns) * options_.small.devices / kCurlLoopSample);
        }
        // How many of the large fleet's jobs its loop kept in flight.
        const ProcessRun large
            = RunProcess(cliCommand(QStringLiteral("large"), options_.large.jobs, "--json"));
        RequireRun(large, "penrova-cli failed on the large fleet");
        const std::vector<std::pair<double, double>> spans = Spans(large.out);
        largeInFlight_.add(MeanInFlight(spans), options_.large.jobs);
        largeMostInFlight_.add(MostInFlight(spans), options_.large.jobs);
    }

    // Each device's time in flight, from penrova-cli's JSON lines: when it
    // started (finished_at - elapsed_ms) and ended, in ms since the epoch.
    static std::vector<std::pair<double, double>> Spans(const std::string& out)
    {
        std::vector<std::pair<double, double>> spans;
        for (const QByteArray& line : QByteArray::fromStdString(out).split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QLatin1String("status")) != QLatin1String("ok"))
                continue;
            const double end = double(
                QDateTime::fromString(object.value(QLatin1String("finished_at")).toString(),
                                      Qt::ISODateWithMs)
                    .toMSecsSinceEpoch());
            spans.emplace_back(end - object.value(QLatin1String("elapsed_ms")).toDouble(), end);
        }
        return spans;
    }

    // The share of its jobs a run kept busy while devices were waiting to
    // start: devices in flight (at most jobs) over time, from the first
    // start to the last, against jobs over that time. The tail, where none
    // is left to start, is not the engine's to fill.
    static double BusyShare(const std::vector<std::pair<double, double>>& spans, int jobs)
    {
        if (spans.size() < 2)
            return 1;
        double lastStart = spans.front().first;
        for (const auto& span : spans)
            lastStart = std::max(lastStart, span.first);
        const std::vector<std::pair<double, int>> steps = InFlightSteps(spans);
        const double firstStart = steps.front().first;
        if (lastStart <= firstStart)
            return 1;
        return DeviceTime(steps, lastStart, jobs) / (double(jobs) * (lastStart - firstStart));
    }

    // Devices in flight over a run, from its spans: (time, +1 or -1) in order.
    static std::vector<std::pair<double, int>>
    InFlightSteps(const std::vector<std::pair<double, double>>& spans)
    {
        std::vector<std::pair<double, int>> steps;
        for (const auto& [start, end] : spans) {
            steps.emplace_back(start, +1);
            steps.emplace_back(end, -1);
        }
        std::sort(steps.begin(), steps.end());
        return steps;
    }

    // Devices in flight (at most cap) times time, from the first step until then.
    static double DeviceTime(const std::vector<std::pair<double, int>>& steps, double until,
                             int cap = std::numeric_limits<int>::max())
    {
        double area = 0;
        int inFlight = 0;
        for (std::size_t i = 0; i + 1 < steps.size() && steps[i].first < until; ++i) {
            inFlight += steps[i].second;
            area += double(std::min(inFlight, cap))
                    * (std::min(steps[i + 1].first, until) - steps[i].first);
        }
        return area;
    }

    static int MostInFlight(const std::vector<std::pair<double, double>>& spans)
    {
        int inFlight = 0;
        int most = 0;
        for (const auto& [at, step] : InFlightSteps(spans))
            most = std::max(most, inFlight += step);
        Require(most > 0, "no device was set");
        return most;
    }

    // Averaged over the run, from the first start to the last end.
    static double MeanInFlight(const std::vector<std::pair<double, double>>& spans)
    {
        const std::vector<std::pair<double, int>> steps = InFlightSteps(spans);
        Require(steps.size() >= 2 && steps.back().first > steps.front().first, "no device was set");
        return DeviceTime(steps, steps.back().first) / (steps.back().first - steps.front().first);
    }

    // penrova-cli on devices that answer kSlowLatencyMs late: its wall
    // against what one device alone takes times the turns the jobs need,
    // and the share of its jobs it kept busy; with many in flight, its wall
    // against the CPU both processes spent, spread over the cores.
    void slowFleet()
    {
        const int devices = options_.slowDevices;
        const SimProcess slow
            = simulator({}, devices, kFleetHosts, {},
                        {QStringLiteral("--latency"), QString::number(kSlowLatencyMs)});
        fleetFiles(slow.addresses(), QStringLiteral("slow"));
        fleetFiles(slow.addresses().first(1), QStringLiteral("slow-one"));
        const auto json = [&](const QString& name, int jobs) {
            const double before = slow.cpuSeconds();
            ProcessRun run = RunProcess(cliCommand(name, jobs, "--json"));
            RequireRun(run, "penrova-cli failed on the slow fleet");
            return std::pair{run, slow.cpuSeconds() - before};
        };
        const double cores = std::max(1u, std::thread::hardware_concurrency());
        for (int rep = 0; rep < options_.fleetReps; ++rep) {
            const ProcessRun alone = json(QStringLiteral("slow-one"), 1).first;
            const std::vector<std::pair<double, double>> one = Spans(alone.out);
            Require(one.size() == 1, "penrova-cli did not set the one slow device");
            // A run's own costs (its start, libcurl's loading, its end) come
            // once, whatever the jobs: one device's run, then its device alone.
            const double t1 = one.front().second - one.front().first;
            const double t1Run = Ms(alone.ns);
            for (std::size_t i = 0; i < std::size(kSlowLatencyBoundJobs); ++i) {
                const int jobs = kSlowLatencyBoundJobs[i];
                const auto [run, simCpu] = json(QStringLiteral("slow"), jobs);
                const std::vector<std::pair<double, double>> spans = Spans(run.out);
                Require(int(spans.size()) == devices, "penrova-cli did not set every slow device");
                slowWall_[i].add(Ms(run.ns), t1Run + double((devices - 1) / jobs) * t1);
                slowBusy_[i].add(BusyShare(spans, std::min(jobs, devices)), 1);
            }
            for (std::size_t i = 0; i < std::size(kSlowCpuBoundJobs); ++i) {
                const auto [run, simCpu] = json(QStringLiteral("slow"), kSlowCpuBoundJobs[i]);
                // penrova-cli's loop is one thread: it cannot go faster than its own CPU time.
                const double cpuFloor = std::max(run.cpuSeconds, (run.cpuSeconds + simCpu) / cores);
                slowCpuWall_[i].add(Ms(run.ns), cpuFloor * 1e3);
                if (i + 1 == std::size(kSlowCpuBoundJobs)) {
                    const double requests = double(devices) * kRequestsPerDevice;
                    slowSim_.add(simCpu * 1e6 / requests, run.cpuSeconds * 1e6 / requests);
                }
            }
        }
    }

    // A port nothing listens on at any address, so only the simulated devices answer.
    static quint16 PortFreeEverywhere()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        Require(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                    && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                "no free port");
        ::close(fd);
        return ntohs(address.sin_port);
    }

    // penrova-cli discover over 127.0.0.0/16 at one port, against the same
    // connects bare, run in turn and in alternating order.
    void discover()
    {
        const std::string port = std::to_string(PortFreeEverywhere());
        QStringList listen;
        for (int i = 0; i < kDiscoverDevices; ++i) {
            const int host = 1 + i * (kDiscoverProbes / kDiscoverDevices);
            listen << QStringLiteral("127.0.%1.%2:%3")
                          .arg(host >> 8)
                          .arg(host & 255)
                          .arg(QString::fromStdString(port));
        }
        const SimProcess devices = simulator({}, 0, 1, listen);
        const std::vector<std::string> ours{BENCH_CLI, "discover", "--jobs",      kDiscoverJobs,
                                            "--ports", port,       "127.0.0.0/16"};
        const std::vector<std::string> floor{BENCH_CONNECT_FLOOR, "127.0.0.1",
                                             std::to_string(kDiscoverProbes), port, kDiscoverJobs};
        for (int rep = 0; rep < options_.fleetReps; ++rep) {
            ProcessRun found, bare;
            if (rep % 2 == 0) {
                found = RunProcess(ours);
                bare = RunProcess(floor);
            } else {
                bare = RunProcess(floor);
                found = RunProcess(ours);
            }
            RequireRun(found, "penrova-cli discover failed");
            RequireRun(bare, "the connect floor failed");
            int lines = 0;
            for (std::size_t at = 0; (at = found.out.find("\n127.", at)) != std::string::npos; ++at)
                ++lines;
            Require(lines == kDiscoverDevices, "penrova-cli discover found " + std::to_string(lines)
                                                   + " devices of "
                                                   + std::to_string(kDiscoverDevices));
            discover_.add(Ms(found.ns), Ms(bare.ns));
            discoverCpu_.add(found.cpuSeconds * 1e3, bare.cpuSeconds * 1e3);
        }
    }

    // One pause as slept, for the notes below the table.
    void measurePause()
    {
        std::vector<double> pause;
        for (int i = 0; i < options_.reps; ++i)
            pause.push_back(TimeMs([] { std::this_thread::sleep_for(device::kCommandPause); }));
        pauseMs_ = SpreadOf(pause).median;
    }

    Options options_;
    CoreSplit cores_;
    SimProcess sim_;
    platform::TransportBinding transport_;
    device::Session session_;
    QTemporaryFile bodyFile_;
    QByteArray penrovaRequest_;
    bool sameRequests_ = false;
    bool sameFleetRequests_ = false;
    double bindMs_ = 0, pauseMs_ = 0;
    std::string loadBefore_;
    QTemporaryDir fleetDir_;

    Row mode_{"1", "mode-5 sequence: 12 commands", "raw-socket client, the same pauses", "ms",
              "<= 1.02"};
    Row modeFloor_{"1b", "  same", "its 12 pauses of 10 ms", "ms", ""};
    Row modeRaw_{"1c", "  same by a raw-socket client", "its 12 pauses of 10 ms", "ms", ""};
    Row commandTool_{"2a", "one hardware_config command", "curl tool, a process per command", "ms",
                     "< 0.2"};
    Row commandLibcurl_{"2b", "one hardware_config command", "libcurl linked, loop in a process*",
                        "ms", "<= 1.2"};
    Row commandRaw_{"2c", "one hardware_config command", "raw socket, Penrova's bytes**", "ms", ""};
    Row login_{"3", "Digest login, 2 round trips", "curl --digest -u user:pw, a process", "ms",
               "< 0.3"};
    Row startUp_{"4", "spawn to first paint, offscreen", "Penrova's form and pictures alone", "ms",
                 "<= 1.3"};
    Row startUpEmpty_{"4b", "  same", "empty QWidget program", "ms", ""};
    Row startUpBare_{"4c", "  same, no libcurl found", "Penrova's form and pictures alone", "ms",
                     ""};
    Row memory_{"5", "VmRSS after first paint", "Penrova's form and pictures alone", "MiB",
                "<= 1.15"};
    Row memoryEmpty_{"5b", "  same", "empty QWidget program", "MiB", ""};
    Row memoryBare_{"5c", "  same, no libcurl found", "Penrova's form and pictures alone", "MiB",
                    ""};
    Row fleetCpu_{"6", "penrova-cli CPU/request, 2000/256", "one-thread libcurl multi client***",
                  "us", "<= 1.1"};
    Row fleetCpuLarge_{"6a", "  same, 10000 devices, 4096 in flight",
                       "one-thread libcurl multi client***", "us", "<= 1.1"};
    Row fleetWall_{"6b", "  wall, 10000 devices, 4096 in flight",
                   "one-thread libcurl multi client***", "ms", "<= 1.2"};
    Row fleetRss_{"6c", "  peak RSS, 10000 devices, 4096", "the same, one device in flight", "MiB",
                  ""};
    Row fleetPerDevice_{"6d", "  RSS per device in flight", "budget", "KiB", "<= 1"};
    Row allInFlight_{"6k", "  in flight at once, 1 s late", "its jobs", "", ""};
    Row largeInFlight_{"6l", "  in flight, 10000/4096, mean", "its jobs", "", ""};
    Row largeMostInFlight_{"6m", "  same, most at once", "its jobs", "", ""};
    Row fleetCpuGrowth_{"6i", "  CPU/request, 10000/4096", "the same at 2000/256", "us", "<= 1.1"};
    Row fleetWallFewer_{"6j", "  wall, 10000/4096", "the same, --jobs 1024", "ms", "<= 1"};
    Row fleetLatency_{"6e", "penrova-cli, 64 devices, 8 in flight",
                      "ceil(64/8) x 12 pauses of 10 ms", "ms", "<= 1.15"};
    Row fleetSim_{"6f", "simulator CPU/request, 2000/256", "penrova-cli's CPU/request", "us", ""};
    Row fleetSimLarge_{"6g", "  same, 10000/4096", "penrova-cli's CPU/request", "us", ""};
    Row fleetCurl_{"6h", "penrova-cli, 2000 devices, 256", "curl tool in a shell loop****", "ms",
                   "< 0.05"};
    Row slowWall_[3]{
        {"8", "penrova-cli, 2000 slow devices, 16", "one alone x ceil(N/jobs)", "ms", "<= 1.05"},
        {"8a", "  same, 64 in flight", "one alone x ceil(N/jobs)", "ms", "<= 1.05"},
        {"8b", "  same, 256 in flight", "one alone x ceil(N/jobs)", "ms", "<= 1.05"}};
    Row slowBusy_[3]{
        {"8c", "  jobs kept busy, 16 in flight", "all of them, while any waits", "", ">= 0.95"},
        {"8d", "  same, 64 in flight", "all of them, while any waits", "", ">= 0.95"},
        {"8e", "  same, 256 in flight", "all of them, while any waits", "", ">= 0.95"}};
    Row slowCpuWall_[2]{
        {"8f", "  wall, 1024 in flight", "CPU floor: its own, or both's / cores", "ms", ""},
        {"8g", "  wall, 4096 in flight", "CPU floor: its own, or both's / cores", "ms", ""}};
    Row slowSim_{"8h", "  simulator CPU/request, 4096", "penrova-cli's CPU/request", "us", ""};
    Row discover_{"7", "discover 127.0.0.0/16, 300 devices", "one bare connect a probe*****", "ms",
                  "<= 1.5"};
    Row discoverCpu_{"7a", "  CPU, same", "one bare connect a probe*****", "ms", ""};
};

void Bench::print() const
{
    std::printf("Penrova benchmarks, %s build: simulator on %s (not recording), %d repetitions, "
                "%u cores; ratios pair by pair within each repetition\n",
                PENROVA_BUILD_TYPE, qPrintable(sim_.address()), options_.reps,
                std::thread::hardware_concurrency());
    std::printf("Load averages (1, 5, 15 min): %s at the start, %s at the end\n",
                loadBefore_.c_str(), LoadAverages().c_str());
    if (cores_.simulator >= 0) {
        std::printf("The simulator on processor %d alone; penrova-cli and every other client on "
                    "the other %d\n",
                    cores_.simulator, cores_.clients);
    }
    std::printf("%-3s %-33s %10s  %-36s %10s  %-24s %-8s %s\n", "#", "figure", "median",
                "reference", "median", "ratio median [95% CI]", "target", "verdict");
    std::vector<const Row*> rows{&mode_,           &modeFloor_,      &modeRaw_,
                                 &commandTool_,    &commandLibcurl_, &commandRaw_,
                                 &login_,          &startUp_,        &startUpEmpty_,
                                 &startUpBare_,    &memory_,         &memoryEmpty_,
                                 &memoryBare_,     &fleetCpu_,       &fleetCpuLarge_,
                                 &fleetWall_,      &fleetRss_,       &fleetPerDevice_,
                                 &allInFlight_,    &fleetLatency_,   &fleetSim_,
                                 &fleetSimLarge_,  &fleetCurl_,      &fleetCpuGrowth_,
                                 &fleetWallFewer_, &largeInFlight_,  &largeMostInFlight_,
                                 &slowWall_[0],    &slowWall_[1],    &slowWall_[2],
                                 &slowBusy_[0],    &slowBusy_[1],    &slowBusy_[2],
                                 &slowCpuWall_[0], &slowCpuWall_[1], &slowSim_,
                                 &discover_,       &discoverCpu_};
    const bool full = !options_.discoverOnly && !options_.slowOnly;
    if (options_.discoverOnly)
        rows = {&discover_, &discoverCpu_};
    if (options_.slowOnly) {
        rows = {&slowWall_[0], &slowWall_[1],    &slowWall_[2],    &slowBusy_[0], &slowBusy_[1],
                &slowBusy_[2], &slowCpuWall_[0], &slowCpuWall_[1], &slowSim_};
    }
    for (const Row* row : rows) {
        const Spread ratio = SpreadOf(row->ratio);
        char ratioText[64];
        std::snprintf(ratioText, sizeof ratioText, "%.3f [%.3f, %.3f]", ratio.median, ratio.low,
                      ratio.high);
        std::printf("%-3s %-33s %7.3f %-3s %-36s %7.3f %-3s %-24s %-8s %s\n", row->number.c_str(),
                    row->what.c_str(), SpreadOf(row->penrova).median, row->unit.c_str(),
                    row->reference.c_str(), SpreadOf(row->base).median, row->unit.c_str(),
                    ratioText, row->target.empty() ? "-" : row->target.c_str(), row->verdict());
    }
    if (full) {
        std::printf(
            "*  new connection per request (FRESH_CONNECT, FORBID_REUSE), HTTP/1.0, the same "
            "header lines and body, one reused handle, reply checked for status:ok\n");
        std::printf(
            "** the simulator's own latency: Penrova's recorded request replayed on a new "
            "socket, read to Content-Length; 1c does the same 12 times with the same pauses\n");
        std::printf(
            "*** bench-multi-reference: one thread, curl_multi_socket_action on epoll, each "
            "device its own handle, the login then 12 commands with Penrova's header lines "
            "and bodies, a 10 ms timer after each; options set once a phase. Run in turn with "
            "penrova-cli, the order alternating. The simulator plays %d devices over %d "
            "loopback addresses. 6d: (peak RSS with --jobs %d on %d devices answering %d ms "
            "late - with %d devices at 1) / the most in flight at once (6k); 6l-6m: devices "
            "in flight from finished_at - elapsed_ms, where the CPU is the limit\n",
            options_.large.devices, kFleetHosts, options_.large.jobs, options_.large.jobs,
            kAllInFlightLatencyMs, kOneInFlight);
        std::printf(
            "**** one device after another: curl --digest for the login, then a curl process "
            "per command and sleep 0.01 after each; timed on %d devices spread over the "
            "fleet, scaled to %d\n",
            kCurlLoopSample, options_.small.devices);
    }
    if (full || options_.discoverOnly) {
        std::printf(
            "***** bench-connect-floor: a non-blocking connect to each of the %d addresses at "
            "the same port, %s in flight on epoll, each socket closed once its connect ends, "
            "nothing sent; penrova-cli discover --jobs %s, the simulator playing %d devices "
            "spread over the /16\n",
            kDiscoverProbes, kDiscoverJobs, kDiscoverJobs, kDiscoverDevices);
    }
    if (full || options_.slowOnly) {
        std::printf(
            "8-8h: %d devices answering every request %d ms after reading it, mode 5; the "
            "reference: one device alone, its run's wall once, then its own elapsed_ms for each "
            "further device a job takes in turn; busy: devices in flight (at most jobs) from "
            "the first start to the last, over jobs, from finished_at - elapsed_ms; 8f-8g: "
            "user + system CPU of penrova-cli (one thread), or of it and the simulator over "
            "%u cores, whichever is more\n",
            options_.slowDevices, kSlowLatencyMs, std::thread::hardware_concurrency());
    }
    std::printf("[a, b]: where the ratio's median lies with 95 %% confidence, from the "
                "repetitions' order (their min and max below six); a verdict with '?': that "
                "interval reaches across the target\n");
    if (!full)
        return;
    // Row 1's excess, command by command: Penrova's exchange against the raw one (2c).
    const double sequenceExcess
        = SpreadOf(mode_.penrova).median - SpreadOf(modeRaw_.penrova).median;
    const double commandExcess
        = SpreadOf(commandRaw_.penrova).median - SpreadOf(commandRaw_.base).median;
    std::printf("Row 1: %+.2f ms a sequence over the raw-socket client; a command over a raw "
                "exchange (2c): %+.3f ms, x 12 = %+.2f ms\n",
                sequenceExcess, commandExcess, 12 * commandExcess);
    std::printf(
        "penrova-cli and the reference client setting mode 5 on a recording simulator: %s.\n",
        sameFleetRequests_ ? "the same requests" : "DIFFERENT requests");
    std::printf("Requests of Penrova, the curl tool and the libcurl loop on a recording simulator: "
                "%s. One 10 ms pause as slept: %.3f ms. libcurl dlopen + global init in a "
                "process: %.1f ms.\n",
                sameRequests_ ? "same header lines and body" : "DIFFERENT", pauseMs_, bindMs_);
}

int Main(int argc, char* argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            options = {3, 3, 1, 1, 3, 200, {200, 64}, {400, 128}, 32};
        } else if (arg == "--discover") {
            options.discoverOnly = true;
        } else if (arg == "--slow") {
            options.slowOnly = true;
        } else if (arg == "--reps" && i + 1 < argc) {
            options.reps = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--reps N] [--discover | --slow]\n", argv[0]);
            return 2;
        }
    }
    try {
        Bench bench(options);
        bench.run();
        bench.print();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "penrova-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}

} // namespace
} // namespace penrova::bench

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    return penrova::bench::Main(argc, argv);
}
