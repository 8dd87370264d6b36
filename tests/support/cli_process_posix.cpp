// CliProcess: penrova-cli with the standard streams a case chooses, through
// fork, pipes and a pty; and signals.
#include "tests/support/cli_run.h"

#include "tests/support/basics.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace penrova::test {

namespace {

void ReadAvailable(int fd, QByteArray& into)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        into.append(buffer, got);
    }
}

} // namespace

namespace {

// In the child, before exec: only async-signal-safe calls.
void Limit(const ChildLimits& limits)
{
    if (limits.openFiles) {
        const rlimit files{limits.openFiles, limits.openFiles};
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (limits.addressSpace) {
        const rlimit space{limits.addressSpace, limits.addressSpace};
        ::setrlimit(RLIMIT_AS, &space);
    }
}

} // namespace

CliProcess::CliProcess(const QStringList& arguments, Out out, const QStringList& settings,
                       ChildLimits limits)
{
    std::vector<QByteArray> argv{QByteArray(PENROVA_CLI)};
    for (const QString& argument : arguments)
        argv.push_back(argument.toUtf8());
    std::vector<QByteArray> envp;
    const QProcessEnvironment environment = CliEnvironment(settings);
    for (const QString& entry : environment.toStringList())
        envp.push_back(entry.toUtf8());
    std::vector<char*> argvPointers;
    for (QByteArray& bytes : argv)
        argvPointers.push_back(bytes.data());
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (QByteArray& bytes : envp)
        envPointers.push_back(bytes.data());
    envPointers.push_back(nullptr);

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    if (out == Out::Terminal) {
        int terminal = -1;
        pid_ = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            Limit(limits);
            ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
            ::_exit(127);
        }
        out_ = in_ = terminal;
        terminal_ = true;
        ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    } else {
        EXPECT_EQ(::pipe2(inPipe, O_CLOEXEC), 0);
        if (out == Out::Pipe || out == Out::ReaderGone) {
            EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
        }
        if (out == Out::DevFull)
            outPipe[1] = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (out == Out::ReaderGone) {
            ::close(outPipe[0]);
            outPipe[0] = -1;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(inPipe[0], 0);
            if (out == Out::Closed)
                ::close(1);
            else
                ::dup2(outPipe[1], 1);
            ::dup2(errPipe[1], 2);
            // Signals the test runner blocks or ignores are the program's own again.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            Limit(limits);
            ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
            ::_exit(127);
        }
        ::close(inPipe[0]);
        in_ = inPipe[1];
        if (outPipe[1] >= 0)
            ::close(outPipe[1]);
        out_ = outPipe[0];
        if (out_ >= 0)
            ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    }
    ::close(errPipe[1]);
    errPipe_ = errPipe[0];
    ::fcntl(errPipe_, F_SETFL, ::fcntl(errPipe_, F_GETFL) | O_NONBLOCK);
    EXPECT_GT(pid_, 0);
}

CliProcess::~CliProcess()
{
    if (Wait(0) < 0) {
        ::kill(pid_, SIGKILL);
        Wait(5000);
    }
    if (in_ >= 0 && in_ != out_)
        ::close(in_);
    for (const int fd : {out_, errPipe_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void SendSignal(const QProcess& process, int signal)
{
    ::kill(pid_t(process.processId()), signal);
}

void CliProcess::Signal(int signal) const
{
    ::kill(pid_, signal);
}

void CliProcess::Input(const QByteArray& bytes)
{
    EXPECT_EQ(::write(in_, bytes.constData(), size_t(bytes.size())), bytes.size());
}

bool CliProcess::InputTaken(int ms) const
{
    return WaitUntil(
        [&] {
            int waiting = 0;
            return in_ >= 0 && ::ioctl(in_, FIONREAD, &waiting) == 0 && waiting == 0;
        },
        ms, 1);
}

qsizetype CliProcess::Unread() const
{
    int waiting = 0;
    return out_ >= 0 && ::ioctl(out_, FIONREAD, &waiting) == 0 ? waiting : -1;
}

qsizetype CliProcess::PipeCapacity() const
{
    return out_ >= 0 ? ::fcntl(out_, F_GETPIPE_SZ) : -1;
}

bool CliProcess::WaitStopped(int ms)
{
    return WaitUntil(
        [&] {
            int raw = 0;
            if (status_ >= 0 || ::waitpid(pid_, &raw, WNOHANG | WUNTRACED) != pid_)
                return false;
            if (WIFSTOPPED(raw))
                return true;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return false;
        },
        ms, 1);
}

bool CliProcess::SignalsTaken(int ms) const
{
    return penrova::test::SignalsTaken(pid_, ms);
}

void CliProcess::CloseInput()
{
    if (in_ != out_) {
        ::close(in_);
        in_ = -1;
    }
}

const QByteArray& CliProcess::Read(int ms)
{
    stalled_ = false;
    if (out_ < 0)
        return output_;
    pollfd wait{out_, POLLIN, 0};
    ::poll(&wait, 1, ms);
    ReadAvailable(out_, output_);
    return output_;
}

bool CliProcess::ReadUntil(const QByteArray& text, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!Read(20).contains(text)) {
        if (timer.elapsed() > ms)
            return false;
    }
    return true;
}

void CliProcess::StopReading()
{
    if (out_ >= 0 && out_ != in_) {
        ::close(out_);
        out_ = -1;
    }
}

const QByteArray& CliProcess::err()
{
    ReadAvailable(errPipe_, err_);
    return err_;
}

int CliProcess::Wait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (status_ < 0) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        // Keep the pipes drained, so a writer never blocks on us, unless the case stalls it.
        if (out_ >= 0 && !stalled_)
            ReadAvailable(out_, output_);
        err();
        if (timer.elapsed() >= ms)
            break;
        ::usleep(10000);
    }
    if (status_ >= 0) {
        if (out_ >= 0 && !stalled_)
            ReadAvailable(out_, output_);
        err();
    }
    return status_;
}

} // namespace penrova::test
