#pragma once

// Binding libcurl and logging in to a device: a Digest-authenticated GET whose
// reply carries the session identifier in a "Session-Id" header.

#include "device/outcome.h"
#include "platform/curl_library.h"
#include "platform/transport_session.h"

#include <QByteArray>
#include <QString>

#include <string>

namespace penrova::device {

inline constexpr platform::ExchangeBounds kLoginBounds{std::chrono::seconds(3),
                                                       std::chrono::seconds(10)};
// Bounds the Digest retries too: a device answering stale=true forever
// would otherwise keep libcurl retrying without end.
inline constexpr long kLoginMaxRetries = 3;
// The login reply body is not used; past this much it is discarded.
inline constexpr qsizetype kLoginBodyLimit = 64 * 1024;

// What a login leaves for the commands that follow it.
struct Session {
    QString SessionId;
    QString BaseUrl; // "http://<address>/cgi-bin/web.cgi"
    QString Host;    // the address as typed, the Host of every command
};

struct Credentials {
    QString user;
    QString password;
    // When set, libcurl reads the password from this netrc file, and the user
    // too when user is empty, by the device's host name.
    QString netrcFile;
};

struct LoginOutcome : Outcome {
    // A transfer handle was made, so the attempt counts: session replaces the
    // one held, with an empty SessionId unless the login succeeded.
    bool attempted = false;
    Session session;
};

bool BindTransportLibrary(platform::TransportBinding& binding,
                          const std::string& fileName = platform::kCurlLibraryName);

// One login attempt. Its log holds "curl error", "No Session-Id received" or
// the success line with the identifier masked.
LoginOutcome LoginToDevice(const platform::TransportBinding& binding, const QString& address,
                           const Credentials& credentials);

// The login URL for an address, as it goes to libcurl.
QByteArray LoginUrl(const QString& address);

// The session a login attempt at address leaves before any identifier: its
// BaseUrl and Host, as the commands will use them.
Session SessionFor(const QString& address);

// What the header callback keeps of the login's replies: the final reply's
// status line and the value of its last "Session-Id:" line.
struct LoginReplyHeaders {
    QByteArray statusLine;
    QByteArray sessionId;
};

// Body sink (a QByteArray): keeps the first kLoginBodyLimit bytes, discards the rest.
size_t CurlWriteCallback(char* data, size_t size, size_t count, void* sink);
// Header sink: a LoginReplyHeaders.
size_t CurlHeaderCallback(char* data, size_t size, size_t count, void* sink);

// What CurlHeaderCallback does with one header line.
void CaptureSessionId(LoginReplyHeaders& sink, QByteArrayView line);

// The identifier as the log shows it: one '*' a character.
QString Masked(const QString& sessionId);

} // namespace penrova::device
