#pragma once

// A device's phases in the fleet, and how a change of one is told: one
// line, with the device's number and address and the time, and nothing the
// device said (no reply, no header, no Session-Id) nor any credential.

#include "platform/transfer_loop.h"

#include <QByteArray>
#include <QStringView>

#include <cstddef>
#include <functional>

namespace penrova::device {

// A device's phase; one function changes it.
enum class Phase {
    WaitingToStart,
    WaitingForLock,
    WaitingForResources,
    Exchanging,
    Pausing,
    WaitingToRetry,
    Ended,
};
const char* PhaseName(Phase phase);

struct PhaseChange {
    std::size_t index = 0; // the front end's own number for the device
    QStringView address;   // as given
    Phase from = Phase::WaitingToStart;
    Phase to = Phase::WaitingToStart;
    platform::LoopClock::time_point at; // steady
};

// Called on the loop's thread for each change; what it throws for want of
// memory loses its line, nothing more.
using PhaseTrace = std::function<void(const PhaseChange& change)>;

// "12.034567 127.0.0.1:8080 #3: exchanging -> pausing": seconds since start.
QByteArray PhaseLine(const PhaseChange& change, platform::LoopClock::time_point start);

} // namespace penrova::device
