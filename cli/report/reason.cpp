#include "cli/report/reason.h"

#include "cli/report/text.h"
#include "platform/http_header.h"

#include <QStringDecoder>
#include <QUtf8StringView>

namespace penrova::cli {

namespace {

using device::Failure;
using device::TransportFailure;

QString Seconds(std::chrono::milliseconds bound)
{
    return QString::number(double(bound.count()) / 1000.0, 'g', 4);
}

// "HTTP/1.1 401 Unauthorized" -> "401 Unauthorized".
QString StatusText(const QString& statusLine, long status)
{
    if (statusLine.isEmpty())
        return QStringLiteral("HTTP status %1").arg(status);
    const qsizetype space = statusLine.indexOf(u' ');
    return Printable(space < 0 ? statusLine : statusLine.mid(space + 1), kShownLimit);
}

QString TransportWords(const device::TransportResult& transport, bool login,
                       const device::FleetBounds& fleetBounds)
{
    const auto& bounds = login ? fleetBounds.login : fleetBounds.command;
    switch (transport.kind) {
    case TransportFailure::ConnectTimeout:
        return QStringLiteral("timed out connecting after %1 s").arg(Seconds(bounds.connect));
    case TransportFailure::Timeout:
        return login
                   ? QStringLiteral("no reply to the login within %1 s").arg(Seconds(bounds.total))
                   : QStringLiteral("timed out after %1 s").arg(Seconds(bounds.total));
    case TransportFailure::Refused:
        return QStringLiteral("connection refused");
    case TransportFailure::Unreachable:
        return QStringLiteral("unreachable: no route to the device");
    case TransportFailure::NameNotFound:
        return QStringLiteral("host name not found");
    case TransportFailure::NoReply:
        return QStringLiteral("the connection closed without a reply");
    case TransportFailure::CutShort:
        return QStringLiteral("the connection closed in the middle of the reply");
    case TransportFailure::Reset:
        return QStringLiteral("the device reset the connection");
    case TransportFailure::NotHttp:
        return QStringLiteral("the reply is not HTTP (TLS or another protocol on this port?)");
    case TransportFailure::HeaderTooLong:
        return QStringLiteral("a reply header is too long");
    case TransportFailure::ReplyTooLarge:
        return QStringLiteral("reply larger than %1 KiB").arg(device::kCommandReplyLimit >> 10);
    case TransportFailure::TooManyRounds:
        return login ? QStringLiteral("the device kept asking for the credentials again (%1 "
                                      "challenges answered)")
                           .arg(device::kLoginMaxRetries)
                     : QStringLiteral("too many redirects");
    case TransportFailure::NoDescriptors:
        return QStringLiteral("too many open files on this host");
    case TransportFailure::NoMemory:
        return QStringLiteral("out of memory on this host");
    case TransportFailure::ConnectFailed:
    case TransportFailure::Other:
    case TransportFailure::None:
        break;
    }
    const QString libcurl
        = transport.error.isEmpty()
              ? QStringLiteral("libcurl error %1").arg(int(transport.code))
              : QStringLiteral("libcurl: ") + Printable(transport.error, kShownLimit);
    if (transport.kind == TransportFailure::ConnectFailed)
        return QStringLiteral("could not connect (%1)").arg(libcurl);
    return libcurl;
}

QString LoginRefusedWords(const device::DeviceResult& result, const QByteArray& user)
{
    QString words = QStringLiteral("login refused: %1")
                        .arg(StatusText(result.detail, result.transport.status));
    if (!result.redirect.isEmpty())
        return words
               + QStringLiteral(" (redirected to %1, not followed)")
                     .arg(PrintableBytes(result.redirect, kQuotedLimit));
    const QString who = user.isEmpty() ? QStringLiteral("user from the netrc file")
                                       : QStringLiteral("user ") + PrintableBytes(user);
    if (result.basicOnly)
        return words
               + QStringLiteral(" (%1; the device asks only for Basic authentication, which "
                                "sends the password in the clear: Penrova answers Digest only)")
                     .arg(who);
    return words + QStringLiteral(" (%1)").arg(who);
}

} // namespace

const char* FailureName(Failure failure)
{
    switch (failure) {
    case Failure::None:
        break;
    case Failure::Unavailable:
        return "unavailable";
    case Failure::NoCredentials:
        return "no_credentials";
    case Failure::Transport:
        return "transport";
    case Failure::LoginRefused:
        return "login_refused";
    case Failure::NoSessionId:
        return "no_session_id";
    case Failure::NoSession:
        return "no_session";
    case Failure::Exchange:
        return "exchange";
    case Failure::TooLarge:
        return "too_large";
    case Failure::NoMarker:
        return "no_marker";
    case Failure::Busy:
        return "busy";
    case Failure::Local:
        return "local";
    }
    return nullptr;
}

QString ShownReply(const device::DeviceResult& result)
{
    if (result.reply.isEmpty())
        return {};
    QString text;
    QStringDecoder decoder;
    if (const QByteArray charset = platform::CharsetOf(result.contentType); !charset.isEmpty())
        decoder = QStringDecoder(charset.constData());
    if (decoder.isValid()) {
        text = decoder.decode(result.reply);
    } else {
        // Kept bytes may end inside a character: a cut tail does not make them not UTF-8.
        const bool cut = result.reply.size() == device::kKeptReplyBytes;
        bool utf8 = false;
        for (qsizetype tail = 0; tail <= (cut ? 3 : 0) && !utf8; ++tail)
            utf8 = QUtf8StringView(QByteArrayView(result.reply).chopped(tail)).isValidUtf8();
        text = utf8 ? QString::fromUtf8(result.reply) : QString::fromLatin1(result.reply);
    }
    return Printable(text, kShownLimit);
}

QString Reason(const device::DeviceResult& result, const QByteArray& user,
               const device::FleetBounds& bounds)
{
    // What went wrong, then where: at the login (or before it), or at a command.
    QString what;
    switch (result.failure) {
    case Failure::None:
        return {};
    case Failure::Unavailable:
        return QStringLiteral("libcurl could not make a transfer handle");
    case Failure::NoCredentials:
        return user.isEmpty()
                   ? QStringLiteral("no entry for this host in the netrc file")
                   : QStringLiteral("no entry for this host and user %1 in the netrc file")
                         .arg(PrintableBytes(user));
    case Failure::Busy:
        // The window takes the same locks.
        return result.holder
                   ? QStringLiteral("another Penrova program (pid %1) is setting this device")
                         .arg(result.holder)
                   : QStringLiteral("another Penrova program is setting this device");
    case Failure::Local:
        // A shortage libcurl met has its kind's words; one of this host's own
        // (a device's lock that cannot be taken) its own text.
        what = QStringLiteral("not sent: ")
               + (result.transport.code == CURLE_OK && !result.transport.error.isEmpty()
                          && !platform::IsLocalShortage(result.transport.kind)
                      ? Printable(result.transport.error, kShownLimit)
                      : TransportWords(result.transport, result.atLogin, bounds));
        if (result.atLogin)
            return QStringLiteral("login ") + what;
        break;
    case Failure::Transport:
    case Failure::TooLarge:
        what = TransportWords(result.transport, result.atLogin, bounds);
        break;
    case Failure::LoginRefused:
        what = LoginRefusedWords(result, user);
        break;
    case Failure::NoSessionId:
        what = QStringLiteral("no Session-Id in the login reply");
        break;
    case Failure::Exchange:
        what = StatusText(result.detail, result.transport.status);
        break;
    case Failure::NoMarker:
        what = QStringLiteral("reply without status:ok");
        break;
    case Failure::NoSession:
        what = QStringLiteral("no session");
        break;
    }
    if (result.atLogin)
        return what;
    return QStringLiteral("command %1 of %2: %3")
        .arg(result.failedCommand)
        .arg(result.commands)
        .arg(what);
}

} // namespace penrova::cli
