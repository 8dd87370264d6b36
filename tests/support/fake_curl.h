#pragma once

// libcurl's entry points played by the test: transfers open no socket and
// end as a script says, on the multi handle's own timer, so the fleet
// engine and its event loop can be tested alone, in milliseconds. One at a
// time in a process (libcurl's C entry points carry no context of ours).

#include "platform/curl_library.h"

#include <QByteArray>
#include <QHash>

#include <chrono>
#include <functional>
#include <vector>

namespace penrova::test {

struct FakeReply {
    CURLcode code = CURLE_OK;
    long status = 200;
    QByteArray headers; // more header lines, each ending "\r\n"
    QByteArray body;
    bool connected = true;              // a connection was made (at once)
    long osErrno = 0;                   // what a failed connect says
    std::chrono::milliseconds after{1}; // it ends this long after it starts
    bool never = false;                 // it never ends by itself
};

struct FakeRequest {
    QByteArray url;
    bool post = false;
    QByteArray body;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point ended; // or taken back
    bool aborted = false;                        // taken back before it ended

    // "L" or "H" for a command, "G" for the login.
    char form() const;
};

class FakeCurl {
public:
    // The reply to the nth request (from 0) to the device at host:port.
    using Script
        = std::function<FakeReply(const QByteArray& hostPort, const FakeRequest& request, int nth)>;

    explicit FakeCurl(Script script);
    ~FakeCurl();
    FakeCurl(const FakeCurl&) = delete;
    FakeCurl& operator=(const FakeCurl&) = delete;

    const platform::TransportBinding& binding() const { return binding_; }

    // Every request to host:port, in the order they started.
    std::vector<FakeRequest> requests(const QByteArray& hostPort) const;
    // "GLHLH..." for those requests, a failed try included.
    QByteArray forms(const QByteArray& hostPort) const;
    // The most transfers under way at once.
    int mostAtOnce() const;
    // Transfers never taken back by the engine, at the end: leaks.
    int stillAdded() const;

    struct State;

private:
    platform::TransportBinding binding_;
};

// Replies a device plays well: the login's, and a command's.
FakeReply LoginOk();
FakeReply CommandOk();

} // namespace penrova::test
