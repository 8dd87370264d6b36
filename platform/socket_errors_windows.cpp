#include "platform/transport_failure.h"

#include <winsock2.h>

namespace penrova::platform {

// libcurl reports Winsock's numbers on Windows, not errno's.
TransportFailure SocketErrorKind(long osErrno)
{
    switch (osErrno) {
    case WSAECONNREFUSED:
        return TransportFailure::Refused;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
        return TransportFailure::Unreachable;
    case WSAECONNRESET:
    case WSAECONNABORTED:
        return TransportFailure::Reset;
    case WSAEMFILE:
        return TransportFailure::NoDescriptors;
    case WSAENOBUFS:
        return TransportFailure::NoMemory;
    default:
        return TransportFailure::Other;
    }
}

curl_socket_t OpenSocket(const curl_sockaddr& address, long& failure)
{
    const curl_socket_t opened = ::socket(address.family, address.socktype, address.protocol);
    failure = opened == CURL_SOCKET_BAD ? ::WSAGetLastError() : 0;
    return opened;
}

} // namespace penrova::platform
