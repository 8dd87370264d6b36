#include "platform/socket_system.h"

#include <cerrno>
#include <unistd.h>

namespace penrova::platform::socket_system {

// libcurl 7.88 calls connect() again on a socket it is told is connected;
// Linux lets that succeed once, when the connect ended after the first call.
const bool kAdoptsMadeConnections = true;

long InvalidAddress()
{
    return EINVAL;
}

curl_socket_t OpenNonBlocking(int family, long& error)
{
    const curl_socket_t opened
        = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    error = opened == CURL_SOCKET_BAD ? errno : 0;
    return opened;
}

Begun BeginConnect(curl_socket_t socket, const sockaddr* address, int length, long& error)
{
    if (::connect(socket, address, socklen_t(length)) == 0)
        return Begun::Made;
    error = errno;
    return error == EINPROGRESS ? Begun::InProgress : Begun::Failed;
}

long PendingError(curl_socket_t socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

void CloseSocket(curl_socket_t socket)
{
    ::close(socket);
}

} // namespace penrova::platform::socket_system
