#include "http.h"

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray reasonPhrase(int status)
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
    out.raw = buffer_.left(total);
    out.body = out.raw.mid(headLength_);
    buffer_.remove(0, total);
    return Status::Ready;
}

RequestReader::Status RequestReader::parseHead(qsizetype headLength)
{
    QList<QByteArray> lines = buffer_.left(headLength).split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    Request request;
    const QList<QByteArray> parts
        = lines.isEmpty() ? QList<QByteArray>() : lines.first().split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty()
        || (parts[2] != "HTTP/1.0" && parts[2] != "HTTP/1.1")) {
        error_ = "bad request line \"" + printable(lines.value(0).left(200)) + '"';
        return Status::Bad;
    }
    request.method = parts[0];
    request.target = parts[1];
    request.version = parts[2];

    std::optional<qsizetype> contentLength;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon))) {
            error_ = "bad header line \"" + printable(line.left(200)) + '"';
            return Status::Bad;
        }
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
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
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    if (!findHeader(headers, "Content-Length"))
        out += "Content-Length: " + QByteArray::number(body.size() + filler) + "\r\n";
    if (!findHeader(headers, "Connection"))
        out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    return out;
}

bool Reply::sameBytes(const Reply& other) const
{
    return head() == other.head() && body == other.body && delivery == other.delivery
           && raw == other.raw;
}

Reply textReply(int status, const QByteArray& contentType, const QByteArray& body)
{
    Reply reply;
    reply.status = status;
    reply.addHeader("Content-Type", contentType);
    reply.body = body;
    return reply;
}
