#include "cli/system/console.h"

#include "cli/system/interrupts.h"
#include "cli/system/terminal.h"

#include <QString>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <iterator>
#include <memory>
#include <string>

#include <windows.h>

#include <shellapi.h>

namespace penrova::cli {

namespace {

// Exit statuses when an interrupt ends the process, as 128 + the C runtime's
// signal number where it has one: Ctrl+C is SIGINT (2), Ctrl+Break SIGBREAK
// (21). A closing console, logoff or shutdown has none; it is the closest
// thing to a terminal hanging up, so SIGHUP's.
static_assert(Code(ExitStatus::Interrupt) == 128 + 2 && Code(ExitStatus::Break) == 128 + 21
              && Code(ExitStatus::Hangup) == 128 + 1);
// Windows ends a process this long after its console closes (5 s) whatever
// the handler does; ending first keeps the status ours.
constexpr DWORD kCloseGraceMs = 4000;

std::atomic<bool> echoOff{false};
DWORD savedInputMode = 0; // written before echoOff is set, read after it is seen
bool redrawable = false;  // set once, before any thread starts

// What the program changes in the console it shares with its caller: the
// output code page and standard error's mode. Put back at the end, however
// the process ends, so the shell behind it is as it was.
struct ConsoleState {
    UINT outputCodePage = 0;
    HANDLE err = nullptr;
    DWORD errMode = 0;
    bool errModeChanged = false;

    void Restore()
    {
        if (outputCodePage)
            ::SetConsoleOutputCP(outputCodePage);
        if (errModeChanged)
            ::SetConsoleMode(err, errMode);
    }
    ~ConsoleState() { Restore(); }
};
ConsoleState console;

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

// A handle the process can use: not missing, not stale.
bool IsOpen(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    ::SetLastError(NO_ERROR);
    return ::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

QString SystemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(text, &::LocalFree);
    if (!length)
        return QStringLiteral("error %1").arg(code);
    return QString::fromWCharArray(text, int(length)).trimmed();
}

// Straight to the handle: the C runtime's stream may be locked by a thread
// that an interrupt is about to end.
void WriteErr(const char* text, DWORD size)
{
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, size, &written, nullptr);
}

void WriteErr(const char* text)
{
    WriteErr(text, DWORD(std::strlen(text)));
}

[[noreturn]] void EndAtOnce(ExitStatus status, const char* line)
{
    StopTerminalWrites();
    if (echoOff.load())
        ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), savedInputMode);
    if (ProgressShown())
        WriteErr("\r\033[K");
    if (line)
        WriteErr(line);
    console.Restore();
    // No exit handlers, no library detach: other threads may hold any lock.
    ::TerminateProcess(::GetCurrentProcess(), UINT(Code(status)));
    ::ExitProcess(UINT(Code(status)));
}

// Windows calls this on a thread of its own for each event.
BOOL WINAPI OnControl(DWORD event)
{
    ExitStatus status = ExitStatus::Interrupt;
    switch (event) {
    case CTRL_C_EVENT:
        status = ExitStatus::Interrupt;
        break;
    case CTRL_BREAK_EVENT:
        status = ExitStatus::Break;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        status = ExitStatus::Hangup;
        break;
    default:
        return FALSE;
    }
    DeliverInterrupt(status, EndAtOnce, "\r\n", echoOff.load());
    if (status == ExitStatus::Hangup) {
        // Returning lets Windows end the process now. Waiting gives the
        // running devices their grace; a run that ends sooner exits by itself.
        ::Sleep(kCloseGraceMs);
        EndAtOnce(status, nullptr);
    }
    return TRUE;
}

} // namespace

bool PrepareStandardStreams()
{
    bool outClosed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        const DWORD id = fd == 0   ? STD_INPUT_HANDLE
                         : fd == 1 ? STD_OUTPUT_HANDLE
                                   : STD_ERROR_HANDLE;
        if (!IsOpen(::GetStdHandle(id))) {
            // The null device in its place, for the C runtime's descriptor and
            // for Windows (its _dup2 sets the standard handle too): nothing
            // opened later can take it. The runtime's FILE stays unusable
            // (it cannot be reopened), so reading a missing standard input is
            // an error rather than an empty input: either way nothing is sent.
            const int null = ::_open("NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
            if (null < 0 || (null != fd && ::_dup2(null, fd) != 0))
                ::ExitProcess(UINT(Code(ExitStatus::Usage))); // cannot even make the streams safe:
                                                              // say nothing, send nothing
            if (null != fd)
                ::_close(null);
            outClosed = outClosed || fd == 1;
        }
        // Bytes as they are, as on POSIX: no CR added before LF, and a Ctrl+Z
        // in a piped devices list or password is no end of input.
        ::_setmode(fd, _O_BINARY);
    }

    if (IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE))
        || IsConsole(::GetStdHandle(STD_ERROR_HANDLE))) {
        console.outputCodePage = ::GetConsoleOutputCP();
        ::SetConsoleOutputCP(CP_UTF8);
    }
    // The bar only where the console itself reads "\r" and erase-to-end.
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(err, &mode)) {
        if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) {
            redrawable = true;
        } else if (::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
            console.err = err;
            console.errMode = mode;
            console.errModeChanged = true;
            redrawable = true;
        }
    }
    return outClosed;
}

QList<QByteArray> CommandLineArguments(int, char**)
{
    // The C runtime's argv is in the ANSI code page; the wide one has every character.
    int count = 0;
    const std::unique_ptr<wchar_t*, decltype(&::LocalFree)> wide(
        ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
    QList<QByteArray> arguments;
    if (!wide)
        return arguments;
    arguments.reserve(count);
    for (int i = 0; i < count; ++i)
        arguments.append(QString::fromWCharArray(wide.get()[i]).toUtf8());
    return arguments;
}

QString FileNameArgument(const QByteArray& argument)
{
    return QString::fromUtf8(argument);
}

QByteArray EnvironmentBytes(const char* name)
{
    // qgetenv gives the ANSI code page's bytes here, which lose characters.
    return qEnvironmentVariable(name).toUtf8();
}

bool IsTerminal(Stream stream)
{
    // A console, not merely a character device: NUL is one of those too.
    return IsConsole(::GetStdHandle(stream == Stream::In    ? STD_INPUT_HANDLE
                                    : stream == Stream::Out ? STD_OUTPUT_HANDLE
                                                            : STD_ERROR_HANDLE));
}

int TerminalColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool CanRedrawLine()
{
    return redrawable;
}

void WatchInterrupts()
{
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

bool ReadSecretFromTerminal(const QByteArray& prompt, QByteArray& line, QString& error)
{
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!::GetConsoleMode(in, &savedInputMode)) {
        error
            = QStringLiteral("cannot set the console up: %1").arg(SystemMessage(::GetLastError()));
        return false;
    }
    const DWORD quiet
        = (savedInputMode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD(ENABLE_ECHO_INPUT);
    echoOff.store(true);
    // Echo goes off first: whatever is typed once the prompt shows stays unseen.
    if (!::SetConsoleMode(in, quiet)) {
        echoOff.store(false);
        error = QStringLiteral("cannot turn the console's echo off: %1")
                    .arg(SystemMessage(::GetLastError()));
        return false;
    }
    WriteErr(prompt.constData(), DWORD(prompt.size()));
    // Wide characters: the console's code page for input may not hold them all.
    std::wstring typed;
    DWORD failure = 0;
    for (;;) {
        wchar_t buffer[256];
        DWORD got = 0;
        ::SetLastError(NO_ERROR);
        const BOOL read = ::ReadConsoleW(in, buffer, DWORD(std::size(buffer)), &got, nullptr);
        // Ctrl+C aborts the read; the handler is ending the process meanwhile.
        if (::GetLastError() == ERROR_OPERATION_ABORTED)
            continue;
        if (!read) {
            failure = ::GetLastError();
            break;
        }
        if (got == 0)
            break;
        typed.append(buffer, got);
        if (typed.find(L'\n') != std::wstring::npos)
            break;
    }
    ::SetConsoleMode(in, savedInputMode);
    echoOff.store(false);
    // Enter was not echoed either.
    WriteErr("\r\n");
    if (failure) {
        error = QStringLiteral("cannot read the password from the console: %1")
                    .arg(SystemMessage(failure));
        return false;
    }
    // Ctrl+Z at the start of a line is the console's end of input.
    if (typed.empty() || typed.front() == L'\x1a') {
        error = QStringLiteral("no password: the console's input ended");
        return false;
    }
    if (const std::size_t end = typed.find(L'\n'); end != std::wstring::npos)
        typed.resize(end);
    if (!typed.empty() && typed.back() == L'\r')
        typed.pop_back();
    line = QString::fromStdWString(typed).toUtf8();
    return true;
}

QString SecretFileWarning(const QString&)
{
    // Files under the user's profile inherit an access list of the user,
    // SYSTEM and the administrators, who can read anything anyway. Telling
    // whether an arbitrary access list lets other users read (groups, deny
    // entries, inheritance) takes more than a glance, and a wrong warning
    // teaches people to ignore warnings: none, rather than a guess.
    return {};
}

bool FileSizeLimited()
{
    return false; // Windows has no such limit
}

QString MissingLibcurlRemedy()
{
    return QStringLiteral(
        "put libcurl.dll beside penrova-cli.exe, as the zip and the installer do");
}

} // namespace penrova::cli
