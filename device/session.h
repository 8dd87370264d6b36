#pragma once

// Binding libcurl and logging in to a device: a Digest-authenticated GET whose
// reply carries the session identifier in a "Session-Id" header.

#include "device/operator.h"
#include "platform/curl_library.h"

#include <QByteArray>
#include <QString>

#include <string>

namespace penrova::device {

inline constexpr long kLoginConnectTimeoutMs = 3000;
inline constexpr long kLoginTimeoutMs = 10000;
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

bool BindTransportLibrary(platform::TransportBinding& binding,
                          const std::string& fileName = platform::kCurlLibraryName);

// One login attempt; true when an identifier was received and stored. A
// failed attempt that reached the network ends the previous session.
bool LoginToDevice(const platform::TransportBinding& binding, Session& session, Operator& log,
                   const QString& address, const QString& user, const QString& password);

// Body sink: keeps the first kLoginBodyLimit bytes, discards the rest.
size_t CurlWriteCallback(char* data, size_t size, size_t count, void* sink);
// Identifier sink: the value of the last "Session-Id:" line of the final reply.
size_t CurlHeaderCallback(char* data, size_t size, size_t count, void* sink);

// What CurlHeaderCallback does with one header line.
void CaptureSessionId(QByteArray& sink, QByteArrayView line);

} // namespace penrova::device
