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

// libcurl as the layer below binds it, for front ends that only pass it on.
using TransportBinding = platform::TransportBinding;
using platform::kCurlLibraryName;

inline constexpr platform::ExchangeBounds kLoginBounds{std::chrono::seconds(3),
                                                       std::chrono::seconds(10)};
// Bounds the Digest retries too: a device answering stale=true forever
// would otherwise keep libcurl retrying without end.
inline constexpr long kLoginMaxRetries = 3;
// The login reply body is not used; past this much it is discarded.
inline constexpr qsizetype kLoginBodyLimit = 4 * 1024;

// What a login leaves for the commands that follow it.
struct Session {
    QString SessionId;
    QString BaseUrl; // "http://<address>/cgi-bin/web.cgi"
    QString Host;    // the address as typed, the Host of every command
};

// The user name and password exactly as they go to libcurl.
struct Credentials {
    QByteArray user;
    QByteArray password;
};

struct LoginOutcome : Outcome {
    // A transfer handle was made, so the attempt counts: session replaces the
    // one held, with an empty SessionId unless the login succeeded.
    bool attempted = false;
    Session session;
    QString statusLine; // of the final reply
    // Of a refused login: where a redirect pointed, and whether the device
    // asked for Basic authentication only (which is never sent).
    QByteArray redirect;
    bool basicOnly = false;
};

bool BindTransportLibrary(platform::TransportBinding& binding,
                          const std::string& fileName = platform::kCurlLibraryName);

// What the header callback keeps of the login's replies: the final reply's
// status line, the value of its last "Session-Id:" line, its Location, and
// which authentication schemes its challenges offered.
struct LoginReplyHeaders {
    QByteArray statusLine;
    QByteArray sessionId;
    QByteArray location;
    bool digestOffered = false;
    bool basicOffered = false;
};

// One login's wire work, in two steps so a blocking call and an event loop
// share it: Begin sets a handle up (the reply sinks are this object's),
// Finish judges how the exchange ended.
class LoginExchange {
public:
    LoginExchange(const QString& address, const Credentials& credentials);
    LoginExchange(const LoginExchange&) = delete;
    LoginExchange& operator=(const LoginExchange&) = delete;

    CURLcode Begin(platform::TransportSession& curl);
    LoginOutcome Finish(const platform::TransportResult& transport);

private:
    QString address_;
    QByteArray url_;
    QByteArray userpwd_;
    QByteArray body_;
    LoginReplyHeaders headers_;
};

// One login attempt. Its log holds "curl error", "No Session-Id received" or
// the success line with the identifier masked.
LoginOutcome LoginToDevice(const platform::TransportBinding& binding, const QString& address,
                           const Credentials& credentials);

// The final reply's status code. The device's protocol reads none at the
// login: a Session-Id line alone makes one. Both front ends depart from it
// on purpose, each with a rule of its own:
// - the window refuses a final reply of 400 or above (LoginExchange::Finish),
//   so a refusal that carries a Session-Id, a 401 to a wrong password or a
//   5xx, counts as no login;
// - penrova-cli, through the fleet, accepts only a 2xx: this step turns any
//   other outcome into LoginRefused, so a redirect elsewhere is no login
//   either, whatever id it carries.
void RequireSuccessStatus(LoginOutcome& outcome);

// The login URL for an address, as it goes to libcurl.
QByteArray LoginUrl(const QString& address);

// The session a login attempt at address leaves before any identifier: its
// BaseUrl and Host, as the commands will use them.
Session SessionFor(const QString& address);

// Body sink (a QByteArray): keeps the first kLoginBodyLimit bytes, discards the rest.
size_t CurlWriteCallback(char* data, size_t size, size_t count, void* sink);
// Header sink: a LoginReplyHeaders.
size_t CurlHeaderCallback(char* data, size_t size, size_t count, void* sink);

// What CurlHeaderCallback does with one header line.
void CaptureSessionId(LoginReplyHeaders& sink, QByteArrayView line);

// The identifier as the log shows it: one '*' a character.
QString Masked(const QString& sessionId);

} // namespace penrova::device
