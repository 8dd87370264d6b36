#pragma once

// libcurl's entry points played by the test: transfers open no socket and
// end as a script says, on the multi handle's own timer, so the fleet
// engine and its event loop can be tested alone, in milliseconds. One at a
// time in a process (libcurl's C entry points carry no context of ours).

#include "platform/curl_library.h"
#include "platform/transfer_loop.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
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
    bool notTaken = false;              // libcurl is out of memory to take it on
    // libcurl hands the loop a socket the system cannot watch.
    bool unwatchable = false;
};

struct FakeRequest {
    QByteArray url;
    bool post = false;
    QByteArray body;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point ended; // or taken back
    bool aborted = false;                        // taken back before it ended
    bool taken = true;                           // libcurl took it on

    // "L" or "H" for a command, "G" for the login.
    char form() const;
};

// The loop's time played by the test: it stands still while the loop works
// and jumps to the end of every wait that finds nothing ready, so a case's
// bounds and pauses pass in no time, the same on every run. A case whose
// point is the time its own work takes keeps the steady clock.
class FakeTime final : public platform::LoopTime {
public:
    platform::LoopClock::time_point Now() const override { return now_; }
    platform::LoopClock::duration Blocking(platform::LoopClock::time_point) const override
    {
        return {};
    }
    void Waited(platform::LoopClock::time_point until, bool ready) override
    {
        if (!ready)
            now_ = std::max(now_, until);
    }

private:
    platform::LoopClock::time_point now_{std::chrono::hours(1)};
};

class FakeCurl {
public:
    // The reply to the nth request (from 0) to the device at host:port.
    using Script
        = std::function<FakeReply(const QByteArray& hostPort, const FakeRequest& request, int nth)>;

    // Its transfers keep time, as the loop that drives them must.
    explicit FakeCurl(Script script, platform::LoopTime& time = platform::SteadyTime());
    ~FakeCurl();
    FakeCurl(const FakeCurl&) = delete;
    FakeCurl& operator=(const FakeCurl&) = delete;

    const platform::TransportBinding& binding() const { return binding_; }
    // The time it was made with, for the loop to share.
    platform::LoopTime& time() const;

    // Every request to host:port, in the order they started.
    std::vector<FakeRequest> requests(const QByteArray& hostPort) const;
    // "GLHLH..." for those requests, a failed try included.
    QByteArray forms(const QByteArray& hostPort) const;
    // The most transfers under way at once.
    int mostAtOnce() const;
    // Transfers never taken back by the engine, at the end: leaks.
    int stillAdded() const;
    // At most this many transfer handles at once; past them libcurl has no
    // memory for another.
    void LimitHandles(int most);

    struct State;

private:
    platform::TransportBinding binding_;
};

// Replies a device plays well: the login's, and a command's.
FakeReply LoginOk();
FakeReply CommandOk();

} // namespace penrova::test
