#pragma once

// Ctrl+C and SIGTERM during a run: the first asks the run to wind down (no
// device starts, running ones end their current exchange), the second ends
// the process at once.

namespace penrova::cli {

void InstallInterruptHandlers();

// The first signal caught, 0 while none came. Safe to poll from any thread.
int InterruptSignal();

} // namespace penrova::cli
