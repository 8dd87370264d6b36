#include "platform/socket_connect.h"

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

curl_socket_t Connection::Release()
{
    state_ = State::Failed;
    return std::exchange(socket_, CURL_SOCKET_BAD);
}

} // namespace penrova::platform
