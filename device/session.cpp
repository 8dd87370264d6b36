#include "device/session.h"

#include "platform/http_header.h"

#include <algorithm>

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
    // Each reply starts with its status line; only the final reply's lines count.
    if (platform::IsStatusLine(line)) {
        sink = {};
        sink.statusLine = platform::WithoutLineEnd(line).toByteArray();
        return;
    }
    // The one name matched by its exact spelling, though HTTP names match in
    // any letter case: the device's protocol takes the identifier only from
    // a line that begins "Session-Id:", so a "session-id" line gives none.
    // Only spaces are dropped before the value, spaces and the line end after.
    static constexpr QByteArrayView kName = "Session-Id:";
    if (line.startsWith(kName)) {
        sink.sessionId = platform::TrimmedOf(line.sliced(kName.size()), " ", " \r\n").toByteArray();
        return;
    }
    if (const auto location = platform::FieldValue(line, "Location")) {
        sink.location = location->first(std::min(location->size(), kLoginBodyLimit)).toByteArray();
        return;
    }
    if (const auto challenge = platform::FieldValue(line, "WWW-Authenticate")) {
        const qsizetype space = challenge->indexOf(' ');
        const QByteArrayView scheme = space < 0 ? *challenge : challenge->first(space);
        sink.digestOffered |= scheme.compare("Digest", Qt::CaseInsensitive) == 0;
        sink.basicOffered |= scheme.compare("Basic", Qt::CaseInsensitive) == 0;
    }
}

// Nothing may be thrown through libcurl: out of memory, the transfer ends.
size_t CurlHeaderCallback(char* data, size_t size, size_t count, void* sink)
{
    const size_t length = size * count;
    try {
        CaptureSessionId(*static_cast<LoginReplyHeaders*>(sink),
                         QByteArrayView(data, qsizetype(length)));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length;
}

size_t CurlWriteCallback(char* data, size_t size, size_t count, void* sink)
{
    const size_t length = size * count;
    auto* body = static_cast<QByteArray*>(sink);
    const qsizetype room = kLoginBodyLimit - body->size();
    try {
        if (room > 0)
            body->append(data, std::min(room, qsizetype(length)));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length;
}

QString Masked(const QString& sessionId)
{
    return QString(sessionId.size(), QLatin1Char('*'));
}

LoginExchange::LoginExchange(const QString& address, const Credentials& credentials)
    : address_(address)
    , url_(LoginUrl(address))
    , userpwd_(credentials.user + ':' + credentials.password)
{
}

CURLcode LoginExchange::Begin(platform::TransportSession& curl)
{
    body_.clear();
    headers_ = {};
    return platform::FirstFailure({
        curl.Begin(kLoginBounds),
        curl.Set(CURLOPT_URL, url_.constData()),
        curl.Set(CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST)),
        curl.Set(CURLOPT_USERPWD, userpwd_.constData()),
        curl.Set(CURLOPT_WRITEFUNCTION, &CurlWriteCallback),
        curl.Set(CURLOPT_WRITEDATA, static_cast<void*>(&body_)),
        curl.Set(CURLOPT_HEADERFUNCTION, &CurlHeaderCallback),
        curl.Set(CURLOPT_HEADERDATA, static_cast<void*>(&headers_)),
        curl.Set(CURLOPT_MAXREDIRS, kLoginMaxRetries),
        // Closed once the login is done: commands go on connections of their own.
        curl.Set(CURLOPT_FORBID_REUSE, 1L),
    });
}

LoginOutcome LoginExchange::Finish(const platform::TransportResult& transport)
{
    LoginOutcome outcome;
    outcome.attempted = true;
    outcome.session = SessionFor(address_);
    outcome.transport = transport;
    body_ = {};
    if (!transport.completed()) {
        outcome.failure = Failure::Transport;
        // The login follows no redirect: libcurl counts each new Digest
        // challenge against its redirect limit, and its text says redirects.
        outcome.detail = transport.kind == TransportFailure::TooManyRounds
                             ? QStringLiteral("the device asked for the credentials again %1 times")
                                   .arg(kLoginMaxRetries)
                             : transport.error;
        outcome.log << QStringLiteral("curl error");
        return outcome;
    }
    outcome.statusLine = QString::fromLatin1(headers_.statusLine);
    outcome.redirect = headers_.location;
    // The window's status rule; session.h says why there is one.
    if (transport.status >= 400) {
        outcome.failure = Failure::LoginRefused;
        outcome.detail = outcome.statusLine;
        outcome.basicOnly = headers_.basicOffered && !headers_.digestOffered;
        outcome.log << QStringLiteral("No Session-Id received");
        return outcome;
    }
    if (headers_.sessionId.isEmpty()) {
        outcome.failure = Failure::NoSessionId;
        outcome.log << QStringLiteral("No Session-Id received");
        return outcome;
    }
    outcome.session.SessionId = QString::fromLocal8Bit(headers_.sessionId);
    outcome.log << QStringLiteral("LOGIN OK, Session-Id = ") + Masked(outcome.session.SessionId);
    return outcome;
}

void RequireSuccessStatus(LoginOutcome& outcome)
{
    if (!outcome.ok() || (outcome.transport.status >= 200 && outcome.transport.status <= 299))
        return;
    outcome.failure = Failure::LoginRefused;
    outcome.detail = outcome.statusLine;
    outcome.session.SessionId.clear();
    outcome.log = QStringList{QStringLiteral("No Session-Id received")};
}

LoginOutcome LoginToDevice(const platform::TransportBinding& binding, const QString& address,
                           const Credentials& credentials)
{
    LoginOutcome unavailable;
    unavailable.failure = Failure::Unavailable;
    if (!binding.isComplete())
        return unavailable;
    platform::TransportSession curl(binding);
    if (!curl.valid())
        return unavailable;
    LoginExchange login(address, credentials);
    const platform::TransportResult transport = curl.Perform(login.Begin(curl));
    curl.Close();
    return login.Finish(transport);
}

} // namespace penrova::device
