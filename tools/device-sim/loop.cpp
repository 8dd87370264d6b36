#include "loop.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

void Fd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

void Timer::start(int milliseconds, std::function<void()> fire)
{
    startAt(EventLoop::now() + std::int64_t(milliseconds) * 1'000'000, std::move(fire));
}

void Timer::startAt(std::int64_t due, std::function<void()> fire)
{
    stop();
    due_ = due;
    fire_ = std::move(fire);
    loop_.timers_.emplace(due_, this);
}

void Timer::stop()
{
    if (due_ == 0)
        return;
    loop_.timers_.erase({due_, this});
    due_ = 0;
}

EventLoop::EventLoop()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC))
{
    if (!epoll_) {
        error_ = std::string("cannot create an epoll descriptor: ") + std::strerror(errno);
        return;
    }
    // Blocked, the signals wait in the signalfd for the loop to read them.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    signals_.reset(::signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!signals_ || !watch(signals_.get(), EPOLLIN, nullptr))
        error_ = std::string("cannot watch for signals: ") + std::strerror(errno);
}

bool EventLoop::watch(int fd, std::uint32_t events, Watcher* watcher)
{
    epoll_event event{};
    event.events = events;
    event.data.ptr = watcher;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

bool EventLoop::rewatch(int fd, std::uint32_t events, Watcher* watcher)
{
    epoll_event event{};
    event.events = events;
    event.data.ptr = watcher;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event) == 0;
}

std::int64_t EventLoop::now()
{
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

int EventLoop::run()
{
    epoll_event events[256];
    for (;;) {
        int timeout = -1;
        if (!timers_.empty()) {
            const std::int64_t wait = timers_.begin()->first - now();
            timeout = wait <= 0 ? 0 : int((wait + 999'999) / 1'000'000);
        }
        const int ready = ::epoll_wait(epoll_.get(), events, int(std::size(events)), timeout);
        if (ready < 0 && errno != EINTR)
            return 0;
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.ptr) {
                static_cast<Watcher*>(events[i].data.ptr)->ready(events[i].events);
                continue;
            }
            signalfd_siginfo signal{};
            if (::read(signals_.get(), &signal, sizeof signal) != sizeof signal)
                continue;
            if (signal.ssi_signo != SIGUSR1)
                return int(signal.ssi_signo);
            if (user1_)
                user1_();
        }
        discarded_.clear();
        fireTimers();
    }
}

void EventLoop::fireTimers()
{
    if (timers_.empty())
        return;
    const std::int64_t time = now();
    while (!timers_.empty() && timers_.begin()->first <= time) {
        Timer* timer = timers_.begin()->second;
        timers_.erase(timers_.begin());
        timer->due_ = 0;
        // Moved out first: the callback may arm its timer again.
        const std::function<void()> fire = std::move(timer->fire_);
        fire();
        discarded_.clear();
    }
}
