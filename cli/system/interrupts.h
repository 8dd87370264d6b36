#pragma once

// What an interrupt does, whichever way the system delivers it (a signal
// watcher thread on POSIX, a console control handler on Windows): the rule
// lives here once, the system files only deliver.

#include "cli/report/exit_status.h"

namespace penrova::cli {

// Ends the process at once with status, after writing line (when given):
// the system's own, never returns.
using EndAtOnce = void (*)(ExitStatus status, const char* line);

// One interrupt, exit status `status` were it to end the process. Before a
// run ends the process at once (nothing was sent); the first during a run
// calls the run's handler (under the lock OnInterrupt takes); a second ends
// at once with one line. lineEnd is the system's ("\n" or "\r\n"); echoOff
// says a prompt has the terminal's echo off, which the end must put right.
void DeliverInterrupt(ExitStatus status, EndAtOnce end, const char* lineEnd, bool echoOff);

// Whether the progress bar is drawn, so a sudden end erases it.
bool ProgressShown();

} // namespace penrova::cli
