// Every odd device the simulator can play, against the login and against a
// command: each exchange must end within its bound with the failure lines an
// operator expects, with memory bounded, and never report success the device
// did not give.

#include "tests/support/device_sim.h"

#include "device/hardware_config.h"
#include "device/mode_sequence.h"
#include "device/session.h"
#include "platform/http_client.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

using namespace penrova;
using namespace penrova::test;

namespace {

enum class Target { Login, Command };
enum class Timing {
    Fast,     // nothing has to time out
    TimesOut, // ends at the bound
    Bounded,  // ends anywhere within the bound
};

constexpr qint64 kMarginMs = 1500;
constexpr qint64 kFastMs = 3000; // below every bound: nothing waited for a timeout
const QString kPresetSession = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kLoginFailed = QStringLiteral("Login failed!");

QString LoginOkLine(int length)
{
    return "LOGIN OK, Session-Id = " + QString(length, QLatin1Char('*'));
}

// What one exchange left behind; filled by its thread, judged on the main thread.
struct Result {
    bool ok = false;       // login: logged in; command: the reply holds the marker
    QStringList lines;     // login: the log, with the window's own line on failure
    QString reply;         // command: the reply text
    qint64 elapsedMs = 0;  // the exchange alone
    bool modeRan = false;  // command: a mode (two rounds) was also run
    bool modeOk = false;   // how RunModeRounds ended; the window shows its box when not ok
    QStringList modeLines; // what it logged
    QList<QByteArray> requests;
    QString simOutput;
};

struct Case {
    const char* fault;
    Target target;
    Timing timing;
    QStringList lines; // login: the exact log
    const char* reply; // command: the reply starts with this
    bool viaLogin;     // command: log in to the faulty device first
    void (*check)(const Result&) = nullptr;
};

QList<QByteArray> Posts(const Result& run)
{
    return PostsIn(run.requests);
}

const QStringList kCurlError{"curl error", kLoginFailed};
const QStringList kNoSessionId{"No Session-Id received", kLoginFailed};
const char* const kTimedOut = "Error: Operation timed out after ";
const char* const kReset = "Error: Recv failure: Connection reset by peer";
const char* const kHttp09 = "Error: Received HTTP/0.9 when not allowed";

const char* const kOk = R"({"mod":"hardware_config","cmd":"set","result":"status:ok"})";
const char* const kRefused
    = R"({"mod":"hardware_config","cmd":"set","result":"error","reason":"invalid session"})";

// stale=true forever: the first request and one per allowed retry, then libcurl
// stops with "too many redirects".
void RetriesBounded(const Result& run)
{
    EXPECT_EQ(run.requests.size(), 1 + device::kLoginMaxRetries);
}

// A challenge libcurl cannot answer, or a redirect, ends the login at once.
void OnlyOneRequest(const Result& run)
{
    EXPECT_EQ(run.requests.size(), 1);
}

// RFC 2069: the simulator accepts only the answer without qop, at the first try.
void AnsweredOnce(const Result& run)
{
    EXPECT_EQ(run.requests.size(), 2);
}

// The Session-Id header had arrived before the reset; the device did issue it.
void IdWasIssued(const Result& run)
{
    EXPECT_TRUE(run.simOutput.contains("accepted")) << run.simOutput.toStdString();
}

void SentWholeLongId(const Result& run)
{
    const QList<QByteArray> posts = Posts(run);
    ASSERT_FALSE(posts.isEmpty());
    const qsizetype start = posts[0].indexOf("\r\nSession-Id: ");
    ASSERT_GE(start, 0);
    const qsizetype end = posts[0].indexOf("\r\n", start + 2);
    EXPECT_EQ(end - start - qstrlen("\r\nSession-Id: "), 65536);
}

// The id is masked whatever it holds: one '*' a character, nothing of it in the log.
void MaskedOddId(const Result& run)
{
    ASSERT_EQ(run.lines.size(), 1);
    const qsizetype stars = run.lines[0].size() - LoginOkLine(0).size();
    EXPECT_GE(stars, 16);
    EXPECT_EQ(run.lines[0], LoginOkLine(int(stars)));
}

// Controls and bytes above 127 go out as '?': every header line is 7-bit printable.
void SentOddIdAsText(const Result& run)
{
    const QList<QByteArray> posts = Posts(run);
    ASSERT_FALSE(posts.isEmpty());
    for (const QByteArray& post : posts) {
        for (const QByteArray& line : HeadOf(post).split('\n')) {
            const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
            for (const char c : text)
                EXPECT_TRUE(c >= 0x20 && c <= 0x7e)
                    << int(uchar(c)) << " in " << text.toStdString();
        }
    }
    EXPECT_TRUE(posts[0].contains("\r\nSession-Id: ?id?[31m")) << posts[0].toStdString();
}

std::vector<Case> Cases()
{
    using enum Target;
    using enum Timing;
    const QStringList ok{LoginOkLine(32)};
    // clang-format off
    return {
        {"never-answer",             Login,   TimesOut, kCurlError,   nullptr,  false},
        {"never-answer",             Command, TimesOut, {},           kTimedOut, false},
        {"stall-after-status",       Login,   TimesOut, kCurlError,   nullptr,  false},
        {"stall-after-status",       Command, TimesOut, {},           kTimedOut, false},
        {"trickle",                  Login,   TimesOut, kCurlError,   nullptr,  false},
        {"trickle",                  Command, TimesOut, {},           kTimedOut, false},
        {"reset-mid-headers",        Login,   Fast,     kCurlError,   nullptr,  false},
        {"reset-mid-headers",        Command, Fast,     {},           kReset,   false},
        {"reset-mid-body",           Login,   Fast,     kCurlError,   nullptr,  false, IdWasIssued},
        {"reset-mid-body",           Command, Fast,     {},           kReset,   false},
        // The login reads the whole body, keeping 4 KiB; a command gives up past
        // 1 MiB although the marker is in its first bytes.
        {"body-100mib",              Login,   Bounded,  ok,           nullptr,  false},
        {"body-100mib",              Command, Fast,     {},           "Error: Reply larger than 1048576 bytes", false},
        {"many-headers",             Login,   Fast,     ok,           nullptr,  false},
        {"many-headers",             Command, Fast,     {},           kOk,      false},
        {"long-header-line",         Login,   Fast,     kCurlError,   nullptr,  false},
        {"long-header-line",         Command, Fast,     {},           "Error: ", false},
        {"long-session-id",          Login,   Fast,     {LoginOkLine(65536)}, nullptr, false},
        {"long-session-id",          Command, Fast,     {},           kOk,      true,  SentWholeLongId},
        {"odd-session-id",           Login,   Fast,     {},           nullptr,  false, MaskedOddId},
        // The device knows the id as it issued it, so it refuses the 7-bit form.
        {"odd-session-id",           Command, Fast,     {},           kRefused, true,  SentOddIdAsText},
        {"not-http",                 Login,   Fast,     kCurlError,   nullptr,  false},
        {"not-http",                 Command, Fast,     {},           kHttp09,  false},
        {"http09",                   Login,   Fast,     kCurlError,   nullptr,  false},
        {"http09",                   Command, Fast,     {},           kHttp09,  false},
        {"digest-no-nonce",          Login,   Fast,     kNoSessionId, nullptr,  false, OnlyOneRequest},
        {"digest-unknown-algorithm", Login,   Fast,     kNoSessionId, nullptr,  false, OnlyOneRequest},
        {"digest-no-qop",            Login,   Fast,     ok,           nullptr,  false, AnsweredOnce},
        {"digest-stale",             Login,   Fast,     kCurlError,   nullptr,  false, RetriesBounded},
        // Never followed; the id the redirect carries still logs in, and the
        // commands then fail on the device's redirect.
        {"redirect-loop",            Login,   Fast,     ok,           nullptr,  false, OnlyOneRequest},
        {"redirect-loop",            Command, Fast,     {},           "Error: HTTP/1.1 302 Found", false},
        {"command-401",              Command, Fast,     {},           "Error: HTTP/1.1 401 Unauthorized", false},
    };
    // clang-format on
}

const char* Name(Target target)
{
    return target == Target::Login ? "login" : "command";
}

std::string Label(const Case& c)
{
    return std::string(c.fault) + '/' + Name(c.target);
}

QStringList SimArguments(const Case& c)
{
    QStringList arguments{"--fault", c.fault};
    if (c.target == Target::Command && !c.viaLogin)
        arguments << "--session" << kPresetSession;
    return arguments;
}

// One case from start to end; runs on its own thread with its own client.
Result Exchange(const Case& c, const platform::TransportBinding& binding, const QString& address)
{
    Result run;
    const device::Credentials credentials{DeviceSim::kUser, DeviceSim::kPassword};
    device::Session session;
    QElapsedTimer clock;
    if (c.target == Target::Login) {
        clock.start();
        const device::LoginOutcome login = device::LoginToDevice(binding, address, credentials);
        run.elapsedMs = clock.elapsed();
        run.ok = login.ok();
        run.lines = login.log;
        if (!run.ok)
            run.lines << kLoginFailed; // as the window adds it
        return run;
    }

    if (c.viaLogin) {
        const device::LoginOutcome login = device::LoginToDevice(binding, address, credentials);
        if (!login.ok()) {
            run.reply = "(no login: " + login.log.join(", ") + ')';
            return run;
        }
        session = login.session;
    } else {
        session = {kPresetSession, "http://" + address + "/cgi-bin/web.cgi", address};
    }
    platform::HttpClient http(binding, device::kCommandClient);
    clock.start();
    const platform::PostReply reply = device::PostJsonCommand(
        http, session, device::HardwareConfigCommand(device::AlarmOut::Low, false));
    run.elapsedMs = clock.elapsed();
    run.reply = reply.ok() ? reply.text : "Error: " + reply.text;
    run.ok = reply.ok() && device::IsReplyOk(reply.text);

    // Where nothing waits for a timeout, the mode sequence shows what the window does with it.
    if (c.timing == Timing::Fast) {
        const device::ModeOutcome mode
            = device::RunModeRounds(device::RoundsForMode(0), http, session, false);
        run.modeRan = true;
        run.modeOk = mode.ok();
        run.modeLines = mode.log;
    }
    return run;
}

qint64 BoundMs(const Case& c)
{
    return c.target == Target::Login ? device::kLoginBounds.total.count()
                                     : device::kCommandBounds.total.count();
}

void Judge(const Case& c, const Result& run)
{
    SCOPED_TRACE(Label(c));
    if (c.target == Target::Login) {
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(run.lines.join(" | ").toStdString(), c.lines.join(" | ").toStdString());
        }
        EXPECT_EQ(run.ok, !run.lines.isEmpty() && run.lines[0].startsWith("LOGIN OK"));
    } else {
        EXPECT_TRUE(run.reply.startsWith(QLatin1String(c.reply))) << run.reply.toStdString();
        if (run.reply.startsWith("Error: ")) {
            EXPECT_FALSE(run.ok);
        }
        if (run.modeRan) {
            // A failed round stops the sequence with the box; the window then adds no
            // mode line. Both commands of the first round are sent either way.
            EXPECT_EQ(run.modeOk, run.ok);
            EXPECT_TRUE(run.modeLines.isEmpty()) << run.modeLines.join('|').toStdString();
            EXPECT_EQ(Posts(run).size(), 1 + (run.ok ? 4 : 2));
        } else {
            EXPECT_EQ(Posts(run).size(), 1);
        }
    }

    const qint64 bound = BoundMs(c);
    switch (c.timing) {
    case Timing::Fast:
        EXPECT_LT(run.elapsedMs, kFastMs);
        break;
    case Timing::TimesOut:
        EXPECT_GE(run.elapsedMs, bound - 100);
        [[fallthrough]];
    case Timing::Bounded:
        EXPECT_LT(run.elapsedMs, bound + kMarginMs);
        break;
    }
    if (c.check)
        c.check(run);
}

// Peak resident set size of this process so far, in KiB.
qint64 PeakKiB(const char* field = "VmHWM:")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QString Summary(const Case& c, const Result& run)
{
    if (c.target == Target::Login) {
        QStringList lines = run.lines;
        for (QString& line : lines) {
            const qsizetype stars = line.size() - LoginOkLine(0).size();
            if (line.startsWith(LoginOkLine(0)) && stars > 8)
                line = LoginOkLine(0) + QStringLiteral("(%1 '*')").arg(stars);
        }
        return lines.join(QStringLiteral(", "));
    }
    QString text = (run.ok ? "ok: " : "failed: ") + run.reply.simplified();
    if (text.size() > 90)
        text = text.left(87) + "...";
    if (run.modeRan)
        text += run.modeOk ? "; mode ok" : "; mode failed, error box";
    return text;
}

// PENROVA_FAULT_REPORT=list prints every case; =FAULT/TARGET runs that one alone and
// prints a tab-separated line for scripts/fault-report.
bool ReportMode(const std::vector<Case>& cases, const platform::TransportBinding& binding)
{
    const QByteArray wanted = qgetenv("PENROVA_FAULT_REPORT");
    if (wanted.isEmpty())
        return false;
    for (const Case& c : cases) {
        if (wanted == "list") {
            std::printf("%s\n", Label(c).c_str());
            continue;
        }
        if (wanted.toStdString() != Label(c))
            continue;
        DeviceSim sim(SimArguments(c));
        const qint64 before = PeakKiB("VmRSS:");
        Result run = Exchange(c, binding, sim.address());
        const qint64 peak = PeakKiB();
        run.requests = sim.requests();
        run.simOutput = sim.output();
        Judge(c, run);
        std::printf("%s\t%s\t%s\t%lld ms\t%.1f MiB\t+%.1f MiB\n", c.fault, Name(c.target),
                    qPrintable(Summary(c, run)), static_cast<long long>(run.elapsedMs),
                    double(peak) / 1024, double(peak - before) / 1024);
        std::fflush(stdout);
    }
    return true;
}

TEST(Faults, EveryExchangeEndsWithinItsBoundAndFailsVisibly)
{
    platform::TransportBinding binding;
    ASSERT_TRUE(device::BindTransportLibrary(binding));
    std::vector<Case> cases = Cases();
    if (ReportMode(cases, binding))
        return;
    // PENROVA_FAULTS_SKIP=FAULT,...: faults the peer's system cannot play as they
    // are meant (see tests/windows/windows_tests.cmake).
    const QList<QByteArray> skipped = qgetenv("PENROVA_FAULTS_SKIP").split(',');
    std::erase_if(cases, [&](const Case& c) { return skipped.contains(QByteArray(c.fault)); });

    // One simulator per case, started here so their processes belong to this thread.
    std::vector<std::unique_ptr<DeviceSim>> sims;
    for (const Case& c : cases)
        sims.push_back(std::make_unique<DeviceSim>(SimArguments(c)));

    const qint64 peakBefore = PeakKiB();
    QElapsedTimer wall;
    wall.start();
    std::vector<Result> runs(cases.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cases.size(); ++i) {
        threads.emplace_back([&, i, address = sims[i]->address()] {
            runs[i] = Exchange(cases[i], binding, address);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const qint64 wallMs = wall.elapsed();
    const qint64 peakAfter = PeakKiB();

    for (size_t i = 0; i < cases.size(); ++i) {
        runs[i].requests = sims[i]->requests();
        runs[i].simOutput = sims[i]->output();
        Judge(cases[i], runs[i]);
    }
    // The cases run side by side, so the slowest bound sets the pace.
    EXPECT_LT(wallMs, device::kLoginBounds.total.count() + kMarginMs);

    // Every case at once may hold: a command reply up to its 1 MiB cap (twice while
    // it grows), a login body up to 4 KiB, libcurl's header buffers (100 KiB a line,
    // 10,000 header entries), a 64 KiB Session-Id, and a thread stack and malloc arena
    // each: about 8 MiB measured, 34 MiB under AddressSanitizer, which keeps freed
    // blocks in quarantine. One 100 MiB body held whole would pass 64 MiB alone.
    const qint64 growthKiB = peakAfter - peakBefore;
    std::printf("%zu cases side by side in %lld ms; peak RSS %.1f MiB, grew %.1f MiB\n",
                cases.size(), static_cast<long long>(wallMs), double(peakAfter) / 1024,
                double(growthKiB) / 1024);
#ifndef __SANITIZE_THREAD__ // its shadow memory grows with every thread's accesses
    EXPECT_LT(growthKiB, 64 * 1024) << "peak grew by " << growthKiB / 1024 << " MiB";
#endif
}

} // namespace
