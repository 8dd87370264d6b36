#include "http.h"

#include <QVarLengthArray>
#include <charconv>

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 413:
        return "Content Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    default:
        return "Unknown";
    }
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c <= ' ' || c >= 0x7f || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c))
            return false;
    }
    return true;
}

} // namespace

const QByteArray* findHeader(const Headers& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            return &value;
    }
    return nullptr;
}

QByteArray printable(QByteArrayView bytes)
{
    QByteArray out(bytes.data(), bytes.size());
    for (char& c : out) {
        if (c < ' ' || c >= 0x7f)
            c = '?';
    }
    return out;
}

bool Request::wantsClose() const
{
    // HTTP/1.0 keep-alive is optional, so 1.0 clients always get a closing reply.
    if (version == "HTTP/1.0")
        return true;
    for (const auto& [key, value] : headers) {
        if (!sameName(key, "Connection"))
            continue;
        for (const QByteArray& token : value.split(',')) {
            if (token.trimmed().compare("close", Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

RequestReader::Status RequestReader::next(Request& out)
{
    if (!pending_) {
        // Stray line ends between requests are not part of any request.
        qsizetype skip = 0;
        while (skip < buffer_.size() && (buffer_[skip] == '\r' || buffer_[skip] == '\n'))
            ++skip;
        buffer_.remove(0, skip);

        const qsizetype crlf = buffer_.indexOf("\r\n\r\n");
        const qsizetype lf = buffer_.indexOf("\n\n");
        qsizetype headLength = -1;
        if (crlf >= 0 && (lf < 0 || crlf + 4 <= lf + 2))
            headLength = crlf + 4;
        else if (lf >= 0)
            headLength = lf + 2;

        if (headLength < 0 || headLength > limit_) {
            if (headLength < 0 && buffer_.size() <= limit_)
                return Status::NeedMore;
            error_ = "request head larger than " + QByteArray::number(limit_) + " bytes";
            return Status::TooLarge;
        }
        if (const Status status = parseHead(headLength); status != Status::Ready)
            return status;
    }

    const qsizetype total = headLength_ + bodyLength_;
    if (buffer_.size() < total)
        return Status::NeedMore;
    out = std::move(*pending_);
    pending_.reset();
    if (buffer_.size() == total) {
        out.raw = std::exchange(buffer_, {}); // the usual case: one request, nothing after it
    } else {
        out.raw = buffer_.left(total);
        buffer_.remove(0, total);
    }
    if (bodyLength_ > 0)
        out.body = out.raw.sliced(headLength_);
    return Status::Ready;
}

RequestReader::Status RequestReader::parseHead(qsizetype headLength)
{
    // Views into the buffer: only the parts a Request keeps are copied out.
    const QByteArrayView head(buffer_.constData(), headLength);
    QVarLengthArray<QByteArrayView, 32> lines;
    for (qsizetype start = 0; start <= head.size();) {
        qsizetype end = head.indexOf('\n', start);
        if (end < 0)
            end = head.size();
        QByteArrayView line = head.sliced(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
        start = end + 1;
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    Request request;
    const QByteArrayView first = lines.isEmpty() ? QByteArrayView() : lines.first();
    const qsizetype space = first.indexOf(' ');
    const qsizetype space2 = space < 0 ? -1 : first.indexOf(' ', space + 1);
    const QByteArrayView method = first.first(qMax(space, 0));
    const QByteArrayView target
        = space2 < 0 ? QByteArrayView() : first.sliced(space + 1, space2 - space - 1);
    const QByteArrayView version = space2 < 0 ? QByteArrayView() : first.sliced(space2 + 1);
    if (space2 < 0 || version.contains(' ') || !isToken(method) || target.isEmpty()
        || (version != "HTTP/1.0" && version != "HTTP/1.1")) {
        error_ = "bad request line \"" + printable(first.first(qMin(first.size(), 200))) + '"';
        return Status::Bad;
    }
    // The usual words share one copy.
    static const QByteArray kGet = "GET", kPost = "POST", k10 = "HTTP/1.0", k11 = "HTTP/1.1";
    request.method = method == kGet ? kGet : method == kPost ? kPost : method.toByteArray();
    request.target = target.toByteArray();
    request.version = version == k10 ? k10 : k11;
    request.headers.reserve(lines.size() - 1);

    std::optional<qsizetype> contentLength;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.first(colon))) {
            error_ = "bad header line \"" + printable(line.first(qMin(line.size(), 200))) + '"';
            return Status::Bad;
        }
        const QByteArray name = line.first(colon).toByteArray();
        const QByteArray value = line.sliced(colon + 1).trimmed().toByteArray();
        request.headers.append({name, value});

        if (sameName(name, "Transfer-Encoding")) {
            error_ = "Transfer-Encoding is not supported";
            return Status::Unsupported;
        }
        if (sameName(name, "Content-Length")) {
            bool ok = !value.isEmpty() && value.size() <= 18;
            for (char c : value)
                ok = ok && c >= '0' && c <= '9';
            const qsizetype length = ok ? value.toLongLong() : -1;
            if (!ok || (contentLength && *contentLength != length)) {
                error_ = "bad Content-Length \"" + printable(value.left(40)) + '"';
                return Status::Bad;
            }
            contentLength = length;
        }
    }

    headLength_ = headLength;
    bodyLength_ = contentLength.value_or(0);
    if (headLength_ + bodyLength_ > limit_) {
        error_ = "request of " + QByteArray::number(headLength_ + bodyLength_) + " bytes, limit "
                 + QByteArray::number(limit_);
        return Status::TooLarge;
    }
    pending_ = std::move(request);
    return Status::Ready;
}

void Reply::setHeader(const QByteArray& name, const QByteArray& value)
{
    removeHeader(name);
    addHeader(name, value);
}

void Reply::removeHeader(QByteArrayView name)
{
    headers.removeIf([name](const auto& header) { return sameName(header.first, name); });
}

QByteArray Reply::head() const
{
    char digits[24];
    const auto number = [&digits](qint64 value) {
        return QByteArrayView(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    };
    qsizetype size = 64;
    for (const auto& [name, value] : headers)
        size += name.size() + value.size() + 4;
    QByteArray out;
    out.reserve(size + body.size()); // room for the body, which mostly follows
    out.append("HTTP/1.1 ").append(number(status)).append(' ').append(reasonPhrase(status));
    out.append("\r\n");
    for (const auto& [name, value] : headers)
        out.append(name).append(": ").append(value).append("\r\n");
    if (!findHeader(headers, "Content-Length"))
        out.append("Content-Length: ").append(number(body.size() + filler)).append("\r\n");
    if (!findHeader(headers, "Connection"))
        out.append(close ? "Connection: close\r\n" : "Connection: keep-alive\r\n");
    out.append("\r\n");
    return out;
}

bool Reply::sameBytes(const Reply& other) const
{
    return head() == other.head() && body == other.body && delivery == other.delivery
           && raw == other.raw;
}

Reply textReply(int status, const QByteArray& contentType, const QByteArray& body)
{
    static const QByteArray kContentType = "Content-Type";
    Reply reply;
    reply.status = status;
    reply.addHeader(kContentType, contentType);
    reply.body = body;
    return reply;
}
