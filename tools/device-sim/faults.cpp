#include "faults.h"

#include "digest.h"
#include "http.h"

#include <iterator>

namespace {

void noMarker(FaultContext& c)
{
    c.reply->body
        = R"({"mod":"hardware_config","cmd":"set","result":"error","reason":"command failed"})";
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
        const Reply before = context.reply ? *context.reply : Reply();
        context.note.clear();
        fault->apply(context);
        const bool replyChanged
            = context.reply
              && (context.reply->head() != before.head() || context.reply->body != before.body
                  || context.reply->delivery != before.delivery);
        if (replyChanged || context.action != action || !context.note.isEmpty())
            notes += QByteArray(" [fault ") + fault->name
                     + (context.note.isEmpty() ? "" : ": " + context.note) + ']';
    }
    return notes;
}

QByteArray Faults::helpText()
{
    QByteArray text;
    for (const Fault& fault : kFaults)
        text += "  " + QByteArray(fault.name).leftJustified(22) + fault.help + '\n';
    return text;
}
