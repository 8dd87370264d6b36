#include "platform/transport_session.h"

#include <utility>

namespace penrova::platform {

namespace {
constexpr long kReceiveBuffer = 4096;
// libcurl's connect bound cannot be switched off (0 means its default of
// 300 s): when the caller keeps the bounds, this is as good as none.
constexpr long kNoConnectBound = 0x7fffffffL;
} // namespace

CURLcode FirstFailure(std::initializer_list<CURLcode> results)
{
    for (const CURLcode result : results) {
        if (result != CURLE_OK)
            return result;
    }
    return CURLE_OK;
}

TransportSession::TransportSession(const TransportBinding& binding)
    : dns_(binding)
    , curl_(binding)
{
}

CURLcode TransportSession::Begin(const ExchangeBounds& bounds)
{
    curl_.resetOptions();
    ++generation_;
    Rearm();
    adopted_.Close(); // one a previous exchange never used
    handedOver_ = CURL_SOCKET_BAD;
    return FirstFailure({
        curl_.set(CURLOPT_ERRORBUFFER, static_cast<void*>(errorText_.data())),
        curl_.set(CURLOPT_PROTOCOLS_STR, "http"),
        curl_.set(CURLOPT_PROXY, ""),
        curl_.set(CURLOPT_NOSIGNAL, 1L),
        curl_.set(CURLOPT_BUFFERSIZE, kReceiveBuffer),
        curl_.set(CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket),
        curl_.set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(this)),
        dns_.get() ? curl_.set(CURLOPT_SHARE, static_cast<void*>(dns_.get())) : CURLE_OK,
        curl_.set(CURLOPT_CONNECTTIMEOUT_MS, keeper_ == BoundsKeeper::Libcurl
                                                 ? long(bounds.connect.count())
                                                 : kNoConnectBound),
        curl_.set(CURLOPT_TIMEOUT_MS,
                  keeper_ == BoundsKeeper::Libcurl ? long(bounds.total.count()) : 0L),
        pinned_ ? curl_.set(CURLOPT_RESOLVE, pinned_->get()) : CURLE_OK,
    });
}

curl_socket_t TransportSession::OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address)
{
    auto* session = static_cast<TransportSession*>(self);
    if (session->adopted_.state() == Connection::State::Connected) {
        session->handedOver_ = session->adopted_.Release();
        return session->handedOver_;
    }
    return OpenSocket(*address, session->socketFailure_);
}

CURLcode TransportSession::Adopt(Connection connection)
{
    if (!connection.adoptable())
        return CURLE_OK; // closed here: libcurl connects itself
    adopted_ = std::move(connection);
    return FirstFailure({
        curl_.set(CURLOPT_SOCKOPTFUNCTION, &OnSocketOptions),
        curl_.set(CURLOPT_SOCKOPTDATA, static_cast<void*>(this)),
    });
}

int TransportSession::OnSocketOptions(void* self, curl_socket_t socket, curlsocktype)
{
    return socket == static_cast<TransportSession*>(self)->handedOver_
               ? CURL_SOCKOPT_ALREADY_CONNECTED
               : CURL_SOCKOPT_OK;
}

bool TransportSession::Pin(const QByteArray& host, int port, const QList<QByteArray>& addresses)
{
    const QByteArray name = host + ':' + QByteArray::number(port);
    QByteArray line = name + ':';
    for (const QByteArray& address : addresses) {
        if (line.back() != ':')
            line += ',';
        line += address.contains(':') ? '[' + address + ']' : address;
    }
    auto list = std::make_unique<CurlHeaderList>(curl_.binding());
    // The old entry goes first: an entry is not replaced while in use.
    if (!list->append(('-' + name).constData()) || !list->append(line.constData()))
        return false;
    pinned_ = std::move(list);
    return true;
}

QByteArray TransportSession::ConnectedAddress() const
{
    return curl_.primaryAddress();
}

TransportResult TransportSession::Perform(CURLcode setupResult)
{
    return Finish(setupResult == CURLE_OK ? curl_.perform() : setupResult);
}

TransportResult TransportSession::Finish(CURLcode code)
{
    TransportResult result;
    result.code = code;
    if (result.code != CURLE_OK) {
        result.error = QString::fromLocal8Bit(errorText_[0] ? errorText_.data()
                                                            : curl_.describe(result.code));
    }
    result.status = curl_.responseCode();
    result.connected = curl_.connectTimeUs() > 0;
    // A socket that could not be made tells more than libcurl keeps of it.
    result.osErrno = socketFailure_ ? socketFailure_ : curl_.osErrno();
    result.kind = ClassifyTransport(result.code, result.osErrno, result.connected);
    return result;
}

TransportResult ConnectFailure(long osErrno, QByteArrayView address, int port)
{
    TransportResult result;
    result.code = CURLE_COULDNT_CONNECT;
    result.osErrno = osErrno;
    result.kind = ClassifyTransport(result.code, osErrno, false);
    result.error = QStringLiteral("Failed to connect to %1 port %2: %3")
                       .arg(QString::fromLatin1(address))
                       .arg(port)
                       .arg(SocketErrorText(osErrno));
    return result;
}

TransportResult ConnectTimeout(long ms, QByteArrayView address, int port)
{
    TransportResult result;
    result.code = CURLE_OPERATION_TIMEDOUT;
    result.kind = ClassifyTransport(result.code, 0, false);
    result.error
        = QStringLiteral("Failed to connect to %1 port %2 after %3 ms: Timeout was reached")
              .arg(QString::fromLatin1(address))
              .arg(port)
              .arg(ms);
    return result;
}

} // namespace penrova::platform
