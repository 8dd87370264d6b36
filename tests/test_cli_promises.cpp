// What a fleet tool owes its operator when the world misbehaves: signals,
// pipes that close or stall, input that trickles in, secrets in the wrong
// places. penrova-cli runs as a process with the standard streams each case
// chooses, against the simulator on loopback.
#include "tests/support/basics.h"
#include "tests/support/cli_run.h"
#include "tests/support/device_sim.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>

namespace penrova::test {
namespace {

constexpr int kEndMs = 30000;

// --- 1. A device's sequence is never cut in the middle ----------------------------------

TEST(Interrupt, EveryRunningDeviceFinishesItsSequenceAndNoOtherStarts)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        DeviceFleet fleet(6);
        Files files;
        CliProcess cli(QStringList{"--json", "--jobs", "2", "--password-file", files.password(),
                                   "set-mode", "5"}
                       + fleet.addresses());
        ASSERT_TRUE(UnderWay(fleet, {0, 1}));
        cli.Signal(signal);
        EXPECT_EQ(cli.Wait(kEndMs), 1);

        const QList<QJsonObject> objects = JsonLines(cli.Read());
        const QHash<QString, QJsonObject> byDevice = ByDevice(objects);
        ASSERT_EQ(byDevice.size(), 6) << cli.Read().toStdString();
        for (int device = 0; device < 2; ++device) {
            EXPECT_EQ(Forms(fleet.commands(device)), "LHLHLHLHLHLH") << device;
            EXPECT_EQ(byDevice[fleet.addresses()[device]]["status"], "ok");
        }
        for (int device = 2; device < 6; ++device) {
            EXPECT_EQ(fleet.intake(device).connections, 0) << device;
            EXPECT_EQ(byDevice[fleet.addresses()[device]]["status"], "not_started");
        }
        EXPECT_EQ(objects.last()["interrupted"], true);
        EXPECT_TRUE(cli.err().contains("interrupted")) << cli.err().toStdString();
    }
}

TEST(Interrupt, ASecondOneEndsAtOnceWithOneLineAndTheBarErased)
{
    DeviceSim hanging({"--fault", "never-answer"});
    Files files;
    CliProcess cli({"--password-file", files.password(), "login", hanging.address()},
                   CliProcess::Out::Terminal);
    ASSERT_TRUE(cli.ReadUntil("running", 10000)) << cli.Read().toStdString();
    cli.Signal(SIGINT);
    ASSERT_TRUE(cli.ReadUntil("Interrupt again", 5000)) << cli.Read().toStdString();
    // The bar drawn again below the notice, then the second signal.
    const qsizetype said = cli.Read().indexOf("Interrupt again");
    ASSERT_TRUE(WaitUntil([&] { return cli.Read(20).indexOf(" finished, ", said) > 0; }, 5000, 0))
        << cli.Read().toStdString();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.Wait(3000), 128 + SIGTERM);
    const QByteArray screen = cli.Read(100);
    // After the last erase, one line and nothing else.
    const QByteArray tail = screen.mid(screen.lastIndexOf("\r\x1b[K") + 4);
    EXPECT_EQ(tail, "penrova-cli: stopped at once; devices under way may be half-set\r\n")
        << screen.toStdString();
    // The notice fits an 80-column terminal.
    const QRegularExpression notice(QStringLiteral("penrova-cli: interrupted[^\r\n]*"));
    const QString first = notice.match(QString::fromUtf8(screen)).captured();
    EXPECT_FALSE(first.isEmpty());
    EXPECT_LT(first.size(), 80) << first.toStdString();
}

// --- 2. Output that cannot be written --------------------------------------------------

TEST(LostOutput, IsNeverASuccessForAnyCommand)
{
    DeviceSim sim;
    Files files;
    const QString pw = files.password();
    const struct {
        const char* name;
        QStringList arguments;
    } commands[] = {
        {"set-mode", {"--password-file", pw, "set-mode", "1", sim.address()}},
        {"dry run", {"--password-file", pw, "--dry-run", "set-mode", "1", sim.address()}},
        {"modes", {"modes"}},
        {"help", {"--help"}},
        {"version", {"--version"}},
    };
    const struct {
        CliProcess::Out out;
        int status;
        const char* message; // on standard error, once
    } sinks[] = {
        {CliProcess::Out::DevFull, 1, "penrova-cli: standard output: No space left on device\n"},
        {CliProcess::Out::ReaderGone, 1, "penrova-cli: standard output: Broken pipe\n"},
        {CliProcess::Out::Closed, 2, "penrova-cli: standard output is closed"},
    };
    for (const auto& sink : sinks) {
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(command.name) + " " + sink.message);
            const Intake before = sim.intake();
            CliProcess cli(command.arguments, sink.out);
            EXPECT_EQ(cli.Wait(kEndMs), sink.status);
            EXPECT_EQ(cli.err().count(sink.message), 1) << cli.err().toStdString();
            // A closed standard output runs nothing: no socket may ever take its place.
            if (sink.out == CliProcess::Out::Closed) {
                EXPECT_EQ(sim.intake(), before);
            }
        }
    }
}

TEST(LostOutput, AReaderThatGoesAwayStopsTheRunButNotARunningDevice)
{
    DeviceFleet fleet(6);
    Files files;
    CliProcess cli(QStringList{"--jobs", "2", "--password-file", files.password(), "set-mode", "5"}
                   + fleet.addresses());
    ASSERT_TRUE(UnderWay(fleet, {0, 1}));
    cli.StopReading(); // as head -1 does once it has its line
    EXPECT_EQ(cli.Wait(kEndMs), 1);
    EXPECT_EQ(cli.err().count("penrova-cli: standard output: Broken pipe"), 1)
        << cli.err().toStdString();
    int started = 0;
    for (int device = 0; device < 6; ++device) {
        const QString forms = Forms(fleet.commands(device));
        if (fleet.requests(device).isEmpty())
            continue;
        ++started;
        EXPECT_EQ(forms, "LHLHLHLHLHLH") << device;
    }
    EXPECT_LT(started, 6);
}

// The devices a run's trace (PENROVA_TRACE) says it started, and those it says ended.
struct Trace {
    QSet<QByteArray> started;
    QSet<QByteArray> ended;
    qsizetype read = 0; // of standard error, in bytes

    // Takes in the whole lines of err past those read.
    void Read(const QByteArray& err)
    {
        for (qsizetype end; (end = err.indexOf('\n', read)) >= 0; read = end + 1) {
            const QByteArray line = err.sliced(read, end - read);
            const qsizetype number = line.indexOf(" #");
            if (!line.startsWith("penrova-cli: trace: ") || number < 0)
                continue;
            const QByteArray device = line.mid(number + 2, line.indexOf(':', number) - number - 2);
            if (line.contains(": waiting to start -> "))
                started.insert(device);
            if (line.endsWith(" -> ended"))
                ended.insert(device);
        }
    }
    qsizetype inFlight() const { return started.size() - ended.size(); }
};

TEST(LostOutput, AStalledReaderNeverDelaysAStop)
{
    // Logins are quick: the lines outrun a reader that stops, the pipe fills, then the
    // report's own queue, and the run waits for the reader.
    constexpr int kDevices = 3000;
    DeviceFleet fleet(kDevices);
    ASSERT_EQ(fleet.addresses().size(), kDevices);
    Files files;
    const QString devices = files.write("fleet.txt", fleet.addresses().join('\n').toUtf8());
    CliProcess cli({"--json", "--jobs", "8", "--password-file", files.password(), "--devices",
                    devices, "login"},
                   CliProcess::Out::Pipe, {"PENROVA_TRACE=1"});
    cli.Stall();
    const auto logins = [&] { return fleet.output().count(QLatin1String(" accepted")); };
    // Held by its reader: each device it started has ended, and though more are left it
    // starts none (logins alone have no pause to space their starts). Stopped, so that
    // its trace is all there when it is read, and judged again.
    Trace trace;
    const auto held = [&] {
        logins(); // the simulator's lines read as they come, so it never waits on them
        trace.Read(cli.err());
        return !trace.started.isEmpty() && trace.inFlight() == 0 && trace.started.size() < kDevices;
    };
    bool stopped = false;
    for (int tries = 0; tries < 20 && !stopped; ++tries) {
        ASSERT_TRUE(WaitUntil([&] { return held() || trace.started.size() == kDevices; }, 60000, 0))
            << trace.started.size() << " started, " << trace.ended.size() << " ended";
        ASSERT_LT(trace.started.size(), kDevices) << "the reader never held the run up";
        cli.Signal(SIGSTOP);
        ASSERT_TRUE(cli.WaitStopped(10000));
        stopped = held();
        if (!stopped)
            cli.Signal(SIGCONT);
    }
    ASSERT_TRUE(stopped) << "a run held by its reader never stood still";
    const qsizetype seen = trace.started.size();
    // Its pipe full as the system fills one: its pages' ends may each go unused.
    EXPECT_GT(cli.Unread(), cli.PipeCapacity() / 2) << "held, but not by its reader";
    cli.Signal(SIGINT);
    cli.Signal(SIGCONT);
    // Taken while the reader still stalls; then the reader comes back, and the run ends.
    ASSERT_TRUE(cli.SignalsTaken(10000));
    cli.Read(100);
    EXPECT_EQ(cli.Wait(kEndMs), 1);
    trace.Read(cli.err());
    // None starts after the stop but what its loop had begun as the signal came.
    EXPECT_LE(trace.started.size(), seen + 8);
    EXPECT_EQ(trace.inFlight(), 0);
    const QList<QJsonObject> objects = JsonLines(cli.Read());
    EXPECT_EQ(ByDevice(objects).size(), kDevices);
    // Each device started is one the simulator logged in, and one reported done; any
    // other is shown.
    std::string others;
    for (const QJsonObject& object : objects.mid(0, objects.size() - 1)) {
        if (object["status"] != "ok" && object["status"] != "not_started")
            others += QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + '\n';
    }
    EXPECT_EQ(logins(), trace.started.size());
    EXPECT_EQ(objects.last()["ok"].toInt(), logins()) << others;
    EXPECT_EQ(objects.last()["interrupted"], true);
}

// penrova-cli run by bash after `ulimit LIMIT`, its standard output appended
// to out when one is named; bash's own exit status, 128 + N for a death by
// signal N.
Cli RunUnderLimit(const QString& limit, const QStringList& arguments, const QString& out = {})
{
    QProcess shell;
    shell.setProcessEnvironment(CliEnvironment({"OUT=" + out}));
    const QString redirect = out.isEmpty() ? QString() : QStringLiteral(" >>\"$OUT\"");
    shell.start("bash",
                QStringList{"-c", "ulimit " + limit + "; \"$0\" \"$@\"" + redirect, PENROVA_CLI}
                    + arguments);
    EXPECT_TRUE(shell.waitForFinished(kEndMs));
    return {shell.exitCode(), shell.readAllStandardOutput(), shell.readAllStandardError()};
}

// Each device got its mode's whole sequence or nothing at all; how many got nothing.
int ExpectWholeOrUntouched(const DeviceFleet& fleet, qsizetype commands)
{
    int untouched = 0;
    for (int device = 0; device < fleet.count(); ++device) {
        if (fleet.requests(device).isEmpty()) {
            ++untouched;
            continue;
        }
        EXPECT_EQ(fleet.commands(device).size(), commands) << "device " << device + 1;
    }
    return untouched;
}

// The file past its first `from` bytes: lines, each whole and a JSON object.
void ExpectWholeRecords(const QString& path, qsizetype from)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray added = file.readAll().sliced(from);
    EXPECT_TRUE(added.isEmpty() || added.endsWith('\n')) << added.toStdString();
    JsonLines(added);
}

TEST(LostOutput, AFileSizeLimitStopsTheRunAsAFullDiskDoes)
{
    // The first device's line is past the limit (2 blocks of 1 KiB, 1800
    // bytes used already); the second is under way then, and finishes.
    const QStringList latencies{"--latency", "1:0", "--latency", "100"};
    Files files;
    const QString pw = files.password();
    const QByteArray used = QByteArray(1799, ' ') + '\n'; // a blank line: no record
    const QString results = files.path("results.jsonl");
    const QString out = files.path("out.txt");
    const QString state = files.path("state.jsonl");
    const struct {
        const char* name;
        QStringList arguments; // before the devices
        QString file;          // the one the limit stops
        qsizetype commands;
    } cases[] = {
        {"--results", {"--results", results, "set-mode", "5"}, results, 12},
        {"standard output to a file", {"--json", "set-mode", "5"}, out, 12},
        {"follow-sun's state",
         {"follow-sun", "--latitude=52.23", "--longitude=21.01", "--timezone=Europe/Warsaw",
          "--day-mode=2", "--night-mode=5", "--at", "2025-06-21T12:00+02:00", "--state", state},
         state,
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFleet fleet(6, latencies);
        files.write(QFileInfo(c.file).fileName(), used);
        const Cli cli = RunUnderLimit("-f 2",
                                      QStringList{"--jobs", "2", "--password-file", pw}
                                          + c.arguments + fleet.addresses(),
                                      c.file == out ? out : QString());
        EXPECT_EQ(cli.exitCode, 1) << cli.all().toStdString();
        // follow-sun finds out before it sends: its state file holds room for its records.
        EXPECT_EQ(cli.err.count("file too large (ulimit -f)"), 1) << cli.err.toStdString();
        EXPECT_GE(ExpectWholeOrUntouched(fleet, c.commands), 1);
        // Standard output is written as it comes; a record file keeps whole lines.
        if (c.file != out)
            ExpectWholeRecords(c.file, used.size());
    }
}

// A tmpfs of its own, to be filled: mounting one takes root.
class SmallDisk {
public:
    SmallDisk()
    {
        mounted_
            = ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0, "size=1m")
              == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    std::string error() const { return std::strerror(error_); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // Takes every page left: a file made after this gets no byte, one there
    // already only what its last page has room for.
    void Fill() const
    {
        QFile filler(path("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        while (filler.write(QByteArray(4096, 'f')) == 4096) { }
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    int error_ = 0;
};

TEST(LostOutput, AFullDiskIsNamedInItsOwnWordsAndLeavesEveryFileWhole)
{
    SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs to fill (root only): " << disk.error();
    DeviceFleet fleet(3);
    Files files;
    const QString pw = files.password();

    // follow-sun's state, one device's record many times over: a run with
    // nothing to set writes it again with the last record alone.
    const QString state = disk.path("state.jsonl");
    const QStringList follow{"--password-file",
                             pw,
                             "follow-sun",
                             "--latitude=52.23",
                             "--longitude=21.01",
                             "--timezone=Europe/Warsaw",
                             "--day-mode=2",
                             "--night-mode=5",
                             "--at",
                             "2025-06-21T12:00+02:00",
                             "--state",
                             state,
                             fleet.addresses()[2]};
    ASSERT_EQ(RunCli(follow).exitCode, 0);
    QFile stateFile(state);
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    const QByteArray record = stateFile.readAll();
    stateFile.close();
    ASSERT_TRUE(record.endsWith('\n')) << record.toStdString();
    ASSERT_TRUE(stateFile.open(QIODevice::WriteOnly | QIODevice::Append));
    for (int copy = 0; copy < 300; ++copy)
        stateFile.write(record);
    stateFile.close();
    // Results with room in their last page for part of a record only.
    const QString results = disk.path("results.jsonl");
    const QByteArray used = QByteArray(4096 - 100 - 1, ' ') + '\n';
    {
        QFile file(results);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(used);
    }
    disk.Fill();
    QFile full(state);
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    const QByteArray stateBefore = full.readAll();

    {
        SCOPED_TRACE("--results");
        const Cli cli
            = RunCli(QStringList{"--jobs", "1", "--password-file", pw, "--results", results,
                                 "set-mode", "1", fleet.addresses()[0], fleet.addresses()[1]});
        EXPECT_EQ(cli.exitCode, 1);
        EXPECT_TRUE(cli.err.contains(results.toUtf8() + ": No space left on device\n"))
            << cli.err.toStdString();
        EXPECT_EQ(Forms(fleet.commands(0)), "LHLH");
        EXPECT_TRUE(fleet.requests(1).isEmpty());
        EXPECT_EQ(QFileInfo(results).size(), used.size()); // no part of a record
    }
    {
        SCOPED_TRACE("discover --output");
        const QString found = disk.path("found.txt");
        const QString port = fleet.addresses()[0].section(u':', 1);
        const Cli cli = RunCli({"discover", "--ports", port, "-o", found, "127.0.0.1"});
        EXPECT_EQ(cli.exitCode, 1) << cli.all().toStdString();
        EXPECT_TRUE(cli.err.contains(": No space left on device\n")) << cli.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(found)); // not even an empty one
    }
    {
        SCOPED_TRACE("follow-sun's state, written again");
        const Intake before = fleet.intake(2);
        const Cli cli = RunCli(follow);
        EXPECT_TRUE(cli.err.contains("No space left on device")) << cli.err.toStdString();
        EXPECT_EQ(fleet.intake(2), before);
        QFile after(state);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        const QByteArray kept = after.readAll();
        EXPECT_TRUE(kept == stateBefore) << kept.size() << " bytes of " << stateBefore.size();
    }
}

// --- 3. Input is read whole -------------------------------------------------------------

TEST(Input, SlowInputIsReadWhole)
{
    DeviceFleet fleet(3);
    Files files;
    {
        SCOPED_TRACE("devices on standard input, a line cut across two writes");
        const QByteArray list = fleet.addresses().join('\n').toUtf8() + '\n';
        CliProcess cli({"--json", "--password-file", files.password(), "--devices", "-", "login"});
        const qsizetype cut = list.indexOf('\n') + 6;
        cli.Input(list.first(cut));
        ASSERT_TRUE(cli.InputTaken(10000)); // read before the rest is written
        cli.Input(list.sliced(cut));
        cli.CloseInput();
        EXPECT_EQ(cli.Wait(kEndMs), 0) << cli.err().toStdString();
        EXPECT_EQ(ByDevice(JsonLines(cli.Read())).size(), 3);
    }
    {
        SCOPED_TRACE("the password on standard input in two writes");
        CliProcess cli({"--password-stdin", "login", fleet.addresses()[0]});
        cli.Input(QByteArray(kSecret).first(3));
        ASSERT_TRUE(cli.InputTaken(10000));
        cli.Input(QByteArray(kSecret).sliced(3) + "\nignored\n");
        EXPECT_EQ(cli.Wait(kEndMs), 0) << cli.err().toStdString();
    }
}

TEST(Input, EmptyPasswordSourcesAreRefusedAnEmptyLineIsAPassword)
{
    DeviceSim sim;
    Files files;
    const struct {
        const char* name;
        QStringList arguments;
        QByteArray input;
        int status;
        const char* message;
    } cases[] = {
        {"empty file", {"--password-file", files.write("empty", "")}, {}, 2, "is empty"},
        {"empty input", {"--password-stdin"}, "", 2, "standard input is empty"},
        {"NUL", {"--password-file", files.write("nul", QByteArray("s3\0cret\n", 8))}, {}, 2, "NUL"},
        // The window takes an empty password too; the device refuses this one.
        {"empty line",
         {"--password-file", files.write("line", "\n")},
         {},
         1,
         "login refused: 401 Unauthorized (user admin)"},
    };
    for (const auto& c : cases) {
        const Cli cli = RunCli(c.arguments + QStringList{"login", sim.address()}, {}, c.input);
        EXPECT_EQ(cli.exitCode, c.status) << c.name << ": " << cli.all().toStdString();
        EXPECT_TRUE(cli.all().contains(c.message)) << c.name << ": " << cli.all().toStdString();
    }
}

TEST(Input, ABadLineIsQuotedInPartOnly)
{
    Files files;
    const QString devices
        = files.write("devices.txt", "127.0.0.1:1\n" + QByteArray(1 << 20, 'x') + "/path\n");
    const Cli cli = RunCli({"--password-file", files.password(), "--devices", devices, "login"});
    EXPECT_EQ(cli.exitCode, 2);
    EXPECT_TRUE(cli.err.contains("devices.txt:2")) << cli.err.left(300).toStdString();
    EXPECT_LT(cli.err.size(), 1024);
}

// --- 4. Secrets --------------------------------------------------------------------------

TEST(Secrets, ARefusalNeverSpellsThePasswordOut)
{
    DeviceSim sim;
    Files files;
    // Short passwords and words of the status line itself.
    for (const char* wrong : {"1", "0", "4", "H", "OK", "401", "Unauthorized", "HTTP/1.1"}) {
        const Cli cli = RunCli({"--password-file", files.write("wrong", QByteArray(wrong) + '\n'),
                                "login", sim.address()});
        EXPECT_EQ(cli.exitCode, 1);
        EXPECT_TRUE(cli.out.contains("  login refused: 401 Unauthorized (user admin)\n"))
            << wrong << ": " << cli.out.toStdString();
        EXPECT_FALSE(cli.out.contains('*')) << wrong << ": " << cli.out.toStdString();
    }
}

TEST(Secrets, ThePromptNeverEchoes)
{
    DeviceSim sim;
    for (int run = 0; run < 10; ++run) {
        CliProcess cli({"--password-stdin", "login", sim.address()}, CliProcess::Out::Terminal);
        ASSERT_TRUE(cli.ReadUntil("Password for admin: ", 10000)) << cli.Read().toStdString();
        cli.Input(QByteArray(kSecret) + '\n');
        EXPECT_EQ(cli.Wait(kEndMs), 0) << cli.Read().toStdString();
        EXPECT_FALSE(cli.Read().contains(kSecret)) << run << ": " << cli.Read().toStdString();
    }
}

TEST(Secrets, ANetrcFileIsReadOnceSoAPipeServesEveryDevice)
{
    DeviceFleet fleet(3);
    const QString netrc = QStringLiteral("machine 127.0.0.1 login admin password %1").arg(kSecret);
    QProcess shell;
    shell.setProcessEnvironment(CliEnvironment({"NETRC=" + netrc}));
    shell.start("bash", QStringList{"-c",
                                    "\"$0\" --netrc-file <(printf '%s\\n' \"$NETRC\") "
                                    "login \"$@\"",
                                    PENROVA_CLI}
                            + fleet.addresses());
    ASSERT_TRUE(shell.waitForFinished(kEndMs));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAll().toStdString();
}

TEST(Secrets, FilesOthersCanReadGetAWarningAndTheRunGoesOn)
{
    DeviceSim sim;
    Files files;
    const QString host = sim.address().section(u':', 0, 0);
    const struct {
        const char* option;
        QByteArray contents;
        QFileDevice::Permissions mode;
        bool warned;
    } cases[] = {
        {"--password-file", QByteArray(kSecret) + '\n',
         QFileDevice::ReadOwner | QFileDevice::ReadGroup, true},
        {"--password-file", QByteArray(kSecret) + '\n',
         QFileDevice::ReadOwner | QFileDevice::ReadOther, true},
        {"--password-file", QByteArray(kSecret) + '\n', QFileDevice::ReadOwner, false},
        {"--netrc-file", "machine " + host.toUtf8() + " login admin password " + kSecret,
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther, true},
        {"--netrc-file", "machine " + host.toUtf8() + " login admin password " + kSecret,
         QFileDevice::ReadOwner | QFileDevice::WriteOwner, false},
    };
    for (const auto& c : cases) {
        const QString path = files.write("secret", c.contents);
        QFile::setPermissions(path, c.mode);
        const Cli cli = RunCli({c.option, path, "login", sim.address()});
        EXPECT_EQ(cli.exitCode, 0) << cli.all().toStdString();
        EXPECT_EQ(cli.err.contains("chmod 600 " + path.toUtf8()), c.warned)
            << c.option << ": " << cli.err.toStdString();
        QFile::remove(path);
    }
}

// --- 5. Replies and failures ------------------------------------------------------------

TEST(Replies, BrokenDevicesHaveTheirOwnWordsAndOnlyABrokenExchangeIsRetried)
{
    const struct {
        const char* fault;
        const char* reason;
        const char* failure;
        const char* transport; // nullptr: none
        int attempts;          // with --retries 2
    } cases[] = {
        {"not-http", "the reply is not HTTP", "transport", "not_http", 1},
        {"http09", "the reply is not HTTP", "transport", "not_http", 1},
        {"long-header-line", "a reply header is too long", "transport", "header_too_long", 1},
        {"digest-stale", "the device kept asking for the credentials again", "transport",
         "too_many_rounds", 1},
        // A redirect that carries a Session-Id is still no login.
        {"redirect-loop", "login refused: 302 Found (redirected to http://", "login_refused",
         nullptr, 1},
        {"close-at-once", "the connection closed without a reply", "transport", "no_reply", 3},
        {"tls", "the reply is not HTTP (TLS or another protocol on this port?)", "transport",
         "not_http", 1},
        {"login-redirect",
         "login refused: 302 Found (redirected to http://127.0.0.2:1/cgi-bin/web.cgi?mod=session"
         "&cmd=login, not followed)",
         "login_refused", nullptr, 1},
        {"basic-only",
         "login refused: 401 Unauthorized (user admin; the device asks only for Basic "
         "authentication",
         "login_refused", nullptr, 1},
    };
    Files files;
    const QString pw = files.password();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        DeviceSim sim({"--fault", c.fault});
        const Cli cli = RunCli(
            {"--json", "--retries", "2", "--password-file", pw, "set-mode", "1", sim.address()});
        EXPECT_EQ(cli.exitCode, 1);
        const QList<QJsonObject> objects = JsonLines(cli.out);
        ASSERT_EQ(objects.size(), 2) << cli.all().toStdString();
        const QJsonObject device = objects[0];
        const QString reason = device["reason"].toString();
        // A reset may beat the close: the device went either way.
        if (QLatin1String(c.fault) != QLatin1String("close-at-once") || !reason.contains("reset")) {
            EXPECT_TRUE(reason.startsWith(QLatin1String(c.reason))) << reason.toStdString();
        }
        EXPECT_EQ(device["failure"], c.failure);
        if (c.transport && !reason.contains("reset")) {
            EXPECT_EQ(device["transport"], c.transport);
        }
        EXPECT_EQ(device["attempts"], c.attempts);
        EXPECT_EQ(device["stage"], "login");
    }
}

TEST(Replies, CommandRepliesAreShownStrictlyAndWithoutSecrets)
{
    const struct {
        const char* fault;
        int retries;
        const char* status;
        const char* reason; // the start of it
        void (*check)(const QJsonObject& device);
    } cases[] = {
        {"reply-1mib", 2, "ok", "", nullptr},
        {"cookies-50x4k", 2, "ok", "", nullptr},
        {"reply-1mib-plus-1", 2, "failed", "command 1 of 4: reply larger than 1024 KiB",
         [](const QJsonObject& device) {
             EXPECT_EQ(device["failure"], "too_large");
             EXPECT_EQ(device["transport"], "reply_too_large");
             EXPECT_EQ(device["attempts"], 1);
         }},
        {"status-control-bytes", 2, "failed", "command 1 of 4: 500 Bad \\x1b[31mthing\\x07",
         nullptr},
        {"utf8-astral", 2, "failed", "command 1 of 4: reply without status:ok",
         [](const QJsonObject& device) {
             // Cut after 300 characters, the 300th outside the BMP kept whole.
             const QString detail = device["detail"].toString();
             EXPECT_TRUE(detail.endsWith(QString::fromUcs4(U"\U0001F4A1", 1) + "..."))
                 << detail.right(10).toStdString();
             EXPECT_FALSE(detail.contains(QChar(0xfffd)));
         }},
        {"echo-session", 2, "failed",
         "command 1 of 4: reply without status:ok (the reply is not shown",
         [](const QJsonObject& device) {
             EXPECT_EQ(device["reply_withheld"], true);
             EXPECT_TRUE(device["detail"].isNull());
         }},
        {"gone-after-login", 0, "failed", "command 1 of 4: connection refused",
         [](const QJsonObject& device) {
             // Neither command of the round went out: none counts as sent.
             EXPECT_EQ(device["commands_sent"], 0);
             EXPECT_EQ(device["failed_command"], 1);
         }},
        // Its connect waits out the bound: a second's here.
        {"full-accept-queue", 0, "failed", "timed out connecting after 1 s",
         [](const QJsonObject& device) { EXPECT_EQ(device["transport"], "connect_timeout"); }},
    };
    Files files;
    const QString pw = files.password();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        DeviceSim sim({"--fault", c.fault});
        const Cli cli = RunCli({"--json", "--retries", QString::number(c.retries),
                                "--password-file", pw, "set-mode", "1", sim.address()},
                               {"PENROVA_BOUNDS=1000,10000,5000,10000"});
        EXPECT_EQ(cli.exitCode, QLatin1String(c.status) == QLatin1String("ok") ? 0 : 1);
        EXPECT_FALSE(cli.out.contains('\x1b') || cli.err.contains('\x1b'));
        const QList<QJsonObject> objects = JsonLines(cli.out);
        ASSERT_EQ(objects.size(), 2) << cli.all().toStdString();
        EXPECT_EQ(objects[0]["status"], c.status);
        if (*c.reason) {
            EXPECT_TRUE(objects[0]["reason"].toString().startsWith(QLatin1String(c.reason)))
                << objects[0]["reason"].toString().toStdString();
        } else {
            EXPECT_TRUE(objects[0]["reason"].isNull());
        }
        if (c.check)
            c.check(objects[0]);
        // No Session-Id the device issued shows anywhere.
        for (const QByteArray& request : sim.requests()) {
            const qsizetype at = request.indexOf("\r\nSession-Id: ");
            if (at >= 0) {
                const QByteArray id
                    = request.mid(at + 14, request.indexOf("\r\n", at + 2) - at - 14);
                EXPECT_FALSE(cli.out.contains(id)) << id.toStdString();
            }
        }
    }
}

TEST(Input, APasswordGoesToTheDeviceAsTheBytesGiven)
{
    // A device whose password is U+FFFD, which is what a byte that is not
    // UTF-8 would silently become if the password were taken as text.
    DeviceSim sim({"--password", QString(QChar(0xfffd))});
    Files files;
    const Cli notUtf8
        = RunCli({"--password-file", files.write("latin1", "\xff\n"), "login", sim.address()});
    EXPECT_EQ(notUtf8.exitCode, 1) << notUtf8.all().toStdString();
    const Cli exact = RunCli(
        {"--password-file", files.write("utf8", "\xef\xbf\xbd\n"), "login", sim.address()});
    EXPECT_EQ(exact.exitCode, 0) << exact.all().toStdString();
}

TEST(Replies, TheTextSaysHowManyAttemptsADeviceTook)
{
    DeviceSim sim({"--fault", "close-at-once"});
    Files files;
    const Cli cli
        = RunCli({"--retries", "2", "--password-file", files.password(), "login", sim.address()});
    EXPECT_EQ(cli.exitCode, 1);
    EXPECT_TRUE(cli.out.contains(" (3 attempts)\n")) << cli.out.toStdString();
}

// --- 6. Usage ----------------------------------------------------------------------------

TEST(Usage, MessagesNameTheOptionAsWritten)
{
    DeviceSim sim;
    Files files;
    const QString pw = files.password();
    const struct {
        QStringList arguments;
        int status;
        const char* message;
    } cases[] = {
        {{"--bogus", "login", sim.address()}, 2, "penrova-cli: unknown option \"--bogus\"\n"},
        {{"-x", "login", sim.address()}, 2, "penrova-cli: unknown option \"-x\"\n"},
        {{"login", sim.address(), "--jobs"}, 2, "penrova-cli: option \"--jobs\" needs a value\n"},
        {{"--json=yes", "login", sim.address()},
         2,
         "penrova-cli: option \"--json\" takes no value\n"},
        {{"--user", "a", "--user", "b", "login", sim.address()}, 2, "--user goes once"},
        // A user whose name starts with a dash is a user, not a password option.
        {{"--user", "-pete", "login", sim.address()}, 1, "(user -pete)"},
        {{"--user=-pete", "login", sim.address()}, 1, "(user -pete)"},
    };
    for (const auto& c : cases) {
        const Cli cli = RunCli(QStringList{"--password-file", pw} + c.arguments);
        EXPECT_EQ(cli.exitCode, c.status) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(cli.all().contains(c.message)) << cli.all().toStdString();
    }
}

} // namespace
} // namespace penrova::test
