#include "device/phase_trace.h"

#include <chrono>
#include <iterator>

namespace penrova::device {

const char* PhaseName(Phase phase)
{
    // In the order Phase lists them, Ended last.
    static constexpr const char* kNames[] = {
        "waiting to start",
        "waiting for its lock",
        "waiting for local resources",
        "exchanging",
        "pausing",
        "waiting to retry",
        "ended",
    };
    static_assert(std::size(kNames) == std::size_t(Phase::Ended) + 1);
    const auto i = std::size_t(phase);
    return i < std::size(kNames) ? kNames[i] : "?";
}

QByteArray PhaseLine(const PhaseChange& change, platform::LoopClock::time_point start)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(change.at - start);
    return QByteArray::number(double(us.count()) / 1e6, 'f', 6) + ' ' + change.address.toUtf8()
           + " #" + QByteArray::number(quint64(change.index)) + ": " + PhaseName(change.from)
           + " -> " + PhaseName(change.to);
}

} // namespace penrova::device
