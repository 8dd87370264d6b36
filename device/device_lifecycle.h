#pragma once

// One device in flight, from its start to its end: its locks, its waits for
// this host's resources, its attempts, and its end, told once. What it says
// to the device is its exchange's (device/device_exchange.h); this decides
// when each step goes, on the loop's callbacks, and one function changes its
// phase, so every change can be traced.

#include "device/device_exchange.h"
#include "device/fleet.h"
#include "device/fleet_run.h"
#include "platform/run_lock.h"
#include "platform/transfer_loop.h"

#include <QString>

#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace penrova::device {

class DeviceLifecycle final : public platform::LoopClient {
public:
    using Clock = platform::LoopClock;
    // Its place among the engine's devices.
    using Place = std::list<std::unique_ptr<DeviceLifecycle>>::iterator;

    // std::bad_alloc when this host has not got what it needs to finish.
    DeviceLifecycle(FleetRun& run, FleetDevice device);
    ~DeviceLifecycle();

    // What it holds open while in flight.
    quint64 descriptors() const;

    void Start(Place place);
    Place place() const { return place_; }
    Phase phase() const { return phase_; }

    void TransferEnded(CURLcode code) override;
    void SocketReady() override;
    void TimerFired() override;

    // The loop broke under it: it ends now, with what it had sent; one
    // whose end waits for the sink is reported now.
    void Abandon(const QString& why);

private:
    // What to do again once the host has what a step needed.
    enum class Redo { Locks, Advance, Judge, End, Report };
    // What became of the exchange at hand.
    enum class Heard {
        Judged,  // the conversation heard how it went, and asks for its next step
        Pending, // under way, or waiting for this host: the loop calls back
    };

    void SetPhase(Phase next);
    template <typename Step> void Guarded(Redo redo, Step step);
    void WaitForResources(Redo redo, const platform::TransportResult& shortage);
    static bool Finishing(Redo redo);
    bool NothingSentYet() const;
    void Redone();
    void Do(Redo redo);
    std::chrono::milliseconds StepBound() const;
    void TakeLocks();
    void Attempt();
    void Advance();
    Heard Went(DeviceExchange::Step step);
    Heard JudgeAtHand();
    void JudgeThenAdvance();
    void BoundReached();
    void Done();

    DeviceResult Result() const;
    void End();
    void EndLocal(const platform::TransportResult& shortage);
    void EndBusy(qint64 holder);
    void EndUnresolved();
    void Finish(DeviceResult result);
    void Report();
    bool Reporting() const { return result_ && phase_ != Phase::Ended; }

    FleetRun& run_;
    Place place_;
    Phase phase_ = Phase::WaitingToStart;
    FleetDevice device_;
    std::vector<platform::RunLock> locks_;
    DeviceExchange exchange_;   // after device_, which it reads
    Clock::time_point started_; // steady: what the operator waited
    // On the loop's clock:
    Clock::time_point lockSince_;
    std::optional<Clock::time_point> shortSince_; // the step at hand first found this host short
    Redo redo_ = Redo::Advance;
    platform::TransportResult shortage_; // what the step at hand waits for
    bool midSequence_ = false;           // waiting with part of its sequence sent
    int attempts_ = 0;
    // Its end, settled once; Ended once the sink has taken it.
    std::optional<DeviceResult> result_;
};

} // namespace penrova::device
