#include "faults.h"

#include "digest.h"
#include "http.h"

#include <QString>
#include <iterator>

namespace {

void noMarker(FaultContext& c)
{
    c.reply->body
        = R"({"mod":"hardware_config","cmd":"set","result":"error","reason":"command failed"})";
}

// The success marker in the status line of a failure: only a client that judges the status
// code, not the whole reply's text, knows the command failed.
void rawStatusLine(FaultContext& c, QByteArrayView line);

void statusLineMarker(FaultContext& c)
{
    rawStatusLine(c, "HTTP/1.0 500 status:ok");
}

void setCookies(FaultContext& c)
{
    // A cookie jar must replace devsid, drop theme, and never send "other" to /cgi-bin.
    switch (c.command) {
    case 1:
        c.reply->addHeader("Set-Cookie", "devsid=c1; Path=/");
        c.reply->addHeader("Set-Cookie", "theme=dark; Path=/cgi-bin");
        break;
    case 2:
        c.reply->addHeader("Set-Cookie", "devsid=c2; Path=/");
        c.reply->addHeader("Set-Cookie", "other=x; Path=/nowhere");
        break;
    case 3:
        c.reply->addHeader("Set-Cookie", "theme=; Max-Age=0; Path=/cgi-bin");
        break;
    }
    const QByteArray* cookie = findHeader(c.request->headers, "Cookie");
    c.note = cookie ? "cookie \"" + printable(*cookie) + '"' : "no cookie";
}

void utf16Body(FaultContext& c)
{
    if (!c.accepted)
        return;
    QByteArray utf16;
    for (char ch : c.reply->body)
        utf16.append(ch).append('\0'); // the body is ASCII
    c.reply->body = utf16;
    c.reply->setHeader("Content-Type", "text/plain; charset=UTF-16LE");
}

void latin1Body(FaultContext& c)
{
    if (!c.accepted)
        return;
    c.reply->body = "mod=hardware_config cmd=set r\xE9"
                    "sultat=status:ok\n";
    c.reply->setHeader("Content-Type", "text/plain; charset=ISO-8859-1");
}

void closeMidReply(FaultContext& c)
{
    c.reply->body = c.reply->body.leftJustified(200, ' ', true);
    c.reply->delivery = {Delivery::Kind::CloseAt, Delivery::From::Body, 20};
}

void resetMidBody(FaultContext& c)
{
    if (c.reply->status != 200)
        return;
    c.reply->body = c.reply->body.leftJustified(200, ' ', true);
    c.reply->delivery = {Delivery::Kind::ResetAt, Delivery::From::Body, 20};
}

void manyHeaders(FaultContext& c)
{
    for (int i = 0; i < 10000; ++i)
        c.reply->addHeader("X-Pad-" + QByteArray::number(i), "0");
}

// Not one line of HTTP: bytes of every value, none of them a line end, from a fixed seed.
void notHttp(FaultContext& c)
{
    QByteArray garbage(4096, Qt::Uninitialized);
    quint32 state = 12345;
    for (char& byte : garbage) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
        if (byte == '\r' || byte == '\n')
            byte = '\0';
    }
    c.reply->raw = garbage;
    c.reply->close = true;
}

void redirectLoop(FaultContext& c)
{
    c.reply->status = 302;
    c.reply->removeHeader("WWW-Authenticate");
    c.reply->setHeader("Location", "http://" + c.request->header("Host") + c.request->target);
    // The login's redirect carries an id too: Penrova does not follow it.
    if (c.request->method == "GET")
        c.reply->setHeader("Session-Id", digest::randomHex(16));
}

void commandUnauthorized(FaultContext& c)
{
    c.reply->status = 401;
    c.reply->addHeader("WWW-Authenticate", digest::challenge(digest::kRealm, digest::randomHex(16),
                                                             digest::randomHex(16)));
}

// Rewrites the Digest challenge's parameter list.
void editChallenge(FaultContext& c, QByteArrayView from, QByteArrayView to)
{
    QByteArray value = c.reply->header("WWW-Authenticate");
    c.reply->setHeader("WWW-Authenticate", value.replace(from, to));
}

void challengeWithoutNonce(FaultContext& c)
{
    const QByteArray value = c.reply->header("WWW-Authenticate");
    const qsizetype start = value.indexOf("nonce=\"");
    const qsizetype end = value.indexOf("\", ", start);
    if (start >= 0 && end > start)
        editChallenge(c, value.sliced(start, end + 2 - start), "");
}

// The status line of a failure replaced, the rest as the device made it, HTTP/1.0 style.
void rawStatusLine(FaultContext& c, QByteArrayView line)
{
    c.reply->status = 500;
    c.reply->close = true; // HTTP/1.0 without keep-alive
    QByteArray head = c.reply->head();
    head.replace(0, head.indexOf("\r\n"), line);
    c.reply->raw = head + c.reply->body;
}

void loginRedirect(FaultContext& c)
{
    c.reply->status = 302;
    c.reply->removeHeader("WWW-Authenticate");
    c.reply->setHeader("Location", "http://127.0.0.2:1/cgi-bin/web.cgi?mod=session&cmd=login");
    c.reply->setHeader("Session-Id", digest::randomHex(16)); // never honoured
}

// The JSON body with a "pad" member that makes it exactly `size` bytes long.
void padBody(FaultContext& c, qsizetype size)
{
    if (!c.accepted || !c.reply->body.endsWith('}'))
        return;
    QByteArray body = c.reply->body.chopped(1) + R"(,"pad":")";
    body.reserve(size);
    body.append(size - body.size() - 2, 'x').append("\"}");
    c.reply->body = body;
}

// About 400 characters of valid UTF-8, no success marker, the 300th a lamp emoji (U+1F4A1)
// outside the BMP: a client that counts bytes or UTF-16 units cuts it elsewhere.
const QByteArray& astralBody()
{
    static const QByteArray body = [] {
        QString text
            = QStringLiteral(R"({"mod":"hardware_config","cmd":"set","result":"error","reason":")");
        const QString filler = QStringLiteral(u"Lampe gest\u00f6rt \u2013 ");
        const auto fillTo = [&](qsizetype units) {
            for (qsizetype i = 0; text.size() < units; ++i)
                text += filler[i % filler.size()];
        };
        fillTo(299);
        text += QChar::fromUcs4(0x1F4A1);
        fillTo(398 + 1); // 398 characters, the emoji being two UTF-16 units
        text += QStringLiteral(R"("})");
        return text.toUtf8();
    }();
    return body;
}

void fiftyCookies(FaultContext& c)
{
    static const QList<QByteArray> cookies = [] {
        QList<QByteArray> list;
        for (int i = 0; i < 50; ++i)
            list.append("c" + QByteArray::number(i).rightJustified(2, '0') + '='
                        + QByteArray(4000, char('a' + i % 26)) + "; Path=/");
        return list;
    }();
    for (const QByteArray& cookie : cookies)
        c.reply->addHeader("Set-Cookie", cookie);
}

// One entry per odd behaviour; they run in this order when several are chosen.
const Fault kFaults[] = {
    {"no-session-id", Stage::LoginOk, "the login 200 has no Session-Id header",
     [](FaultContext& c) { c.reply->removeHeader("Session-Id"); }},
    {"lowercase-session-id", Stage::LoginOk, "the header is sent as session-id",
     [](FaultContext& c) { c.reply->setHeader("session-id", c.reply->header("Session-Id")); }},
    {"blank-session-id", Stage::LoginOk, "the header is sent with only spaces as its value",
     [](FaultContext& c) { c.reply->setHeader("Session-Id", "   "); }},
    {"session-id-on-401", Stage::Challenge,
     "the first 401 challenge (no credentials yet) carries a bogus Session-Id",
     [](FaultContext& c) {
         if (c.request->header("Authorization").isEmpty())
             c.reply->addHeader("Session-Id", digest::randomHex(16));
     }},
    {"session-id-on-every-401", Stage::Challenge,
     "every 401, the refusal of wrong credentials included, carries a bogus Session-Id",
     [](FaultContext& c) { c.reply->addHeader("Session-Id", digest::randomHex(16)); }},
    {"never-answer", Stage::Request, "read and record requests, never reply, never close",
     [](FaultContext& c) { c.action = FaultContext::Action::Ignore; }},
    {"close-at-once", Stage::Accept, "close each connection without reading",
     [](FaultContext& c) { c.action = FaultContext::Action::Drop; }},
    {"no-marker", Stage::Command, "command replies lack status:ok", noMarker},
    {"upper-marker", Stage::Command, "success says STATUS:OK",
     [](FaultContext& c) { c.reply->body.replace("status:ok", "STATUS:OK"); }},
    {"quoted-marker", Stage::Command, "success says \"status\":\"ok\"",
     [](FaultContext& c) { c.reply->body.replace(R"("result":"status:ok")", R"("status":"ok")"); }},
    {"status-404", Stage::Command, "command replies are 404, body unchanged",
     [](FaultContext& c) { c.reply->status = 404; }},
    {"status-500", Stage::Command, "command replies are 500, body unchanged",
     [](FaultContext& c) { c.reply->status = 500; }},
    {"status-line-marker", Stage::Command,
     "command replies are 500 with the status line HTTP/1.0 500 status:ok, body unchanged",
     statusLineMarker},
    {"redirect", Stage::Command, "command replies are 302 to 127.0.0.1:1, body unchanged",
     [](FaultContext& c) {
         c.reply->status = 302;
         c.reply->addHeader("Location", "http://127.0.0.1:1/elsewhere");
     }},
    {"set-cookie", Stage::Command, "commands 1-3 set, replace and remove cookies", setCookies},
    {"charset-utf16", Stage::Command, "success body in UTF-16LE", utf16Body},
    {"charset-latin1", Stage::Command, "success body in ISO-8859-1 with an e-acute", latin1Body},
    {"close-mid-reply", Stage::Command, "Content-Length 200, 20 body bytes, then close",
     closeMidReply},
    {"stall-after-status", Stage::Reply,
     "login and commands: every reply stops after its status line, connection kept open",
     [](FaultContext& c) {
         c.reply->delivery = {Delivery::Kind::StallAt, Delivery::From::Start,
                              c.reply->head().indexOf("\r\n") + 2};
     }},
    {"trickle", Stage::Reply, "login and commands: every reply goes out one byte a second",
     [](FaultContext& c) { c.reply->delivery.kind = Delivery::Kind::Trickle; }},
    {"reset-mid-headers", Stage::Reply,
     "login and commands: every reply is cut by a TCP reset halfway through its headers",
     [](FaultContext& c) {
         c.reply->delivery
             = {Delivery::Kind::ResetAt, Delivery::From::Start, c.reply->head().size() / 2};
     }},
    {"reset-mid-body", Stage::Reply,
     "login and commands: every 200 (the login's Session-Id reply, command replies) is cut "
     "by a TCP reset after 20 of its 200 body bytes",
     resetMidBody},
    {"body-100mib", Stage::Reply,
     "login and commands: every 200 has 100 MiB of spaces after its body, streamed",
     [](FaultContext& c) {
         if (c.reply->status == 200) {
             c.reply->filler = qint64(100) << 20;
             c.reply->close = true;
         }
     }},
    {"many-headers", Stage::Reply, "login and commands: every reply has 10,000 more header lines",
     manyHeaders},
    {"long-header-line", Stage::Reply, "login and commands: every reply has a 1 MiB header line",
     [](FaultContext& c) { c.reply->addHeader("X-Pad", QByteArray(1 << 20, 'x')); }},
    {"long-session-id", Stage::LoginOk,
     "login, then commands: the Session-Id is 65,536 characters long, and valid",
     [](FaultContext& c) { c.reply->setHeader("Session-Id", digest::randomHex(32768)); }},
    {"odd-session-id", Stage::LoginOk,
     "login, then commands: the Session-Id holds control characters and bytes above 127",
     [](FaultContext& c) {
         c.reply->setHeader("Session-Id",
                            "\x01id\x1b[31m\x7f\t\xc3\xa9\xff\x80" + digest::randomHex(8));
     }},
    {"not-http", Stage::Reply,
     "login and commands: every reply is 4 KiB of binary garbage, then close", notHttp},
    {"http09", Stage::Reply,
     "login and commands: every reply is its body alone, no status line or headers, then close",
     [](FaultContext& c) {
         c.reply->raw = c.reply->body;
         c.reply->close = true;
     }},
    {"digest-no-nonce", Stage::Challenge, "login: the Digest challenge has no nonce",
     challengeWithoutNonce},
    {"digest-unknown-algorithm", Stage::Challenge,
     "login: the Digest challenge asks for algorithm=SHA-1024",
     [](FaultContext& c) { editChallenge(c, "algorithm=MD5", "algorithm=SHA-1024"); }},
    {"digest-no-qop", Stage::Challenge,
     "login: the Digest challenge offers no qop (RFC 2069); only an RFC 2069 answer is accepted",
     [](FaultContext& c) { editChallenge(c, "qop=\"auth\", ", ""); }},
    {"digest-stale", Stage::Authorization,
     "login: every answer to a challenge gets a new challenge with stale=true",
     [](FaultContext& c) { c.stale = true; }},
    {"redirect-loop", Stage::Reply,
     "login and commands: every reply is a 302 to the URL just asked for, body unchanged; "
     "the login's carries a Session-Id",
     redirectLoop},
    {"command-401", Stage::Command,
     "commands: replies are 401 with a Digest challenge, body unchanged", commandUnauthorized},
    {"tls", Stage::Accept,
     "the port speaks TLS: whatever a client sends (recorded as read) gets a fatal TLS alert "
     "record, then close",
     [](FaultContext& c) { c.action = FaultContext::Action::TlsAlert; }},
    {"login-redirect", Stage::Login,
     "login: every reply is a 302 to http://127.0.0.2:1/cgi-bin/web.cgi?mod=session&cmd=login "
     "with a Session-Id the device never honours",
     loginRedirect},
    {"gone-after-login", Stage::LoginOk,
     "after its first successful login the device goes away once that reply is out: it stops "
     "listening (connections are refused) and drops those open",
     [](FaultContext& c) { c.action = FaultContext::Action::GoAway; }},
    {"reply-1mib", Stage::Command,
     "commands: a success body (status:ok first) is padded to exactly 1,048,576 bytes",
     [](FaultContext& c) { padBody(c, 1 << 20); }},
    {"reply-1mib-plus-1", Stage::Command,
     "commands: a success body (status:ok first) is padded to exactly 1,048,577 bytes",
     [](FaultContext& c) { padBody(c, (1 << 20) + 1); }},
    {"utf8-astral", Stage::Command,
     "commands: replies are 200 application/json, 400 characters of UTF-8 without status:ok, "
     "the 300th U+1F4A1",
     [](FaultContext& c) {
         c.reply->status = 200;
         c.reply->setHeader("Content-Type", "application/json");
         c.reply->body = astralBody();
     }},
    {"echo-session", Stage::Command,
     "commands: replies are 200 without status:ok and repeat the Session-Id they got",
     [](FaultContext& c) {
         c.reply->status = 200;
         c.reply->body = R"({"result":"error","reason":"session )" + c.request->header("Session-Id")
                         + R"( is busy"})";
     }},
    {"full-accept-queue", Stage::Listen,
     "the device never accepts and its accept queue is full: a client's connect times out",
     [](FaultContext&) {}},
    {"slow-reply", Stage::Reply,
     "login and commands: every reply goes out 4.5 s after its request was read",
     [](FaultContext& c) { c.reply->delivery.delayMs = 4500; }},
    {"slow-command", Stage::Command,
     "commands: every reply goes out 4.5 s after its request was read; the login is at once",
     [](FaultContext& c) { c.reply->delivery.delayMs = 4500; }},
    {"basic-only", Stage::Challenge,
     "login: the challenge is Basic only, no Digest, and every login is refused with 401",
     [](FaultContext& c) {
         c.reply->setHeader("WWW-Authenticate", "Basic realm=\"" + digest::kRealm + '"');
     }},
    {"status-control-bytes", Stage::Command,
     "command replies are 500 with the status line HTTP/1.0 500 Bad ESC[31mthing BEL, body "
     "unchanged",
     [](FaultContext& c) { rawStatusLine(c, "HTTP/1.0 500 Bad \x1b[31mthing\x07"); }},
    {"cookies-50x4k", Stage::Command,
     "commands: every reply sets 50 cookies, c00 to c49, of about 4 KB each, Path=/", fiftyCookies},
};

const Fault* find(QByteArrayView name)
{
    for (const Fault& fault : kFaults) {
        if (name == fault.name)
            return &fault;
    }
    return nullptr;
}

} // namespace

bool Faults::enable(QByteArrayView name)
{
    const Fault* fault = find(name);
    if (fault && !enabled_.contains(fault))
        enabled_.append(fault);
    return fault;
}

bool Faults::exists(QByteArrayView name)
{
    return find(name);
}

bool Faults::enabled(QByteArrayView name) const
{
    return enabled_.contains(find(name));
}

QByteArray Faults::apply(Stage stage, FaultContext& context) const
{
    QByteArray notes;
    if (stage == Stage::Command && failCommands_.contains(context.command)) {
        noMarker(context);
        notes += " [fail-command: reply without status:ok]";
    }
    for (const Fault* fault : enabled_) {
        if (fault->stage != stage)
            continue;
        // Name only the faults that changed something, so stdout shows what a client met.
        const FaultContext::Action action = context.action;
        const bool stale = context.stale;
        const Reply before = context.reply ? *context.reply : Reply();
        context.note.clear();
        fault->apply(context);
        const bool replyChanged = context.reply && !context.reply->sameBytes(before);
        if (replyChanged || context.action != action || context.stale != stale
            || !context.note.isEmpty())
            notes += QByteArray(" [fault ") + fault->name
                     + (context.note.isEmpty() ? "" : ": " + context.note) + ']';
    }
    return notes;
}

QByteArray Faults::helpText()
{
    QByteArray text;
    for (const Fault& fault : kFaults)
        text += "  " + QByteArray(fault.name).leftJustified(26) + fault.help + '\n';
    return text;
}
