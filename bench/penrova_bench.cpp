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
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>

namespace penrova::bench {
namespace {

const QByteArray kUser = "bench";
const QByteArray kPassword = "bench-pw";
constexpr int kModeFiveRounds = 6; // list index 4
constexpr double kModeFloorMs = 12 * 10.0;
// The fleet: 500 devices, 64 at once, mode 5. Its floor is each job's
// devices one after another, pauses only: ceil(500 / 64) sequences of 12.
constexpr int kFleetDevices = 500;
constexpr int kFleetJobs = 64;
constexpr double kFleetFloorMs
    = double((kFleetDevices + kFleetJobs - 1) / kFleetJobs) * kModeFloorMs;
// The curl loop takes about a quarter of a second a device; a sample of this
// many, scaled to the fleet, stands in for the whole loop.
constexpr int kCurlLoopSample = 8;
// Every curl process is bounded too, as Penrova's own exchanges are.
constexpr const char* kCurlMaxSeconds = "10";

struct Options {
    int reps = 21;
    int batch = 9;    // in-process commands per repetition
    int cliBatch = 3; // curl processes per repetition
    int fleetReps = 5;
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
    std::string target; // "<= 1.05" or "< 0.2"; empty for a row that only explains another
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
        const double median = SpreadOf(ratio).median;
        return (target[1] == '=' ? median <= limit : median < limit) ? "met" : "MISSED";
    }
};

// Everything a figure needs: the simulator, a logged-in Penrova, the
// equivalent request for the other clients.
class Bench {
public:
    explicit Bench(const Options& options)
        : options_(options)
        , sim_(QStringLiteral(PENROVA_DEVICE_SIM), kUser, kPassword)
    {
        bindMs_ = TimeMs([&] {
            Require(device::BindTransportLibrary(transport_), "libcurl could not be loaded");
        });
        Require(bodyFile_.open(), "no temporary file");
        bodyFile_.write(device::HardwareConfigCommand(device::AlarmOut::Low, false));
        bodyFile_.flush();
        login(sim_.address(), session_);
    }

    void run()
    {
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
    }

    void print() const;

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
                std::string("User-Agent: ") + platform::kUserAgent};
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
        Require(run.ok, "the libcurl loop's command failed");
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
        SimProcess recorder(QStringLiteral(PENROVA_DEVICE_SIM), kUser, kPassword, dir.path());
        device::Session session;
        login(recorder.address(), session);
        platform::HttpClient http(transport_);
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
        // Penrova's own bytes, under this run's session, for the raw floor.
        penrovaRequest_
            = posts[0].replace(session.SessionId.toLatin1(), session_.SessionId.toLatin1());
    }

    void warmUp()
    {
        platform::HttpClient http(transport_);
        penrovaCommandMs(http, session_);
        curlToolMs(session_);
        curlLoginMs();
        firstPaint({BENCH_FIRST_PAINT_PENROVA});
        firstPaint({BENCH_FIRST_PAINT_FORM});
        firstPaint({BENCH_FIRST_PAINT_EMPTY});
    }

    void modeSequence()
    {
        platform::HttpClient http(transport_);
        bool done = false;
        const double ms = TimeMs(
            [&] { done = device::RunModeRounds(kModeFiveRounds, http, session_, false).ok(); });
        Require(done, "Penrova's mode sequence failed");
        mode_.add(ms, kModeFloorMs);

        // The least any client can take here: the same exchanges and pauses.
        const double raw = TimeMs([&] {
            for (int i = 0; i < 2 * kModeFiveRounds; ++i) {
                rawExchangeMs();
                std::this_thread::sleep_for(device::kCommandPause);
            }
        });
        modeRaw_.add(raw, kModeFloorMs);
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
        platform::HttpClient http(transport_);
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
        memory_.add(ours.mib, empty.mib);
        memoryBare_.add(bare.mib, empty.mib);
    }

    // penrova-cli over a simulated fleet, against its floor, a shell loop of the
    // curl tool, and a memory budget.
    void fleet()
    {
        SimProcess fleet(QStringLiteral(PENROVA_DEVICE_SIM), kUser, kPassword, {}, kFleetDevices);
        QTemporaryDir dir;
        Require(dir.isValid(), "no temporary directory");
        const auto write = [&](const QString& name, const QByteArray& content) {
            QFile file(dir.filePath(name));
            Require(file.open(QIODevice::WriteOnly) && file.write(content) == content.size(),
                    "cannot write " + name.toStdString());
            return file.fileName().toStdString();
        };
        const std::string devices = write(QStringLiteral("devices"),
                                          fleet.addresses().join(QLatin1Char('\n')).toLatin1());
        const std::string password = write(QStringLiteral("password"), kPassword + '\n');
        const std::string low = write(QStringLiteral("low.json"),
                                      device::HardwareConfigCommand(device::AlarmOut::Low, false));
        const std::string high
            = write(QStringLiteral("high.json"),
                    device::HardwareConfigCommand(device::AlarmOut::High, false));
        const std::vector<std::string> cli{BENCH_CLI,
                                           "set-mode",
                                           "5",
                                           "--jobs",
                                           std::to_string(kFleetJobs),
                                           "--user",
                                           kUser.toStdString(),
                                           "--password-file",
                                           password,
                                           "--devices",
                                           devices,
                                           "--quiet"};
        std::vector<std::string> loop{BENCH_CURL_FLEET_LOOP,
                                      std::to_string(kModeFiveRounds),
                                      kUser.toStdString(),
                                      password,
                                      low,
                                      high};
        for (int i = 0; i < kCurlLoopSample; ++i)
            loop.push_back(
                fleet.addresses().at(i * (kFleetDevices / kCurlLoopSample)).toStdString());

        RunProcess(cli); // warm: the simulator's sockets, the page cache
        for (int rep = 0; rep < options_.fleetReps; ++rep) {
            // One simulator thread stands in for 500 devices with a CPU each, yet
            // the scheduler favours the client's 64 threads over it; first as
            // they come, then with the simulator ahead of the client.
            fleet.setNice(0);
            const ProcessRun shared = RunProcess(cli);
            fleetRaised_ = fleet.setNice(-10);
            const ProcessRun run = RunProcess(cli);
            Require(run.ok && shared.ok, "penrova-cli failed on the fleet");
            const ProcessRun sample = RunProcess(loop);
            Require(sample.ok, "the curl loop failed on the fleet");
            const double ms = Ms(run.ns);
            fleet_.add(ms, kFleetFloorMs);
            fleetShared_.add(Ms(shared.ns), kFleetFloorMs);
            fleetCurl_.add(ms, Ms(sample.ns) * kFleetDevices / kCurlLoopSample);
            fleetMemory_.add(double(std::max(run.maxRssKb, shared.maxRssKb)) / 1024, 64);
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
    SimProcess sim_;
    platform::TransportBinding transport_;
    device::Session session_;
    QTemporaryFile bodyFile_;
    QByteArray penrovaRequest_;
    bool sameRequests_ = false;
    double bindMs_ = 0, pauseMs_ = 0;
    bool fleetRaised_ = false;

    Row mode_{"1", "mode-5 sequence: 12 commands", "its 12 pauses of 10 ms", "ms", "<= 1.05"};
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
    Row memory_{"5", "VmRSS after first paint", "empty QWidget program", "MiB", "<= 1.2"};
    Row memoryBare_{"5c", "  same, no libcurl found", "empty QWidget program", "MiB", ""};
    Row fleet_{"6", "penrova-cli, 500 devices, mode 5", "ceil(500/64) x 12 pauses of 10 ms", "ms",
               "<= 1.25"};
    Row fleetShared_{"6a", "  same, simulator at the same priority",
                     "ceil(500/64) x 12 pauses of 10 ms", "ms", ""};
    Row fleetCurl_{"6b", "  same", "curl tool in a shell loop***", "ms", "< 0.05"};
    Row fleetMemory_{"6c", "  same: peak RSS of penrova-cli", "budget", "MiB", "<= 1"};
};

void Bench::print() const
{
    std::printf("Penrova benchmarks, %s build: simulator on %s (not recording), %d repetitions, "
                "%u cores; ratios pair by pair within each repetition\n",
                PENROVA_BUILD_TYPE, qPrintable(sim_.address()), options_.reps,
                std::thread::hardware_concurrency());
    std::printf("%-3s %-33s %10s  %-36s %10s  %-24s %-8s %s\n", "#", "figure", "median",
                "reference", "median", "ratio median [min, max]", "target", "verdict");
    for (const Row* row : {&mode_, &modeRaw_, &commandTool_, &commandLibcurl_, &commandRaw_,
                           &login_, &startUp_, &startUpEmpty_, &startUpBare_, &memory_,
                           &memoryBare_, &fleet_, &fleetShared_, &fleetCurl_, &fleetMemory_}) {
        const Spread ratio = SpreadOf(row->ratio);
        char ratioText[64];
        std::snprintf(ratioText, sizeof ratioText, "%.3f [%.3f, %.3f]", ratio.median, ratio.min,
                      ratio.max);
        std::printf("%-3s %-33s %7.3f %-3s %-36s %7.3f %-3s %-24s %-8s %s\n", row->number.c_str(),
                    row->what.c_str(), SpreadOf(row->penrova).median, row->unit.c_str(),
                    row->reference.c_str(), SpreadOf(row->base).median, row->unit.c_str(),
                    ratioText, row->target.empty() ? "-" : row->target.c_str(), row->verdict());
    }
    std::printf("*  new connection per request (FRESH_CONNECT, FORBID_REUSE), HTTP/1.0, the same "
                "header lines and body, one reused handle, reply checked for status:ok\n");
    std::printf("** the simulator's own latency: Penrova's recorded request replayed on a new "
                "socket, read to Content-Length; 1c does the same 12 times with the same pauses\n");
    std::printf("Row 6: the simulator (one thread playing 500 devices) runs at nice -10, %s; "
                "6a: both at nice 0, where the client's 64 threads crowd it out on %u cores\n",
                fleetRaised_ ? "ahead of the client" : "NOT APPLIED (raising needs root)",
                std::thread::hardware_concurrency());
    std::printf("*** one device after another: curl --digest for the login, then a curl process "
                "per command and sleep 0.01 after each; timed on %d devices spread over the "
                "fleet, scaled to %d\n",
                kCurlLoopSample, kFleetDevices);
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
            options = {3, 3, 1, 1};
        } else if (arg == "--reps" && i + 1 < argc) {
            options.reps = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--reps N]\n", argv[0]);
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
