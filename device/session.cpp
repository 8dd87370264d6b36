#include "device/session.h"

namespace penrova::device {

using platform::CurlEasy;

bool BindTransportLibrary(platform::TransportBinding& binding, const std::string& fileName)
{
    return binding.bind(fileName);
}

void CaptureSessionId(QByteArray& sink, QByteArrayView line)
{
    // Each reply starts with its status line; only the final reply's id counts.
    if (line.startsWith("HTTP/")) {
        sink.clear();
        return;
    }
    static constexpr QByteArrayView kName = "Session-Id:";
    if (!line.startsWith(kName))
        return;
    QByteArrayView value = line.sliced(kName.size());
    while (!value.isEmpty() && value.front() == ' ')
        value = value.sliced(1);
    while (!value.isEmpty()
           && (value.back() == ' ' || value.back() == '\r' || value.back() == '\n'))
        value.chop(1);
    sink = value.toByteArray();
}

size_t CurlHeaderCallback(char* data, size_t size, size_t count, void* sink)
{
    const size_t length = size * count;
    CaptureSessionId(*static_cast<QByteArray*>(sink), QByteArrayView(data, qsizetype(length)));
    return length;
}

size_t CurlWriteCallback(char* data, size_t size, size_t count, void* sink)
{
    const size_t length = size * count;
    auto* body = static_cast<QByteArray*>(sink);
    const qsizetype room = kLoginBodyLimit - body->size();
    if (room > 0)
        body->append(data, std::min(room, qsizetype(length)));
    return length;
}

bool LoginToDevice(const platform::TransportBinding& binding, Session& session, Operator& log,
                   const QString& address, const QString& user, const QString& password)
{
    if (!binding.isComplete())
        return false;
    CurlEasy curl(binding);
    if (!curl)
        return false;

    const QByteArray baseUrl = ("http://" + address + "/cgi-bin/web.cgi").toLocal8Bit();
    const QByteArray loginUrl = baseUrl + "?mod=session&cmd=login";
    const QByteArray credentials = (user + ':' + password).toLocal8Bit();
    session.BaseUrl = QString::fromLocal8Bit(baseUrl);
    session.Host = QString::fromLocal8Bit(address.toLocal8Bit());
    session.SessionId.clear(); // never carry one device's session to another address

    QByteArray body;
    QByteArray identifier;
    const CURLcode setup[] = {
        curl.set(CURLOPT_URL, loginUrl.constData()),
        curl.set(CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST)),
        curl.set(CURLOPT_USERPWD, credentials.constData()),
        curl.set(CURLOPT_WRITEFUNCTION, &CurlWriteCallback),
        curl.set(CURLOPT_WRITEDATA, static_cast<void*>(&body)),
        curl.set(CURLOPT_HEADERFUNCTION, &CurlHeaderCallback),
        curl.set(CURLOPT_HEADERDATA, static_cast<void*>(&identifier)),
        curl.set(CURLOPT_PROTOCOLS_STR, "http"),
        curl.set(CURLOPT_PROXY, ""),
        curl.set(CURLOPT_NOSIGNAL, 1L),
        curl.set(CURLOPT_CONNECTTIMEOUT_MS, kLoginConnectTimeoutMs),
        curl.set(CURLOPT_TIMEOUT_MS, kLoginTimeoutMs),
        curl.set(CURLOPT_MAXREDIRS, kLoginMaxRetries),
    };
    CURLcode result = CURLE_OK;
    for (const CURLcode step : setup) {
        if (step != CURLE_OK && result == CURLE_OK)
            result = step;
    }
    if (result == CURLE_OK)
        result = curl.perform();
    // A final reply that says the login failed (a 401 to a wrong password, a
    // 5xx) is no session, whatever id rides along.
    const long status = result == CURLE_OK ? curl.responseCode() : 0;
    curl.reset();

    if (result != CURLE_OK) {
        log.AppendLog(QStringLiteral("curl error"));
        return false;
    }
    if (identifier.isEmpty() || status >= 400) {
        log.AppendLog(QStringLiteral("No Session-Id received"));
        return false;
    }
    session.SessionId = QString::fromLocal8Bit(identifier);
    log.AppendLog(QStringLiteral("LOGIN OK, Session-Id = ")
                  + QString(session.SessionId.size(), QLatin1Char('*')));
    return true;
}

} // namespace penrova::device
