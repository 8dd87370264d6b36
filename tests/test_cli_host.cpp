// A device gets its whole sequence or none of it, whatever its host does:
// low limits on files and memory, a stop and a continue, another run at the
// same time, one device named twice. penrova-cli runs in a process of its
// own (limits set in that process alone) against the simulator, and every
// case is judged by what the simulator recorded.
#include "tests/support/cli_run.h"
#include "tests/support/device_sim.h"
#include "tests/support/window_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace penrova::test {
namespace {

constexpr int kEndMs = 60000;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // their shadow memory takes terabytes of address space
#else
constexpr bool kSanitized = false;
#endif

// Whole sequences only: "LH" repeated per round, as many times as the
// device was set (none for a device that was not).
bool Whole(const QString& forms, int rounds)
{
    const QString one = QStringLiteral("LH").repeated(rounds);
    return forms.size() % one.size() == 0 && forms == one.repeated(forms.size() / one.size());
}

void ExpectEveryDeviceWhole(const DeviceFleet& fleet, int rounds)
{
    for (int device = 0; device < fleet.count(); ++device) {
        const QString forms = Forms(fleet.commands(device));
        EXPECT_TRUE(Whole(forms, rounds)) << "device " << device << ": " << forms.toStdString();
    }
}

// Waits for its end, reading what it writes meanwhile: a reader that
// stops would hold the run up.
int Finish(CliProcess& cli, int ms = kEndMs)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        cli.Read(20);
        cli.err();
        const int status = cli.Wait(0);
        if (status >= 0 || deadline.hasExpired()) {
            cli.Read();
            return status;
        }
    }
}

QStringList DevicesFile(Files& files, const DeviceFleet& fleet)
{
    return {"--devices", files.write("devices", fleet.addresses().join('\n').toUtf8() + '\n')};
}

// The counts of each status in a run's JSON, and the summary's exit code.
QHash<QString, int> Statuses(const QByteArray& out, int* exitCode = nullptr)
{
    QHash<QString, int> counts;
    for (const QJsonObject& object : JsonLines(out)) {
        if (object.contains("summary")) {
            if (exitCode)
                *exitCode = object["exit_code"].toInt();
            continue;
        }
        ++counts[object["status"].toString()];
    }
    return counts;
}

// --- Open files and address space ------------------------------------------------------

TEST(HostLimits, FewOpenFilesLowerTheJobsAndEveryDeviceIsDone)
{
    DeviceFleet fleet(150, {"--quiet"});
    Files files;
    const struct {
        unsigned long openFiles;
        const char* jobs;
    } cases[] = {{24, "64"}, {40, "4096"}, {64, "64"}, {64, "4096"}};
    int sets = 0;
    for (const auto& limit : cases) {
        SCOPED_TRACE(testing::Message()
                     << "ulimit -n " << limit.openFiles << ", --jobs " << limit.jobs);
        CliProcess cli(QStringList{"--json", "--jobs", limit.jobs, "--password-file",
                                   files.password(), "set-mode", "2"}
                           + DevicesFile(files, fleet),
                       CliProcess::Out::Pipe, {}, {limit.openFiles, 0});
        EXPECT_EQ(Finish(cli), 0) << cli.err().toStdString();
        ++sets;
        EXPECT_EQ(Statuses(cli.Read())["ok"], 150);
        EXPECT_TRUE(cli.err().contains(QStringLiteral("lowered to").toUtf8()))
            << cli.err().toStdString();
        EXPECT_TRUE(cli.err().contains("open files (ulimit -n)")) << cli.err().toStdString();
    }
    ExpectEveryDeviceWhole(fleet, 3);
    EXPECT_EQ(Forms(fleet.commands(0)), QStringLiteral("LHLHLH").repeated(sets));
}

TEST(HostLimits, TooFewOpenFilesForOneDeviceSendNothing)
{
    DeviceSim sim;
    Files files;
    CliProcess cli({"--json", "--password-file", files.password(), "set-mode", "1", sim.address()},
                   CliProcess::Out::Pipe, {}, {12, 0});
    EXPECT_EQ(Finish(cli), 2);
    int exitCode = -1;
    Statuses(cli.Read(), &exitCode);
    EXPECT_EQ(exitCode, 2);
    EXPECT_TRUE(cli.err().contains("not even one device fits")) << cli.err().toStdString();
    EXPECT_EQ(sim.intake().connections, 0);
}

// Descriptors that run out under way (the limit lowered by another hand):
// the step that could not start waits and goes; no device is blamed or cut.
TEST(HostLimits, DescriptorsThatRunOutMidRunDelayAStepNeverCutIt)
{
    DeviceFleet fleet(120, {"--quiet", "--latency", "30"});
    Files files;
    CliProcess cli(QStringList{"--json", "--password-file", files.password(), "set-mode", "2"}
                       + DevicesFile(files, fleet),
                   CliProcess::Out::Pipe, {}, {64, 0});
    ASSERT_TRUE(UnderWay(fleet, {0}));
    const rlimit fewer{20, 20};
    ASSERT_EQ(::prlimit(cli.pid(), RLIMIT_NOFILE, &fewer, nullptr), 0);
    const int status = Finish(cli);
    const QByteArray out = cli.Read();
    for (const QJsonObject& object : JsonLines(out)) {
        if (object.contains("summary") || object["status"] == "ok")
            continue;
        // Never the device's fault: this host's, in words that say so.
        EXPECT_EQ(object["failure"], "local") << object["reason"].toString().toStdString();
        EXPECT_TRUE(object["reason"].toString().contains("on this host"));
    }
    EXPECT_TRUE(status == 0 || status == 1) << status << "\n" << cli.err().toStdString();
    ExpectEveryDeviceWhole(fleet, 3);
}

TEST(HostLimits, LittleAddressSpaceNeverEndsTheProcessOrCutsADevice)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
    DeviceFleet fleet(400, {"--quiet", "--latency", "50"});
    Files files;
    for (const unsigned long mib : {60ul, 110ul, 140ul, 400ul}) {
        SCOPED_TRACE(testing::Message() << "ulimit -v " << mib << " MiB");
        CliProcess cli(QStringList{"--json", "--jobs", "4096", "--password-file", files.password(),
                                   "set-mode", "2"}
                           + DevicesFile(files, fleet),
                       CliProcess::Out::Pipe, {}, {0, mib << 20});
        const int status = Finish(cli);
        int exitCode = -1;
        const QHash<QString, int> statuses = Statuses(cli.Read(), &exitCode);
        // Done, stopped like an interruption, or refused before anything
        // was sent: never a crash, and the summary always says which.
        EXPECT_TRUE(status == 0 || status == 1 || status == 2) << status;
        EXPECT_EQ(exitCode, status) << cli.err().toStdString();
        if (status == 2) {
            EXPECT_TRUE(statuses.isEmpty());
        } else if (status == 0) {
            EXPECT_EQ(statuses["ok"], 400);
        }
    }
    ExpectEveryDeviceWhole(fleet, 3);
}

// --- Memory and threads on every thread of the run ---------------------------------------

// "localhost:PORT" for each device: looked up by name (localhost alone: any
// other name could send a query off this machine).
QStringList ByName(const DeviceFleet& fleet)
{
    QStringList names;
    for (const QString& address : fleet.addresses())
        names.append("localhost:" + address.section(':', 1));
    return names;
}

QStringList ListFile(Files& files, const QString& name, const QStringList& addresses)
{
    return {"--devices", files.write(name, addresses.join('\n').toUtf8() + '\n')};
}

// The address space a running process holds, in bytes; 0 when it cannot be read.
quint64 AddressSpaceOf(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpressionMatch size
        = QRegularExpression("VmSize:\\s*(\\d+) kB").match(QString::fromLatin1(status.readAll()));
    return size.hasMatch() ? size.captured(1).toULongLong() << 10 : 0;
}

// How many devices a run fitted in flight, from what it said: --jobs when it
// lowered nothing, 0 when not even one fitted.
int Fitted(const QByteArray& err, int jobs)
{
    if (err.contains("not even one device fits"))
        return 0;
    const QRegularExpressionMatch lowered
        = QRegularExpression("lowered to (\\d+)").match(QString::fromUtf8(err));
    return lowered.hasMatch() ? lowered.captured(1).toInt() : jobs;
}

// Too little for the system to load the program itself: nothing of it ran.
bool NeverRan(int status, const QByteArray& err)
{
    return status == 127 && err.contains("error while loading shared libraries");
}

// The fit depends on the limit alone: devices given by name cost their
// lookups' threads no more than a few stacks, at every limit, so a limit
// that admits devices admits them at every higher one.
TEST(HostLimits, AHigherAddressSpaceLimitNeverFitsFewerDevices)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
    DeviceFleet fleet(16, {"--quiet"});
    Files files;
    const struct {
        const char* spelling;
        QStringList devices;
    } spellings[] = {{"127.0.0.1:PORT", ListFile(files, "numbers", fleet.addresses())},
                     {"localhost:PORT", ListFile(files, "names", ByName(fleet))}};
    QHash<int, int> numericFit; // by limit
    for (const auto& spelling : spellings) {
        int before = 0;
        int firstAdmitting = 0;
        for (int mib = 80; mib <= 450; mib += 10) {
            SCOPED_TRACE(testing::Message()
                         << spelling.spelling << ", ulimit -v " << mib << " MiB");
            CliProcess cli(QStringList{"--json", "--jobs", "4096", "--password-file",
                                       files.password(), "login"}
                               + spelling.devices,
                           CliProcess::Out::Pipe, {}, {0, quint64(mib) << 20});
            const int status = Finish(cli);
            const int fitted = Fitted(cli.err(), 4096);
            EXPECT_GE(fitted, before) << cli.err().toStdString();
            before = std::max(before, fitted);
            if (fitted > 0) {
                firstAdmitting = firstAdmitting ? firstAdmitting : mib;
                EXPECT_EQ(status, 0) << cli.err().toStdString();
                EXPECT_EQ(Statuses(cli.Read())["ok"], 16);
            } else {
                EXPECT_EQ(status, 2) << cli.err().toStdString();
            }
            // Names cost their lookups' stacks (4 MiB: 128 devices), nothing
            // that grows with the limit (a thread's heap was 64 MiB).
            if (numericFit.contains(mib))
                EXPECT_NEAR(fitted, numericFit[mib], 256);
            else
                numericFit.insert(mib, fitted);
        }
        EXPECT_GT(firstAdmitting, 0) << "no limit in the range admitted a device";
        EXPECT_EQ(before, 4096) << "the range never reached --jobs 4096";
    }
    for (int device = 0; device < fleet.count(); ++device)
        EXPECT_TRUE(Forms(fleet.commands(device)).isEmpty()) << device;
}

// Whatever thread runs short (the lookups, the report, the engine): a
// summary and 2 with nothing sent, or every device reported and each one
// set whole exactly when it is reported ok; never an abort.
TEST(HostLimits, MemoryShortOnAnyThreadEndsInAReportNeverAnAbort)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
    DeviceFleet fleet(125, {"--quiet"});
    Files files;
    const QStringList devices = ListFile(files, "names", ByName(fleet));
    QHash<QString, int> setWhole; // device -> runs that reported it ok
    int ran = 0;
    for (int mib = 56; mib <= 140; mib += 4) {
        SCOPED_TRACE(testing::Message() << "ulimit -v " << mib << " MiB");
        CliProcess cli(QStringList{"--json", "--password-file", files.password(), "set-mode", "1"}
                           + devices,
                       CliProcess::Out::Pipe, {}, {0, quint64(mib) << 20});
        const int status = Finish(cli);
        if (NeverRan(status, cli.err()))
            continue;
        ++ran;
        EXPECT_FALSE(cli.err().contains("terminate")) << cli.err().toStdString();
        ASSERT_TRUE(status == 0 || status == 1 || status == 2) << status;
        const QList<QJsonObject> objects = JsonLines(cli.Read());
        ASSERT_FALSE(objects.isEmpty()) << cli.err().toStdString();
        EXPECT_TRUE(objects.last().contains("summary"));
        EXPECT_EQ(objects.last()["exit_code"].toInt(), status);
        const QHash<QString, QJsonObject> reported = ByDevice(objects);
        if (status == 2) {
            EXPECT_TRUE(reported.isEmpty());
            continue;
        }
        EXPECT_EQ(reported.size(), 125) << cli.err().toStdString();
        for (const QJsonObject& device : reported) {
            if (device["status"] == "ok")
                ++setWhole[device["device"].toString()];
            else
                EXPECT_EQ(device["commands_sent"].toInt(), 0)
                    << device["reason"].toString().toStdString();
        }
    }
    EXPECT_GE(ran, 10);
    const QStringList names = ByName(fleet);
    for (int device = 0; device < fleet.count(); ++device)
        EXPECT_EQ(Forms(fleet.commands(device)),
                  QStringLiteral("LHLH").repeated(setWhole[names[device]]))
            << device;
}

// Memory that runs out on a name lookup's own thread, at the moment it
// looks: the run says so and sends nothing.
TEST(HostLimits, MemoryShortOnALookupThreadSendsNothing)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer's runtime must come first; the case preloads before it";
    DeviceFleet fleet(125, {"--quiet"});
    Files files;
    CliProcess cli(QStringList{"--json", "--password-file", files.password(), "set-mode", "1"}
                       + ListFile(files, "names", ByName(fleet)),
                   CliProcess::Out::Pipe, {QStringLiteral("LD_PRELOAD=") + PENROVA_SQUEEZE_LOOKUP});
    EXPECT_EQ(Finish(cli), 2) << cli.err().toStdString();
    EXPECT_TRUE(cli.err().contains("out of memory on this host; nothing was sent"))
        << cli.err().toStdString();
    int exitCode = -1;
    EXPECT_TRUE(Statuses(cli.Read(), &exitCode).isEmpty());
    EXPECT_EQ(exitCode, 2);
    for (int device = 0; device < fleet.count(); ++device)
        EXPECT_EQ(fleet.intake(device).connections, 0) << device;
}

// Another hand lowers the limit under the run, to what it holds or below:
// no device starts from then on, the devices under way finish, every device
// is reported once, and none is left part-set.
TEST(HostLimits, AddressSpaceLoweredUnderWayLeavesNoDeviceHalfSet)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
    DeviceFleet fleet(400, {"--quiet", "--latency", "50"});
    Files files;
    const struct {
        const char* spelling;
        QStringList addresses;
    } spellings[] = {{"127.0.0.1:PORT", fleet.addresses()}, {"localhost:PORT", ByName(fleet)}};
    QHash<int, int> setWhole; // device -> runs that reported it ok
    for (const auto& spelling : spellings) {
        for (const int percent : {100, 50}) {
            SCOPED_TRACE(testing::Message()
                         << spelling.spelling << ", lowered to " << percent << "% of what it held");
            CliProcess cli(QStringList{"--json", "--jobs", "4096", "--password-file",
                                       files.password(), "set-mode", "2"}
                           + ListFile(files, "devices", spelling.addresses));
            ASSERT_TRUE(UnderWay(fleet, {0}, 2 * 3 * setWhole.value(0)));
            const rlim_t lowered = rlim_t(AddressSpaceOf(cli.pid()) * quint64(percent) / 100);
            const rlimit space{lowered, lowered};
            ASSERT_EQ(::prlimit(cli.pid(), RLIMIT_AS, &space, nullptr), 0);
            const int status = Finish(cli);
            EXPECT_EQ(status, 1) << cli.err().toStdString();
            EXPECT_TRUE(cli.err().contains("out of memory on this host; running devices finish, "
                                           "no device starts"))
                << cli.err().toStdString();
            const QList<QJsonObject> objects = JsonLines(cli.Read());
            ASSERT_FALSE(objects.isEmpty()) << cli.err().toStdString();
            EXPECT_EQ(objects.last()["exit_code"].toInt(), status);
            const QHash<QString, QJsonObject> reported = ByDevice(objects);
            EXPECT_EQ(reported.size(), 400);
            for (int device = 0; device < fleet.count(); ++device) {
                const QJsonObject line = reported.value(spelling.addresses[device]);
                if (line["status"] == "ok")
                    ++setWhole[device];
                else
                    EXPECT_EQ(line["commands_sent"].toInt(), 0)
                        << device << ": " << line["reason"].toString().toStdString();
            }
        }
    }
    for (int device = 0; device < fleet.count(); ++device)
        EXPECT_EQ(Forms(fleet.commands(device)),
                  QStringLiteral("LHLHLH").repeated(setWhole[device]))
            << device;
}

// dlopen's own words tell a library it had no room to map from one that
// is not there.
TEST(HostLimits, LibcurlWithoutRoomToMapItIsNotCalledMissing)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
    DeviceSim sim;
    Files files;
    // From too little for the program itself up to room for libcurl as well.
    QByteArray said;
    for (int mib = 40; mib <= 120 && !said.contains("cannot load"); mib += 2) {
        CliProcess cli({"--json", "--password-file", files.password(), "login", sim.address()},
                       CliProcess::Out::Pipe, {}, {0, quint64(mib) << 20});
        const int status = Finish(cli);
        if (NeverRan(status, cli.err()))
            continue;
        if (status != 2)
            break;
        said = cli.err();
        if (said.contains("cannot load")) {
            int exitCode = -1;
            EXPECT_TRUE(Statuses(cli.Read(), &exitCode).isEmpty());
            EXPECT_EQ(exitCode, 2);
        }
    }
    ASSERT_TRUE(said.contains("cannot load")) << "no limit left libcurl without room";
    EXPECT_TRUE(said.contains("cannot load libcurl.so.4: out of memory on this host ("))
        << said.toStdString();
    EXPECT_FALSE(said.contains("install")) << said.toStdString();
    EXPECT_EQ(sim.intake().connections, 0);
}

// Root ignores RLIMIT_NPROC: the cases run as nobody, under setpriv.
class ProcessLimit : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to become another user with setpriv";
        const QStringList probe = Command(64, {"--version"});
        QProcess version;
        version.start(probe.first(), probe.mid(1));
        if (!version.waitForFinished(10000) || version.exitCode() != 0)
            GTEST_SKIP() << "cannot run penrova-cli as nobody with setpriv and prlimit: "
                         << version.readAllStandardError().toStdString();
    }

    // As nobody: root lowers another user's limits only with CAP_SYS_RESOURCE.
    static QStringList AsNobody(const QStringList& command)
    {
        return QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}
               + command;
    }

    // penrova-cli as nobody, under ulimit -u processes.
    static QStringList Command(int processes, const QStringList& arguments)
    {
        return AsNobody(QStringList{"prlimit", QStringLiteral("--nproc=%1").arg(processes), "--",
                                    QStringLiteral(PENROVA_CLI)}
                        + arguments);
    }

    static void Start(QProcess& process, int processes, const QStringList& arguments)
    {
        QStringList settings{QStringLiteral("PENROVA_PASSWORD=") + kSecret};
        // LeakSanitizer's check at the end needs a thread of its own.
        if (kSanitized)
            settings << "ASAN_OPTIONS=" + qEnvironmentVariable("ASAN_OPTIONS") + ":detect_leaks=0";
        process.setProcessEnvironment(CliEnvironment(settings));
        const QStringList command = Command(processes, arguments);
        process.start(command.first(), command.mid(1));
        ASSERT_TRUE(process.waitForStarted(10000));
    }
};

// Its interrupts' thread, or its report's, that cannot start: said as the
// limit it is, and nothing sent.
TEST_F(ProcessLimit, AThreadThatCannotStartNamesUlimitU)
{
    DeviceFleet fleet(2, {"--quiet"});
    const QStringList devices{fleet.addresses()[0], ByName(fleet)[1]};
    for (const int processes : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "ulimit -u " << processes);
        QProcess process;
        Start(process, processes, QStringList{"--json", "set-mode", "1"} + devices);
        ASSERT_TRUE(process.waitForFinished(30000));
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(process.exitCode(), 2) << err.toStdString();
        EXPECT_TRUE(err.contains("no thread: too many processes for this user (ulimit -u)"))
            << err.toStdString();
        int exitCode = -1;
        EXPECT_TRUE(Statuses(process.readAllStandardOutput(), &exitCode).isEmpty());
        EXPECT_EQ(exitCode, 2);
    }
    EXPECT_EQ(fleet.intake(0).connections, 0);
    EXPECT_EQ(fleet.intake(1).connections, 0);
}

// The run's threads all start before the first device: a limit lowered
// under way takes nothing from it.
TEST_F(ProcessLimit, ALimitLoweredUnderWayChangesNothing)
{
    DeviceFleet fleet(40, {"--quiet", "--latency", "100"});
    QProcess process;
    Start(process, 64, QStringList{"--json", "set-mode", "2"} + ByName(fleet));
    ASSERT_TRUE(UnderWay(fleet, {0}));
    const QStringList lower
        = AsNobody({"prlimit", QStringLiteral("--pid=%1").arg(process.processId()), "--nproc=1"});
    ASSERT_EQ(QProcess::execute(lower.first(), lower.mid(1)), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(Statuses(process.readAllStandardOutput())["ok"], 40);
    ExpectEveryDeviceWhole(fleet, 3);
}

// --- A stop and a continue -------------------------------------------------------------

TEST(Stopped, RepliesThatWaitedAreReadBeforeAnyBoundIsJudged)
{
    // Each reply takes 0.1 s of a 1 s bound; the process is stopped for twice the bound.
    DeviceFleet fleet(20, {"--quiet", "--latency", "100"});
    Files files;
    CliProcess cli(QStringList{"--json", "--password-file", files.password(), "set-mode", "1"}
                       + DevicesFile(files, fleet),
                   CliProcess::Out::Pipe, {"PENROVA_BOUNDS=1000,10000,1000,5000"});
    ASSERT_TRUE(UnderWay(fleet, {0}));
    cli.Signal(SIGSTOP);
    QThread::msleep(2000); // the time a stop takes is the case itself
    cli.Signal(SIGCONT);
    EXPECT_EQ(Finish(cli), 0) << cli.err().toStdString();
    EXPECT_EQ(Statuses(cli.Read())["ok"], 20) << cli.Read().toStdString();
    for (int device = 0; device < fleet.count(); ++device)
        EXPECT_EQ(Forms(fleet.commands(device)), "LHLH") << device;
}

TEST(Stopped, APromptTurnsItsEchoOffAgainAfterAContinue)
{
    DeviceSim sim;
    CliProcess cli({"--password-stdin", "login", sim.address()}, CliProcess::Out::Terminal);
    ASSERT_TRUE(cli.ReadUntil("Password for admin: ", 10000)) << cli.Read().toStdString();
    cli.Signal(SIGSTOP);
    // What a shell does while the job is stopped.
    termios terminal{};
    ASSERT_EQ(::tcgetattr(cli.terminal(), &terminal), 0);
    terminal.c_lflag |= ECHO;
    ASSERT_EQ(::tcsetattr(cli.terminal(), TCSANOW, &terminal), 0);
    const qsizetype before = cli.Read().size();
    cli.Signal(SIGCONT);
    const QDeadlineTimer deadline(5000);
    while (cli.Read(20).indexOf("Password for admin: ", before) < 0 && !deadline.hasExpired()) { }
    EXPECT_GE(cli.Read().indexOf("Password for admin: ", before), 0) << cli.Read().toStdString();
    ASSERT_EQ(::tcgetattr(cli.terminal(), &terminal), 0);
    EXPECT_EQ(terminal.c_lflag & ECHO, 0u);
    cli.Input(QByteArray(kSecret) + '\n');
    EXPECT_EQ(Finish(cli), 0) << cli.Read().toStdString();
    EXPECT_FALSE(cli.Read().contains(kSecret));
}

// --- Other runs at the same time -------------------------------------------------------

TEST(OtherRuns, ASecondRunOnTheSameResultsFileIsRefusedAtOnce)
{
    DeviceFleet fleet(30, {"--quiet", "--latency", "200"});
    Files files;
    const QString results = files.path("site.jsonl");
    const QStringList cron
        = QStringList{"--json",      "--password-file", files.password(), "--results", results,
                      "--skip-done", results,           "set-mode",       "1"}
          + DevicesFile(files, fleet);
    CliProcess first(cron);
    ASSERT_TRUE(UnderWay(fleet, {0}));
    CliProcess second(cron);
    EXPECT_EQ(Finish(second, 5000), 2);
    int exitCode = -1;
    EXPECT_TRUE(Statuses(second.Read(), &exitCode).isEmpty());
    EXPECT_EQ(exitCode, 2);
    EXPECT_TRUE(second.err().contains("(pid " + QByteArray::number(first.pid()) + ")"))
        << second.err().toStdString();
    EXPECT_EQ(Finish(first), 0);
    for (int device = 0; device < fleet.count(); ++device)
        EXPECT_EQ(Forms(fleet.commands(device)), "LHLH") << device;
}

// Log rotation renames the file under a run and starts a new one: a second
// run with the same name still finds it held.
TEST(OtherRuns, AResultsFileRenamedOrRemovedUnderARunIsStillHeldByItsName)
{
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "renamed");
        DeviceFleet fleet(2, {"--quiet", "--latency", "200"});
        Files files;
        const QString results = files.path("site.jsonl");
        const QStringList arguments = QStringList{"--json",    "--password-file", files.password(),
                                                  "--results", results,           "set-mode",
                                                  "1"}
                                      + DevicesFile(files, fleet);
        CliProcess first(arguments);
        ASSERT_TRUE(UnderWay(fleet, {0}));
        if (removed)
            ASSERT_TRUE(QFile::remove(results));
        else
            ASSERT_TRUE(QFile::rename(results, results + ".1"));
        CliProcess second(arguments);
        EXPECT_EQ(Finish(second, 5000), 2) << second.err().toStdString();
        EXPECT_TRUE(second.err().contains("(pid " + QByteArray::number(first.pid()) + ")"))
            << second.err().toStdString();
        EXPECT_EQ(Finish(first), 0);
        for (int device = 0; device < fleet.count(); ++device)
            EXPECT_EQ(Forms(fleet.commands(device)), "LHLH") << device;
    }
}

// One user's runs exclude each other however they were started: the locks'
// folder comes from who the user is, never from the environment.
TEST(OtherRuns, OneUsersRunsExcludeEachOtherWhateverEnvironmentStartsThem)
{
    QTemporaryDir runtime;
    QTemporaryDir otherRuntime;
    QTemporaryDir otherHome;
    const QByteArray home = qgetenv("HOME");
    const QString user = QString::fromLocal8Bit(qgetenv("LOGNAME").isEmpty() ? qgetenv("USER")
                                                                             : qgetenv("LOGNAME"));
    const QStringList login{"XDG_RUNTIME_DIR=" + runtime.path()};
    const QStringList cron{"-", "HOME=" + QString::fromLocal8Bit(home), "LOGNAME=" + user,
                           "PATH=/usr/bin:/bin", "SHELL=/bin/sh"};
    const struct {
        const char* what;
        QStringList first;
        QStringList second;
    } cases[] = {
        {"a login shell and cron", login, cron},
        {"cron and a login shell", cron, login},
        {"a login shell and another XDG_RUNTIME_DIR",
         login,
         {"XDG_RUNTIME_DIR=" + otherRuntime.path()}},
        {"a login shell and no XDG_RUNTIME_DIR", login, {"-XDG_RUNTIME_DIR"}},
        {"a login shell and sudo's HOME", login, {"HOME=" + otherHome.path(), "-XDG_RUNTIME_DIR"}},
    };
    Files files;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        DeviceFleet fleet(2, {"--quiet", "--latency", "100"});
        const QString devices = files.write("devices", fleet.addresses().join('\n').toUtf8());
        const QStringList arguments{
            "--json", "--password-file", files.password(), "--devices", devices, "set-mode", "1"};
        CliProcess first(arguments, CliProcess::Out::Pipe, each.first);
        ASSERT_TRUE(UnderWay(fleet, {0, 1}));
        CliProcess second(arguments, CliProcess::Out::Pipe, each.second);
        EXPECT_EQ(Finish(first), 0) << first.err().toStdString();
        EXPECT_EQ(Finish(second), 0) << second.err().toStdString();
        for (int device = 0; device < fleet.count(); ++device) {
            QString order;
            for (const QByteArray& request : fleet.requests(device))
                order += request.startsWith("POST") ? 'C' : 'G';
            // One whole sequence, then the other: never two at once.
            EXPECT_TRUE(order.contains(QRegularExpression("^G+CCCCG+CCCC$")))
                << "device " << device << ": " << order.toStdString();
        }

        // Two runs of one cron line on one results file: the second sends nothing.
        const QString results = files.path(QStringLiteral("site-%1.jsonl").arg(&each - cases));
        const QStringList resumed
            = QStringList{"--results", results, "--skip-done", results} + arguments;
        DeviceFleet slow(2, {"--quiet", "--latency", "200"});
        const QString slowDevices = files.write("slow", slow.addresses().join('\n').toUtf8());
        QStringList slowRun = resumed;
        slowRun[slowRun.indexOf(devices)] = slowDevices;
        CliProcess holder(slowRun, CliProcess::Out::Pipe, each.first);
        ASSERT_TRUE(UnderWay(slow, {0}));
        CliProcess refused(slowRun, CliProcess::Out::Pipe, each.second);
        EXPECT_EQ(Finish(refused), 2) << refused.err().toStdString();
        EXPECT_EQ(Finish(holder), 0) << holder.err().toStdString();
        for (int device = 0; device < slow.count(); ++device)
            EXPECT_EQ(Forms(slow.commands(device)), "LHLH") << device;

        // follow-sun from a timer beside one from a shell, on one state file:
        // the second leaves the work to the first.
        DeviceFleet site(2, {"--quiet", "--latency", "200"});
        const QStringList follow{"--password-file",
                                 files.password(),
                                 "follow-sun",
                                 "--latitude=52.23",
                                 "--longitude=21.01",
                                 "--timezone=Europe/Warsaw",
                                 "--day-mode=1",
                                 "--night-mode=5",
                                 "--at",
                                 "2025-06-21T12:00+02:00",
                                 "--state",
                                 files.path(QStringLiteral("state-%1.jsonl").arg(&each - cases)),
                                 "--devices",
                                 files.write("site", site.addresses().join('\n').toUtf8())};
        CliProcess timer(follow, CliProcess::Out::Pipe, each.first);
        ASSERT_TRUE(UnderWay(site, {0}));
        CliProcess shell(follow, CliProcess::Out::Pipe, each.second);
        EXPECT_EQ(Finish(shell), 0) << shell.err().toStdString();
        EXPECT_TRUE(shell.err().contains("holds the state file")) << shell.err().toStdString();
        EXPECT_EQ(Finish(timer), 0) << timer.err().toStdString();
        for (int device = 0; device < site.count(); ++device)
            EXPECT_EQ(Forms(site.commands(device)), "LHLH") << device;
    }
}

// A lock's file goes with the lock: a folder holds about as many files as
// devices in flight, not one for every device ever set.
TEST(OtherRuns, TheLocksFilesGoWithTheirLocks)
{
    DeviceFleet fleet(2000, {"--quiet", "--latency", "20"});
    Files files;
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const QDir locks(QFile::decodeName(user->pw_dir)
                     + QStringLiteral("/.local/state/penrova/locks"));
    const auto held = [&] {
        QStringList names;
        for (const QString& address : fleet.addresses()) {
            const QString name = QString(address).replace(u':', u'_') + QStringLiteral(".lock");
            if (locks.exists(name))
                names << name;
        }
        return names;
    };
    CliProcess cli(QStringList{"--quiet", "--jobs", "256", "--password-file", files.password(),
                               "set-mode", "1"}
                   + DevicesFile(files, fleet));
    ASSERT_TRUE(UnderWay(fleet, {0}));
    // The folder in use, under the home the user database names.
    EXPECT_FALSE(held().isEmpty()) << locks.path().toStdString();
    EXPECT_EQ(Finish(cli), 0) << cli.err().toStdString();
    ExpectEveryDeviceWhole(fleet, 2);
    const QStringList left = held();
    EXPECT_TRUE(left.isEmpty()) << left.size() << " left, such as " << left.value(0).toStdString();
}

// A lock that cannot be taken is this host's failure, said in its own words.
TEST(OtherRuns, ALockThatCannotBeTakenSendsNothingAndSaysWhy)
{
    DeviceSim sim;
    Files files;
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const QDir locks(QFile::decodeName(user->pw_dir)
                     + QStringLiteral("/.local/state/penrova/locks"));
    const QString blocker
        = locks.filePath(QString(sim.address()).replace(u':', u'_') + QStringLiteral(".lock"));
    ASSERT_TRUE(QDir().mkpath(blocker));
    const Cli cli
        = RunCli({"--json", "--password-file", files.password(), "set-mode", "1", sim.address()});
    QDir().rmdir(blocker);
    EXPECT_EQ(cli.exitCode, 1) << cli.err.toStdString();
    const QList<QJsonObject> objects = JsonLines(cli.out);
    ASSERT_FALSE(objects.isEmpty());
    EXPECT_EQ(objects[0]["failure"], "local");
    EXPECT_EQ(objects[0]["reason"].toString(),
              "login not sent: cannot lock the device in " + locks.path() + ": Is a directory");
    EXPECT_EQ(sim.intake().connections, 0);
}

// The window takes the device's locks too: it waits for a run on its
// device, and a run waits for it.
class WindowBesideARun : public WindowTest {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "Qt's own threads, which the window starts, are not built for "
                        "ThreadSanitizer: it reports their frees as races";
#endif
        writeSettings("[Settings]\nLanguage=EN\n");
        open();
    }
};

QString Order(const DeviceFleet& fleet)
{
    QString order;
    for (const QByteArray& request : fleet.requests(0))
        order += request.startsWith("POST") ? 'C' : 'G';
    return order;
}

TEST_F(WindowBesideARun, EachWaitsForTheOtherAndNeverDrivesTheDeviceAtOnce)
{
    DeviceFleet fleet(1, {"--quiet", "--latency", "150"});
    Files files;
    const QString address = fleet.addresses()[0];
    const QStringList run{"--json", "--password-file", files.password(), "set-mode", "1", address};
    auto first = std::make_unique<CliProcess>(
        QStringList{"--json", "--password-file", files.password(), "set-mode", "5", address});
    ASSERT_TRUE(UnderWay(fleet, {0}));
    login(address, DeviceSim::kUser, DeviceSim::kPassword);
    EXPECT_TRUE(log().last().startsWith("LOGIN OK")) << log().join('\n').toStdString();
    EXPECT_EQ(Finish(*first), 0) << first->err().toStdString();

    // A run that starts while the window sets a mode waits for it.
    std::unique_ptr<CliProcess> second;
    QTimer::singleShot(50, [&] { second = std::make_unique<CliProcess>(run); });
    chooseMode(0);
    pressSetMode();
    EXPECT_TRUE(log().last().startsWith("Mode set: ")) << log().join('\n').toStdString();
    ASSERT_TRUE(second);
    EXPECT_EQ(Finish(*second), 0) << second->err().toStdString();
    EXPECT_TRUE(Order(fleet).contains(QRegularExpression("^G+C{12}G+C{4}G+C{4}$")))
        << Order(fleet).toStdString();
}

TEST_F(WindowBesideARun, ADeviceHeldPastTheLoginsBoundFailsTheLoginSayingWho)
{
    DeviceFleet fleet(1, {"--quiet", "--latency", "1000"});
    Files files;
    const QString address = fleet.addresses()[0];
    CliProcess run({"--json", "--password-file", files.password(), "set-mode", "5", address});
    ASSERT_TRUE(UnderWay(fleet, {0}));
    const qsizetype before = fleet.requests(0).size();
    login(address, DeviceSim::kUser, DeviceSim::kPassword);
    const QStringList lines = log().mid(log().indexOf("Program started.") + 1);
    EXPECT_EQ(lines,
              (QStringList{
                  QStringLiteral("Another program is setting this device (pid %1)").arg(run.pid()),
                  "curl error", "Login failed!"}));
    EXPECT_TRUE(window().session().SessionId.isEmpty());
    // Nothing of the window's reached the device meanwhile.
    const QList<QByteArray> requests = fleet.requests(0);
    for (qsizetype i = before; i < requests.size(); ++i)
        EXPECT_TRUE(requests[i].startsWith("POST")) << requests[i].left(40).toStdString();
    EXPECT_EQ(Finish(run), 0);
    EXPECT_EQ(Forms(fleet.commands(0)), "LHLHLHLHLHLH");
}

TEST(OtherRuns, OneDeviceUnderTwoSpellingsIsSetByOneRunAtATime)
{
    Files files;
    const auto run = [&](const QString& address, const char* mode, const QString& lockWaitMs) {
        return std::make_unique<CliProcess>(
            QStringList{"--json", "--password-file", files.password(), "set-mode", mode, address},
            CliProcess::Out::Pipe, QStringList{"PENROVA_BOUNDS=3000,10000,5000," + lockWaitMs});
    };
    {
        // Waited for: one whole sequence after the other.
        DeviceFleet fleet(1, {"--quiet", "--latency", "150"});
        const QString port = fleet.addresses()[0].section(':', 1);
        auto first = run("localhost:" + port, "1", "10000");
        ASSERT_TRUE(UnderWay(fleet, {0}));
        auto second = run("127.0.0.1:" + port, "1", "10000");
        EXPECT_EQ(Finish(*first), 0);
        EXPECT_EQ(Finish(*second), 0) << second->err().toStdString();
        QString order;
        for (const QByteArray& request : fleet.requests(0))
            order += request.startsWith("POST") ? 'C' : 'G';
        EXPECT_TRUE(order.contains(QRegularExpression("^G+CCCCG+CCCC$"))) << order.toStdString();
    }
    {
        // Not waited for long enough: busy, naming who holds it, nothing sent. The
        // first is stopped under way, holding the device until the second has ended.
        DeviceFleet fleet(1, {"--quiet", "--latency", "150"});
        const QString port = fleet.addresses()[0].section(':', 1);
        auto first = run("localhost:" + port, "3", "10000");
        ASSERT_TRUE(UnderWay(fleet, {0}));
        first->Signal(SIGSTOP);
        auto second = run("127.0.0.1:" + port, "1", "200");
        EXPECT_EQ(Finish(*second), 1);
        const bool firstStillUnderWay = first->Wait(0) < 0;
        first->Signal(SIGCONT);
        const QList<QJsonObject> objects = JsonLines(second->Read());
        ASSERT_FALSE(objects.isEmpty());
        EXPECT_EQ(objects[0]["failure"], "busy");
        EXPECT_EQ(objects[0]["commands_sent"], 0);
        EXPECT_EQ(objects[0]["reason"].toString(),
                  QStringLiteral("another Penrova program (pid %1) is setting this device")
                      .arg(first->pid()));
        EXPECT_TRUE(firstStillUnderWay);
        EXPECT_EQ(Finish(*first), 0);
        EXPECT_EQ(Forms(fleet.commands(0)), "LHLHLHLH");
    }
}

TEST(OtherRuns, TwoEntriesThatReachOneDeviceAreOneDevice)
{
    DeviceSim sim;
    Files files;
    const QString port = sim.address().section(':', 1);
    const Cli cli = RunCli({"--json", "--password-file", files.password(), "set-mode", "1",
                            "localhost:" + port, "127.0.0.1:" + port});
    EXPECT_EQ(cli.exitCode, 2);
    EXPECT_TRUE(cli.err.contains("localhost:" + port.toUtf8() + " (argument 6) and 127.0.0.1:"
                                 + port.toUtf8() + " (argument 7) are one device"))
        << cli.err.toStdString();
    int exitCode = -1;
    EXPECT_TRUE(Statuses(cli.out, &exitCode).isEmpty());
    EXPECT_EQ(exitCode, 2);
    EXPECT_EQ(sim.intake().connections, 0);
}

} // namespace
} // namespace penrova::test
