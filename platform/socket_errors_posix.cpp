#include "platform/transport_failure.h"

#include <cerrno>
#include <sys/socket.h>

namespace penrova::platform {

TransportFailure SocketErrorKind(long osErrno)
{
    switch (osErrno) {
    case ECONNREFUSED:
        return TransportFailure::Refused;
    case EHOSTUNREACH:
    case ENETUNREACH:
        return TransportFailure::Unreachable;
    case ECONNRESET:
    case EPIPE:
        return TransportFailure::Reset;
    case EMFILE:
    case ENFILE:
        return TransportFailure::NoDescriptors;
    case ENOBUFS:
    case ENOMEM:
        return TransportFailure::NoMemory;
    default:
        return TransportFailure::Other;
    }
}

curl_socket_t OpenSocket(const curl_sockaddr& address, long& failure)
{
    const curl_socket_t opened
        = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    failure = opened == CURL_SOCKET_BAD ? errno : 0;
    return opened;
}

} // namespace penrova::platform
