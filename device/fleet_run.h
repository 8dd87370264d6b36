#pragma once

// What the devices in flight of one run share, and what each tells the
// engine: one loop, one copy of the settings and of the commands' bodies,
// the count of those waiting for this host.

#include "device/fleet.h"
#include "platform/transfer_loop.h"

#include <QByteArray>

#include <chrono>

namespace penrova::device {

class DeviceLifecycle;

// How often a device waiting for this host looks again.
inline constexpr std::chrono::milliseconds kShortagePoll{20};

class FleetRun {
public:
    FleetRun(const platform::TransportBinding& binding, const FleetSettings& settings,
             platform::LoopTime& time);

    const platform::TransportBinding& binding;
    const FleetSettings settings;
    platform::TransferLoop loop;
    // The commands' bodies, the same for every device: made once, not a pair a device.
    QByteArray low;
    QByteArray high;
    int waitingForResources = 0;
    int midSequenceWaiting = 0; // of those, devices with part of their sequence sent
    // When a step last went out: a host that still lets steps out is busy,
    // not stuck, and those waiting for it wait their turn.
    platform::LoopClock::time_point stepOut;

    virtual bool stopRequested() const = 0;
    // This host ran out of memory: no device starts from now on.
    virtual void OutOfMemory() = 0;
    // This host ran out of descriptors: what devices hold now is the most they may.
    virtual void DescriptorsShort() = 0;
    // To the sink, which may throw std::bad_alloc (FleetSink::DeviceEnded):
    // then it has not taken the result, and is handed it again later.
    virtual void Report(const DeviceResult& result) = 0;
    // Once reported, the device ended: what it held goes back. It is freed
    // after the loop's turn (platform/transfer_loop.h, LoopClient).
    virtual void Ended(DeviceLifecycle& device) = 0;

protected:
    ~FleetRun() = default;
};

} // namespace penrova::device
