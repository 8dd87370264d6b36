#pragma once

// The exchanges a device in flight has with it, one at a time on the loop,
// as its conversation asks: the login (or a probe in its place), then the
// commands, each on the device's one transfer handle and within its bounds.
// It says how each ended and tells the conversation; when a step goes, and
// whether this host's wants hold it back, is the device's lifecycle's to
// decide (device/device_lifecycle.h).

#include "device/conversation.h"
#include "device/fleet.h"
#include "device/fleet_run.h"
#include "device/kept_reply.h"
#include "device/probe.h"
#include "device/probe_connect.h"
#include "device/session.h"
#include "platform/http_client.h"
#include "platform/transfer_loop.h"

#include <optional>

namespace penrova::device {

class DeviceExchange {
public:
    using Clock = platform::LoopClock;

    // Where the exchange at hand stands.
    enum class Step {
        UnderWay, // out on the loop: its end, or its bound at due(), comes back through it
        Ended,    // it ended, or could not start: Result() says how
    };

    // Makes all a login needs now (a probe makes its handle once connected):
    // std::bad_alloc when this host has not got it. device and client outlive it.
    DeviceExchange(FleetRun& run, const FleetDevice& device, platform::LoopClient& client);
    ~DeviceExchange();
    DeviceExchange(const DeviceExchange&) = delete;
    DeviceExchange& operator=(const DeviceExchange&) = delete;

    // A new attempt: the conversation from its login, nothing kept of the last.
    void Restart();
    // None before the first attempt.
    const Conversation* conversation() const { return conversation_ ? &*conversation_ : nullptr; }
    void PauseEnded() { conversation_->PauseEnded(); }

    // Starts the step the conversation asks for: a login or a command.
    Step Start();
    // The bound the loop is to tell of with BoundReached, on its clock.
    Clock::time_point due() const { return due_; }
    // From the loop: the transfer ended with code; Ended.
    void TransferEnded(CURLcode code);
    // A probe's connect is ready: handed to libcurl, tried at the next
    // address, or failed.
    Step SocketReady();
    // due() came: a bound of the exchange, or only the connect's with the
    // connection made in time.
    Step BoundReached();
    // The loop broke: nothing is under way from now on.
    void Abandon();

    // How the exchange that ended went; the same however often asked.
    platform::TransportResult Result();
    // The conversation hears how it went, and moves on.
    void Judge(const platform::TransportResult& transport);

    // The outcome that decided the attempt: the login's when it failed, else the mode's.
    const Outcome& decisive() const;
    // What the attempt came to.
    void Describe(DeviceResult& result) const;
    // How far the attempt got before this host cut it short.
    void DescribeCut(DeviceResult& result) const;
    // A probe's finding.
    const ProbeFinding& found() const { return found_; }

private:
    Step StartProbe();
    Step HandOver();
    Step Connecting(ProbeConnect::State state);
    // Nothing went out: out of memory or a handle libcurl would not take.
    Step NotStarted(platform::TransportSession& curl, CURLcode setup);
    Step EndedAt(platform::TransportResult result);
    void PinToLogin();
    const QByteArray& Body() const;

    FleetRun& run_;
    const FleetDevice& device_;
    platform::LoopClient& client_;
    platform::HttpClient http_; // the device's one handle, for its login and its commands
    std::optional<Conversation> conversation_;
    std::optional<LoginExchange> login_;
    std::optional<ProbeExchange> probe_;
    ProbeConnect connect_;
    ProbeFinding found_;
    std::optional<platform::PreparedPost> commands_;
    KeptReply kept_;
    bool transferring_ = false;
    CURLcode code_ = CURLE_OK; // how the transfer ended
    // How an exchange ended that libcurl did not end: before it started, or at a probe's connect.
    std::optional<platform::TransportResult> endedAt_;
    // On the loop's clock:
    Clock::time_point connectDue_;
    Clock::time_point totalDue_;
    Clock::time_point due_;
};

} // namespace penrova::device
