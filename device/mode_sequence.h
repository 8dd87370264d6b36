#pragma once

// A lamp mode is conveyed as a count of alarm-output toggles: mode n (list
// index n - 1) is n + 1 rounds of the low then the high command.

#include "device/conversation.h"
#include "device/modes.h"
#include "device/outcome.h"
#include "device/session.h"
#include "platform/http_client.h"

#include <functional>

namespace penrova::device {

// Rounds for a list index, or 0 when the index names no mode.
int RoundsForMode(int index);

// The English name of a list index's mode, as the window's list shows it
// ("1 - both LEDs off"); empty when the index names no mode.
QString ModeName(int index);

// How far a sequence has come, told on its thread before each command goes
// out (underWay true) and once it has ended (false).
using ModeProgress = std::function<void(const ModeOutcome& sofar, bool underWay)>;

// Runs the rounds on this thread, each low, pause, high, pause, and stops
// after the first round with a failed command; both commands of that round
// are sent.
ModeOutcome RunModeRounds(int rounds, platform::HttpClient& http, const Session& session,
                          bool irCut, const ModeProgress& progress = {});

} // namespace penrova::device
