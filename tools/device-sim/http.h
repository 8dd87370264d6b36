#pragma once

#include <QByteArray>
#include <QList>
#include <optional>
#include <utility>

// Header lines in arrival order; names keep their spelling, lookups ignore case.
using Headers = QList<std::pair<QByteArray, QByteArray>>;

const QByteArray* findHeader(const Headers& headers, QByteArrayView name);

inline QByteArray headerValue(const Headers& headers, QByteArrayView name)
{
    const QByteArray* value = findHeader(headers, name);
    return value ? *value : QByteArray();
}

// Bytes safe to show on a terminal: controls and non-ASCII become '?'.
QByteArray printable(QByteArrayView bytes);

struct Request {
    QByteArray method;
    QByteArray target;  // as on the request line, query included
    QByteArray version; // "HTTP/1.0" or "HTTP/1.1"
    Headers headers;    // values trimmed
    QByteArray body;
    QByteArray raw; // every byte of this request exactly as read

    QByteArray header(QByteArrayView name) const { return headerValue(headers, name); }
    bool wantsClose() const;
};

// Collects socket bytes until whole requests can be taken out; pipelining works.
class RequestReader {
public:
    enum class Status { NeedMore, Ready, TooLarge, Bad, Unsupported };

    explicit RequestReader(qsizetype limit)
        : limit_(limit)
    {
    }

    void feed(const char* bytes, qsizetype size) { buffer_.append(bytes, size); }
    // Everything read and not yet taken out as a request.
    QByteArray takeAll() { return std::exchange(buffer_, {}); }
    Status next(Request& out);
    QByteArray error() const { return error_; }

private:
    Status parseHead(qsizetype headLength);

    QByteArray buffer_;
    qsizetype limit_;
    std::optional<Request> pending_; // head read, body still arriving
    qsizetype headLength_ = 0;
    qsizetype bodyLength_ = 0;
    QByteArray error_;
};

// How the bytes of a reply reach the socket; faults change this.
struct Delivery {
    enum class Kind {
        Whole,
        CloseAt, // send up to the cut, then close
        ResetAt, // send up to the cut, then abort the connection with a TCP reset
        StallAt, // send up to the cut, then nothing more, and keep the connection open
        Trickle, // send one byte a second
    };
    enum class From { Start, Body };
    Kind kind = Kind::Whole;
    From from = From::Start;
    qsizetype offset = 0; // cut point, counted from `from`
    int delayMs = 0;      // held back this long first

    bool operator==(const Delivery&) const = default;
};

struct Reply {
    int status = 200;
    Headers headers;
    QByteArray body;
    bool close = false;
    Delivery delivery;
    qint64 filler = 0; // spaces after the body, written as the socket drains, never held whole
    std::optional<QByteArray> raw; // sent instead of head and body: a reply that is not HTTP
    bool goAway = false; // once this is out, the device stops listening and drops connections

    QByteArray header(QByteArrayView name) const { return headerValue(headers, name); }
    void addHeader(const QByteArray& name, const QByteArray& value)
    {
        headers.append({name, value});
    }
    void setHeader(const QByteArray& name, const QByteArray& value); // replaces any spelling
    void removeHeader(QByteArrayView name);

    // Status line, headers (Content-Length and Connection added unless set), blank line.
    QByteArray head() const;
    // What Faults compares to tell whether a fault changed anything.
    bool sameBytes(const Reply& other) const;
};

Reply textReply(int status, const QByteArray& contentType, const QByteArray& body);
