#pragma once

// Standard error as the progress bar and the run's notices share it with a
// sudden end: once the process is ending, nothing more is drawn, so the
// last thing on the terminal is the line that says why.

#include <QByteArrayView>

namespace penrova::cli {

// Writes bytes to standard error, unless the process is ending.
void WriteTerminal(QByteArrayView bytes);

// No terminal write starts after this; one under way gets 100 ms to finish
// (a stalled standard error must not hold up the end).
void StopTerminalWrites();

// While the process is stopped (Ctrl+Z) nothing is drawn: held from just
// before the stop until it continues.
void HoldTerminalWrites();
void ReleaseTerminalWrites();

} // namespace penrova::cli
