#include "platform/socket_system.h"

namespace penrova::platform::socket_system {

// libcurl 7.88 calls connect() again on a socket it is told is connected,
// and Windows answers WSAEISCONN: libcurl connects for itself here.
const bool kAdoptsMadeConnections = false;

long InvalidAddress()
{
    return WSAEINVAL;
}

curl_socket_t OpenNonBlocking(int family, long& error)
{
    curl_socket_t opened = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    u_long nonBlocking = 1;
    if (opened != INVALID_SOCKET && ::ioctlsocket(opened, FIONBIO, &nonBlocking) != 0) {
        error = ::WSAGetLastError();
        ::closesocket(opened);
        return CURL_SOCKET_BAD;
    }
    error = opened == INVALID_SOCKET ? ::WSAGetLastError() : 0;
    return opened;
}

Begun BeginConnect(curl_socket_t socket, const sockaddr* address, int length, long& error)
{
    if (::connect(socket, address, length) == 0)
        return Begun::Made;
    error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK ? Begun::InProgress : Begun::Failed;
}

long PendingError(curl_socket_t socket)
{
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return ::WSAGetLastError();
    return error;
}

void CloseSocket(curl_socket_t socket)
{
    ::closesocket(socket);
}

} // namespace penrova::platform::socket_system
