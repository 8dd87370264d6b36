#include "cli/system/console.h"

#include "cli/system/interrupts.h"
#include "cli/system/terminal.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace penrova::cli {

namespace {

// The signal watcher's view of the process; atomics, read from its thread.
std::atomic<bool> echoOff{false};
termios savedTerminal{};    // written before echoOff is set, read after it is seen
termios quietTerminal{};    // likewise
char promptShown[256] = {}; // likewise; a plain array, gone with no destructor

sigset_t InterruptSignals()
{
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    sigaddset(&watched, SIGHUP);
    // Job control: a stop erases the bar and gives the terminal back as it
    // was; a continue turns a prompt's echo off again.
    sigaddset(&watched, SIGTSTP);
    sigaddset(&watched, SIGCONT);
    return watched;
}

void WriteErr(const char* text)
{
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
}

bool InForeground()
{
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

void Suspend()
{
    HoldTerminalWrites();
    if (ProgressShown())
        WriteErr("\r\033[K");
    if (echoOff.load() && InForeground())
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    // Stopped as the shell expects, by the signal itself; this thread alone takes it.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    std::signal(SIGTSTP, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    ::raise(SIGTSTP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    ReleaseTerminalWrites();
}

// A shell turns echo back on while a job is stopped (by Ctrl+Z or SIGSTOP).
void Resumed()
{
    if (!echoOff.load() || !InForeground())
        return;
    tcsetattr(STDIN_FILENO, TCSANOW, &quietTerminal);
    WriteErr(promptShown);
}

[[noreturn]] void EndAtOnce(ExitStatus status, const char* line)
{
    StopTerminalWrites();
    if (echoOff.load())
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    if (ProgressShown())
        WriteErr("\r\033[K");
    if (line)
        WriteErr(line);
    ::_exit(Code(status));
}

// The status a second signal ends the process with: 128 plus its number.
ExitStatus SignalStatus(int signal)
{
    static_assert(Code(ExitStatus::Hangup) == 128 + SIGHUP
                  && Code(ExitStatus::Interrupt) == 128 + SIGINT
                  && Code(ExitStatus::Terminate) == 128 + SIGTERM);
    return signal == SIGHUP   ? ExitStatus::Hangup
           : signal == SIGINT ? ExitStatus::Interrupt
                              : ExitStatus::Terminate;
}

void Watch(sigset_t watched)
{
    for (;;) {
        int signal = 0;
        if (sigwait(&watched, &signal) != 0)
            continue;
        if (signal == SIGTSTP)
            Suspend();
        else if (signal == SIGCONT)
            Resumed();
        else
            DeliverInterrupt(SignalStatus(signal), EndAtOnce, "\n", echoOff.load());
    }
}

} // namespace

bool PrepareStandardStreams()
{
    bool outClosed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() takes the lowest free number, which is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd)
            ::_exit(Code(
                ExitStatus::Usage)); // cannot even make the streams safe: say nothing, send nothing
        outClosed = outClosed || fd == 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Past ulimit -f the write fails with EFBIG instead, which is lost output
    // like a full disk: the running devices still finish.
    std::signal(SIGXFSZ, SIG_IGN);
    return outClosed;
}

QList<QByteArray> CommandLineArguments(int argc, char** argv)
{
    QList<QByteArray> arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    return arguments;
}

QString FileNameArgument(const QByteArray& argument)
{
    return QFile::decodeName(argument);
}

QByteArray EnvironmentBytes(const char* name)
{
    return qgetenv(name);
}

bool IsTerminal(Stream stream)
{
    return ::isatty(stream == Stream::In    ? STDIN_FILENO
                    : stream == Stream::Out ? STDOUT_FILENO
                                            : STDERR_FILENO);
}

int TerminalColumns()
{
    winsize size{};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool CanRedrawLine()
{
    if (!IsTerminal(Stream::Err))
        return false;
    const QByteArray term = qgetenv("TERM");
    return term != "dumb";
}

void WatchInterrupts()
{
    const sigset_t watched = InterruptSignals();
    // Blocked here, so every thread started later has them blocked too and
    // only the watcher takes them.
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    std::thread(Watch, watched).detach();
}

bool ReadSecretFromTerminal(const QByteArray& prompt, QByteArray& line, QString& error)
{
    termios quiet{};
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        error = QStringLiteral("cannot set the terminal up: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    quiet = savedTerminal;
    quiet.c_lflag &= tcflag_t(~ECHO);
    quiet.c_lflag |= ECHONL;
    quietTerminal = quiet;
    std::snprintf(promptShown, sizeof promptShown, "%s", prompt.constData());
    echoOff.store(true);
    // Echo goes off first: whatever is typed once the prompt shows stays unseen.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        echoOff.store(false);
        error = QStringLiteral("cannot turn the terminal's echo off: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    [[maybe_unused]] const ssize_t shown
        = ::write(STDERR_FILENO, prompt.constData(), size_t(prompt.size()));
    bool ended = false;
    int failure = 0;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failure = errno;
        if (got <= 0)
            break;
        if (c == '\n') {
            ended = true;
            break;
        }
        line += c;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    echoOff.store(false);
    if (!ended)
        WriteErr("\n");
    if (failure) {
        error = QStringLiteral("cannot read the password from the terminal: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(failure)));
        return false;
    }
    if (!ended && line.isEmpty()) {
        error = QStringLiteral("no password: the terminal's input ended");
        return false;
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

QString SecretFileWarning(const QString& path)
{
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)
        || (status.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return {};
    return QStringLiteral("%1 can be read by others than its owner (mode %2); chmod 600 %1")
        .arg(path)
        .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

bool FileSizeLimited()
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

QString MissingLibcurlRemedy()
{
    return QStringLiteral("install the libcurl4 package");
}

} // namespace penrova::cli
