#include "platform/transport_failure.h"

#include <cerrno>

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
    default:
        return TransportFailure::Other;
    }
}

} // namespace penrova::platform
