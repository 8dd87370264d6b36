#pragma once

// The HTTP client that posts device commands: one HTTP/1.0 request per
// connection, with exactly the header lines the caller gives, cookies kept
// per device, every wait bounded.

#include "platform/cookie_store.h"
#include "platform/curl_library.h"
#include "platform/transport_session.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace penrova::platform {

inline constexpr ExchangeBounds kCommandBounds{std::chrono::seconds(3), std::chrono::seconds(5)};
inline constexpr qsizetype kCommandReplyLimit = 1024 * 1024;

inline constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

struct PostRequest {
    QString url;
    QString host; // value of the Host line
    QByteArray contentType;
    QByteArray accept;
    QStringList customHeaders; // whole lines, e.g. "Session-Id: 1234"
    QByteArray body;
};

struct PostReply {
    enum class Outcome {
        Completed,   // a 2xx reply: text is its decoded body
        Transport,   // the exchange did not complete: text is libcurl's message
        Status,      // a reply outside 200-299: text is its status line as received
        TooLarge,    // the reply passed kCommandReplyLimit: text says so
        Unavailable, // no transfer handle: nothing was sent
    };
    Outcome outcome = Outcome::Unavailable;
    QString text;
    TransportResult transport;

    bool ok() const { return outcome == Outcome::Completed; }
};

// The headers of one reply that the client uses. Fed one line at a time as
// libcurl delivers them; a new status line starts a new reply, so only the
// final reply's lines remain.
struct ReplyHeaders {
    QByteArray statusLine;
    QList<QByteArray> setCookies;

    void takeLine(QByteArrayView line);
};

// The header lines of a post, in the order they go out; cookie is the value
// of the Cookie line, none when empty.
QList<QByteArray> RequestHeaderLines(const PostRequest& request, const QByteArray& cookie = {});

// Every byte of a post as the device receives it: request line, header
// lines, blank line, body.
QByteArray RequestBytes(const PostRequest& request, const QByteArray& cookie = {});

// Header text is 7-bit: anything above 126 or below 32 goes out as '?', so no
// value can end a header line early or smuggle in another.
QByteArray ToHeaderText(QStringView text);

// The reply body as text, by the charset Content-Type declares; with none or
// an unknown one, each byte is the character of the same code.
QString DecodeReplyBody(const QByteArray& body, QByteArrayView contentType);

// Every post goes out on a new connection, closed after the reply; the
// transfer handle itself is kept and reused. Use from one thread at a time.
class HttpClient {
public:
    // binding may be bound later; the handle is made at the first post.
    explicit HttpClient(const TransportBinding& binding)
        : binding_(binding)
    {
    }

    PostReply Post(const PostRequest& request);

private:
    const TransportBinding& binding_;
    std::optional<TransportSession> transport_;
    CookieStore cookies_;
};

} // namespace penrova::platform
