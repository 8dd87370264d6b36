#include "platform/transport_session.h"

namespace penrova::platform {

namespace {
constexpr long kReceiveBuffer = 4096;
}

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
        dns_.get() ? curl_.set(CURLOPT_SHARE, static_cast<void*>(dns_.get())) : CURLE_OK,
        curl_.set(CURLOPT_CONNECTTIMEOUT_MS, long(bounds.connect.count())),
        curl_.set(CURLOPT_TIMEOUT_MS, long(bounds.total.count())),
    });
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
    result.osErrno = curl_.osErrno();
    result.kind = ClassifyTransport(result.code, result.osErrno, result.connected);
    return result;
}

} // namespace penrova::platform
