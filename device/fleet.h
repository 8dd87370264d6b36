#pragma once

// Many devices at once on one event loop, on the calling thread: each
// device's conversation, its one transfer handle and its cookies, its pauses
// as timers. Memory grows with the devices in flight, not with the fleet:
// devices come from a source one at a time and leave through a sink.

#include "device/conversation.h"
#include "device/outcome.h"
#include "device/session.h"
#include "platform/curl_library.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace penrova::device {

inline constexpr int kDefaultJobs = 64;
inline constexpr int kMaxJobs = 4096;
inline constexpr std::chrono::seconds kRetryPause{1};
// Of a failed command's reply, what is kept to be shown: enough for a few
// hundred characters in any encoding.
inline constexpr qsizetype kKeptReplyBytes = 2048;

struct FleetSettings {
    int rounds = 0; // 0: the login alone
    bool irCut = false;
    int jobs = kDefaultJobs;
    int retries = 0; // further attempts after a failure IsRetryable allows
    std::chrono::milliseconds retryPause = kRetryPause;
};

struct FleetDevice {
    std::size_t index = 0; // the front end's own number for it
    QString address;
    Credentials credentials;
};

// How one device ended.
struct DeviceResult {
    std::size_t index = 0;
    Failure failure = Failure::None;
    bool atLogin = false;       // the failure came at the login
    QString detail;             // a status line or libcurl's text, cut to kKeptReplyBytes
    QByteArray reply;           // a failed command's reply body, its first kKeptReplyBytes
    QByteArray contentType;     // of that reply
    bool replyWithheld = false; // the reply held the password or the session id: none is kept
    TransportResult transport;  // of the exchange that failed
    QByteArray redirect;        // a refused login's Location
    bool basicOnly = false;     // a refused login asked for Basic authentication only
    int commands = 0;
    int sent = 0;          // commands of the last attempt whose request went out whole
    int failedCommand = 0; // 1-based, of the last attempt
    int attempts = 0;
    std::chrono::milliseconds elapsed{0};

    bool ok() const { return failure == Failure::None; }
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
    // On the loop's thread, as each device ends; quick, so other devices keep time.
    virtual void DeviceEnded(DeviceResult result) = 0;
    // No device starts while true; Fleet::Wake says it may have changed.
    virtual bool Backlogged() const = 0;

protected:
    ~FleetSink() = default;
};

class Fleet {
public:
    Fleet(const platform::TransportBinding& binding, const FleetSettings& settings);
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // The event loop could be made.
    bool valid() const;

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
    class Device;
    friend class Device;
    struct State;

    void Ended(Device& device, DeviceResult result);

    std::unique_ptr<State> state_;
    std::atomic<bool> stop_{false};
    std::atomic<int> inFlight_{0};
};

} // namespace penrova::device
