#pragma once

// How an exchange failed below HTTP, as kinds a front end can word and a
// retry rule can judge, so neither needs libcurl's codes or the system's
// error numbers.

#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

namespace penrova::platform {

enum class TransportFailure {
    None,
    ConnectTimeout, // no connection within the connect bound
    Timeout,        // connected, but no whole reply within the exchange's bound
    Refused,        // nothing listens on the port
    Unreachable,    // no route to the host or its network
    ConnectFailed,  // the connection failed for another reason
    NameNotFound,   // the host name does not resolve
    NoReply,        // the connection closed before a byte of reply
    CutShort,       // the connection closed in the middle of the reply
    Reset,          // the device reset the connection
    NotHttp,        // the reply is not HTTP: TLS, binary bytes, HTTP/0.9
    HeaderTooLong,  // a reply header past libcurl's limit
    ReplyTooLarge,  // a reply body past the cap the caller set
    TooManyRounds,  // authentication challenges (or redirects) without end
    // This host ran short, not the device: nothing went out, and the same
    // step may go once the host has what it needs again.
    NoDescriptors, // too many open files: no socket could be made
    NoMemory,      // out of memory (or socket buffers) before a connection was made
    Other,         // anything else; libcurl's text says what
};

// The kind of a failed exchange. osErrno is the system's number for the last
// failed socket call; connected tells whether a connection was made.
TransportFailure ClassifyTransport(CURLcode code, long osErrno, bool connected);

// The kind a socket error number stands for: Refused, Unreachable, Reset or
// Other. The numbers differ between systems.
TransportFailure SocketErrorKind(long osErrno);

// A stable lower-case name for machine-readable output ("connect_timeout").
const char* TransportFailureName(TransportFailure failure);

// Whether the failure was this host's own shortage, not the device's doing.
bool IsLocalShortage(TransportFailure failure);

// Opens a socket for libcurl as libcurl would; when none can be made,
// failure gets the system's error number, which libcurl does not always keep.
curl_socket_t OpenSocket(const curl_sockaddr& address, long& failure);

} // namespace penrova::platform
