#pragma once

// Many devices at once on one event loop, on the calling thread: each
// device's conversation, its one transfer handle and its cookies, its pauses
// and bounds as timers. Memory grows with the devices in flight, not with
// the fleet: devices come from a source one at a time and leave through a
// sink.
//
// A device once started gets its whole sequence or none of it, whatever the
// host does: it starts only with what it needs to finish in hand (its
// descriptors, its memory, its lock), a step this host could not start is
// tried again rather than counted, and its bounds run on time the process
// could run.

#include "device/conversation.h"
#include "device/outcome.h"
#include "device/phase_trace.h"
#include "device/probe.h"
#include "device/session.h"
#include "platform/curl_library.h"
#include "platform/transfer_loop.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace penrova::device {

class DeviceLifecycle;

inline constexpr int kDefaultJobs = 64;
inline constexpr int kMaxJobs = 4096;
inline constexpr std::chrono::seconds kRetryPause{1};
// Of a failed command's reply, what is kept to be shown: enough for a few
// hundred characters in any encoding.
inline constexpr qsizetype kKeptReplyBytes = 2048;
// What one device in flight holds open: the socket of its exchange and the
// lock file of each address it is reached at (one for an address, one per
// address a name resolves to). libcurl resolves nothing itself, so no
// resolver descriptor is needed.
inline constexpr int kDescriptorsPerDevice = 1;
inline constexpr int kDescriptorsPerLock = 1;

struct FleetBounds {
    platform::ExchangeBounds login = kLoginBounds;
    platform::ExchangeBounds command = kCommandBounds;
    // How long a device another run holds is waited for.
    std::chrono::milliseconds lockWait = kLoginBounds.total;
};

struct FleetSettings {
    // Each device is one probe (device/probe.h) in place of its login,
    // bounded as the login is: no credentials, no commands.
    bool probe = false;
    int rounds = 0; // 0: the login alone
    bool irCut = false;
    int jobs = kDefaultJobs;
    int retries = 0; // further attempts after a failure IsRetryable allows
    std::chrono::milliseconds retryPause = kRetryPause;
    FleetBounds bounds;
    // Where devices' locks live, private to the user; empty: no locks.
    QString lockFolder;
    // Each device's change of phase, for tests and tracing; none when empty.
    PhaseTrace trace;
};

// Where a device's connections go, settled before the run starts.
struct FleetReach {
    // For a name: "name" and port as the URL has them, pinned to the
    // addresses it resolved to, so libcurl looks nothing up and one device's
    // sequence never spreads over two hosts. Empty for a numeric address.
    QByteArray name;
    int port = 0;
    QList<QByteArray> addresses;
    bool unresolved = false; // the name did not resolve: it fails at its login, nothing sent
    // "address:port" for each address it is reached at: a lock each.
    QList<QByteArray> endpoints;
};

struct FleetDevice {
    std::size_t index = 0; // the front end's own number for it
    QString address;       // as given: the URL's and every request's Host
    Credentials credentials;
    FleetReach reach;
};

// How one device ended.
struct DeviceResult {
    std::size_t index = 0;
    Failure failure = Failure::None;
    bool atLogin = false;       // the failure came at the login (or before it)
    QString detail;             // a status line or libcurl's text, cut to kKeptReplyBytes
    QByteArray reply;           // a failed command's reply body, its first kKeptReplyBytes
    QByteArray contentType;     // of that reply
    bool replyWithheld = false; // the reply held the password or the session id: none is kept
    TransportResult transport;  // of the exchange that failed; for Local, which shortage
    QByteArray redirect;        // a refused login's Location
    bool basicOnly = false;     // a refused login asked for Basic authentication only
    qint64 holder = 0;          // Busy: the process holding the device, 0 when unknown
    int commands = 0;
    int sent = 0;          // commands of the last attempt whose request went out whole
    int failedCommand = 0; // 1-based, of the last attempt
    int attempts = 0;
    std::chrono::milliseconds elapsed{0};
    ProbeFinding probe; // a probe's: ok() when it found a device

    bool ok() const { return failure == Failure::None; }
};

// How many devices can be in flight on this host, and what holds it there.
struct FleetCapacity {
    enum class Limit { None, OpenFiles, AddressSpace };
    int jobs = 0;
    Limit limit = Limit::None;
    quint64 limitValue = 0; // the open-files limit, or the address-space limit in bytes
};

class FleetSource {
public:
    // The next device to run. Nothing means none this time (the source dealt
    // with one itself, say), or none at all once Exhausted().
    virtual std::optional<FleetDevice> Next() = 0;
    virtual bool Exhausted() const = 0;

protected:
    ~FleetSource() = default;
};

class FleetSink {
public:
    // On the loop's thread, as each device ends; quick, so other devices keep
    // time. Once for each device started, and nothing else may be thrown
    // from it but std::bad_alloc, when it has not the memory to take the
    // result: then it must have kept nothing of it. The engine stops
    // starting devices, as it does whenever memory runs out, and hands it
    // the same result again shortly, and again, for as long as that takes:
    // never another in its place, so a device that was set is never told as
    // this host's failure for the sink's want.
    virtual void DeviceEnded(DeviceResult result) = 0;
    // A device taken from the source that could not start (the host ran
    // out of memory before it did).
    virtual void DeviceNotStarted(std::size_t index) = 0;
    // The engine stopped starting devices of its own accord (out of memory,
    // a broken event loop): why, in words. Devices under way still finish.
    virtual void Stopped(const QString& why) = 0;
    // No device starts while true; Fleet::Wake says it may have changed.
    virtual bool Backlogged() const = 0;

protected:
    ~FleetSink() = default;
};

class Fleet {
public:
    // Takes the process's open-files limit up to its hard limit, and fits
    // settings.jobs to what this host can hold: capacity() says how. Its
    // loop runs on time, the steady clock unless a test gives its own.
    Fleet(const platform::TransportBinding& binding, const FleetSettings& settings,
          platform::LoopTime& time = platform::SteadyTime());
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // The event loop could be made.
    bool valid() const;
    const FleetCapacity& capacity() const;

    // Runs devices from source until it has none left or a stop came, and
    // every device started has ended. A device once started runs its whole
    // conversation (each exchange still bounded): a stop only keeps new ones
    // from starting, and attempts after a failure from beginning.
    void Run(FleetSource& source, FleetSink& sink);

    // From any thread, any time.
    void RequestStop();
    void Wake();
    bool stopRequested() const { return stop_.load(); }
    int inFlight() const { return inFlight_.load(); }

private:
    struct State;

    enum class Admission { Started, None, NotNow };

    void Ended(DeviceLifecycle& device);
    void OutOfMemory();
    void WatchAddressSpace();
    void DescriptorsShort();
    Admission Admit(FleetSource& source);

    std::unique_ptr<State> state_;
    std::atomic<bool> stop_{false};
    std::atomic<int> inFlight_{0};
};

} // namespace penrova::device
