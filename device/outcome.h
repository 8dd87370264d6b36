#pragma once

// What an exchange with a device came to, in a form both front ends and the
// tests can inspect: device code reports, it never shows.

#include "platform/transport_session.h"

#include <QString>
#include <QStringList>

namespace penrova::device {

enum class Failure {
    None,
    Unavailable,  // libcurl is not bound or gave no transfer handle: nothing was sent
    Transport,    // the exchange did not complete: detail is libcurl's text
    LoginRefused, // the final login reply was 4xx or 5xx: detail is its status line
    NoSessionId,  // the login completed without a Session-Id
    NoSession,    // a command with no session held: nothing was sent
    Exchange,     // a command reply outside 200-299: detail is its status line
    TooLarge,     // a command reply past its size cap
    NoMarker,     // a completed command reply without "status:ok"
    Interrupted,  // stopped on request before the next exchange
};

struct Outcome {
    Failure failure = Failure::None;
    QString detail;
    platform::TransportResult transport; // of the exchange that decided the outcome
    // Lines for the window's log, in the order the operator should read them.
    QStringList log;

    bool ok() const { return failure == Failure::None; }
};

} // namespace penrova::device
