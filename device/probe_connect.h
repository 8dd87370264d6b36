#pragma once

// A probe's connect, made on the loop itself across the addresses a device
// is reached at (a name's, in turn, or its one numeric address), so that a
// port that refuses or stays silent never costs a transfer handle: libcurl
// is given only a connection made.

#include "device/fleet.h"
#include "device/probe.h"
#include "platform/socket_connect.h"
#include "platform/transfer_loop.h"
#include "platform/transport_session.h"

#include <QByteArray>

#include <chrono>

namespace penrova::device {

class ProbeConnect {
public:
    enum class State {
        Connecting, // watched on the loop: the client's SocketReady follows
        Connected,  // made: connection() is it
        Failed,     // no address left, or no room to watch one: failure() says how
    };

    // device outlives it.
    explicit ProbeConnect(const FleetDevice& device)
        : device_(device)
    {
    }
    ProbeConnect(const ProbeConnect&) = delete;
    ProbeConnect& operator=(const ProbeConnect&) = delete;

    // From the first address.
    State Start(platform::TransferLoop& loop, platform::LoopClient& client);
    // The socket watched for client became ready: made, or on to the next address.
    State SocketReady(platform::TransferLoop& loop, platform::LoopClient& client);
    // Its bound came with the connect not made: failed.
    void TimedOut(std::chrono::milliseconds bound);
    // Stops watching and closes the socket.
    void Close();

    bool watching() const { return watch_.active(); }
    const platform::TransportResult& failure() const { return failure_; }
    // Whether the device is a name, whose addresses libcurl is pinned to.
    bool named() const;
    // The address tried last: the one connected to, once Connected.
    const QByteArray& host() const { return Host(tried_ - 1); }
    int port() const;
    platform::Connection& connection() { return connection_; }

private:
    State Next(platform::TransferLoop& loop, platform::LoopClient& client);
    State Failed(long error, platform::TransferLoop& loop, platform::LoopClient& client);
    int Candidates() const;
    const QByteArray& Host(int i) const;

    const FleetDevice& device_;
    ProbeEndpoint numeric_;
    platform::Connection connection_;
    platform::SocketWatch watch_; // its wait; after connection_, so it goes first
    int tried_ = 0;               // of the addresses, those the connect tried
    platform::TransportResult failure_;
};

} // namespace penrova::device
