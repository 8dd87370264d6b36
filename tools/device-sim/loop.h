#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : fd_(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Whatever owns a descriptor the loop watches; told which events arrived.
class Watcher {
public:
    virtual ~Watcher() = default;
    virtual void ready(std::uint32_t events) = 0;
};

class EventLoop;

// A one-shot timer on the loop's clock; disarmed when it goes, so a callback never
// outlives its owner. Arming and disarming cost O(log n) in the timers armed, so every
// connection may hold one.
class Timer {
public:
    explicit Timer(EventLoop& loop)
        : loop_(loop)
    {
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { stop(); }

    void start(int milliseconds, std::function<void()> fire);
    // Due at a time on the clock of EventLoop::now(); one already past fires on the next turn.
    void startAt(std::int64_t due, std::function<void()> fire);
    void stop();
    bool active() const { return due_ != 0; }

private:
    friend class EventLoop;
    EventLoop& loop_;
    std::int64_t due_ = 0; // nanoseconds on the monotonic clock, 0: not armed
    std::function<void()> fire_;
};

// One epoll descriptor for every socket, timers as its wait's timeout, and signals through
// a signalfd: SIGINT and SIGTERM end run() instead of the process, SIGUSR1 calls a handler.
class EventLoop {
public:
    EventLoop();

    // Empty when the loop is usable, otherwise why not.
    const std::string& error() const { return error_; }

    bool watch(int fd, std::uint32_t events, Watcher* watcher);
    bool rewatch(int fd, std::uint32_t events, Watcher* watcher);

    // Deleted once the events at hand are handled: a watcher may go while an event for it
    // still waits in the same batch.
    void discard(std::unique_ptr<Watcher> watcher) { discarded_.push_back(std::move(watcher)); }

    // Until SIGINT or SIGTERM; returns that signal's number, or 0 when waiting failed.
    int run();
    // Called for SIGUSR1 between events; without one, SIGUSR1 is dropped.
    void onUser1(std::function<void()> handler) { user1_ = std::move(handler); }

    static std::int64_t now();

private:
    friend class Timer;
    void fireTimers();

    Fd epoll_;
    Fd signals_;
    std::string error_;
    std::set<std::pair<std::int64_t, Timer*>> timers_;
    std::vector<std::unique_ptr<Watcher>> discarded_;
    std::function<void()> user1_;
};
