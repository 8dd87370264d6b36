#pragma once

// A TCP connect made on the caller's event loop instead of by libcurl: a
// non-blocking socket whose connect the loop watches, handed to libcurl only
// once it is made. A port that refuses or stays silent then costs a socket
// and a connect, and never a transfer handle.

#include "platform/transport_failure.h"

#include <QByteArrayView>
#include <QString>

namespace penrova::platform {

class Connection {
public:
    enum class State { Failed, Connecting, Connected };

    Connection() = default;
    ~Connection() { Close(); }
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens a socket and starts its connect to a numeric address (IPv4, or
    // IPv6 without brackets) and port. Failed at once when no socket can be
    // made, the address is no numeric one, or the connect fails at once.
    static Connection Start(QByteArrayView address, int port);

    State state() const { return state_; }
    curl_socket_t socket() const { return socket_; }
    // The system's error number once Failed.
    long error() const { return error_; }

    // Once the socket could be written to: whether the connect was made.
    State Settle();

    // Whether libcurl can be given it as made. libcurl 7.88 calls connect()
    // on a socket it is told is connected: only a Linux socket whose connect
    // ended after the first call lets that succeed (once); Windows answers
    // WSAEISCONN. Such a connection is closed, and libcurl makes its own.
    bool adoptable() const;

    // Hands a made connection over: the caller closes it from now on.
    curl_socket_t Release();
    // Closes the socket, if any: Failed from now on.
    void Close();

private:
    void Fail(long error);

    curl_socket_t socket_ = CURL_SOCKET_BAD;
    State state_ = State::Failed;
    long error_ = 0;
    bool settled_ = false; // made after Start returned
};

// The system's words for a socket error number.
QString SocketErrorText(long osErrno);

} // namespace penrova::platform
