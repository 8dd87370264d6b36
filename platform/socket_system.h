#pragma once

// The few socket calls that differ between POSIX and Winsock, for
// Connection (socket_connect.cpp); errors are the system's own numbers.

#include <curl/curl.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace penrova::platform::socket_system {

// Whether libcurl may be handed a socket whose connect this side made
// (see Connection::adoptable).
extern const bool kAdoptsMadeConnections;

// The error for an address that is no numeric one.
long InvalidAddress();

// A non-blocking TCP socket of family, or CURL_SOCKET_BAD with error set.
curl_socket_t OpenNonBlocking(int family, long& error);

enum class Begun { Made, InProgress, Failed };
// connect() on a non-blocking socket; error set when Failed.
Begun BeginConnect(curl_socket_t socket, const sockaddr* address, int length, long& error);

// The connect's outcome once the socket could be written to: 0 when made.
long PendingError(curl_socket_t socket);

void CloseSocket(curl_socket_t socket);

} // namespace penrova::platform::socket_system
