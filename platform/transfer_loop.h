#pragma once

// Many transfers and timers on one thread: libcurl's multi interface driven
// by the system's readiness API, so a thousand devices in flight cost what
// their bytes cost, not a thread and a blocking wait each.
//
// Timers run on the loop's own clock, which leaves out the time the process
// could not run (stopped by SIGSTOP or Ctrl+Z, the machine asleep): a bound
// of five seconds is five seconds in which replies could have been read.

#include "platform/curl_library.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace penrova::platform {

using LoopClock = std::chrono::steady_clock;

// Where the loop's time comes from and how its waits pass: the steady clock
// and the system's own waits, or a test's clock, which moves only as the
// loop waits, so that a bound is judged without being waited out.
class LoopTime {
public:
    virtual LoopClock::time_point Now() const = 0;
    // How long the system's wait for sockets and wakes may block, to end by `until`.
    virtual LoopClock::duration Blocking(LoopClock::time_point until) const = 0;
    // After that wait: whether it found anything ready.
    virtual void Waited(LoopClock::time_point until, bool ready) = 0;

protected:
    ~LoopTime() = default;
};

// The steady clock; it holds nothing, so every loop may share it.
LoopTime& SteadyTime();

class TransferLoop;

// What hears of a transfer's end, a timer's expiry or a socket it watches
// being ready: in practice one device, which has at most one transfer, one
// timer and one watched socket at a time.
//
// A client outlives every Turn in which it is called, cancelled or aborted:
// the turn may still hold it among the timers due or the transfers ended
// that it has yet to call. So a client that ends from a callback is freed
// only once Turn has returned, never from within it.
class LoopClient {
public:
    virtual void TransferEnded(CURLcode code) = 0;
    virtual void TimerFired() = 0;
    virtual void SocketReady() = 0;

protected:
    LoopClient() = default;
    ~LoopClient() = default;
    LoopClient(const LoopClient&) = delete;
    LoopClient& operator=(const LoopClient&) = delete;

private:
    friend class TransferLoop;
    static constexpr std::size_t kNoTimer = std::numeric_limits<std::size_t>::max();
    std::size_t timerSlot_ = kNoTimer; // its place in the loop's timer heap
    LoopClock::time_point due_{};
    std::uint64_t order_ = 0; // equal times fire in the order they were set
    static constexpr std::size_t kNoMulti = std::numeric_limits<std::size_t>::max();
    std::size_t multi_ = kNoMulti; // the multi handle its transfer is on
};

// What a watched socket is waited for.
enum class Readiness { Read, Write };

// A socket the loop watches for one client, from TransferLoop::Watch until
// this is reset or goes; reset it before the socket is closed or handed on.
class SocketWatch {
public:
    SocketWatch() = default;
    ~SocketWatch() { Reset(); }
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    bool active() const { return loop_ != nullptr; }
    void Reset();

private:
    friend class TransferLoop;
    TransferLoop* loop_ = nullptr;
    std::uint32_t slot_ = 0;
};

// How the loop waits; one per system (epoll on Linux, curl_multi_poll elsewhere).
class LoopBackend {
public:
    using Clock = LoopClock;
    virtual ~LoopBackend() = default;
    virtual bool valid() const = 0;
    // Waits for sockets, libcurl's own timeout, a wake or `until`, whichever
    // comes first. False once the backend broke: error() says how.
    virtual bool Wait(Clock::time_point until) = 0;
    virtual QString error() const = 0;
    // Lets libcurl act on whatever the wait found ready, and adds the key of
    // each watched socket found ready to `ready`.
    virtual void Act(std::vector<std::uint64_t>& ready) = 0;
    virtual void Wake() = 0;
    // Watches a socket that is not libcurl's under key (which has its top
    // bit set); false when the system's set cannot take it.
    virtual bool Watch(curl_socket_t socket, std::uint64_t key, Readiness readiness) = 0;
    virtual void Unwatch(curl_socket_t socket, std::uint64_t key) = 0;
    // Drives another multi handle on the same wait; false where only one can be.
    virtual bool Attach(CURLM* multi) = 0;
};

// Its clock and its waits are time's.
std::unique_ptr<LoopBackend> MakeLoopBackend(const TransportBinding& binding, CURLM* multi,
                                             LoopTime& time);

class TransferLoop {
public:
    using Clock = LoopClock;

    // The longest single wait: how finely a stop of the process is told
    // from a wait (a stop is at most this much overcounted as running).
    static constexpr std::chrono::milliseconds kHeartbeat{100};

    // On the steady clock unless time is given (a test's); time outlives the loop.
    explicit TransferLoop(const TransportBinding& binding, LoopTime& time = SteadyTime());
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    bool valid() const;
    // Why the loop broke, once a wait failed; empty while it works.
    const QString& error() const { return error_; }

    // The loop's clock: steady time less the time the process could not run.
    // Each reading first counts a stop since the last one, so no bound is
    // judged by a clock that has not yet seen the process was stopped.
    Clock::time_point Now()
    {
        Observe(Clock::duration::zero());
        return lastSeen_ - notRunning_;
    }
    // The clock the loop's is read from, the time the process could not run
    // included: what an operator waits.
    Clock::time_point SteadyNow() const { return time_.Now(); }
    // How long the process could not run, so far.
    Clock::duration notRunning() const { return notRunning_; }
    // How long its turns waited with nothing to do, so far.
    Clock::duration idle() const { return idle_; }

    // Starts the transfer set up on handle; client.TransferEnded follows, from
    // Turn. False when libcurl would not take it.
    bool Start(CURL* handle, LoopClient& client);
    // Takes back a transfer that has not ended (its socket is closed); no
    // TransferEnded follows.
    void Abort(CURL* handle);

    // client.SocketReady from Turn, each turn the socket is ready, until
    // watch is reset; replaces what watch watched. False when the socket
    // cannot be watched.
    bool Watch(SocketWatch& watch, curl_socket_t socket, Readiness readiness, LoopClient& client);

    // client.TimerFired at `when` on the loop's clock, from Turn; replaces
    // the client's timer if it had one.
    void Schedule(LoopClient& client, Clock::time_point when);
    void Cancel(LoopClient& client);
    // Room for this many clients' timers, so setting one never allocates,
    // and for all of them due or ended in one turn: a turn then takes no
    // memory, however short of it the host has become.
    void ReserveTimers(std::size_t clients)
    {
        timers_.reserve(clients);
        ended_.reserve(clients);
        due_.reserve(clients);
    }

    // Waits for the next thing to happen, or until `by` (on the loop's
    // clock) at the latest, and handles everything due: ready sockets first,
    // then timers, so a reply that arrived while the process was stopped is
    // read before any bound is judged.
    void Turn(std::optional<Clock::time_point> by = std::nullopt);
    // From any thread: makes the current or next Turn return soon.
    void Wake();

private:
    struct Ended {
        CURL* handle;
        CURLcode code;
    };
    // libcurl 7.88 walks every connection group of a multi handle each time
    // one closes, and every command closes one: a thousand devices in flight
    // on one handle cost that walk a thousand times over. Spread over handles
    // of at most kTransfersPerMulti, each close walks a few dozen.
    static constexpr int kTransfersPerMulti = 64;
    struct Multi {
        CURLM* handle;
        int transfers;
    };
    struct Due {
        LoopClient* client;
        std::uint64_t order;
    };
    struct Watched {
        curl_socket_t socket = CURL_SOCKET_BAD;
        LoopClient* client = nullptr; // none: the slot is free
        std::uint32_t serial = 0;     // told apart from the slot's earlier watches
    };
    friend class SocketWatch;
    void Unwatch(std::uint32_t slot);
    void DispatchReady();

    // Counts as not running whatever part of the time since the last look
    // exceeds what was expected: the wait asked for, plus a tolerance.
    void Observe(Clock::duration expected);
    void DispatchEnded();
    // The handle a new transfer goes on: the least busy, or a new one when all are full.
    std::size_t PickMulti();
    void Remove(CURL* handle, LoopClient& client);
    LoopClient& ClientOf(CURL* handle) const;
    void FireTimers();

    bool Earlier(std::size_t a, std::size_t b) const;
    void Place(std::size_t slot, LoopClient* client);
    void Swap(std::size_t a, std::size_t b);
    void SiftUp(std::size_t slot);
    void SiftDown(std::size_t slot);
    void RemoveAt(std::size_t slot);

    const TransportBinding& binding_;
    LoopTime& time_;
    std::vector<Multi> multis_; // the first made with the loop, the others as needed
    std::unique_ptr<LoopBackend> backend_;
    std::vector<LoopClient*> timers_; // a binary heap, earliest first
    std::uint64_t timerOrder_ = 0;
    std::vector<Ended> ended_;
    std::vector<Due> due_;
    std::vector<Watched> watched_;
    std::vector<std::uint32_t> freeWatchSlots_;
    std::vector<std::uint64_t> ready_;
    Clock::time_point lastSeen_ = time_.Now();
    Clock::duration notRunning_{};
    Clock::duration idle_{};
    QString error_;
};

} // namespace penrova::platform
