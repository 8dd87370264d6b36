#pragma once

// One libcurl transfer handle and everything every exchange with a device
// shares: http only, no proxy (the device is on the local network and an
// environment proxy must not carry credentials elsewhere), no signals (safe
// on any thread), a small receive buffer (replies are short, and thousands
// of handles may be alive at once), and bounds on the connect and on the
// whole exchange.

#include "platform/curl_library.h"
#include "platform/socket_connect.h"
#include "platform/transport_failure.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace penrova::platform {

struct ExchangeBounds {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds total;
};

// Who judges an exchange's bounds: libcurl, against its monotonic clock
// (a blocking transfer), or the caller's event loop, against time the
// process could run: libcurl would judge a stopped process's bounds before
// reading the replies that wait in its sockets.
enum class BoundsKeeper { Libcurl, Caller };

// How one exchange ended, as far as the transport can tell.
struct TransportResult {
    CURLcode code = CURLE_OK;
    TransportFailure kind = TransportFailure::None;
    QString error;          // libcurl's text when code is not CURLE_OK
    long status = 0;        // the final reply's status code, 0 when none came
    bool connected = false; // a connection to the device was made
    long osErrno = 0;       // errno of the last failed connect (ECONNREFUSED...), 0 when none

    bool completed() const { return code == CURLE_OK; }
    bool timedOut() const { return code == CURLE_OPERATION_TIMEDOUT; }
};

// The first of a run of option results that is not CURLE_OK, or CURLE_OK.
CURLcode FirstFailure(std::initializer_list<CURLcode> results);

// What an exchange reports when its own connect to address:port failed with
// the system's osErrno: refused, unreachable, or no socket on this host.
TransportResult ConnectFailure(long osErrno, QByteArrayView address, int port);
// ... or was not made within its bound of ms.
TransportResult ConnectTimeout(long ms, QByteArrayView address, int port);

class TransportSession {
public:
    // The handle is made at once; check it with valid().
    explicit TransportSession(const TransportBinding& binding);

    bool valid() const { return bool(curl_); }

    // Starts a new exchange on the same handle: the previous exchange's options
    // are forgotten and the shared ones set again. Returns the first failure.
    CURLcode Begin(const ExchangeBounds& bounds);

    // From now on the caller keeps every exchange's bounds; libcurl keeps none.
    void KeepBounds(BoundsKeeper keeper) { keeper_ = keeper; }

    // Connections to host:port go to these numeric addresses alone (tried
    // in order), looked up before: libcurl resolves nothing itself. False
    // when the list could not be made.
    bool Pin(const QByteArray& host, int port, const QList<QByteArray>& addresses);
    // The address the last connection went to, numeric; empty when none.
    QByteArray ConnectedAddress() const;

    // After Begin: this exchange goes over a connection made already, in
    // place of one of libcurl's own, when libcurl can take it (see
    // Connection::adoptable); libcurl closes it once done with it.
    CURLcode Adopt(Connection connection);

    // Counts Begin (and Forget): options set since the last one are still in place.
    std::uint64_t generation() const { return generation_; }
    // Starts another exchange with the options already set, as Begin would
    // without resetting them.
    void Rearm()
    {
        errorText_[0] = '\0';
        socketFailure_ = 0;
    }

    // Options of this exchange only; each returns libcurl's result.
    template <typename T> CURLcode Set(CURLoption option, T value)
    {
        return curl_.set(option, value);
    }

    // Runs the exchange; setupResult is the first failure of Begin and Set,
    // which ends it before anything is sent.
    TransportResult Perform(CURLcode setupResult = CURLE_OK);

    // How an exchange that ran elsewhere (an event loop) ended with code.
    TransportResult Finish(CURLcode code);

    CURL* handle() const { return curl_.get(); }
    const CurlEasy& easy() const { return curl_; }

    const char* ContentType() const { return curl_.contentType(); }

    // Drops the options of the exchange just done, which may point into its buffers.
    void Forget()
    {
        curl_.resetOptions();
        ++generation_;
    }

    // Closes the handle and its connections now rather than at scope end.
    void Close() { curl_.release(); }

private:
    CurlDnsCache dns_; // released after the handle, which refers to it
    CurlEasy curl_;
    std::unique_ptr<CurlHeaderList> pinned_; // CURLOPT_RESOLVE's lines
    BoundsKeeper keeper_ = BoundsKeeper::Libcurl;
    Connection adopted_;                         // until libcurl asks for a socket
    curl_socket_t handedOver_ = CURL_SOCKET_BAD; // then: the socket it was given
    static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int OnSocketOptions(void* self, curl_socket_t socket, curlsocktype purpose);

    std::array<char, CURL_ERROR_SIZE> errorText_{};
    long socketFailure_ = 0; // the system's error when no socket could be made
    std::uint64_t generation_ = 0;
};

} // namespace penrova::platform
