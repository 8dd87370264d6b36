#pragma once

// What differs between systems in how a command-line program meets its
// user: the standard streams, the terminal, the interrupt keys and the
// permissions of secret files. One file each: console_posix.cpp,
// console_windows.cpp.

#include "cli/report/exit_status.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace penrova::cli {

enum class Stream { In, Out, Err };

// First thing in main, before any file or socket is opened: a standard
// stream closed at start is opened on the null device, so nothing else can
// take its place (a device socket on descriptor 1 would get the report as a
// request); a vanished reader, or a file grown to the size limit, becomes a
// write error, not a silent death; the console speaks UTF-8. Returns whether
// standard output was closed at start.
bool PrepareStandardStreams();

// The command line as bytes, program name first: on POSIX the bytes given,
// on Windows the wide command line in UTF-8.
QList<QByteArray> CommandLineArguments(int argc, char** argv);

// A file name from the command line (bytes from CommandLineArguments) as
// the system's file functions take it.
QString FileNameArgument(const QByteArray& argument);

// An environment variable's value, bytes as CommandLineArguments gives them:
// as set on POSIX, UTF-8 on Windows.
QByteArray EnvironmentBytes(const char* name);

bool IsTerminal(Stream stream);

// Columns of the terminal standard error is on; 0 when unknown.
int TerminalColumns();

// Whether standard error can show a bar redrawn in place ("\r", erase to the
// end of the line).
bool CanRedrawLine();

// Ctrl+C and the requests to terminate (SIGTERM, SIGHUP; Ctrl+Break and a
// closing console on Windows). Call early in main, before any thread starts.
// Until a run takes them over with OnInterrupt, the first one ends the
// process at once: nothing has been sent yet.
void WatchInterrupts();

// From now on the first interrupt calls onFirst (from a thread of its own)
// with the exit status a second one would have; a second one ends the
// process at once with that status (ExitStatus::Interrupt for Ctrl+C,
// Terminate for SIGTERM, Hangup for SIGHUP), after StopTerminalWrites,
// erasing the progress bar and saying so in one line. Returns only when no earlier onFirst is
// running, so OnInterrupt({}) makes it safe to destroy what that one refers to.
void OnInterrupt(std::function<void(ExitStatus status)> onFirst);

// The progress bar is drawn on standard error, so a sudden end erases it.
void SetProgressShown(bool shown);

// Asks the terminal for a secret: echo goes off before prompt is printed on
// standard error, and comes back however the read ends. The line comes
// without its end; false with error set when it cannot be read.
bool ReadSecretFromTerminal(const QByteArray& prompt, QByteArray& line, QString& error);

// A warning for a secret file that others than its owner may read ("mode
// 0644; chmod 600 FILE"), or empty. Pipes and devices get none.
QString SecretFileWarning(const QString& path);

// Whether this process may write files only up to a size (ulimit -f), so a
// write that fails as too large is that limit's doing.
bool FileSizeLimited();

// What the CLI says when libcurl cannot be loaded: the system's remedy.
QString MissingLibcurlRemedy();

} // namespace penrova::cli
