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

PostReply HttpClient::Post(const PostRequest& request)
{
    CurlEasy curl(binding_);
    if (!curl)
        return {false, QStringLiteral("Could not create a transfer handle")};

    const QString path = QUrl(request.url).path();
    const QByteArray cookie = cookies_.cookieHeader(request.host, path);

    // The empty "Host:" entry keeps libcurl from moving our Host line to the top.
    CurlHeaderList headers(binding_);
    QList<QByteArray> lines{
        "Host:",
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
    for (const QByteArray& line : lines) {
        if (!headers.append(line.constData()))
            return {false, QStringLiteral("Out of memory")};
    }

    const QByteArray url = request.url.toLocal8Bit();
    BodySink body;
    ReplyHeaders replyHeaders;
    std::array<char, CURL_ERROR_SIZE> errorText{};
    const CURLcode setup[] = {
        curl.set(CURLOPT_URL, url.constData()),
        curl.set(CURLOPT_PROTOCOLS_STR, "http"),
        curl.set(CURLOPT_NOSIGNAL, 1L),
        curl.set(CURLOPT_PROXY, ""),
        curl.set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0)),
        curl.set(CURLOPT_FRESH_CONNECT, 1L),
        curl.set(CURLOPT_FORBID_REUSE, 1L),
        curl.set(CURLOPT_CONNECTTIMEOUT_MS, kCommandConnectTimeoutMs),
        curl.set(CURLOPT_TIMEOUT_MS, kCommandTimeoutMs),
        curl.set(CURLOPT_HTTPHEADER, headers.get()),
        curl.set(CURLOPT_POSTFIELDSIZE, long(request.body.size())),
        curl.set(CURLOPT_POSTFIELDS, static_cast<const char*>(request.body.constData())),
        curl.set(CURLOPT_WRITEFUNCTION, &writeBody),
        curl.set(CURLOPT_WRITEDATA, static_cast<void*>(&body)),
        curl.set(CURLOPT_HEADERFUNCTION, &takeHeader),
        curl.set(CURLOPT_HEADERDATA, static_cast<void*>(&replyHeaders)),
        curl.set(CURLOPT_ERRORBUFFER, static_cast<void*>(errorText.data())),
    };
    for (const CURLcode result : setup) {
        if (result != CURLE_OK)
            return {false, QString::fromLocal8Bit(curl.describe(result))};
    }

    const CURLcode result = curl.perform();
    const long status = curl.responseCode();
    const QByteArray contentType = curl.contentType();
    curl.reset(); // the connection closes here, before anything else happens

    cookies_.store(request.host, path, replyHeaders.setCookies);
    if (body.overflowed)
        return {false, QStringLiteral("Reply larger than %1 bytes").arg(kCommandReplyLimit)};
    if (result != CURLE_OK) {
        const char* reason = errorText[0] ? errorText.data() : binding_.curl_easy_strerror(result);
        return {false, QString::fromLocal8Bit(reason)};
    }
    if (status < 200 || status > 299)
        return {false, QString::fromLatin1(replyHeaders.statusLine)};
    return {true, DecodeReplyBody(body.bytes, contentType)};
}

} // namespace penrova::platform
