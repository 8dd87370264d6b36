// The loop's wait where there is no epoll: libcurl's own curl_multi_poll
// over the sockets of every transfer, woken by curl_multi_wakeup. It looks
// at every transfer on each turn, which is fine for the fleets a desktop runs.
#include "platform/transfer_loop.h"

#include <algorithm>

namespace penrova::platform {

namespace {

class PollBackend final : public LoopBackend {
public:
    PollBackend(const TransportBinding& binding, CURLM* multi)
        : binding_(binding)
        , multi_(multi)
    {
    }

    bool valid() const override { return true; }

    bool Wait(Clock::time_point until) override
    {
        const auto left = std::max(until - Clock::now(), Clock::duration::zero());
        // Rounded up, so a pause never ends early.
        const int ms = int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        int ready = 0;
        const CURLMcode polled = binding_.curl_multi_poll(multi_, nullptr, 0, ms, &ready);
        if (polled != CURLM_OK) {
            error_ = QStringLiteral("curl_multi_poll: error %1").arg(int(polled));
            return false;
        }
        return true;
    }

    void Act() override
    {
        int running = 0;
        binding_.curl_multi_perform(multi_, &running);
    }

    QString error() const override { return error_; }

    void Wake() override { binding_.curl_multi_wakeup(multi_); }

private:
    const TransportBinding& binding_;
    CURLM* multi_;
    QString error_;
};

} // namespace

std::unique_ptr<LoopBackend> MakeLoopBackend(const TransportBinding& binding, CURLM* multi)
{
    return std::make_unique<PollBackend>(binding, multi);
}

} // namespace penrova::platform
