#include "platform/socket_connect.h"

#include <QByteArray>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace penrova::platform {

Connection Connection::Start(QByteArrayView address, int port)
{
    Connection connection;
    sockaddr_storage storage{};
    int length = 0;
    const QByteArray text = address.toByteArray(); // inet_pton wants it terminated
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(u_short(port));
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(u_short(port));
        length = sizeof *v6;
    } else {
        connection.Fail(WSAEINVAL);
        return connection;
    }
    connection.socket_ = ::socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (connection.socket_ == INVALID_SOCKET) {
        connection.Fail(::WSAGetLastError());
        return connection;
    }
    u_long nonBlocking = 1;
    if (::ioctlsocket(connection.socket_, FIONBIO, &nonBlocking) != 0) {
        connection.Fail(::WSAGetLastError());
        return connection;
    }
    if (::connect(connection.socket_, reinterpret_cast<const sockaddr*>(&storage), length) == 0)
        connection.state_ = State::Connected;
    else if (::WSAGetLastError() == WSAEWOULDBLOCK)
        connection.state_ = State::Connecting;
    else
        connection.Fail(::WSAGetLastError());
    return connection;
}

Connection::State Connection::Settle()
{
    if (state_ != State::Connecting)
        return state_;
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        error = ::WSAGetLastError();
    if (error == 0) {
        state_ = State::Connected;
        settled_ = true;
    } else {
        Fail(error);
    }
    return state_;
}

bool Connection::adoptable() const
{
    return false;
}

void Connection::Fail(long error)
{
    Close();
    state_ = State::Failed;
    error_ = error;
}

void Connection::Close()
{
    if (socket_ != CURL_SOCKET_BAD)
        ::closesocket(socket_);
    socket_ = CURL_SOCKET_BAD;
    state_ = State::Failed;
}

QString SocketErrorText(long osErrno)
{
    return QStringLiteral("Winsock error %1").arg(osErrno);
}

} // namespace penrova::platform
