#pragma once

// Many transfers and timers on one thread: libcurl's multi interface driven
// by the system's readiness API, so a thousand devices in flight cost what
// their bytes cost, not a thread and a blocking wait each.

#include "platform/curl_library.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <queue>
#include <vector>

namespace penrova::platform {

// What hears of a transfer's end or a timer's expiry: in practice one device,
// which has at most one transfer or one timer at a time.
class LoopClient {
public:
    virtual void TransferEnded(CURLcode code) = 0;
    virtual void TimerFired() = 0;

protected:
    ~LoopClient() = default;
};

// How the loop waits; one per system (epoll on Linux, curl_multi_poll elsewhere).
class LoopBackend {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~LoopBackend() = default;
    virtual bool valid() const = 0;
    // Waits for sockets, libcurl's own timeout, a wake or until (when given),
    // and lets libcurl act on whatever is ready.
    virtual void WaitAndAct(std::optional<Clock::time_point> until) = 0;
    virtual void Wake() = 0;
};

std::unique_ptr<LoopBackend> MakeLoopBackend(const TransportBinding& binding, CURLM* multi);

class TransferLoop {
public:
    using Clock = std::chrono::steady_clock;

    explicit TransferLoop(const TransportBinding& binding);
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    bool valid() const;

    // Starts the transfer set up on handle; client.TransferEnded follows, from
    // Turn. False when libcurl would not take it.
    bool Start(CURL* handle, LoopClient& client);
    // client.TimerFired at `when` or soon after, from Turn.
    void At(Clock::time_point when, LoopClient& client);

    // Waits for the next thing to happen, or until `by` at the latest, and
    // handles everything due.
    void Turn(std::optional<Clock::time_point> by = std::nullopt);
    // From any thread: makes the current or next Turn return soon.
    void Wake();

private:
    struct Timer {
        Clock::time_point when;
        std::uint64_t order; // equal times fire in the order they were set
        LoopClient* client;
        bool operator>(const Timer& other) const
        {
            return when != other.when ? when > other.when : order > other.order;
        }
    };
    struct Ended {
        CURL* handle;
        CURLcode code;
    };

    void DispatchEnded();
    void FireTimers();

    const TransportBinding& binding_;
    CURLM* multi_ = nullptr;
    std::unique_ptr<LoopBackend> backend_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
    std::uint64_t timerOrder_ = 0;
    std::vector<Ended> ended_;
    std::vector<LoopClient*> due_;
};

} // namespace penrova::platform
