#include "platform/transfer_loop.h"

#include <QString>

#include <algorithm>

namespace penrova::platform {

namespace {
// Turns that take longer than their wait by more than this were stopped
// (or starved) for the excess. Well above a busy turn's own work.
constexpr std::chrono::milliseconds kTolerance{100};

// A watch's key for the backend: its slot and serial, under a top bit that
// no socket of libcurl's has, so a backend tells the two apart; the serial
// keeps an event left over from a slot's earlier socket from reaching its
// next client.
constexpr std::uint64_t kWatchBit = std::uint64_t(1) << 63;
constexpr std::uint32_t kSerialMask = 0x7fffffff;

std::uint64_t WatchKey(std::uint32_t slot, std::uint32_t serial)
{
    return kWatchBit | (std::uint64_t(serial & kSerialMask) << 32) | slot;
}

class Steady final : public LoopTime {
public:
    LoopClock::time_point Now() const override { return LoopClock::now(); }
    LoopClock::duration Blocking(LoopClock::time_point until) const override
    {
        return std::max(until - LoopClock::now(), LoopClock::duration::zero());
    }
    void Waited(LoopClock::time_point, bool) override { }
};
} // namespace

LoopTime& SteadyTime()
{
    static Steady steady;
    return steady;
}

void SocketWatch::Reset()
{
    if (loop_)
        loop_->Unwatch(slot_);
    loop_ = nullptr;
}

TransferLoop::TransferLoop(const TransportBinding& binding, LoopTime& time)
    : binding_(binding)
    , time_(time)
{
    if (!binding_.isComplete())
        return;
    if (CURLM* multi = binding_.curl_multi_init()) {
        multis_.push_back({multi, 0});
        backend_ = MakeLoopBackend(binding_, multi, time_);
    }
}

TransferLoop::~TransferLoop()
{
    // The multi handles go first: as they close their sockets they tell the backend.
    for (const Multi& multi : multis_)
        binding_.curl_multi_cleanup(multi.handle);
    multis_.clear();
    backend_.reset();
}

bool TransferLoop::valid() const
{
    return !multis_.empty() && backend_ && backend_->valid() && error_.isEmpty();
}

bool TransferLoop::Start(CURL* handle, LoopClient& client)
{
    const std::size_t multi = PickMulti();
    if (binding_.curl_easy_setopt(handle, CURLOPT_PRIVATE, static_cast<void*>(&client)) != CURLE_OK
        || binding_.curl_multi_add_handle(multis_[multi].handle, handle) != CURLM_OK)
        return false;
    client.multi_ = multi;
    ++multis_[multi].transfers;
    return true;
}

std::size_t TransferLoop::PickMulti()
{
    std::size_t least = 0;
    for (std::size_t i = 1; i < multis_.size(); ++i) {
        if (multis_[i].transfers < multis_[least].transfers)
            least = i;
    }
    if (multis_[least].transfers < kTransfersPerMulti)
        return least;
    CURLM* more = binding_.curl_multi_init();
    if (!more)
        return least; // a fuller handle still works
    if (!backend_->Attach(more)) {
        binding_.curl_multi_cleanup(more);
        return least;
    }
    multis_.push_back({more, 0});
    return multis_.size() - 1;
}

void TransferLoop::Remove(CURL* handle, LoopClient& client)
{
    if (client.multi_ == LoopClient::kNoMulti)
        return; // taken back already
    binding_.curl_multi_remove_handle(multis_[client.multi_].handle, handle);
    --multis_[client.multi_].transfers;
    client.multi_ = LoopClient::kNoMulti;
}

LoopClient& TransferLoop::ClientOf(CURL* handle) const
{
    void* client = nullptr;
    binding_.curl_easy_getinfo(handle, CURLINFO_PRIVATE, &client);
    return *static_cast<LoopClient*>(client);
}

void TransferLoop::Abort(CURL* handle)
{
    Remove(handle, ClientOf(handle));
    // It may have ended in this very turn: then its end is no longer news.
    for (Ended& ended : ended_) {
        if (ended.handle == handle)
            ended.handle = nullptr;
    }
}

bool TransferLoop::Watch(SocketWatch& watch, curl_socket_t socket, Readiness readiness,
                         LoopClient& client)
{
    watch.Reset();
    if (!backend_)
        return false;
    std::uint32_t slot = 0;
    if (freeWatchSlots_.empty()) {
        slot = std::uint32_t(watched_.size());
        watched_.emplace_back();
    } else {
        slot = freeWatchSlots_.back();
        freeWatchSlots_.pop_back();
    }
    Watched& watched = watched_[slot];
    watched.serial = (watched.serial + 1) & kSerialMask;
    if (!backend_->Watch(socket, WatchKey(slot, watched.serial), readiness)) {
        freeWatchSlots_.push_back(slot);
        return false;
    }
    watched.socket = socket;
    watched.client = &client;
    watch.loop_ = this;
    watch.slot_ = slot;
    return true;
}

void TransferLoop::Unwatch(std::uint32_t slot)
{
    Watched& watched = watched_[slot];
    backend_->Unwatch(watched.socket, WatchKey(slot, watched.serial));
    watched.socket = CURL_SOCKET_BAD;
    watched.client = nullptr;
    freeWatchSlots_.push_back(slot);
}

void TransferLoop::Schedule(LoopClient& client, Clock::time_point when)
{
    Cancel(client);
    client.due_ = when;
    client.order_ = timerOrder_++;
    timers_.push_back(&client);
    client.timerSlot_ = timers_.size() - 1;
    SiftUp(client.timerSlot_);
}

void TransferLoop::Cancel(LoopClient& client)
{
    if (client.timerSlot_ != LoopClient::kNoTimer)
        RemoveAt(client.timerSlot_);
}

void TransferLoop::Turn(std::optional<Clock::time_point> by)
{
    if (!valid())
        return;
    Observe(Clock::duration::zero()); // the work done since the last wait
    std::optional<Clock::time_point> until = by;
    if (!timers_.empty() && (!until || timers_.front()->due_ < *until))
        until = timers_.front()->due_;
    const Clock::time_point now = time_.Now();
    // On the steady clock; never longer than a heartbeat, so a stop is seen.
    Clock::time_point deadline = now + kHeartbeat;
    if (until)
        deadline = std::min(deadline, std::max(*until + notRunning_, now));
    if (!backend_->Wait(deadline)) {
        error_ = QStringLiteral("the event loop broke (%1)").arg(backend_->error());
        return;
    }
    const Clock::duration stoppedBefore = notRunning_;
    Observe(deadline - now);
    idle_ += (lastSeen_ - now) - (notRunning_ - stoppedBefore);
    backend_->Act(ready_);
    DispatchEnded();
    DispatchReady();
    FireTimers();
}

void TransferLoop::Wake()
{
    if (backend_)
        backend_->Wake();
}

void TransferLoop::Observe(Clock::duration expected)
{
    const Clock::time_point now = time_.Now();
    const Clock::duration late = now - lastSeen_ - expected - kTolerance;
    if (late > Clock::duration::zero())
        notRunning_ += late;
    lastSeen_ = now;
}

void TransferLoop::DispatchEnded()
{
    // Taken out first: a client may start its next transfer from its callback.
    int left = 0;
    for (const Multi& multi : multis_) {
        while (CURLMsg* message = binding_.curl_multi_info_read(multi.handle, &left)) {
            if (message->msg == CURLMSG_DONE)
                ended_.push_back({message->easy_handle, message->data.result});
        }
    }
    for (const Ended& ended : ended_)
        Remove(ended.handle, ClientOf(ended.handle));
    for (const Ended& ended : ended_) {
        if (!ended.handle)
            continue; // aborted by an earlier callback of this turn
        ClientOf(ended.handle).TransferEnded(ended.code);
    }
    ended_.clear();
}

void TransferLoop::DispatchReady()
{
    // Looked up one by one: a callback may end or replace any watch.
    for (const std::uint64_t key : ready_) {
        const auto slot = std::uint32_t(key);
        const auto serial = std::uint32_t(key >> 32) & kSerialMask;
        if (slot < watched_.size() && watched_[slot].client && watched_[slot].serial == serial)
            watched_[slot].client->SocketReady();
    }
    ready_.clear();
}

void TransferLoop::FireTimers()
{
    const Clock::time_point now = Now(); // counts a stop during this turn's work too
    // Only those due now: a timer set from a callback waits for the next turn.
    while (!timers_.empty() && timers_.front()->due_ <= now) {
        LoopClient* client = timers_.front();
        due_.push_back({client, client->order_});
        RemoveAt(0);
    }
    for (const Due& due : due_) {
        // Set again or cancelled by an earlier callback of this turn: not due.
        if (due.client->timerSlot_ == LoopClient::kNoTimer && due.client->order_ == due.order)
            due.client->TimerFired();
    }
    due_.clear();
}

bool TransferLoop::Earlier(std::size_t a, std::size_t b) const
{
    const LoopClient& x = *timers_[a];
    const LoopClient& y = *timers_[b];
    return x.due_ != y.due_ ? x.due_ < y.due_ : x.order_ < y.order_;
}

void TransferLoop::Place(std::size_t slot, LoopClient* client)
{
    timers_[slot] = client;
    client->timerSlot_ = slot;
}

void TransferLoop::Swap(std::size_t a, std::size_t b)
{
    LoopClient* first = timers_[a];
    Place(a, timers_[b]);
    Place(b, first);
}

void TransferLoop::SiftUp(std::size_t slot)
{
    while (slot > 0) {
        const std::size_t parent = (slot - 1) / 2;
        if (!Earlier(slot, parent))
            break;
        Swap(slot, parent);
        slot = parent;
    }
}

void TransferLoop::SiftDown(std::size_t slot)
{
    for (;;) {
        std::size_t first = slot;
        for (const std::size_t child : {2 * slot + 1, 2 * slot + 2}) {
            if (child < timers_.size() && Earlier(child, first))
                first = child;
        }
        if (first == slot)
            return;
        Swap(slot, first);
        slot = first;
    }
}

void TransferLoop::RemoveAt(std::size_t slot)
{
    LoopClient* removed = timers_[slot];
    removed->timerSlot_ = LoopClient::kNoTimer;
    LoopClient* last = timers_.back();
    timers_.pop_back();
    if (slot == timers_.size())
        return;
    Place(slot, last);
    SiftDown(slot);
    SiftUp(slot);
}

} // namespace penrova::platform
