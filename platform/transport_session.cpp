#include "platform/transport_session.h"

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
    return OpenSocket(*address, static_cast<TransportSession*>(self)->socketFailure_);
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

} // namespace penrova::platform
