#include "device/in_flight_limit.h"

#include <algorithm>

namespace penrova::device {
namespace {

// A window that waited less than this was busy throughout; four in a row
// (100 ms) are saturation, not a burst of replies that came together.
constexpr double kBusyShare = 0.03;
constexpr int kBusyWindows = 4;
// A window that waited this much had room for more.
constexpr double kSpareShare = 0.05;
// Rises are at least this many windows apart, so the devices one let in
// have shown what they cost (a device's first steps cost less than its
// rounds) before the next.
constexpr int kSettlingWindows = 4;

} // namespace

InFlightLimit::InFlightLimit(int jobs, Clock::time_point now, Clock::duration idleSoFar)
    : jobs_(std::max(1, jobs))
    , start_(std::min(jobs_, kStart))
    , value_(start_)
    , windowStart_(now)
    , idleAtStart_(idleSoFar)
{
}

bool InFlightLimit::Allows(int inFlight)
{
    if (inFlight < value_)
        return true;
    heldBack_ = true;
    mostInFlight_ = std::max(mostInFlight_, inFlight);
    return false;
}

void InFlightLimit::Observe(Clock::time_point now, Clock::duration idleSoFar, int inFlight)
{
    mostInFlight_ = std::max(mostInFlight_, inFlight);
    const Clock::duration length = now - windowStart_;
    if (length < kWindow)
        return;
    const double idle = std::chrono::duration<double>(idleSoFar - idleAtStart_).count()
                        / std::chrono::duration<double>(length).count();
    settling_ = std::max(0, settling_ - 1);
    if (idle < kBusyShare) {
        // Saturated: a rise the devices never reached does not stand.
        if (++busyWindows_ >= kBusyWindows) {
            value_ = std::max(start_, std::min(value_, mostInFlight_));
            saturated_ = true;
        }
    } else {
        busyWindows_ = 0;
        if (idle >= kSpareShare && heldBack_ && settling_ == 0) {
            const int more = saturated_ ? std::max(1, int(value_ * idle)) : value_;
            value_ = std::min(jobs_, value_ + more);
            settling_ = kSettlingWindows;
        }
    }
    windowStart_ = now;
    idleAtStart_ = idleSoFar;
    heldBack_ = false;
    mostInFlight_ = inFlight;
}

} // namespace penrova::device
