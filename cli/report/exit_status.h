#pragma once

// What penrova-cli's exit status says. Every place that returns or writes a
// status (the commands, the JSON summary's exit_code, the interrupt
// handlers) names it by this; the help, the man page and the guides are
// checked against it.

namespace penrova::cli {

enum class ExitStatus {
    Done = 0,    // every device done (or skipped); the probes ran; the text written
    NotDone = 1, // a device failed or was not started, an interrupt, lost output
    Usage = 2,   // a usage or input error: nothing was sent
    // A second interrupt ends the process at once, with 128 plus the
    // signal's number (on Windows, the C runtime's).
    Hangup = 129,    // SIGHUP; on Windows a closed console window, a logoff, a shutdown
    Interrupt = 130, // SIGINT: Ctrl+C
    Terminate = 143, // SIGTERM (POSIX only)
    Break = 149,     // SIGBREAK: Ctrl+Break (Windows only)
};

// Whether status is one of the above: lists of every status are made by
// asking this of each number, so a status added above is in them.
constexpr bool IsExitStatus(ExitStatus status)
{
    switch (status) {
    case ExitStatus::Done:
    case ExitStatus::NotDone:
    case ExitStatus::Usage:
    case ExitStatus::Hangup:
    case ExitStatus::Interrupt:
    case ExitStatus::Terminate:
    case ExitStatus::Break:
        return true;
    }
    return false;
}

// Whether a process ends with status on POSIX systems, on Windows, on the
// system this was built for.
constexpr bool OnPosix(ExitStatus status)
{
    return IsExitStatus(status) && status != ExitStatus::Break;
}
constexpr bool OnWindows(ExitStatus status)
{
    return IsExitStatus(status) && status != ExitStatus::Terminate;
}
constexpr bool OnThisSystem(ExitStatus status)
{
#ifdef _WIN32
    return OnWindows(status);
#else
    return OnPosix(status);
#endif
}

// For main() and the system's exit calls.
constexpr int Code(ExitStatus status)
{
    return int(status);
}

} // namespace penrova::cli
