#include "platform/transfer_loop.h"

namespace penrova::platform {

TransferLoop::TransferLoop(const TransportBinding& binding)
    : binding_(binding)
{
    if (!binding_.isComplete())
        return;
    multi_ = binding_.curl_multi_init();
    if (multi_)
        backend_ = MakeLoopBackend(binding_, multi_);
}

TransferLoop::~TransferLoop()
{
    // The multi handle goes first: as it closes its sockets it tells the backend.
    if (multi_) {
        binding_.curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }
    backend_.reset();
}

bool TransferLoop::valid() const
{
    return multi_ && backend_ && backend_->valid();
}

bool TransferLoop::Start(CURL* handle, LoopClient& client)
{
    if (binding_.curl_easy_setopt(handle, CURLOPT_PRIVATE, static_cast<void*>(&client)) != CURLE_OK
        || binding_.curl_multi_add_handle(multi_, handle) != CURLM_OK)
        return false;
    return true;
}

void TransferLoop::At(Clock::time_point when, LoopClient& client)
{
    timers_.push({when, timerOrder_++, &client});
}

void TransferLoop::Turn(std::optional<Clock::time_point> by)
{
    std::optional<Clock::time_point> until = by;
    if (!timers_.empty() && (!until || timers_.top().when < *until))
        until = timers_.top().when;
    backend_->WaitAndAct(until);
    DispatchEnded();
    FireTimers();
}

void TransferLoop::Wake()
{
    backend_->Wake();
}

void TransferLoop::DispatchEnded()
{
    // Taken out first: a client may start its next transfer from its callback.
    int left = 0;
    while (CURLMsg* message = binding_.curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE)
            ended_.push_back({message->easy_handle, message->data.result});
    }
    for (const Ended& ended : ended_)
        binding_.curl_multi_remove_handle(multi_, ended.handle);
    for (const Ended& ended : ended_) {
        void* client = nullptr;
        binding_.curl_easy_getinfo(ended.handle, CURLINFO_PRIVATE, &client);
        static_cast<LoopClient*>(client)->TransferEnded(ended.code);
    }
    ended_.clear();
}

void TransferLoop::FireTimers()
{
    const Clock::time_point now = Clock::now();
    // Only those due now: a timer set from a callback waits for the next turn.
    while (!timers_.empty() && timers_.top().when <= now) {
        due_.push_back(timers_.top().client);
        timers_.pop();
    }
    for (LoopClient* client : due_)
        client->TimerFired();
    due_.clear();
}

} // namespace penrova::platform
