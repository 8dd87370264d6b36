// The fleet engine alone: its real event loop, with libcurl played by the
// test (tests/support/fake_curl.h), so every exchange ends as a case says,
// in milliseconds and without a socket. What it admits, how it paces and
// bounds each device, what it does with each outcome, and that every device
// it takes ends exactly once.
#include "device/device_lifecycle.h"
#include "device/fleet.h"
#include "device/fleet_run.h"
#include "device/in_flight_limit.h"
#include "platform/run_lock.h"
#include "tests/support/fake_curl.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace penrova::test {
namespace {

using namespace std::chrono_literals;
using device::DeviceResult;
using device::Failure;
using device::Phase;

QByteArray Address(int device)
{
    return "127.0.0.1:" + QByteArray::number(20000 + device);
}

class Devices final : public device::FleetSource, public device::FleetSink {
public:
    explicit Devices(int count)
        : count_(count)
    {
    }

    std::optional<device::FleetDevice> Next() override
    {
        if (next_ >= count_)
            return std::nullopt;
        const int index = next_++;
        device::FleetDevice device;
        device.index = std::size_t(index);
        device.address = QString::fromLatin1(addressOf(index));
        device.credentials = {"admin", "secret"};
        if (locked)
            device.reach.endpoints = {addressOf(index)};
        return device;
    }
    bool Exhausted() const override { return next_ >= count_; }

    void DeviceEnded(DeviceResult result) override
    {
        if (result.ok() && refusals > 0) {
            --refusals; // short of memory, it has taken nothing
            throw std::bad_alloc();
        }
        results.push_back(std::move(result));
        if (ended)
            ended();
    }
    void DeviceNotStarted(std::size_t index) override { notStarted.push_back(index); }
    void Stopped(const QString& why) override { stopped = why; }
    bool Backlogged() const override { return backlogged.load(); }

    std::map<std::size_t, DeviceResult> ByIndex() const
    {
        std::map<std::size_t, DeviceResult> byIndex;
        for (const DeviceResult& result : results)
            EXPECT_TRUE(byIndex.emplace(result.index, result).second) << "ended twice";
        return byIndex;
    }

    std::vector<DeviceResult> results;
    std::vector<std::size_t> notStarted;
    QString stopped;
    int refusals = 0; // successes it cannot take, the first ones
    std::function<QByteArray(int)> addressOf = Address;
    bool locked = false;         // each device under a lock on its address
    std::function<void()> ended; // after each result
    std::atomic<bool> backlogged{false};

private:
    int count_;
    int next_ = 0;
};

device::FleetSettings Settings(int rounds, int jobs)
{
    device::FleetSettings settings;
    settings.rounds = rounds;
    settings.jobs = jobs;
    settings.retryPause = 20ms;
    settings.bounds.login = {200ms, 400ms};
    settings.bounds.command = {200ms, 300ms};
    return settings;
}

// Nothing listens at the device's port.
FakeReply Refused()
{
    FakeReply refused;
    refused.code = CURLE_COULDNT_CONNECT;
    refused.connected = false;
    refused.osErrno = ECONNREFUSED;
    return refused;
}

// A device that plays well: its login, then every command done.
FakeReply Good(const FakeRequest& request)
{
    return request.post ? CommandOk() : LoginOk();
}

// Every device playing well, as a script.
FakeReply AllGood(const QByteArray&, const FakeRequest& request, int)
{
    return Good(request);
}

// Each device's phases, in order, as the engine traced them.
struct Phases {
    std::map<std::size_t, std::vector<Phase>> byDevice;

    // A trace that records each change, after also has seen it.
    device::PhaseTrace Trace(device::PhaseTrace also = {})
    {
        return [this, also](const device::PhaseChange& change) {
            if (also)
                also(change);
            std::vector<Phase>& phases = byDevice[change.index];
            if (phases.empty())
                phases.push_back(change.from);
            EXPECT_EQ(phases.back(), change.from) << "device " << change.index;
            phases.push_back(change.to);
        };
    }
    bool Went(std::size_t index, Phase phase) const
    {
        const auto found = byDevice.find(index);
        return found != byDevice.end()
               && std::count(found->second.begin(), found->second.end(), phase) > 0;
    }
};

// devices through a fleet on curl and its time, each device's phases
// traced into phases when given.
void RunFleet(FakeCurl& curl, device::FleetSettings settings, Devices& devices,
              Phases* phases = nullptr)
{
    if (phases)
        settings.trace = phases->Trace();
    device::Fleet fleet(curl.binding(), settings, curl.time());
    fleet.Run(devices, devices);
}

// count devices so; their results by index.
std::map<std::size_t, DeviceResult> RunDevices(FakeCurl& curl,
                                               const device::FleetSettings& settings, int count,
                                               Phases* phases = nullptr)
{
    Devices devices(count);
    RunFleet(curl, settings, devices, phases);
    return devices.ByIndex();
}

// count devices so, every one of them to its end; the most in flight at
// once, as the engine counts them.
int MostInFlight(FakeCurl& curl, device::FleetSettings settings, int count)
{
    const device::Fleet* running = nullptr;
    int most = 0;
    settings.trace
        = [&](const device::PhaseChange&) { most = std::max(most, running->inFlight()); };
    device::Fleet fleet(curl.binding(), settings, curl.time());
    running = &fleet;
    Devices devices(count);
    fleet.Run(devices, devices);
    EXPECT_EQ(devices.ByIndex().size(), std::size_t(count));
    return most;
}

TEST(Fleet, EveryDeviceEndsOnceWithItsWholeSequenceAndNoMoreInFlightThanItsJobs)
{
    FakeTime time;
    FakeCurl curl(AllGood, time);
    Phases phases;
    const auto byIndex = RunDevices(curl, Settings(3, 4), 25, &phases);
    ASSERT_EQ(byIndex.size(), 25u);
    EXPECT_LE(curl.mostAtOnce(), 4);
    for (const auto& [index, result] : byIndex) {
        EXPECT_TRUE(result.ok()) << index;
        EXPECT_EQ(result.sent, 6);
        EXPECT_EQ(result.attempts, 1);
        EXPECT_EQ(curl.forms(Address(int(index))), "GLHLHLH");
        // The first command right after the login; a pause of at least 10 ms
        // after every command.
        const std::vector<FakeRequest> requests = curl.requests(Address(int(index)));
        for (std::size_t i = 2; i < requests.size(); ++i)
            EXPECT_GE(requests[i].started - requests[i - 1].ended, device::kCommandPause) << i;
        const std::vector<Phase>& trace = phases.byDevice.at(index);
        EXPECT_EQ(trace.front(), Phase::WaitingToStart);
        EXPECT_EQ(trace.back(), Phase::Ended);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), Phase::Ended), 1);
    }
    EXPECT_EQ(curl.stillAdded(), 0);
}

TEST(Fleet, ItsJobsFillWhileEveryTurnIsBusyWithOtherDevicesReplies)
{
    // Each command's start costs this thread 2 ms, so the loop's turns are
    // slow: devices must still start at their pace, not one a turn.
    FakeCurl curl([](const QByteArray&, const FakeRequest& request, int) {
        const auto busyUntil = std::chrono::steady_clock::now() + 2ms;
        while (request.post && std::chrono::steady_clock::now() < busyUntil) { }
        return Good(request);
    });
    EXPECT_EQ(MostInFlight(curl, Settings(2, 32), 96), 32);
}

// The limit alone, window by window: what the loop waited, whether the
// limit held devices back, and the devices in flight.
TEST(InFlightLimit, RisesWhileTheLoopWaitsAndItHoldsDevicesBackAndNoFurtherOnceSaturated)
{
    using device::InFlightLimit;
    struct Window {
        double idle;
        bool heldBack;
        int inFlight;
        int after; // the limit after it
    };
    const auto run = [](int jobs, std::initializer_list<Window> windows) {
        InFlightLimit::Clock::time_point now{};
        InFlightLimit::Clock::duration idle{};
        InFlightLimit limit(jobs, now, idle);
        int n = 0;
        for (const Window& window : windows) {
            SCOPED_TRACE(::testing::Message() << "window " << n++);
            if (window.heldBack) {
                EXPECT_FALSE(limit.Allows(limit.value()));
            }
            EXPECT_TRUE(limit.Allows(limit.value() - 1));
            now += InFlightLimit::kWindow;
            idle += std::chrono::duration_cast<InFlightLimit::Clock::duration>(
                InFlightLimit::kWindow * window.idle);
            limit.Observe(now, idle, window.inFlight);
            EXPECT_EQ(limit.value(), window.after);
        }
    };
    // From 256, doubling while it holds devices back and the loop waits, a
    // rise at most every fourth window; not when nothing waited for it.
    run(4096, {{0.5, true, 256, 512},
               {0.5, false, 300, 512},
               {0.2, true, 512, 512},
               {0.2, true, 512, 512},
               {0.2, false, 512, 512},
               {0.2, true, 512, 1024}});
    run(300, {{0.5, true, 256, 300}});
    // Three busy windows are a burst; from the fourth it is saturated, and a
    // rise the devices never reached comes down to what they did, never
    // below 256. A limit that holds devices back stays.
    run(4096, {{0.5, true, 256, 512},
               {0.0, false, 400, 512},
               {0.02, false, 400, 512},
               {0.01, false, 400, 512},
               {0.0, false, 400, 400},
               {0.0, true, 400, 400},
               {0.0, false, 200, 400},
               {0.0, false, 200, 256}});
    // Once saturated, it rises by the share of the window the loop waited.
    run(4096, {{0, true, 256, 256},
               {0, true, 256, 256},
               {0, true, 256, 256},
               {0, true, 256, 256},
               {0.1, true, 256, 281},
               {0.1, true, 281, 281},
               {0.1, true, 281, 281},
               {0.1, true, 281, 281},
               {0.1, true, 281, 309}});
    // At 256 jobs or fewer, it is the jobs throughout.
    run(48, {{0.5, true, 48, 48},
             {0, true, 48, 48},
             {0, true, 48, 48},
             {0, true, 48, 48},
             {0, true, 48, 48}});
}

// Devices whose every step costs this thread 0.5 ms: 256 of them hold it
// busy, so the engine lets in far fewer than its jobs, and every device
// still ends, set.
TEST(Fleet, OnceEveryTurnIsBusyNoMoreDevicesAreLetIn)
{
    FakeCurl curl([](const QByteArray&, const FakeRequest& request, int) {
        const auto busyUntil = std::chrono::steady_clock::now() + 500us;
        while (std::chrono::steady_clock::now() < busyUntil) { }
        return Good(request);
    });
    // Bounds as a real run's: here a step waits its turn behind hundreds.
    device::FleetSettings settings = Settings(2, 1024);
    settings.bounds.login = {3s, 10s};
    settings.bounds.command = {3s, 5s};
    device::Fleet fleet(curl.binding(), settings);
    Devices devices(600);
    fleet.Run(devices, devices);
    const auto byIndex = devices.ByIndex();
    ASSERT_EQ(byIndex.size(), 600u);
    for (const auto& [index, result] : byIndex)
        ASSERT_TRUE(result.ok()) << index;
    // 256 at first. Their steps come in lockstep, so a turn of all of them
    // is followed by a lull: that earns one rise, no more.
    EXPECT_GE(curl.mostAtOnce(), 256);
    EXPECT_LE(curl.mostAtOnce(), 512);
}

// Devices that answer late leave the loop waiting: every job fills.
TEST(Fleet, WhileTheLoopWaitsForRepliesAllItsJobsAreInFlight)
{
    FakeTime time;
    FakeCurl curl(
        [](const QByteArray&, const FakeRequest& request, int) {
            FakeReply reply = Good(request);
            reply.after = 300ms;
            return reply;
        },
        time);
    EXPECT_EQ(MostInFlight(curl, Settings(1, 1024), 1024), 1024);
}

TEST(Fleet, ABrokenExchangeIsRetriedFromTheLoginAWrongReplyNever)
{
    // Device 0: its first login finds nothing listening. Device 1: its second
    // command's reply lacks the marker.
    FakeTime time;
    FakeCurl curl(
        [](const QByteArray& device, const FakeRequest& request, int nth) {
            if (device == Address(0) && nth == 0)
                return Refused();
            if (device == Address(1) && nth == 2) {
                FakeReply wrong = CommandOk();
                wrong.body = "no";
                return wrong;
            }
            return Good(request);
        },
        time);
    device::FleetSettings settings = Settings(1, 2);
    settings.retries = 2;
    const auto byIndex = RunDevices(curl, settings, 2);
    EXPECT_TRUE(byIndex.at(0).ok());
    EXPECT_EQ(byIndex.at(0).attempts, 2);
    EXPECT_EQ(curl.forms(Address(0)), "GGLH");
    EXPECT_EQ(byIndex.at(1).failure, Failure::NoMarker);
    EXPECT_EQ(byIndex.at(1).attempts, 1);
    EXPECT_EQ(byIndex.at(1).failedCommand, 2);
    EXPECT_EQ(curl.forms(Address(1)), "GLH");
}

TEST(Fleet, AStopStartsNoDeviceAndNoRetryButLetsRunningOnesFinish)
{
    device::Fleet* stopping = nullptr;
    FakeTime time;
    FakeCurl curl(
        [&](const QByteArray& device, const FakeRequest& request, int nth) {
            if (device == Address(2) && nth == 0)
                stopping->RequestStop(); // the third is under way: no more

            if (device == Address(1)) {
                FakeReply refused = Refused(); // retried, were it not for the stop
                refused.after = 30ms;          // once all three are under way
                return refused;
            }
            FakeReply reply = Good(request);
            reply.after = 5ms;
            return reply;
        },
        time);
    device::FleetSettings settings = Settings(2, 3);
    settings.retries = 3;
    device::Fleet fleet(curl.binding(), settings, time);
    stopping = &fleet;
    Devices devices(12);
    fleet.Run(devices, devices);

    const auto byIndex = devices.ByIndex();
    // The three admitted before the stop ended; no other began.
    EXPECT_EQ(byIndex.size(), 3u);
    for (int device = 0; device < 12; ++device) {
        const QByteArray forms = curl.forms(Address(device));
        if (device == 1)
            EXPECT_EQ(forms, "G");
        else if (device < 3)
            EXPECT_EQ(forms, "GLHLH");
        else
            EXPECT_EQ(forms, "");
    }
    EXPECT_EQ(byIndex.at(1).attempts, 1);
    EXPECT_TRUE(devices.notStarted.empty());
}

TEST(Fleet, AStepThisHostCouldNotStartGoesAgainAndIsNeverTheDevicesFailure)
{
    // Device 0: its second command finds no descriptor twice. Device 1: never.
    FakeTime time;
    FakeCurl curl(
        [](const QByteArray& device, const FakeRequest& request, int nth) {
            const bool short0 = device == Address(0) && (nth == 2 || nth == 3);
            const bool short1 = device == Address(1) && nth >= 2;
            if (short0 || short1) {
                FakeReply none = Refused();
                none.osErrno = EMFILE;
                return none;
            }
            return Good(request);
        },
        time);
    Phases phases;
    const auto byIndex = RunDevices(curl, Settings(1, 2), 2, &phases);
    EXPECT_TRUE(byIndex.at(0).ok());
    EXPECT_EQ(byIndex.at(0).sent, 2); // the tries that never went out are not counted
    EXPECT_EQ(byIndex.at(0).attempts, 1);
    EXPECT_EQ(curl.forms(Address(0)), "GLHHH");
    EXPECT_TRUE(phases.Went(0, Phase::WaitingForResources));

    // Past its bound: this host's failure, with what went out before it.
    const DeviceResult& local = byIndex.at(1);
    EXPECT_EQ(local.failure, Failure::Local);
    EXPECT_EQ(local.transport.kind, device::TransportFailure::NoDescriptors);
    EXPECT_FALSE(local.atLogin);
    EXPECT_EQ(local.failedCommand, 2);
    EXPECT_EQ(local.sent, 1);
}

// A host that keeps letting other devices' steps out is busy, not stuck: a
// device part-way through waits its turn past its step's bound, never cut.
TEST(Fleet, AStepWaitsPastItsBoundWhileOtherDevicesStepsGoOut)
{
    FakeTime time;
    const auto start = time.Now();
    FakeCurl curl(
        [&](const QByteArray& device, const FakeRequest& request, int nth) {
            if (device == Address(1) && nth >= 2 && time.Now() - start < 700ms) {
                FakeReply none = Refused();
                none.osErrno = EMFILE;
                return none;
            }
            return Good(request);
        },
        time);
    Phases phases;
    const auto byIndex = RunDevices(curl, Settings(40, 3), 3, &phases); // command bound: 300 ms
    for (const auto& [index, result] : byIndex)
        EXPECT_TRUE(result.ok()) << index << ": " << result.detail.toStdString();
    EXPECT_EQ(byIndex.at(1).sent, 80);
    EXPECT_TRUE(phases.Went(1, Phase::WaitingForResources));
}

// A sink short of memory takes a device's end later: the device waits as
// long as that takes, past any bound, and is still told as it ended.
TEST(Fleet, ASinkShortOfMemoryIsToldTheSameEndLater)
{
    FakeTime time;
    FakeCurl curl(AllGood, time);
    Devices devices(1);
    devices.refusals = 40; // 800 ms of looking again
    Phases phases;
    RunFleet(curl, Settings(1, 1), devices, &phases); // command bound: 300 ms

    const DeviceResult result = devices.ByIndex().at(0);
    EXPECT_TRUE(result.ok()) << int(result.failure);
    EXPECT_EQ(result.sent, 2);
    EXPECT_EQ(devices.refusals, 0);
    EXPECT_EQ(devices.stopped, "out of memory on this host");
    const std::vector<Phase>& trace = phases.byDevice.at(0);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), Phase::Ended), 1);
    EXPECT_EQ(trace.back(), Phase::Ended);
}

// Another run holds device 0 throughout and device 1 until device 1 waits
// for it; devices 2 and 3 are one address, so one of them waits for the other.
TEST(Fleet, ADeviceWaitsForItsLocksWithinItsBoundAndIsBusyPastIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    platform::RunLock held[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(held[i].Take(folder.path(), QString::fromLatin1(Address(i))),
                  platform::RunLock::Result::Taken);
    FakeTime time;
    FakeCurl curl(AllGood, time);
    device::FleetSettings settings = Settings(1, 4);
    settings.lockFolder = folder.path();
    settings.bounds.lockWait = 10s;
    Phases phases;
    settings.trace = phases.Trace([&](const device::PhaseChange& change) {
        if (change.index == 1 && change.to == Phase::WaitingForLock)
            held[1].Release(); // the other run is done with it
    });
    Devices devices(4);
    devices.locked = true;
    devices.addressOf = [](int index) { return Address(std::min(index, 2)); };
    RunFleet(curl, settings, devices);
    const auto byIndex = devices.ByIndex();

    const DeviceResult& busy = byIndex.at(0);
    EXPECT_EQ(busy.failure, Failure::Busy);
    EXPECT_EQ(busy.holder, qint64(::getpid()));
    EXPECT_TRUE(busy.atLogin);
    EXPECT_GE(busy.elapsed, 10s);
    EXPECT_EQ(curl.forms(Address(0)), "") << "nothing sent to a device another run holds";
    EXPECT_TRUE(phases.Went(0, Phase::WaitingForLock));

    EXPECT_TRUE(byIndex.at(1).ok());
    EXPECT_TRUE(phases.Went(1, Phase::WaitingForLock));
    EXPECT_EQ(curl.forms(Address(1)), "GLH");
    // One sequence, then the other: never the two at once.
    EXPECT_TRUE(byIndex.at(2).ok());
    EXPECT_TRUE(byIndex.at(3).ok());
    EXPECT_EQ(curl.forms(Address(2)), "GLHGLH");
}

TEST(Fleet, ALockFolderThatCannotBeUsedIsThisHostsFailureWithNothingSent)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    FakeTime time;
    FakeCurl curl(AllGood, time);
    device::FleetSettings settings = Settings(1, 2);
    settings.lockFolder = folder.filePath(QStringLiteral("gone"));
    Devices devices(1);
    devices.locked = true;
    RunFleet(curl, settings, devices);
    const DeviceResult result = devices.ByIndex().at(0);
    EXPECT_EQ(result.failure, Failure::Local);
    EXPECT_TRUE(result.detail.startsWith("cannot lock the device in " + settings.lockFolder))
        << result.detail.toStdString();
    EXPECT_TRUE(result.atLogin);
    EXPECT_EQ(curl.forms(Address(0)), "");
}

// libcurl out of memory for a step: the step goes again, and it is never
// the device's failure nor the end of the run.
TEST(Fleet, AStepLibcurlHadNoMemoryForGoesAgain)
{
    const struct {
        const char* what;
        int nth; // the request it befalls, twice running
        FakeReply reply;
        QByteArray forms;
    } cases[] = {
        {"a transfer it ran out of memory in", 1,
         [] {
             FakeReply none;
             none.code = CURLE_OUT_OF_MEMORY;
             none.connected = false;
             return none;
         }(),
         "GLLLH"},
        {"a transfer it had no memory to take on", 0,
         [] {
             FakeReply none;
             none.notTaken = true;
             return none;
         }(),
         "GGGLH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTime time;
        FakeCurl curl(
            [&](const QByteArray&, const FakeRequest& request, int nth) {
                return nth == c.nth || nth == c.nth + 1 ? c.reply : Good(request);
            },
            time);
        Devices devices(2);
        Phases phases;
        RunFleet(curl, Settings(1, 2), devices, &phases);
        const auto byIndex = devices.ByIndex();
        ASSERT_EQ(byIndex.size(), 2u);
        for (const auto& [index, result] : byIndex) {
            EXPECT_TRUE(result.ok()) << index << ": " << result.detail.toStdString();
            EXPECT_EQ(result.sent, 2);
            EXPECT_EQ(result.attempts, 1);
            EXPECT_EQ(curl.forms(Address(int(index))), c.forms);
            EXPECT_TRUE(phases.Went(index, Phase::WaitingForResources));
        }
        EXPECT_TRUE(devices.stopped.isEmpty());
        EXPECT_EQ(curl.stillAdded(), 0);
    }
}

// A device starts only with its transfer handle in hand: without one it
// waits for a device under way to give its handle back, and with none
// under way the run stops and tells of the device it could not start.
TEST(Fleet, ADeviceWithoutAHandleWaitsForOneOrIsNotStarted)
{
    for (const int handles : {1, 0}) {
        SCOPED_TRACE(::testing::Message() << handles << " handles");
        FakeTime time;
        FakeCurl curl(AllGood, time);
        curl.LimitHandles(handles);
        Devices devices(3);
        RunFleet(curl, Settings(1, 3), devices);
        if (handles == 0) {
            EXPECT_TRUE(devices.results.empty());
            EXPECT_EQ(devices.notStarted, std::vector<std::size_t>{0});
            EXPECT_EQ(devices.stopped, "out of memory on this host");
            EXPECT_EQ(curl.forms(Address(0)), "");
            continue;
        }
        const auto byIndex = devices.ByIndex();
        ASSERT_EQ(byIndex.size(), 3u);
        for (const auto& [index, result] : byIndex)
            EXPECT_TRUE(result.ok()) << index;
        EXPECT_EQ(curl.mostAtOnce(), 1);
        EXPECT_TRUE(devices.stopped.isEmpty());
        EXPECT_TRUE(devices.notStarted.empty());
    }
}

// The loop cannot watch a socket libcurl hands it: nothing can be heard any
// more, so the run stops and every device under way ends now, as this
// host's failure, with what it had sent.
TEST(Fleet, ABrokenLoopEndsEveryDeviceUnderWayAndStartsNoMore)
{
    FakeTime time;
    FakeCurl curl(
        [](const QByteArray& device, const FakeRequest& request, int nth) {
            FakeReply reply = Good(request);
            if (device == Address(0) && nth == 1) {
                reply.unwatchable = true;
                reply.never = true;
            }
            return reply;
        },
        time);
    Devices devices(8);
    RunFleet(curl, Settings(2, 3), devices);

    EXPECT_TRUE(devices.stopped.startsWith("the event loop broke (epoll_ctl: "))
        << devices.stopped.toStdString();
    const auto byIndex = devices.ByIndex();
    ASSERT_FALSE(byIndex.empty());
    EXPECT_LE(byIndex.size(), 3u);
    for (const auto& [index, result] : byIndex) {
        SCOPED_TRACE(index);
        EXPECT_EQ(result.failure, Failure::Local);
        EXPECT_EQ(result.transport.code, CURLE_FAILED_INIT);
        EXPECT_EQ(result.detail, devices.stopped);
    }
    EXPECT_FALSE(byIndex.at(0).atLogin);
    EXPECT_EQ(byIndex.at(0).failedCommand, 1);
    EXPECT_EQ(byIndex.at(0).sent, 0);
    // Every device that sent anything was told of; none began after.
    for (int device = 0; device < 8; ++device) {
        if (!curl.forms(Address(device)).isEmpty()) {
            EXPECT_EQ(byIndex.count(std::size_t(device)), 1u) << device;
        }
    }
    EXPECT_EQ(curl.stillAdded(), 0);
}

// While the sink is backlogged no device starts; a wake from its thread
// lets them start again.
TEST(Fleet, NoDeviceStartsWhileTheSinkIsBacklogged)
{
    FakeCurl curl(AllGood);
    device::Fleet fleet(curl.binding(), Settings(1, 1));
    Devices devices(3);
    std::mutex mutex;
    std::condition_variable first;
    bool ended = false;
    devices.ended = [&] {
        if (devices.results.size() != 1)
            return;
        devices.backlogged.store(true);
        std::lock_guard lock(mutex);
        ended = true;
        first.notify_one();
    };
    std::chrono::steady_clock::time_point drained;
    std::thread reader([&] {
        std::unique_lock lock(mutex);
        first.wait(lock, [&] { return ended; });
        std::this_thread::sleep_for(50ms);
        drained = std::chrono::steady_clock::now();
        devices.backlogged.store(false);
        fleet.Wake();
    });
    fleet.Run(devices, devices);
    reader.join();

    EXPECT_EQ(devices.ByIndex().size(), 3u);
    const std::vector<FakeRequest> next = curl.requests(Address(1));
    ASSERT_FALSE(next.empty());
    EXPECT_GE(next.front().started, drained);
}

// What PENROVA_TRACE prints: each change of phase, when it came, and of the
// device only its number and address.
TEST(Fleet, TheTraceTellsEachChangeOfPhaseOnceAndNothingTheDeviceSaid)
{
    FakeTime time;
    FakeCurl curl(AllGood, time);
    const auto start = time.Now();
    QList<QByteArray> lines;
    device::FleetSettings settings = Settings(1, 1);
    settings.trace = [&](const device::PhaseChange& change) {
        lines.push_back(device::PhaseLine(change, start));
    };
    Devices devices(1);
    RunFleet(curl, settings, devices);
    ASSERT_TRUE(devices.ByIndex().at(0).ok());
    // The login 1 ms, each command 1 ms, each pause 10 ms.
    EXPECT_EQ(lines, QList<QByteArray>({
                         "0.000000 127.0.0.1:20000 #0: waiting to start -> exchanging",
                         "0.002000 127.0.0.1:20000 #0: exchanging -> pausing",
                         "0.012000 127.0.0.1:20000 #0: pausing -> exchanging",
                         "0.013000 127.0.0.1:20000 #0: exchanging -> pausing",
                         "0.023000 127.0.0.1:20000 #0: pausing -> ended",
                     }));
    for (const QByteArray& line : lines) {
        EXPECT_FALSE(line.contains("secret")) << line.constData();
        EXPECT_FALSE(line.contains(LoginOk().headers.mid(12, 16))) << line.constData();
    }
}

// One device's lifecycle without the engine, on a run of the test's own.
class OneRun final : public device::FleetRun {
public:
    explicit OneRun(FakeCurl& curl)
        : FleetRun(curl.binding(), Settings(1, 1), curl.time())
    {
    }
    bool stopRequested() const override { return false; }
    void OutOfMemory() override { }
    void DescriptorsShort() override { }
    void Report(const DeviceResult& result) override { reported.push_back(result); }
    void Ended(device::DeviceLifecycle&) override { ++ended; }

    std::vector<DeviceResult> reported;
    int ended = 0;
};

TEST(FleetDevice, OnceEndedItRefusesToEndAgain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakeTime time;
    FakeCurl curl(
        [](const QByteArray&, const FakeRequest& request, int) {
            FakeReply reply = Good(request);
            reply.never = true;
            return reply;
        },
        time);
    OneRun run(curl);
    device::FleetDevice one;
    one.address = QString::fromLatin1(Address(0));
    std::list<std::unique_ptr<device::DeviceLifecycle>> devices;
    devices.push_back(std::make_unique<device::DeviceLifecycle>(run, one));
    device::DeviceLifecycle& device = *devices.back();
    device.Start(devices.begin());
    ASSERT_EQ(device.phase(), Phase::Exchanging); // its login, under way

    device.Abandon("the event loop broke");
    ASSERT_EQ(run.reported.size(), 1u);
    EXPECT_EQ(run.reported[0].failure, Failure::Local);
    EXPECT_TRUE(run.reported[0].atLogin);
    EXPECT_EQ(device.phase(), Phase::Ended);
    // A debug build stops at the second end; any other refuses it.
    EXPECT_DEBUG_DEATH(device.Abandon("again"), "a device ended twice");
    EXPECT_EQ(run.reported.size(), 1u);
    EXPECT_EQ(run.ended, 1);
}

TEST(Fleet, TheEngineBoundsAnExchangeThatNeverEnds)
{
    const struct {
        bool connected;
        device::TransportFailure kind;
    } cases[] = {{true, device::TransportFailure::Timeout},
                 {false, device::TransportFailure::ConnectTimeout}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connected ? "connected" : "never connected");
        FakeTime time;
        FakeCurl curl(
            [&](const QByteArray&, const FakeRequest& request, int nth) {
                FakeReply reply = Good(request);
                if (nth == 1) {
                    reply.never = true;
                    reply.connected = c.connected;
                }
                return reply;
            },
            time);
        const DeviceResult result = RunDevices(curl, Settings(1, 1), 1).at(0);
        EXPECT_EQ(result.failure, Failure::Transport);
        EXPECT_EQ(result.transport.kind, c.kind);
        EXPECT_EQ(result.failedCommand, 1);
        // Taken back from libcurl, then the round finished: both commands went.
        const std::vector<FakeRequest> requests = curl.requests(Address(0));
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_TRUE(requests[1].aborted);
        // On the loop's own time: the connect's bound, or the whole one's once connected.
        EXPECT_EQ(requests[1].ended - requests[1].started, c.connected ? 300ms : 200ms);
        EXPECT_EQ(requests[2].form(), 'H');
        EXPECT_EQ(curl.stillAdded(), 0);
    }
}

} // namespace
} // namespace penrova::test
