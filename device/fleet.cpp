#include "device/fleet.h"

#include "device/device_lifecycle.h"
#include "device/fleet_run.h"
#include "device/in_flight_limit.h"
#include "platform/host_limits.h"
#include "platform/transfer_loop.h"

#include <algorithm>
#include <limits>
#include <list>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace penrova::device {

namespace {

using Clock = platform::LoopClock;

// Set aside at the start and handed back when memory runs out, so the
// devices under way can finish and be reported.
constexpr std::size_t kMemoryReserve = 4 << 20;
// The most address space one device in flight takes: its transfer handle
// and buffers, its cookies, its commands and what it keeps of a reply.
constexpr quint64 kAddressSpacePerDevice = 32 << 10;
// Kept free of devices: the run's own threads' stacks, the report's buffers.
constexpr quint64 kAddressSpaceSpare = 16 << 20;
// Descriptors kept free of devices: the run's own files and libcurl's.
constexpr quint64 kSpareDescriptors = 8;

// Memory set aside at the start and handed back when memory runs out, so
// the devices under way can finish and be reported. It is taken from the
// heap in pieces smaller than those the allocator maps on their own, and
// its last piece is kept: handed back, the rest stays in the heap for the
// allocations that follow. Memory mapped on its own would go back to the
// system, and under a limit lowered below what the process holds already
// no mapping could be had again.
class MemoryReserve {
public:
    MemoryReserve()
    {
        constexpr std::size_t kPieces = kMemoryReserve / kPiece;
        pieces_.reserve(kPieces);
        for (std::size_t i = 0; i < kPieces; ++i) {
            std::unique_ptr<char[]> piece(new (std::nothrow) char[kPiece]);
            if (!piece)
                break;
            std::fill_n(piece.get(), kPiece, '\0'); // really ours, not just promised
            pieces_.push_back(std::move(piece));
        }
    }

    // True the first time only.
    bool HandBack()
    {
        if (handedBack_)
            return false;
        handedBack_ = true;
        if (!pieces_.empty())
            pieces_.erase(pieces_.begin(), std::prev(pieces_.end()));
        return true;
    }

private:
    // Below glibc's 128 KiB, past which an allocation is a mapping of its own;
    // above libcurl's 64 KiB upload buffer, so one fits in a piece.
    static constexpr std::size_t kPiece = 96 << 10;
    std::vector<std::unique_ptr<char[]>> pieces_;
    bool handedBack_ = false;
};

// What devices together may hold open under an open-files limit, when
// the run itself holds `own`.
quint64 DeviceDescriptors(std::optional<quint64> openFiles, quint64 own)
{
    if (!openFiles)
        return std::numeric_limits<quint64>::max();
    return *openFiles > own + kSpareDescriptors ? *openFiles - own - kSpareDescriptors : 0;
}

// How many devices fit in this host's limits, each holding descriptorsEach
// open; descriptors gets how many all devices together may hold, own what
// the run holds itself.
FleetCapacity Fit(int jobs, quint64 descriptorsEach, quint64 reserved, quint64& descriptors,
                  quint64& own)
{
    FleetCapacity capacity;
    capacity.jobs = jobs;
    const platform::HostLimits limits = platform::RaiseAndReadLimits();
    own = limits.openNow;
    descriptors = DeviceDescriptors(limits.openFiles, own);
    if (limits.openFiles) {
        const quint64 fit = descriptors / descriptorsEach;
        if (fit < quint64(capacity.jobs)) {
            capacity.jobs = int(fit);
            capacity.limit = FleetCapacity::Limit::OpenFiles;
            capacity.limitValue = *limits.openFiles;
        }
    }
    if (limits.addressSpace) {
        const quint64 spare = limits.addressSpaceUsed + reserved + kAddressSpaceSpare;
        const quint64 fit = *limits.addressSpace > spare
                                ? (*limits.addressSpace - spare) / kAddressSpacePerDevice
                                : 0;
        if (fit < quint64(capacity.jobs)) {
            capacity.jobs = int(fit);
            capacity.limit = FleetCapacity::Limit::AddressSpace;
            capacity.limitValue = *limits.addressSpace;
        }
    }
    return capacity;
}

} // namespace

struct Fleet::State final : FleetRun {
    State(Fleet& fleet, const platform::TransportBinding& binding, const FleetSettings& settings,
          platform::LoopTime& time)
        : FleetRun(binding, settings, time)
        , fleet(fleet)
    {
    }

    bool stopRequested() const override { return fleet.stopRequested(); }
    void OutOfMemory() override { fleet.OutOfMemory(); }
    void DescriptorsShort() override { fleet.DescriptorsShort(); }
    void Report(const DeviceResult& result) override { sink->DeviceEnded(result); }
    void Ended(DeviceLifecycle& device) override { fleet.Ended(device); }

    Fleet& fleet;
    FleetCapacity capacity;
    quint64 descriptors = 0;      // what devices may hold open at once
    quint64 descriptorsInUse = 0; // what those in flight hold
    quint64 ownDescriptors = 0;   // what the run holds itself
    MemoryReserve reserve;
    // The limit on address space as the run last saw it, when, and how many
    // devices may be in flight under it.
    std::optional<quint64> addressSpace;
    Clock::time_point addressSpaceSeen;
    int addressSpaceJobs = std::numeric_limits<int>::max();
    FleetSink* sink = nullptr;
    std::optional<FleetDevice> pending; // taken from the source, not yet started
    std::list<std::unique_ptr<DeviceLifecycle>> running;
    // Freed once the loop's turn is over (platform/transfer_loop.h, LoopClient).
    std::list<std::unique_ptr<DeviceLifecycle>> ended;
};

Fleet::Fleet(const platform::TransportBinding& binding, const FleetSettings& settings,
             platform::LoopTime& time)
    : state_(std::make_unique<State>(*this, binding, settings, time))
{
    State& state = *state_;
    // A device that locks holds one lock for each address it is reached at; most have one.
    const quint64 each
        = kDescriptorsPerDevice + (settings.lockFolder.isEmpty() ? 0 : kDescriptorsPerLock);
    state.capacity = Fit(std::max(1, settings.jobs), each, kMemoryReserve, state.descriptors,
                         state.ownDescriptors);
    state.addressSpace = platform::AddressSpaceLimit();
    state.loop.ReserveTimers(std::size_t(std::max(1, state.capacity.jobs)));
}

Fleet::~Fleet() = default;

bool Fleet::valid() const
{
    return state_->loop.valid();
}

const FleetCapacity& Fleet::capacity() const
{
    return state_->capacity;
}

void Fleet::RequestStop()
{
    stop_.store(true);
    state_->loop.Wake();
}

void Fleet::Wake()
{
    state_->loop.Wake();
}

void Fleet::Ended(DeviceLifecycle& device)
{
    State& state = *state_;
    state.descriptorsInUse -= device.descriptors();
    state.ended.splice(state.ended.end(), state.running, device.place());
    --inFlight_;
}

void Fleet::DescriptorsShort()
{
    // The limit may have been lowered under the run: what devices hold now
    // is the most they may hold from here on.
    State& state = *state_;
    state.descriptors
        = std::min(state.descriptors, DeviceDescriptors(platform::RaiseAndReadLimits().openFiles,
                                                        state.ownDescriptors));
}

void Fleet::WatchAddressSpace()
{
    // Looked at now and then: a limit lowered under the run (by another
    // hand) is met before libcurl meets it, as 7.88 does not survive running
    // short in every place.
    State& state = *state_;
    const Clock::time_point now = state.loop.Now();
    if (now - state.addressSpaceSeen < kShortagePoll)
        return;
    state.addressSpaceSeen = now;
    const std::optional<quint64> limit = platform::AddressSpaceLimit();
    if (limit == state.addressSpace)
        return;
    state.addressSpace = limit;
    state.addressSpaceJobs = std::numeric_limits<int>::max();
    if (!limit)
        return;
    // The devices under way keep what they hold; those to come get what is
    // left above room for these to finish in.
    const quint64 used = platform::AddressSpaceUsed();
    if (*limit < used + kMemoryReserve) {
        OutOfMemory();
        return;
    }
    const quint64 more = (*limit - used - kMemoryReserve) / kAddressSpacePerDevice;
    state.addressSpaceJobs = int(std::min<quint64>(quint64(inFlight_.load()) + more, kMaxJobs));
}

void Fleet::OutOfMemory()
{
    State& state = *state_;
    if (!state.reserve.HandBack()) // room for the devices under way to finish
        return;
    stop_.store(true);
    state.sink->Stopped(QStringLiteral("out of memory on this host"));
}

// Starts the next device if this host can hold it now, with all it needs.
Fleet::Admission Fleet::Admit(FleetSource& source)
{
    State& state = *state_;
    if (!state.pending) {
        state.pending = source.Next();
        if (!state.pending)
            return Admission::None;
    }
    quint64 need = kDescriptorsPerDevice;
    if (!state.settings.lockFolder.isEmpty())
        need += quint64(state.pending->reach.endpoints.size()) * kDescriptorsPerLock;
    if (state.descriptorsInUse + need > state.descriptors && inFlight_.load() > 0)
        return Admission::NotNow;
    if (inFlight_.load() >= state.addressSpaceJobs && inFlight_.load() > 0)
        return Admission::NotNow;
    try {
        // A copy, which shares what it holds: a device that could not be
        // made leaves the one pending whole, to be tried again.
        state.running.push_back(std::make_unique<DeviceLifecycle>(state, *state.pending));
    } catch (const std::bad_alloc&) {
        if (inFlight_.load() == 0)
            OutOfMemory(); // not even one device fits: none can start
        return Admission::NotNow;
    }
    state.pending.reset();
    DeviceLifecycle& device = *state.running.back();
    state.descriptorsInUse += device.descriptors();
    ++inFlight_;
    device.Start(std::prev(state.running.end()));
    return Admission::Started;
}

void Fleet::Run(FleetSource& source, FleetSink& sink)
{
    State& state = *state_;
    state.sink = &sink;
    bool more = true;
    InFlightLimit limit(state.capacity.jobs, state.loop.Now(), state.loop.idle());
    // Devices start at least a pause / limit apart, so those admitted
    // together are spread over one pause rather than in lockstep, where each
    // step of theirs would wait for all the others' exchanges. A device with
    // rounds takes many pauses, so the spacing never holds a slot empty; a
    // login alone has no pause to spread over.
    const auto spacing = [&] {
        return state.settings.rounds > 0
                   ? std::chrono::duration_cast<Clock::duration>(kCommandPause) / limit.value()
                   : Clock::duration::zero();
    };
    // Starts keep to that schedule rather than to the time each one came: a
    // loop busy with replies catches up at its next turn, by at most a
    // pause's worth, so its slots fill whatever a turn costs.
    Clock::time_point nextStart = state.loop.Now();
    for (;;) {
        const auto admitting = [&] {
            return (more || state.pending) && !stopRequested() && limit.Allows(inFlight_.load())
                   && state.waitingForResources == 0 && !sink.Backlogged();
        };
        Admission admission = Admission::None;
        while (admitting() && state.loop.Now() >= nextStart) {
            admission = Admit(source);
            if (!state.pending && source.Exhausted())
                more = false;
            if (admission == Admission::Started) {
                const Clock::time_point behind = state.loop.Now() - kCommandPause;
                nextStart = std::max(nextStart, behind) + spacing();
            }
            state.ended.clear();
            if (admission == Admission::NotNow)
                break; // until a device ends and gives back what it held
        }
        if (inFlight_.load() == 0 && ((!more && !state.pending) || stopRequested()))
            break;
        // A stop request wakes the loop, so no device starts after it.
        const bool waitForSlot = admitting() && admission != Admission::NotNow;
        state.loop.Turn(waitForSlot ? std::optional(nextStart) : std::nullopt);
        state.ended.clear();
        limit.Observe(state.loop.Now(), state.loop.idle(), inFlight_.load());
        WatchAddressSpace();
        if (!state.loop.valid()) {
            // Nothing can be sent or heard any more: each device under way
            // ends with what it had sent, and none starts.
            const QString why = state.loop.error();
            stop_.store(true);
            sink.Stopped(why);
            for (;;) {
                for (auto device = state.running.begin(); device != state.running.end();)
                    (*device++)->Abandon(why); // it may leave the list
                state.ended.clear();
                if (state.running.empty())
                    break;
                // A sink short of memory took none of those left: again shortly.
                std::this_thread::sleep_for(kShortagePoll);
            }
            break;
        }
    }
    if (state.pending) {
        sink.DeviceNotStarted(state.pending->index);
        state.pending.reset();
    }
    state.sink = nullptr;
}

} // namespace penrova::device
