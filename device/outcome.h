#pragma once

// What an exchange with a device came to, in a form both front ends and the
// tests can inspect: device code reports, it never shows.

#include "platform/transport_session.h"

#include <QString>
#include <QStringList>

namespace penrova::device {

// The transport's own words for how an exchange ended, for front ends that
// judge outcomes without reaching into the layer below.
using platform::IsLocalShortage;
using platform::TransportFailure;
using platform::TransportFailureName;
using platform::TransportResult;

enum class Failure {
    None,
    Unavailable,   // libcurl is not bound or gave no transfer handle: nothing was sent
    NoCredentials, // no password for the device's user: nothing was sent
    Transport,     // the exchange did not complete: detail is libcurl's text
    LoginRefused,  // the final login reply was not 2xx: detail is its status line
    NoSessionId,   // the login completed without a Session-Id
    NoSession,     // a command with no session held: nothing was sent
    Exchange,      // a command reply outside 200-299: detail is its status line
    TooLarge,      // a command reply past its size cap
    NoMarker,      // a completed command reply without "status:ok"
    // Never the device's doing:
    Busy,  // another run holds the device's lock: nothing was sent
    Local, // this host ran short (open files, memory) and a step could not go out in time
};

struct Outcome {
    Failure failure = Failure::None;
    QString detail;
    TransportResult transport; // of the exchange that decided the outcome
    bool requestSent = false;  // every byte of the request went out
    // Lines for the window's log, in the order the operator should read them.
    QStringList log;

    bool ok() const { return failure == Failure::None; }
};

// Whether running the device again from its login may help: only when the
// exchange broke on the way (no connection, a timeout, a reset), never after
// the device refused or answered wrongly, and never for replies that are
// not HTTP at all or that will be as wrong the next time.
bool IsRetryable(const Outcome& outcome);

} // namespace penrova::device
