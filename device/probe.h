#pragma once

// Whether an address is a device, asked without credentials: one GET of the
// login URL with no Authorization, no Session-Id and no command. A device
// answers it with 401 and a Digest challenge; anything else is not one.

#include "device/outcome.h"
#include "platform/transport_session.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace penrova::device {

inline constexpr std::chrono::milliseconds kProbeConnect{1000};
inline constexpr std::chrono::milliseconds kProbeExchange{2000};
// Of a challenge or a Server line, what is kept: far more than is ever shown.
inline constexpr qsizetype kProbeKeptBytes = 1024;

// The connect within `connect`, the whole probe within kProbeExchange, or a
// second past a longer connect bound, so a slow connect still leaves time
// for the reply.
platform::ExchangeBounds ProbeBounds(std::chrono::milliseconds connect);

enum class ProbeVerdict {
    Device,  // 401 with a Digest challenge
    Refused, // nothing listens there
    Silent,  // no connection, or no reply, within the bounds
    Other,   // another status, Basic only, not HTTP, a broken exchange
};

struct DigestChallenge {
    QByteArray realm;
    QByteArray algorithm; // empty when the challenge names none
    QByteArray qop;
};

struct ProbeFinding {
    ProbeVerdict verdict = ProbeVerdict::Other;
    DigestChallenge challenge; // a device's
    QByteArray server;         // the reply's Server line, empty when none
    long status = 0;
};

// The Digest challenge among the challenges of a WWW-Authenticate value,
// its parameters unquoted; nothing when the value offers no Digest.
std::optional<DigestChallenge> DigestChallengeOf(QByteArrayView value);

// Where a probe of a numeric address connects: its host without brackets,
// and its port, 80 when none is given.
struct ProbeEndpoint {
    QByteArray host;
    int port = 80;
};
ProbeEndpoint EndpointOf(const QString& address);

// What the header callback keeps of the reply: the final reply's lines only.
struct ProbeReplyHeaders {
    QByteArray server;
    std::optional<DigestChallenge> digest;
    void TakeLine(QByteArrayView line);
};

// One probe's wire work, in the two steps an event loop takes: Begin sets a
// handle up (the reply sinks are this object's), Finish judges the exchange,
// which may have ended before a handle was needed. address must outlive it.
class ProbeExchange {
public:
    explicit ProbeExchange(const QString& address)
        : address_(address)
    {
    }
    ProbeExchange(const ProbeExchange&) = delete;
    ProbeExchange& operator=(const ProbeExchange&) = delete;

    CURLcode Begin(platform::TransportSession& curl, const platform::ExchangeBounds& bounds);
    // The finding, and the outcome a driver reports: ok for a device.
    ProbeFinding Finish(const platform::TransportResult& transport, Outcome& outcome);

private:
    const QString& address_;
    QByteArray url_; // made once a handle is
    ProbeReplyHeaders headers_;
};

// The verdict on an exchange that ended as transport says, digest telling
// whether its reply carried a Digest challenge.
ProbeVerdict VerdictOf(const platform::TransportResult& transport, bool digest);

const char* ProbeVerdictName(ProbeVerdict verdict);

} // namespace penrova::device
