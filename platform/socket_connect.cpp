#include "platform/socket_connect.h"

#include "platform/socket_system.h"

#include <QByteArray>

#include <utility>

namespace penrova::platform {

Connection::Connection(Connection&& other) noexcept
    : socket_(std::exchange(other.socket_, CURL_SOCKET_BAD))
    , state_(std::exchange(other.state_, State::Failed))
    , error_(other.error_)
    , settled_(other.settled_)
{
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        Close();
        socket_ = std::exchange(other.socket_, CURL_SOCKET_BAD);
        state_ = std::exchange(other.state_, State::Failed);
        error_ = other.error_;
        settled_ = other.settled_;
    }
    return *this;
}

Connection Connection::Start(QByteArrayView address, int port)
{
    using namespace socket_system;
    Connection connection;
    sockaddr_storage storage{};
    int length = 0;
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
        connection.Fail(InvalidAddress());
        return connection;
    }
    long error = 0;
    connection.socket_ = OpenNonBlocking(storage.ss_family, error);
    if (connection.socket_ == CURL_SOCKET_BAD) {
        connection.Fail(error);
        return connection;
    }
    switch (BeginConnect(connection.socket_, reinterpret_cast<const sockaddr*>(&storage), length,
                         error)) {
    case Begun::Made:
        connection.state_ = State::Connected;
        break;
    case Begun::InProgress:
        connection.state_ = State::Connecting;
        break;
    case Begun::Failed:
        connection.Fail(error);
        break;
    }
    return connection;
}

Connection::State Connection::Settle()
{
    if (state_ != State::Connecting)
        return state_;
    const long error = socket_system::PendingError(socket_);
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
    return socket_system::kAdoptsMadeConnections && state_ == State::Connected && settled_;
}

curl_socket_t Connection::Release()
{
    state_ = State::Failed;
    return std::exchange(socket_, CURL_SOCKET_BAD);
}

void Connection::Fail(long error)
{
    Close();
    error_ = error;
}

void Connection::Close()
{
    if (socket_ != CURL_SOCKET_BAD)
        socket_system::CloseSocket(socket_);
    socket_ = CURL_SOCKET_BAD;
    state_ = State::Failed;
}

// Qt's words for a system error number: strerror's, or on Windows the
// system's message for a Winsock number.
QString SocketErrorText(long osErrno)
{
    return qt_error_string(int(osErrno));
}

} // namespace penrova::platform
