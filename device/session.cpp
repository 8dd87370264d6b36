#include "device/session.h"

#include <QUrl>

namespace penrova::device {

namespace {

QByteArray BaseUrlBytes(const QString& address)
{
    return ("http://" + address + "/cgi-bin/web.cgi").toLocal8Bit();
}

} // namespace

bool BindTransportLibrary(platform::TransportBinding& binding, const std::string& fileName)
{
    return binding.bind(fileName);
}

QByteArray LoginUrl(const QString& address)
{
    return BaseUrlBytes(address) + "?mod=session&cmd=login";
}

Session SessionFor(const QString& address)
{
    // Through the narrow code page and back, as the bytes libcurl gets.
    return {{},
            QString::fromLocal8Bit(BaseUrlBytes(address)),
            QString::fromLocal8Bit(address.toLocal8Bit())};
}

void CaptureSessionId(LoginReplyHeaders& sink, QByteArrayView line)
{
    // Each reply starts with its status line; only the final reply's id counts.
    if (line.startsWith("HTTP/")) {
        while (!line.isEmpty() && (line.back() == '\r' || line.back() == '\n'))
            line.chop(1);
        sink.statusLine = line.toByteArray();
        sink.sessionId.clear();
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
    sink.sessionId = value.toByteArray();
}

size_t CurlHeaderCallback(char* data, size_t size, size_t count, void* sink)
{
    const size_t length = size * count;
    CaptureSessionId(*static_cast<LoginReplyHeaders*>(sink),
                     QByteArrayView(data, qsizetype(length)));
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

QString Masked(const QString& sessionId)
{
    return QString(sessionId.size(), QLatin1Char('*'));
}

LoginOutcome LoginToDevice(const platform::TransportBinding& binding, const QString& address,
                           const Credentials& credentials)
{
    LoginOutcome outcome;
    outcome.failure = Failure::Unavailable;
    if (!binding.isComplete())
        return outcome;
    platform::TransportSession curl(binding);
    if (!curl.valid())
        return outcome;

    outcome.attempted = true;
    outcome.session = SessionFor(address);

    QByteArray body;
    LoginReplyHeaders headers;
    const bool fromNetrc = !credentials.netrcFile.isEmpty();
    QByteArray url = LoginUrl(address);
    // libcurl 7.88 skips the netrc file once CURLOPT_USERNAME is set, but looks
    // up the password of a user named in the URL (the request line and Host
    // stay the same).
    if (fromNetrc && !credentials.user.isEmpty())
        url.insert(qsizetype(qstrlen("http://")), QUrl::toPercentEncoding(credentials.user) + '@');
    const QByteArray userpwd = (credentials.user + ':' + credentials.password).toLocal8Bit();
    const QByteArray netrc = credentials.netrcFile.toLocal8Bit();
    const CURLcode setupResult = platform::FirstFailure({
        curl.Begin(kLoginBounds),
        curl.Set(CURLOPT_URL, url.constData()),
        curl.Set(CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST)),
        fromNetrc ? curl.Set(CURLOPT_NETRC, long(CURL_NETRC_REQUIRED))
                  : curl.Set(CURLOPT_USERPWD, userpwd.constData()),
        fromNetrc ? curl.Set(CURLOPT_NETRC_FILE, netrc.constData()) : CURLE_OK,
        curl.Set(CURLOPT_WRITEFUNCTION, &CurlWriteCallback),
        curl.Set(CURLOPT_WRITEDATA, static_cast<void*>(&body)),
        curl.Set(CURLOPT_HEADERFUNCTION, &CurlHeaderCallback),
        curl.Set(CURLOPT_HEADERDATA, static_cast<void*>(&headers)),
        curl.Set(CURLOPT_MAXREDIRS, kLoginMaxRetries),
    });
    outcome.transport = curl.Perform(setupResult);
    curl.Close();

    if (!outcome.transport.completed()) {
        outcome.failure = Failure::Transport;
        outcome.detail = outcome.transport.error;
        outcome.log << QStringLiteral("curl error");
        return outcome;
    }
    // A final reply that says the login failed (a 401 to a wrong password, a
    // 5xx) is no session, whatever id rides along.
    if (outcome.transport.status >= 400) {
        outcome.failure = Failure::LoginRefused;
        outcome.detail = QString::fromLatin1(headers.statusLine);
        outcome.log << QStringLiteral("No Session-Id received");
        return outcome;
    }
    if (headers.sessionId.isEmpty()) {
        outcome.failure = Failure::NoSessionId;
        outcome.log << QStringLiteral("No Session-Id received");
        return outcome;
    }
    outcome.failure = Failure::None;
    outcome.session.SessionId = QString::fromLocal8Bit(headers.sessionId);
    outcome.log << QStringLiteral("LOGIN OK, Session-Id = ") + Masked(outcome.session.SessionId);
    return outcome;
}

} // namespace penrova::device
