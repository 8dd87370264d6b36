#pragma once

#include <chrono>

namespace penrova::device {

// How many devices the engine lets be in flight at once: up to its jobs,
// but only as many as its one thread keeps up with. It starts at 256 and
// rises while the loop waits with nothing to do and devices wait for the
// limit. Once the loop is busy throughout, more in flight would finish no
// sooner: they would wait their turn, and make every request dearer (more
// state for the kernel, libcurl and the heap to walk: a tenth or more CPU per
// request at 4,096 in flight than at 256). So it rises no further.
class InFlightLimit {
public:
    using Clock = std::chrono::steady_clock;

    // Judged over windows of this length.
    static constexpr std::chrono::milliseconds kWindow{25};
    // Where it starts (never above the jobs), and the least it comes down to.
    static constexpr int kStart = 256;

    InFlightLimit(int jobs, Clock::time_point now, Clock::duration idleSoFar);

    int value() const { return value_; }
    // Whether one more device may start; a no is the limit holding a device
    // back, without which it has no reason to rise.
    bool Allows(int inFlight);
    // After each turn of the loop: how long it has waited with nothing to
    // do so far, and the devices now in flight.
    void Observe(Clock::time_point now, Clock::duration idleSoFar, int inFlight);

private:
    int jobs_;
    int start_;
    int value_;
    bool saturated_ = false; // once it has been, the limit rises by steps, not doubling
    int busyWindows_ = 0;    // in a row
    int settling_ = 0;       // windows until it may rise again
    // This window's:
    bool heldBack_ = false;
    int mostInFlight_ = 0;
    Clock::time_point windowStart_;
    Clock::duration idleAtStart_;
};

} // namespace penrova::device
