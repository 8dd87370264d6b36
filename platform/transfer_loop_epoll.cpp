// The loop's wait on Linux: epoll over libcurl's sockets, an eventfd to be
// woken from other threads, and nanosecond timeouts, so a 10 ms pause is
// 10 ms and not whatever a millisecond rounding makes of it.
#include "platform/transfer_loop.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace penrova::platform {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {
    }
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

class EpollBackend final : public LoopBackend {
public:
    EpollBackend(const TransportBinding& binding, CURLM* multi, LoopTime& time)
        : binding_(binding)
        , time_(time)
    {
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.u64 = kWakeTag;
        if (epoll_.get() < 0 || wake_.get() < 0
            || ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &wake) != 0)
            return;
        ok_ = Attach(multi);
    }

    bool valid() const override { return ok_; }

    bool Attach(CURLM* handle) override
    {
        auto multi
            = std::make_unique<Multi>(Multi{this, handle, std::uint32_t(multis_.size()), {}});
        using Socket = int (*)(CURL*, curl_socket_t, int, void*, void*);
        using Timer = int (*)(CURLM*, long, void*);
        void* data = multi.get();
        if (binding_.curl_multi_setopt(handle, CURLMOPT_SOCKETFUNCTION, Socket(&OnSocket))
                != CURLM_OK
            || binding_.curl_multi_setopt(handle, CURLMOPT_SOCKETDATA, data) != CURLM_OK
            || binding_.curl_multi_setopt(handle, CURLMOPT_TIMERFUNCTION, Timer(&OnTimer))
                   != CURLM_OK
            || binding_.curl_multi_setopt(handle, CURLMOPT_TIMERDATA, data) != CURLM_OK)
            return false;
        multis_.push_back(std::move(multi));
        return true;
    }

    bool Wait(Clock::time_point until) override
    {
        if (!error_.isEmpty())
            return false;
        for (const std::unique_ptr<Multi>& multi : multis_) {
            if (multi->due && *multi->due < until)
                until = *multi->due;
        }
        const auto left = time_.Blocking(until);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        ready_ = Wait(timeout);
        if (ready_ < 0) {
            error_ = QStringLiteral("epoll_wait: ") + QString::fromLocal8Bit(std::strerror(errno));
            ready_ = 0;
            return false;
        }
        time_.Waited(until, ready_ > 0);
        return true;
    }

    void Act(std::vector<std::uint64_t>& ready) override
    {
        for (int i = 0; i < ready_; ++i) {
            const epoll_event& event = events_[size_t(i)];
            if (event.data.u64 == kWakeTag) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
                continue;
            }
            if (event.data.u64 >> 63) {
                ready.push_back(event.data.u64); // a watched socket's key
                continue;
            }
            // An error is handed over as readiness, as libcurl's own poll
            // does: its read or write then meets the socket's error and names
            // it (a reset, a refusal). CURL_CSELECT_ERR alone would end the
            // transfer as an unnamed "select/poll returned error".
            int action = 0;
            if (event.events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP | EPOLLERR))
                action |= CURL_CSELECT_IN;
            if (event.events & (EPOLLOUT | EPOLLERR))
                action |= CURL_CSELECT_OUT;
            int running = 0;
            binding_.curl_multi_socket_action(multis_[size_t(event.data.u64 >> 32)]->handle,
                                              curl_socket_t(event.data.u64 & 0xffff'ffff), action,
                                              &running);
        }
        ready_ = 0;
        const Clock::time_point now = time_.Now();
        for (const std::unique_ptr<Multi>& multi : multis_) {
            if (multi->due && *multi->due <= now) {
                multi->due.reset();
                int running = 0;
                binding_.curl_multi_socket_action(multi->handle, CURL_SOCKET_TIMEOUT, 0, &running);
            }
        }
    }

    QString error() const override { return error_; }

    void Wake() override
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t put = ::write(wake_.get(), &one, sizeof one);
    }

    bool Watch(curl_socket_t socket, std::uint64_t key, Readiness readiness) override
    {
        epoll_event event{};
        event.events = readiness == Readiness::Write ? EPOLLOUT : EPOLLIN;
        event.data.u64 = key;
        return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket, &event) == 0;
    }

    void Unwatch(curl_socket_t socket, std::uint64_t) override
    {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, socket, nullptr);
    }

private:
    // One multi handle the set watches for: its sockets are tagged with its
    // place, so a ready one goes back to the handle that owns it.
    struct Multi {
        EpollBackend* backend;
        CURLM* handle;
        std::uint32_t place;
        std::optional<Clock::time_point> due; // libcurl's own timeout for it
    };
    static constexpr std::uint64_t kWakeTag = ~std::uint64_t(0);

    // The number of events, or -1 with errno set.
    int Wait(const timespec& timeout)
    {
        for (;;) {
            int ready = -1;
            if (pwait2_) {
                ready = ::epoll_pwait2(epoll_.get(), events_.data(), int(events_.size()), &timeout,
                                       nullptr);
                if (ready < 0 && errno == ENOSYS) {
                    pwait2_ = false;
                    continue;
                }
            } else {
                // Rounded up, so the wait never ends before the deadline.
                const int ms = int((timeout.tv_sec * 1'000'000'000LL + timeout.tv_nsec + 999'999)
                                   / 1'000'000);
                ready = ::epoll_wait(epoll_.get(), events_.data(), int(events_.size()), ms);
            }
            if (ready >= 0 || errno != EINTR)
                return ready;
        }
    }

    static int OnSocket(CURL*, curl_socket_t socket, int what, void* data, void* known)
    {
        auto* multi = static_cast<Multi*>(data);
        EpollBackend* backend = multi->backend;
        if (what == CURL_POLL_REMOVE) {
            // libcurl may have closed it already; then the kernel has dropped it too.
            ::epoll_ctl(backend->epoll_.get(), EPOLL_CTL_DEL, socket, nullptr);
            backend->binding_.curl_multi_assign(multi->handle, socket, nullptr);
            return 0;
        }
        epoll_event event{};
        event.data.u64 = std::uint64_t(multi->place) << 32 | std::uint32_t(socket);
        if (what & CURL_POLL_IN)
            event.events |= EPOLLIN;
        if (what & CURL_POLL_OUT)
            event.events |= EPOLLOUT;
        const int op = known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (::epoll_ctl(backend->epoll_.get(), op, socket, &event) != 0) {
            // A socket the set cannot watch would hang its transfer unseen:
            // the loop reports itself broken at its next wait instead.
            if (backend->error_.isEmpty())
                backend->error_
                    = QStringLiteral("epoll_ctl: ") + QString::fromLocal8Bit(std::strerror(errno));
            return 0;
        }
        if (!known)
            backend->binding_.curl_multi_assign(multi->handle, socket, multi);
        return 0;
    }

    static int OnTimer(CURLM*, long ms, void* data)
    {
        auto* multi = static_cast<Multi*>(data);
        if (ms < 0)
            multi->due.reset();
        else
            multi->due = multi->backend->time_.Now() + std::chrono::milliseconds(ms);
        return 0;
    }

    const TransportBinding& binding_;
    LoopTime& time_;
    FileDescriptor epoll_{::epoll_create1(EPOLL_CLOEXEC)};
    FileDescriptor wake_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::vector<std::unique_ptr<Multi>> multis_;
    std::array<epoll_event, 256> events_{};
    int ready_ = 0;
    QString error_;      // why the set broke
    bool pwait2_ = true; // kernels before 5.11 lack it
    bool ok_ = false;
};

} // namespace

std::unique_ptr<LoopBackend> MakeLoopBackend(const TransportBinding& binding, CURLM* multi,
                                             LoopTime& time)
{
    return std::make_unique<EpollBackend>(binding, multi, time);
}

} // namespace penrova::platform
