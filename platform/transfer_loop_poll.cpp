// The loop's wait where there is no epoll: libcurl's own curl_multi_poll
// over the sockets of every transfer, woken by curl_multi_wakeup. It looks
// at every transfer on each turn, which is fine for the fleets a desktop runs.
#include "platform/transfer_loop.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace penrova::platform {

namespace {

class PollBackend final : public LoopBackend {
public:
    PollBackend(const TransportBinding& binding, CURLM* multi, LoopTime& time)
        : binding_(binding)
        , multi_(multi)
        , time_(time)
    {
    }

    bool valid() const override { return true; }

    bool Wait(Clock::time_point until) override
    {
        const auto left = time_.Blocking(until);
        // Rounded up, so a pause never ends early.
        const int ms = int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        int ready = 0;
        for (curl_waitfd& watched : watched_)
            watched.revents = 0;
        const CURLMcode polled
            = binding_.curl_multi_poll(multi_, watched_.empty() ? nullptr : watched_.data(),
                                       unsigned(watched_.size()), ms, &ready);
        if (polled != CURLM_OK) {
            error_ = QStringLiteral("curl_multi_poll: error %1").arg(int(polled));
            return false;
        }
        time_.Waited(until, ready > 0);
        return true;
    }

    void Act(std::vector<std::uint64_t>& ready) override
    {
        for (std::size_t i = 0; i < watched_.size(); ++i) {
            if (watched_[i].revents != 0)
                ready.push_back(keys_[i]);
        }
        int running = 0;
        binding_.curl_multi_perform(multi_, &running);
    }

    QString error() const override { return error_; }

    void Wake() override { binding_.curl_multi_wakeup(multi_); }

    bool Watch(curl_socket_t socket, std::uint64_t key, Readiness readiness) override
    {
        curl_waitfd watched{};
        watched.fd = socket;
        watched.events = readiness == Readiness::Write ? CURL_WAIT_POLLOUT : CURL_WAIT_POLLIN;
        watched_.push_back(watched);
        keys_.push_back(key);
        return true;
    }

    void Unwatch(curl_socket_t, std::uint64_t key) override
    {
        const auto found = std::find(keys_.begin(), keys_.end(), key);
        if (found == keys_.end())
            return;
        const auto i = std::size_t(found - keys_.begin());
        watched_[i] = watched_.back();
        watched_.pop_back();
        keys_[i] = keys_.back();
        keys_.pop_back();
    }

    // curl_multi_poll waits on one handle's sockets only.
    bool Attach(CURLM*) override { return false; }

private:
    const TransportBinding& binding_;
    CURLM* multi_;
    LoopTime& time_;
    QString error_;
    // Sockets watched besides libcurl's, and their keys, in step.
    std::vector<curl_waitfd> watched_;
    std::vector<std::uint64_t> keys_;
};

} // namespace

std::unique_ptr<LoopBackend> MakeLoopBackend(const TransportBinding& binding, CURLM* multi,
                                             LoopTime& time)
{
    return std::make_unique<PollBackend>(binding, multi, time);
}

} // namespace penrova::platform
