#include "platform/http_client.h"

#include "platform/http_header.h"

#include <QStringDecoder>
#include <QUrl>

#include <array>
#include <utility>

namespace penrova::platform {

namespace {

size_t writeBody(char* data, size_t size, size_t count, void* userData)
{
    auto* sink = static_cast<ReplyBody*>(userData);
    const size_t length = size * count;
    if (qsizetype(sink->bytes.size() + length) > sink->limit) {
        sink->overflowed = true;
        return 0; // makes libcurl abort the transfer
    }
    // Nothing may be thrown through libcurl: out of memory, the transfer ends.
    try {
        sink->bytes.append(data, qsizetype(length));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length;
}

size_t takeHeader(char* data, size_t size, size_t count, void* userData)
{
    const size_t length = size * count;
    try {
        static_cast<ReplyHeaders*>(userData)->takeLine(QByteArrayView(data, qsizetype(length)));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length;
}

} // namespace

void ReplyHeaders::takeLine(QByteArrayView line)
{
    if (IsStatusLine(line)) {
        statusLine = WithoutLineEnd(line).toByteArray();
        setCookies.clear();
        return;
    }
    if (const std::optional<QByteArrayView> cookie = FieldValue(line, "Set-Cookie"))
        setCookies.append(cookie->toByteArray());
}

QByteArray ToHeaderText(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4())
        out += (c < 0x20 || c > 0x7e) ? '?' : char(c);
    return out;
}

QString DecodeReplyBody(const QByteArray& body, QByteArrayView contentType)
{
    const QByteArray charset = CharsetOf(contentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromLatin1(body);
}

QList<QByteArray> RequestHeaderLines(const PostRequest& request, const QByteArray& cookie)
{
    QList<QByteArray> lines{
        "Connection: keep-alive",
        "Content-Type: " + ToHeaderText(QString::fromLatin1(request.contentType)),
        "Content-Length: " + QByteArray::number(request.body.size()),
    };
    for (const QString& line : request.customHeaders)
        lines.append(ToHeaderText(line));
    lines.append("Host: " + ToHeaderText(request.host));
    lines.append("Accept: " + ToHeaderText(QString::fromLatin1(request.accept)));
    lines.append("Accept-Encoding: identity");
    if (!request.userAgent.isEmpty())
        lines.append("User-Agent: " + ToHeaderText(QString::fromLatin1(request.userAgent)));
    if (!cookie.isEmpty())
        lines.append("Cookie: " + ToHeaderText(QString::fromLatin1(cookie)));
    return lines;
}

QByteArray RequestBytes(const PostRequest& request, const QByteArray& cookie)
{
    const QUrl url(request.url);
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray bytes = "POST " + target + " HTTP/1.0\r\n";
    for (const QByteArray& line : RequestHeaderLines(request, cookie))
        bytes += line + "\r\n";
    return bytes + "\r\n" + request.body;
}

PreparedPost::PreparedPost(const TransportBinding& binding, const PostRequest& request)
    : binding_(binding)
    , url_(request.url.toLocal8Bit())
    , host_(request.host)
    , path_(QUrl(request.url).path())
    , body_(request.body)
    , lines_(RequestHeaderLines(request))
{
}

PreparedPost::~PreparedPost() = default;

curl_slist* PreparedPost::headersFor(const QByteArray& cookie)
{
    if (headers_ && cookie == headersCookie_)
        return headers_->get();
    headers_ = std::make_unique<CurlHeaderList>(binding_);
    headersCookie_ = cookie;
    // The empty "Host:" entry keeps libcurl from moving our Host line to the top.
    if (!headers_->append("Host:"))
        return nullptr;
    for (const QByteArray& line : std::as_const(lines_)) {
        if (!headers_->append(line.constData()))
            return nullptr;
    }
    if (!cookie.isEmpty()
        && !headers_->append(("Cookie: " + ToHeaderText(QString::fromLatin1(cookie))).constData()))
        return nullptr;
    return headers_->get();
}

TransportSession* HttpClient::transport()
{
    if (!transport_ && binding_.isComplete())
        transport_.emplace(binding_);
    return transport_ && transport_->valid() ? &*transport_ : nullptr;
}

CURLcode HttpClient::Begin(PreparedPost& post, const QByteArray* body)
{
    TransportSession* curl = transport();
    if (!curl)
        return CURLE_FAILED_INIT;
    const QByteArray& bytes = body ? *body : post.body_;
    Q_ASSERT(bytes.size() == post.body_.size());
    body_ = {};
    body_.limit = settings_.replyLimit;
    replyHeaders_ = {};
    sentBodySize_ = bytes.size();
    curl_slist* headers = post.headersFor(cookies_.cookieHeader(post.host_, post.path_));
    if (!headers)
        return CURLE_OUT_OF_MEMORY;
    // Set up for this post already: only the body changes.
    if (configuredPost_ == &post && configuredHeaders_ == headers
        && configuredGeneration_ == curl->generation()) {
        curl->Rearm();
        return curl->Set(CURLOPT_POSTFIELDS, static_cast<const char*>(bytes.constData()));
    }
    const CURLcode setup = FirstFailure({
        curl->Begin(settings_.bounds),
        curl->Set(CURLOPT_URL, post.url_.constData()),
        curl->Set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0)),
        // A new connection for every command, closed once the reply is in.
        curl->Set(CURLOPT_FRESH_CONNECT, 1L),
        curl->Set(CURLOPT_FORBID_REUSE, 1L),
        curl->Set(CURLOPT_HTTPHEADER, headers),
        curl->Set(CURLOPT_POSTFIELDSIZE, long(bytes.size())),
        curl->Set(CURLOPT_POSTFIELDS, static_cast<const char*>(bytes.constData())),
        curl->Set(CURLOPT_WRITEFUNCTION, &writeBody),
        curl->Set(CURLOPT_WRITEDATA, static_cast<void*>(&body_)),
        curl->Set(CURLOPT_HEADERFUNCTION, &takeHeader),
        curl->Set(CURLOPT_HEADERDATA, static_cast<void*>(&replyHeaders_)),
    });
    configuredPost_ = setup == CURLE_OK ? &post : nullptr;
    configuredHeaders_ = headers;
    configuredGeneration_ = curl->generation();
    return setup;
}

PostReply HttpClient::Finish(const PreparedPost& post, const TransportResult& transport)
{
    using Outcome = PostReply::Outcome;
    PostReply reply;
    reply.transport = transport;
    if (transport_) {
        if (const char* type = transport_->ContentType())
            reply.contentType = type;
        reply.sentWhole = transport_->easy().requestBytes() > 0
                          && transport_->easy().uploadedBytes() == sentBodySize_;
    }
    cookies_.store(post.host_, post.path_, replyHeaders_.setCookies);
    replyHeaders_.setCookies.clear();
    const long status = transport.status;
    if (body_.overflowed) {
        reply.outcome = Outcome::TooLarge;
        reply.transport.kind = TransportFailure::ReplyTooLarge;
        reply.text = QStringLiteral("Reply larger than %1 bytes").arg(settings_.replyLimit);
    } else if (!transport.completed()) {
        reply.outcome = Outcome::Transport;
        reply.text = transport.error;
    } else if (status < 200 || status > 299) {
        reply.outcome = Outcome::Status;
        reply.text = QString::fromLatin1(replyHeaders_.statusLine);
    } else {
        reply.outcome = Outcome::Completed;
        reply.text = DecodeReplyBody(body_.bytes, reply.contentType);
    }
    reply.body = std::exchange(body_.bytes, {});
    return reply;
}

PostReply HttpClient::Post(const PostRequest& request)
{
    if (!transport())
        return {PostReply::Outcome::Unavailable,
                QStringLiteral("Could not create a transfer handle"),
                {},
                {},
                {},
                false};
    PreparedPost post(binding_, request);
    const CURLcode setup = Begin(post);
    if (setup == CURLE_OUT_OF_MEMORY)
        return {
            PostReply::Outcome::Unavailable, QStringLiteral("Out of memory"), {}, {}, {}, false};
    const TransportResult transport = transport_->Perform(setup);
    PostReply reply = Finish(post, transport);
    transport_->Forget(); // its options point into post
    return reply;
}

} // namespace penrova::platform
