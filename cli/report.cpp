#include "cli/report.h"

#include "device/hardware_config.h"
#include "device/mode_sequence.h"
#include "device/session.h"
#include "platform/http_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QUrl>

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace penrova::cli {

namespace {

using device::Failure;
using Status = DeviceResult::Status;
using Stage = DeviceResult::Stage;

constexpr qsizetype kDetailLimit = 300;

QString Seconds(std::chrono::milliseconds bound)
{
    return QString::number(double(bound.count()) / 1000.0, 'g', 4);
}

// Device text as it may be shown: no control characters, not too long.
QString Shown(const QString& text)
{
    const QString printable = Printable(text);
    return printable.size() > kDetailLimit ? printable.left(kDetailLimit) + QStringLiteral("...")
                                           : printable;
}

// "HTTP/1.1 401 Unauthorized" -> "401 Unauthorized".
QString StatusText(const QString& statusLine, long status)
{
    if (statusLine.isEmpty())
        return QStringLiteral("HTTP status %1").arg(status);
    const qsizetype space = statusLine.indexOf(u' ');
    return Shown(space < 0 ? statusLine : statusLine.mid(space + 1));
}

QString TransportWords(const platform::TransportResult& transport,
                       const platform::ExchangeBounds& bounds, bool login)
{
    if (transport.timedOut()) {
        if (!transport.connected)
            return QStringLiteral("timed out connecting after %1 s").arg(Seconds(bounds.connect));
        return login
                   ? QStringLiteral("no reply to the login within %1 s").arg(Seconds(bounds.total))
                   : QStringLiteral("timed out after %1 s").arg(Seconds(bounds.total));
    }
    const QString libcurl = transport.error.isEmpty()
                                ? QStringLiteral("libcurl error %1").arg(int(transport.code))
                                : QStringLiteral("libcurl: ") + Shown(transport.error);
    switch (transport.code) {
    case CURLE_COULDNT_CONNECT:
        switch (transport.osErrno) {
        case ECONNREFUSED:
            return QStringLiteral("connection refused");
        case EHOSTUNREACH:
            return QStringLiteral("host unreachable");
        case ENETUNREACH:
            return QStringLiteral("network unreachable");
        default:
            return QStringLiteral("could not connect (%1)").arg(libcurl);
        }
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("host name not found (%1)").arg(libcurl);
    case CURLE_GOT_NOTHING:
        return QStringLiteral("the connection closed without a reply");
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        if (transport.osErrno == ECONNRESET)
            return QStringLiteral("the device reset the connection");
        return libcurl;
    default:
        return libcurl;
    }
}

QByteArray Encoded(const QJsonValue& value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// A compact JSON object whose members keep the order they were added in.
class JsonObject {
public:
    JsonObject& add(const char* key, const QJsonValue& value)
    {
        bytes_ += (bytes_.isEmpty() ? "{" : ",") + Encoded(QString::fromLatin1(key)) + ':'
                  + Encoded(value);
        return *this;
    }
    QByteArray bytes() const { return bytes_ + '}'; }

private:
    QByteArray bytes_;
};

QJsonValue OrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

QJsonValue OrNull(qint64 number)
{
    return number ? QJsonValue(number) : QJsonValue();
}

const char* CommandName(Command command)
{
    switch (command) {
    case Command::SetMode:
        return "set-mode";
    case Command::Login:
        return "login";
    case Command::Modes:
        break;
    }
    return "modes";
}

// The session a dry run shows: as a login would leave it, the identifier
// masked since no login has given one.
device::Session DrySession(const QString& address)
{
    device::Session session = device::SessionFor(address);
    session.SessionId = QString::fromLatin1(kMasked);
    return session;
}

QByteArray LoginRequestLine(const QString& address)
{
    const QUrl url(QString::fromLocal8Bit(device::LoginUrl(address)));
    return "GET " + url.path(QUrl::FullyEncoded).toLatin1() + '?'
           + url.query(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1";
}

QByteArray CommandBytes(const QString& address, device::AlarmOut form, bool irCut)
{
    return platform::RequestBytes(
        device::CommandRequest(DrySession(address), device::HardwareConfigCommand(form, irCut)));
}

QString EffectiveUser(const Plan& plan, const DeviceEntry& entry)
{
    return entry.user.isEmpty() ? plan.user : entry.user;
}

} // namespace

const char* FailureKind(Failure failure)
{
    switch (failure) {
    case Failure::None:
        break;
    case Failure::Unavailable:
        return "unavailable";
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
    case Failure::Interrupted:
        return "interrupted";
    }
    return nullptr;
}

QString Reason(const DeviceResult& result, const QString& user)
{
    if (result.status == Status::NotStarted)
        return QStringLiteral("the run was interrupted before it started");
    if (result.status == Status::Ok)
        return {};
    const QString of = QStringLiteral("%1 of %2").arg(result.failedCommand).arg(result.commands);
    switch (result.failure) {
    case Failure::None:
        return {};
    case Failure::Interrupted:
        if (result.failedCommand <= 1)
            return QStringLiteral("interrupted after the login, before command 1 of %1")
                .arg(result.commands);
        return QStringLiteral("interrupted after command %1 of %2")
            .arg(result.failedCommand - 1)
            .arg(result.commands);
    case Failure::Unavailable:
        return QStringLiteral("libcurl could not make a transfer handle");
    default:
        break;
    }
    if (result.stage == Stage::Login) {
        switch (result.failure) {
        case Failure::Transport:
            return TransportWords(result.transport, device::kLoginBounds, true);
        case Failure::LoginRefused:
            return QStringLiteral("login refused: %1 (user %2)")
                .arg(StatusText(result.detail, result.transport.status),
                     user.isEmpty() ? QStringLiteral("from the netrc file") : Shown(user));
        case Failure::NoSessionId:
            return QStringLiteral("no Session-Id in the login reply");
        default:
            break;
        }
    }
    QString what;
    switch (result.failure) {
    case Failure::Transport:
        what = TransportWords(result.transport, platform::kCommandBounds, false);
        break;
    case Failure::Exchange:
        what = StatusText(result.detail, result.transport.status);
        break;
    case Failure::TooLarge:
        what = QStringLiteral("reply larger than %1 KiB").arg(platform::kCommandReplyLimit >> 10);
        break;
    case Failure::NoMarker:
        what = QStringLiteral("reply without status:ok");
        break;
    case Failure::NoSession:
        what = QStringLiteral("no session");
        break;
    default:
        what = Shown(result.detail);
        break;
    }
    return QStringLiteral("command %1: %2").arg(of, what);
}

Report::Report(const Plan& plan, std::FILE* out)
    : plan_(plan)
    , out_(out)
{
    for (const DeviceEntry& entry : plan.devices)
        addressWidth_ = std::max(addressWidth_, int(entry.address.size()));
    addressWidth_ = std::min(addressWidth_, 40);
}

QString Report::userOf(const DeviceEntry& entry) const
{
    return EffectiveUser(plan_, entry);
}

void Report::write(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void Report::device(int index, const DeviceResult& result)
{
    const DeviceEntry& entry = plan_.devices[index];
    if (plan_.json)
        write(jsonLine(entry, result));
    else if (!plan_.quiet || result.status != Status::Ok)
        write(textLine(entry, result));
}

QByteArray Report::textLine(const DeviceEntry& entry, const DeviceResult& result) const
{
    static constexpr const char* kWords[] = {"not started", "ok", "failed"};
    const QString mode = plan_.command == Command::SetMode
                             ? QStringLiteral("mode %1").arg(plan_.modeIndex + 1)
                             : QStringLiteral("login");
    const QString time
        = result.status == Status::NotStarted
              ? QStringLiteral("-")
              : QString::number(double(result.elapsedMs) / 1000.0, 'f', 2) + QStringLiteral(" s");
    const QString line = QStringLiteral("%1  %2  %3  %4  %5")
                             .arg(entry.address, -addressWidth_)
                             .arg(QLatin1StringView(kWords[int(result.status)]), -11)
                             .arg(mode, -6)
                             .arg(time, 8)
                             .arg(Reason(result, userOf(entry)));
    QByteArray bytes = line.toUtf8();
    while (bytes.endsWith(' '))
        bytes.chop(1);
    return bytes;
}

QByteArray Report::jsonLine(const DeviceEntry& entry, const DeviceResult& result) const
{
    static constexpr const char* kStatus[] = {"not_started", "ok", "failed"};
    static constexpr const char* kStage[] = {nullptr, "login", "commands"};
    const bool setMode = plan_.command == Command::SetMode;
    const bool failed = result.status == Status::Failed;
    const char* kind = FailureKind(result.failure);
    const char* stage = failed ? kStage[int(result.stage)] : nullptr;
    JsonObject object;
    object.add("device", entry.address)
        .add("source", entry.source)
        .add("user", OrNull(userOf(entry)))
        .add("command", QLatin1StringView(CommandName(plan_.command)))
        .add("mode", setMode ? QJsonValue(plan_.modeIndex + 1) : QJsonValue())
        .add("mode_name", setMode ? QJsonValue(device::ModeName(plan_.modeIndex)) : QJsonValue())
        .add("ir_cut", setMode ? QJsonValue(plan_.irCut) : QJsonValue())
        .add("status", QLatin1StringView(kStatus[int(result.status)]))
        .add("failure", failed && kind ? QJsonValue(QLatin1StringView(kind)) : QJsonValue())
        .add("stage", stage ? QJsonValue(QLatin1StringView(stage)) : QJsonValue())
        .add("reason", OrNull(Reason(result, userOf(entry))))
        .add("detail", failed ? OrNull(Shown(result.detail)) : QJsonValue())
        .add("http_status", failed ? OrNull(qint64(result.transport.status)) : QJsonValue())
        .add("failed_command", failed ? OrNull(qint64(result.failedCommand)) : QJsonValue())
        .add("commands", result.commands)
        .add("commands_sent", result.sent)
        .add("attempts", result.attempts)
        .add("elapsed_ms", result.elapsedMs);
    return object.bytes();
}

void Report::summary(const Tally& tally)
{
    if (plan_.json) {
        JsonObject object;
        object.add("summary", true)
            .add("command", QLatin1StringView(CommandName(plan_.command)))
            .add("mode",
                 plan_.command == Command::SetMode ? QJsonValue(plan_.modeIndex + 1) : QJsonValue())
            .add("devices", tally.devices)
            .add("ok", tally.ok)
            .add("failed", tally.failed)
            .add("not_started", tally.notStarted)
            .add("interrupted", tally.interrupted)
            .add("elapsed_ms", tally.elapsedMs)
            .add("exit_code", tally.exitCode())
            .add("error", QJsonValue());
        write(object.bytes());
        return;
    }
    if (plan_.quiet)
        return;
    QString line = QStringLiteral("%1 device%2: %3 done, %4 failed, %5 not started, %6 s")
                       .arg(tally.devices)
                       .arg(tally.devices == 1 ? "" : "s")
                       .arg(tally.ok)
                       .arg(tally.failed)
                       .arg(tally.notStarted)
                       .arg(QString::number(double(tally.elapsedMs) / 1000.0, 'f', 1));
    if (tally.interrupted)
        line += QStringLiteral(" (interrupted)");
    write(line.toUtf8());
}

QByteArray UsageErrorJson(const QString& error)
{
    JsonObject object;
    object.add("summary", true)
        .add("command", QJsonValue())
        .add("mode", QJsonValue())
        .add("devices", 0)
        .add("ok", 0)
        .add("failed", 0)
        .add("not_started", 0)
        .add("interrupted", false)
        .add("elapsed_ms", 0)
        .add("exit_code", 2)
        .add("error", error);
    return object.bytes();
}

QByteArray ModesText(bool json)
{
    QByteArray out;
    for (int index = 0; index < device::kModeCount; ++index) {
        const int rounds = device::RoundsForMode(index);
        if (json) {
            out += JsonObject()
                       .add("mode", index + 1)
                       .add("mode_name", device::ModeName(index))
                       .add("rounds", rounds)
                       .add("commands", 2 * rounds)
                       .bytes()
                   + '\n';
        } else {
            out += QStringLiteral("%1  (%2 rounds, %3 commands)\n")
                       .arg(device::ModeName(index), -40)
                       .arg(rounds)
                       .arg(2 * rounds)
                       .toUtf8();
        }
    }
    return out;
}

QByteArray DryRunText(const Plan& plan)
{
    const DeviceEntry& first = plan.devices.first();
    const QString user = EffectiveUser(plan, first);
    QByteArray out = QStringLiteral("Dry run: nothing is sent. The first of %1 device%2, %3 (%4), "
                                    "would get:\n\n")
                         .arg(plan.devices.size())
                         .arg(plan.devices.size() == 1 ? "" : "s")
                         .arg(first.address, first.source)
                         .toUtf8();
    const QString as = user.isEmpty() ? QStringLiteral("the user netrc file %1 gives for its host")
                                            .arg(Printable(plan.netrcFile))
                                      : QStringLiteral("user %1").arg(user);
    out += QStringLiteral("The login, with HTTP Digest authentication as %1:\n").arg(as).toUtf8();
    out += LoginRequestLine(first.address) + "\nHost: " + first.address.toUtf8() + "\n\n";
    if (plan.command == Command::Login) {
        out += "Nothing more: login checks the credentials only.\n";
        return out;
    }
    const int rounds = device::RoundsForMode(plan.modeIndex);
    out += QStringLiteral("Then mode %1 (%2), IR Cut %3: %4 rounds of the low and the high "
                          "command, %5 commands %6 ms apart, each on a new connection. %7 stands "
                          "for the Session-Id the login returns.\n\n")
               .arg(plan.modeIndex + 1)
               .arg(device::ModeName(plan.modeIndex), plan.irCut ? "on" : "off")
               .arg(rounds)
               .arg(2 * rounds)
               .arg(device::kCommandPause.count())
               .arg(QLatin1StringView(kMasked))
               .toUtf8();
    out += "The low command:\n" + CommandBytes(first.address, device::AlarmOut::Low, plan.irCut)
           + "\n\nThe high command:\n"
           + CommandBytes(first.address, device::AlarmOut::High, plan.irCut) + '\n';
    return out;
}

QByteArray DryRunJson(const Plan& plan)
{
    const DeviceEntry& first = plan.devices.first();
    const bool setMode = plan.command == Command::SetMode;
    const int rounds = setMode ? device::RoundsForMode(plan.modeIndex) : 0;
    auto command = [&](device::AlarmOut form) {
        return setMode
                   ? QJsonValue(QString::fromLatin1(CommandBytes(first.address, form, plan.irCut)))
                   : QJsonValue();
    };
    return JsonObject()
               .add("dry_run", true)
               .add("device", first.address)
               .add("source", first.source)
               .add("user", OrNull(EffectiveUser(plan, first)))
               .add("command", QLatin1StringView(CommandName(plan.command)))
               .add("mode", setMode ? QJsonValue(plan.modeIndex + 1) : QJsonValue())
               .add("mode_name",
                    setMode ? QJsonValue(device::ModeName(plan.modeIndex)) : QJsonValue())
               .add("ir_cut", setMode ? QJsonValue(plan.irCut) : QJsonValue())
               .add("devices", plan.devices.size())
               .add("login_request", QString::fromLatin1(LoginRequestLine(first.address)))
               .add("host", first.address)
               .add("commands", 2 * rounds)
               .add("low_command", command(device::AlarmOut::Low))
               .add("high_command", command(device::AlarmOut::High))
               .bytes()
           + '\n';
}

void ProgressBar::draw(int finished, int failed, int running, qint64 elapsedMs)
{
    if (!enabled_)
        return;
    constexpr int kBarWidth = 24;
    const int filled = total_ ? finished * kBarWidth / total_ : kBarWidth;
    QByteArray line = "\r\033[K[" + QByteArray(filled, '#') + QByteArray(kBarWidth - filled, '.')
                      + "] "
                      + QStringLiteral("%1/%2 finished, %3 failed, %4 running, %5 s")
                            .arg(finished)
                            .arg(total_)
                            .arg(failed)
                            .arg(running)
                            .arg(QString::number(double(elapsedMs) / 1000.0, 'f', 1))
                            .toUtf8();
    // A line longer than the terminal would wrap, and \r could no longer take it back.
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 8)
        line.truncate(std::min<qsizetype>(line.size(), 4 + size.ws_col - 1));
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    shown_ = true;
}

void ProgressBar::clear()
{
    if (!shown_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

} // namespace penrova::cli
