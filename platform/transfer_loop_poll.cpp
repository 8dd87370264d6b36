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

    void WaitAndAct(std::optional<Clock::time_point> until) override
    {
        // Without a deadline of ours, libcurl's own timeouts still bound the wait.
        int ms = 1000;
        if (until) {
            const auto left = std::max(*until - Clock::now(), Clock::duration::zero());
            // Rounded up, so a pause never ends early.
            ms = int(std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(),
                                         ms));
        }
        int ready = 0;
        binding_.curl_multi_poll(multi_, nullptr, 0, ms, &ready);
        int running = 0;
        binding_.curl_multi_perform(multi_, &running);
    }

    void Wake() override { binding_.curl_multi_wakeup(multi_); }

private:
    const TransportBinding& binding_;
    CURLM* multi_;
};

} // namespace

std::unique_ptr<LoopBackend> MakeLoopBackend(const TransportBinding& binding, CURLM* multi)
{
    return std::make_unique<PollBackend>(binding, multi);
}

} // namespace penrova::platform
