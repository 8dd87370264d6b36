#pragma once

// An HTTP client for short posts: one HTTP/1.0 request per connection,
// with exactly the header lines the caller gives, cookies kept per host,
// every wait and every reply bounded by what the caller sets.

#include "platform/cookie_store.h"
#include "platform/curl_library.h"
#include "platform/transport_session.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace penrova::platform {

// What a client holds every post to.
struct HttpClientSettings {
    ExchangeBounds bounds;
    qsizetype replyLimit = 0; // bytes of a reply body, at most
};

struct PostRequest {
    QString url;
    QString host; // value of the Host line
    QByteArray contentType;
    QByteArray accept;
    QStringList customHeaders; // whole lines, e.g. "Session-Id: 1234"
    QByteArray userAgent;      // none when empty
    QByteArray body;
};

struct PostReply {
    enum class Outcome {
        Completed,   // a 2xx reply: text is its decoded body
        Transport,   // the exchange did not complete: text is libcurl's message
        Status,      // a reply outside 200-299: text is its status line as received
        TooLarge,    // the reply passed the client's replyLimit: text says so
        Unavailable, // no transfer handle: nothing was sent
    };
    Outcome outcome = Outcome::Unavailable;
    QString text;
    TransportResult transport;
    QByteArray body;        // the reply body's bytes, as far as they were kept
    QByteArray contentType; // as the reply declared it
    bool sentWhole = false; // every byte of the request went out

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

// A reply body as it arrives, cut off past limit.
struct ReplyBody {
    QByteArray bytes;
    bool overflowed = false;
    qsizetype limit = 0;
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

// A post built once and sent any number of times: its URL, header lines and
// body, and libcurl's copy of the header lines, remade only when the
// device's cookies change.
class PreparedPost {
public:
    PreparedPost(const TransportBinding& binding, const PostRequest& request);
    ~PreparedPost();
    PreparedPost(const PreparedPost&) = delete;
    PreparedPost& operator=(const PreparedPost&) = delete;

    const QByteArray& body() const { return body_; }

private:
    friend class HttpClient;
    // libcurl's list for a request with this Cookie value; null when out of memory.
    curl_slist* headersFor(const QByteArray& cookie);

    const TransportBinding& binding_;
    QByteArray url_;
    QString host_;
    QString path_;
    QByteArray body_;
    QList<QByteArray> lines_; // without the Cookie line
    std::unique_ptr<CurlHeaderList> headers_;
    QByteArray headersCookie_;
};

// Every post goes out on a new connection, closed after the reply; the
// transfer handle itself is kept and reused, so is the device's cookie
// store. Use from one thread at a time.
class HttpClient {
public:
    // binding may be bound later; the handle is made at the first post.
    HttpClient(const TransportBinding& binding, const HttpClientSettings& settings)
        : binding_(binding)
        , settings_(settings)
    {
    }

    // One post, start to end, on this thread.
    PostReply Post(const PostRequest& request);

    // The same in two steps for an event loop: Begin sets the handle up for
    // post (post must outlive the transfer); once the transfer ended, Finish
    // judges it. Begin fails with CURLE_FAILED_INIT when no handle can be made.
    // body, when given, goes in place of the post's own and must be as long
    // (the header lines name its length): a device's low and high command
    // then share one post, and a handle set up for it only swaps the body.
    CURLcode Begin(PreparedPost& post, const QByteArray* body = nullptr);
    PostReply Finish(const PreparedPost& post, const TransportResult& transport);

    // The transfer handle, made on first use; null when libcurl gives none.
    TransportSession* transport();

private:
    const TransportBinding& binding_;
    const HttpClientSettings settings_;
    std::optional<TransportSession> transport_;
    CookieStore cookies_;
    ReplyBody body_;
    ReplyHeaders replyHeaders_;
    // What the handle is set up for: this post, with these header lines,
    // since the handle's options were last reset.
    const PreparedPost* configuredPost_ = nullptr;
    curl_slist* configuredHeaders_ = nullptr;
    std::uint64_t configuredGeneration_ = 0;
    qsizetype sentBodySize_ = 0;
};

} // namespace penrova::platform
