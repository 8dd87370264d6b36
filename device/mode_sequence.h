#pragma once

// A lamp mode is conveyed as a count of alarm-output toggles: mode n (list
// index n - 1) is n + 1 rounds of the low then the high command.

#include "device/operator.h"
#include "device/session.h"
#include "platform/http_client.h"

#include <chrono>
#include <functional>

namespace penrova::device {

inline constexpr std::chrono::milliseconds kCommandPause{10};
inline constexpr int kModeCount = 5;

// Rounds for a list index, or 0 when the index names no mode.
int RoundsForMode(int index);

// One round: low, pause, high, pause. True when either command failed; both
// are always sent.
bool ModeRound(platform::HttpClient& http, const Session& session, Operator& op);

// Runs the rounds, stopping at the first failed one with the operator's error
// box. True when every round went through.
bool RunModeRounds(int rounds, platform::HttpClient& http, const Session& session, Operator& op);

} // namespace penrova::device
