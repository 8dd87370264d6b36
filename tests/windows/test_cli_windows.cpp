// penrova-cli where Windows differs: standard handles a parent never gave, a
// console's Ctrl+C, a pipe whose reader goes, and text beyond the ANSI code
// page. The real program under Wine, against the Linux simulator.
#include "tests/support/basics.h"
#include "tests/support/cli_run.h"
#include "tests/support/device_sim.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <windows.h>

namespace penrova::test {
namespace {

constexpr int kEndMs = 30000;

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr)
        : handle_(handle)
    {
    }
    ~Handle()
    {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE* put() { return &handle_; }
    void reset()
    {
        Handle closed(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

struct Ended {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Everything until the writer closes its end.
QByteArray ReadAll(HANDLE pipe)
{
    QByteArray bytes;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, qsizetype(got));
    return bytes;
}

// penrova-cli as a parent that hands it exactly these standard handles
// starts it: `give` says which of in, out and err get a pipe, the rest are
// `missing` (no handle at all, or an invalid one). Its input is empty.
class Child {
public:
    explicit Child(const QStringList& arguments, const char* give = "in out err",
                   HANDLE missing = nullptr)
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        Handle inRead, inWrite, outWrite, errWrite;
        EXPECT_TRUE(::CreatePipe(inRead.put(), inWrite.put(), &inherit, 0));
        EXPECT_TRUE(::CreatePipe(out_.put(), outWrite.put(), &inherit, 0));
        EXPECT_TRUE(::CreatePipe(err_.put(), errWrite.put(), &inherit, 0));
        for (HANDLE ours : {inWrite.get(), out_.get(), err_.get()})
            ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        const QByteArrayView given(give);
        startup.hStdInput = given.contains("in") ? inRead.get() : missing;
        startup.hStdOutput = given.contains("out") ? outWrite.get() : missing;
        startup.hStdError = given.contains("err") ? errWrite.get() : missing;
        QString line = QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(PENROVA_CLI));
        for (const QString& argument : arguments)
            line += QStringLiteral(" \"%1\"").arg(argument);
        std::wstring command = line.toStdWString();
        std::wstring environment;
        for (const QString& entry : CliEnvironment().toStringList())
            environment += entry.toStdWString() + L'\0';
        environment += L'\0';
        // No console either: Windows would fill missing handles from a new one.
        PROCESS_INFORMATION started{};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                              DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                              nullptr, &startup, &started)) {
            ADD_FAILURE() << "CreateProcessW: " << ::GetLastError();
            return;
        }
        *process_.put() = started.hProcess;
        ::CloseHandle(started.hThread);
    }

    // To the end: the child's exit.
    QByteArray ReadOut() { return ReadAll(out_.get()); }
    QByteArray ReadErr() { return ReadAll(err_.get()); }
    // The reader goes away, as `more` does when it is quit.
    void CloseOut() { out_.reset(); }

    int Wait()
    {
        EXPECT_EQ(::WaitForSingleObject(process_.get(), kEndMs), WAIT_OBJECT_0);
        DWORD status = 0;
        ::GetExitCodeProcess(process_.get(), &status);
        return int(status);
    }

private:
    Handle process_;
    Handle out_;
    Handle err_;
};

TEST(CliStreams, HandlesAParentNeverGaveAreTheNullDeviceAndNoStandardOutputRunsNothing)
{
    DeviceSim sim;
    Files files;
    const QStringList login{"--password-file", files.password(), "login", sim.address()};
    for (HANDLE missing : {HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
        SCOPED_TRACE(missing ? "invalid handles" : "no handles");
        const Intake before = sim.intake();
        Child noOut(login, "in err", missing);
        const QByteArray noOutErr = noOut.ReadErr();
        EXPECT_EQ(noOut.Wait(), 2);
        EXPECT_TRUE(noOutErr.contains("penrova-cli: standard output is closed")) << noOutErr.data();
        EXPECT_EQ(sim.intake(), before);

        // Without standard input or error the run goes on; reading the missing
        // input fails (the C runtime's stream stays unusable) and sends nothing.
        Child noInErr(login, "out", missing);
        const QByteArray out = noInErr.ReadOut();
        EXPECT_EQ(noInErr.Wait(), 0);
        EXPECT_TRUE(out.contains("  ok  ")) << out.data();
        Child noIn({"--password-stdin", "login", sim.address()}, "out err", missing);
        const QByteArray err = noIn.ReadErr();
        EXPECT_EQ(noIn.Wait(), 2);
        EXPECT_TRUE(err.contains("cannot read the password from standard input")) << err.data();
    }
}

TEST(CliStreams, AReaderThatGoesAwayStopsTheRunButNotARunningDevice)
{
    DeviceFleet fleet(6);
    Files files;
    Child cli(QStringList{"--jobs", "2", "--password-file", files.password(), "set-mode", "5"}
              + fleet.addresses());
    ASSERT_TRUE(UnderWay(fleet, {0, 1}));
    cli.CloseOut();
    const QByteArray err = cli.ReadErr();
    EXPECT_EQ(cli.Wait(), 1);
    EXPECT_EQ(err.count("penrova-cli: standard output: "), 1) << err.data();
    int started = 0;
    for (int device = 0; device < fleet.count(); ++device) {
        if (fleet.requests(device).isEmpty())
            continue;
        ++started;
        EXPECT_EQ(Forms(fleet.commands(device)), "LHLHLHLHLHLH") << device;
    }
    EXPECT_LT(started, fleet.count());
}

// penrova-cli on a console of its own without a window, so a Ctrl+C there
// reaches it alone.
void StartOnItsOwnConsole(QProcess& process, const QStringList& arguments)
{
    process.setProcessEnvironment(CliEnvironment());
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* start) { start->flags |= CREATE_NO_WINDOW; });
    process.start(QStringLiteral(PENROVA_CLI), arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
}

TEST(CliConsole, CtrlCBeforeARunEndsAtOnceAndSendsNothing)
{
    DeviceSim sim;
    Files files;
    QProcess process;
    // Waiting for its devices on standard input: nothing is under way.
    StartOnItsOwnConsole(process, {"--password-file", files.password(), "--devices", "-", "login"});
    process.write(sim.address().toUtf8() + '\n');
    QThread::msleep(1000);
    SendSignal(process, SIGINT);
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_EQ(sim.intake().connections, 0);
}

TEST(CliConsole, ASecondCtrlCEndsAtOnceWith130AndOneLine)
{
    DeviceSim hanging({"--fault", "never-answer"});
    Files files;
    QProcess process;
    StartOnItsOwnConsole(process,
                         {"--password-file", files.password(), "login", hanging.address()});
    ASSERT_TRUE(WaitUntil([&] { return !hanging.requests().isEmpty(); }, 10000));
    SendSignal(process, SIGINT);
    QByteArray err;
    const QDeadlineTimer noticed(5000);
    while (!noticed.hasExpired() && !err.contains("Interrupt again")) {
        process.waitForReadyRead(50);
        err += process.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("penrova-cli: interrupted; running devices finish.")) << err.data();
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    SendSignal(process, SIGINT);
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_LT(sinceSecond.elapsed(), 2000);
    EXPECT_EQ(process.exitCode(), 130);
    err += process.readAllStandardError();
    EXPECT_TRUE(
        err.endsWith("\npenrova-cli: stopped at once; devices under way may be half-set\r\n"))
        << err.data();
}

TEST(CliText, NamesAndPasswordsBeyondTheAnsiCodePage)
{
    // Polish letters: no single ANSI code page holds them with the € sign.
    const QString password = QString::fromUtf8("za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87-\xe2\x82\xac");
    DeviceSim sim({"--password", password});
    Files files;
    const QString folder = files.path(QString::fromUtf8("ha\xc5\x82\x61 \xe2\x82\xac"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/pw");
    QFile secret(file);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write(password.toUtf8() + "\r\n");
    secret.close();

    const Cli fromFile = RunCli({"--password-file", file, "login", sim.address()});
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.all().toStdString();
    const Cli fromEnvironment
        = RunCli({"login", sim.address()}, {QStringLiteral("PENROVA_PASSWORD=") + password});
    EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.all().toStdString();
    // Messages name the file as it was given.
    const Cli missing = RunCli({"--password-file", folder + "/none", "login", sim.address()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(QString::fromUtf8(missing.err).contains(folder + "/none"))
        << missing.err.toStdString();
}

TEST(CliDiscover, FindsTheDeviceAndWritesAFileTheLoginReadsAsItIs)
{
    DeviceSim sim;
    Files files;
    const QString folder = files.path(QString::fromUtf8("ha\xc5\x82\x61 \xe2\x82\xac"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString out = folder + QStringLiteral("/site.txt");
    // 127.0.0.1, the device, and 127.0.0.2, where nothing listens.
    const Cli cli = RunCli(
        {"discover", "--ports", sim.address().section(u':', 1), "--output", out, "127.0.0.0/30"});
    ASSERT_EQ(cli.exitCode, 0) << cli.all().toStdString();
    EXPECT_TRUE(cli.out.startsWith("2 probed: 1 device, 1 refused, 0 silent, 0 other"))
        << cli.out.data();
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.contains('\r')) << text.data(); // byte for byte as on Linux
    EXPECT_TRUE(text.contains('\n' + sim.address().toLatin1()
                              + "  # realm \"Penrova Device\" server \"\"\n"))
        << text.data();
    const Cli login = RunCli({"--devices", out, "--password-file", files.password(), "login"});
    EXPECT_EQ(login.exitCode, 0) << login.all().toStdString();
    EXPECT_EQ(sim.requests().size(), 3); // the probe, then the login's two
}

} // namespace
} // namespace penrova::test
