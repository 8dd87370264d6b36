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
    default:
        return TransportFailure::Other;
    }
}

} // namespace penrova::platform
