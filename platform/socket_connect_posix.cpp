#include "platform/socket_connect.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace penrova::platform {

Connection Connection::Start(QByteArrayView address, int port)
{
    Connection connection;
    sockaddr_storage storage{};
    socklen_t length = 0;
    const QByteArray text = address.toByteArray(); // inet_pton wants it terminated
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(quint16(port));
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(quint16(port));
        length = sizeof *v6;
    } else {
        connection.Fail(EINVAL);
        return connection;
    }
    connection.socket_
        = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (connection.socket_ < 0) {
        connection.Fail(errno);
        return connection;
    }
    if (::connect(connection.socket_, reinterpret_cast<const sockaddr*>(&storage), length) == 0)
        connection.state_ = State::Connected;
    else if (errno == EINPROGRESS)
        connection.state_ = State::Connecting;
    else
        connection.Fail(errno);
    return connection;
}

Connection::State Connection::Settle()
{
    if (state_ != State::Connecting)
        return state_;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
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
    return state_ == State::Connected && settled_;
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
        ::close(socket_);
    socket_ = CURL_SOCKET_BAD;
    state_ = State::Failed;
}

QString SocketErrorText(long osErrno)
{
    return QString::fromLocal8Bit(std::strerror(int(osErrno)));
}

} // namespace penrova::platform
