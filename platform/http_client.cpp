#include "platform/http_client.h"

#include <QStringDecoder>
#include <QUrl>

#include <array>

namespace penrova::platform {

namespace {

QByteArrayView withoutLineEnd(QByteArrayView line)
{
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    return line;
}

struct BodySink {
    QByteArray bytes;
    bool overflowed = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* userData)
{
    auto* sink = static_cast<BodySink*>(userData);
    const size_t length = size * count;
    if (qsizetype(sink->bytes.size() + length) > kCommandReplyLimit) {
        sink->overflowed = true;
        return 0; // makes libcurl abort the transfer
    }
    sink->bytes.append(data, qsizetype(length));
    return length;
}

size_t takeHeader(char* data, size_t size, size_t count, void* userData)
{
    const size_t length = size * count;
    static_cast<ReplyHeaders*>(userData)->takeLine(QByteArrayView(data, qsizetype(length)));
    return length;
}

} // namespace

void ReplyHeaders::takeLine(QByteArrayView line)
{
    line = withoutLineEnd(line);
    if (line.startsWith("HTTP/")) {
        statusLine = line.toByteArray();
        setCookies.clear();
        return;
    }
    static constexpr QByteArrayView kSetCookie = "set-cookie:";
    if (line.size() >= kSetCookie.size()
        && line.first(kSetCookie.size()).compare(kSetCookie, Qt::CaseInsensitive) == 0)
        setCookies.append(line.sliced(kSetCookie.size()).trimmed().toByteArray());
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
    for (QByteArrayView parameter : contentType.toByteArray().split(';')) {
        parameter = parameter.trimmed();
        static constexpr QByteArrayView kCharset = "charset=";
        if (parameter.size() <= kCharset.size()
            || parameter.first(kCharset.size()).compare(kCharset, Qt::CaseInsensitive) != 0)
            continue;
        QByteArray name = parameter.sliced(kCharset.size()).trimmed().toByteArray();
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.sliced(1, name.size() - 2);
        QStringDecoder decoder(name.constData());
        if (decoder.isValid())
            return decoder.decode(body);
        break;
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
    lines.append(QByteArray("User-Agent: ") + kUserAgent);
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

PostReply HttpClient::Post(const PostRequest& request)
{
    using Outcome = PostReply::Outcome;
    if (!transport_ && binding_.isComplete())
        transport_.emplace(binding_);
    if (!transport_ || !transport_->valid())
        return {Outcome::Unavailable, QStringLiteral("Could not create a transfer handle"), {}};

    const QString path = QUrl(request.url).path();
    const QByteArray cookie = cookies_.cookieHeader(request.host, path);

    // The empty "Host:" entry keeps libcurl from moving our Host line to the top.
    CurlHeaderList headers(binding_);
    const QList<QByteArray> lines
        = QList<QByteArray>{"Host:"} + RequestHeaderLines(request, cookie);
    for (const QByteArray& line : lines) {
        if (!headers.append(line.constData()))
            return {Outcome::Unavailable, QStringLiteral("Out of memory"), {}};
    }

    const QByteArray url = request.url.toLocal8Bit();
    BodySink body;
    ReplyHeaders replyHeaders;
    TransportSession& curl = *transport_;
    const CURLcode setupResult = FirstFailure({
        curl.Begin(kCommandBounds),
        curl.Set(CURLOPT_URL, url.constData()),
        curl.Set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0)),
        // A new connection for every command, closed once the reply is in.
        curl.Set(CURLOPT_FRESH_CONNECT, 1L),
        curl.Set(CURLOPT_FORBID_REUSE, 1L),
        curl.Set(CURLOPT_HTTPHEADER, headers.get()),
        curl.Set(CURLOPT_POSTFIELDSIZE, long(request.body.size())),
        curl.Set(CURLOPT_POSTFIELDS, static_cast<const char*>(request.body.constData())),
        curl.Set(CURLOPT_WRITEFUNCTION, &writeBody),
        curl.Set(CURLOPT_WRITEDATA, static_cast<void*>(&body)),
        curl.Set(CURLOPT_HEADERFUNCTION, &takeHeader),
        curl.Set(CURLOPT_HEADERDATA, static_cast<void*>(&replyHeaders)),
    });

    PostReply reply;
    reply.transport = curl.Perform(setupResult);
    const QByteArray contentType = curl.ContentType();
    curl.Forget(); // its options point into this frame

    cookies_.store(request.host, path, replyHeaders.setCookies);
    const long status = reply.transport.status;
    if (body.overflowed) {
        reply.outcome = Outcome::TooLarge;
        reply.text = QStringLiteral("Reply larger than %1 bytes").arg(kCommandReplyLimit);
    } else if (!reply.transport.completed()) {
        reply.outcome = Outcome::Transport;
        reply.text = reply.transport.error;
    } else if (status < 200 || status > 299) {
        reply.outcome = Outcome::Status;
        reply.text = QString::fromLatin1(replyHeaders.statusLine);
    } else {
        reply.outcome = Outcome::Completed;
        reply.text = DecodeReplyBody(body.bytes, contentType);
    }
    return reply;
}

} // namespace penrova::platform
