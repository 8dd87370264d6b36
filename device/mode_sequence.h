#pragma once

// A lamp mode is conveyed as a count of alarm-output toggles: mode n (list
// index n - 1) is n + 1 rounds of the low then the high command.

#include "device/outcome.h"
#include "device/session.h"
#include "platform/http_client.h"

#include <chrono>
#include <stop_token>

namespace penrova::device {

inline constexpr std::chrono::milliseconds kCommandPause{10};
inline constexpr int kModeCount = 5;

// Rounds for a list index, or 0 when the index names no mode.
int RoundsForMode(int index);

// The English name of a list index's mode, as the window's list shows it
// ("1 - both LEDs off"); empty when the index names no mode.
QString ModeName(int index);

// How a mode sequence ended. On failure the Outcome part is the first failed
// command's; log holds every command's lines in order.
struct ModeOutcome : Outcome {
    int commands = 0;      // the commands the mode calls for: 2 x rounds
    int sent = 0;          // commands that went to the device
    int failedCommand = 0; // 1-based; 0 when none failed
};

// Runs the rounds, each low, pause, high, pause, and stops after the first
// round with a failed command; both commands of that round are sent. A stop
// request ends the sequence before its next command (Failure::Interrupted).
ModeOutcome RunModeRounds(int rounds, platform::HttpClient& http, const Session& session,
                          bool irCut, std::stop_token stop = {});

} // namespace penrova::device
