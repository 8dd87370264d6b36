#include "device.h"

#include "config.h"
#include "digest.h"

#include <QJsonDocument>
#include <QUrlQuery>
#include <cmath>

namespace {

const QByteArray kPath = "/cgi-bin/web.cgi";
const QByteArray kJson = "application/json";
const QByteArray kLoginOk = R"({"mod":"session","cmd":"login","result":"status:ok"})";
const QByteArray kCommandOk = R"({"mod":"hardware_config","cmd":"set","result":"status:ok"})";
const char* const kRequiredParams[] = {"alarm_out_high_level", "custom_io_func1", "ircut_convert"};

// Session ids are secrets; show only enough to tell them apart.
QByteArray masked(const QByteArray& id)
{
    return printable(id.left(4)) + "\u2026";
}

Reply commandError(const QByteArray& reason)
{
    return textReply(200, kJson,
                     R"({"mod":"hardware_config","cmd":"set","result":"error","reason":")" + reason
                         + "\"}");
}

bool isInteger(const QJsonValue& value)
{
    const double number = value.toDouble(0.5);
    return value.isDouble() && std::trunc(number) == number
           && std::abs(number) <= 9007199254740992.0;
}

// The "param" object of a well-formed hardware_config set, or why it is not one.
std::optional<QJsonObject> parseCommand(const QByteArray& body, QByteArray& why)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    const QJsonObject root = document.object();
    if (error.error != QJsonParseError::NoError)
        why = "not JSON: " + error.errorString().toUtf8();
    else if (!document.isObject())
        why = "not a JSON object";
    else if (root.value(QLatin1StringView("mod")).toString()
             != QLatin1StringView("hardware_config"))
        why = "mod is not hardware_config";
    else if (root.value(QLatin1StringView("cmd")).toString() != QLatin1StringView("set"))
        why = "cmd is not set";
    else if (!root.value(QLatin1StringView("param")).isObject())
        why = "param is not an object";
    if (!why.isEmpty())
        return std::nullopt;

    const QJsonObject param = root.value(QLatin1StringView("param")).toObject();
    for (auto it = param.begin(); it != param.end(); ++it) {
        if (!isInteger(it.value())) {
            why = "param." + printable(it.key().toUtf8()) + " is not an integer";
            return std::nullopt;
        }
    }
    for (const char* key : kRequiredParams) {
        if (!param.contains(QLatin1StringView(key))) {
            why = QByteArray("param lacks ") + key;
            return std::nullopt;
        }
    }
    return param;
}

} // namespace

Device::Device(const Config& config, const DeviceSetup& setup)
    : config_(config)
    , setup_(setup)
{
    for (const QByteArray& session : setup.sessions)
        sessions_.insert(session);
}

void Device::say(const QByteArray& line) const
{
    if (!quiet())
        report(prefix_.isEmpty() ? line : prefix_ + line);
}

Reply Device::handle(const Request& request)
{
    const qsizetype question = request.target.indexOf('?');
    const bool onPath
        = QByteArrayView(request.target).first(question < 0 ? request.target.size() : question)
          == kPath;
    if (onPath && request.method == "POST")
        return command(request);
    if (onPath && request.method == "GET" && question >= 0) {
        const QUrlQuery query(QString::fromLatin1(request.target.mid(question + 1)));
        if (query.queryItemValue(QStringLiteral("mod")) == QLatin1StringView("session")
            && query.queryItemValue(QStringLiteral("cmd")) == QLatin1StringView("login")) {
            Reply reply = login(request);
            FaultContext context;
            context.request = &request;
            context.reply = &reply;
            if (const QByteArray notes = setup_.faults.apply(Stage::Login, context);
                !notes.isEmpty())
                say("  reply " + QByteArray::number(reply.status) + ':' + notes);
            return reply;
        }
    }

    say("not found: " + printable(request.method + ' ' + request.target.left(200)));
    return textReply(404, "text/plain", "not found\n");
}

Reply Device::challenge(const Request& request, QByteArray& faultNotes, bool stale)
{
    const QByteArray nonce = digest::randomHex(16);
    const QByteArray opaque = digest::randomHex(16);

    Reply reply = textReply(
        401, kJson, R"({"mod":"session","cmd":"login","result":"error","reason":"unauthorized"})");
    reply.addHeader("WWW-Authenticate", digest::challenge(digest::kRealm, nonce, opaque, stale));
    FaultContext context;
    context.request = &request;
    context.reply = &reply;
    faultNotes = setup_.faults.apply(Stage::Challenge, context);

    // The answer is checked against the challenge as sent, faults included.
    const QByteArray sent = reply.header("WWW-Authenticate");
    const auto params = digest::parseParams(QByteArrayView(sent).sliced(qMin(7, sent.size())));
    nonces_.insert(nonce, {opaque, params && params->contains("qop")});
    return reply;
}

Reply Device::login(const Request& request)
{
    QByteArray notes;
    const QByteArray authorization = request.header("Authorization");
    if (authorization.isEmpty()) {
        Reply reply = challenge(request, notes);
        say("login: challenge sent" + notes);
        return reply;
    }

    FaultContext check;
    check.request = &request;
    notes = setup_.faults.apply(Stage::Authorization, check);
    if (check.stale) {
        QByteArray challengeNotes;
        Reply reply = challenge(request, challengeNotes, true);
        say("login: refused, nonce called stale" + notes + challengeNotes);
        return reply;
    }

    QByteArray why;
    if (authorization.size() < 7
        || authorization.left(7).compare("Digest ", Qt::CaseInsensitive) != 0) {
        why = "not a Digest Authorization";
    } else if (const auto params = digest::parseParams(QByteArrayView(authorization).sliced(7))) {
        why = digest::verify(
            *params,
            {config_.user, config_.password, digest::kRealm, request.method, request.target},
            nonces_);
    } else {
        why = "malformed Authorization";
    }
    if (!why.isEmpty()) {
        // A final 401 with a fresh challenge, never stale=true: the client must give up.
        Reply reply = challenge(request, notes);
        say("login: rejected (" + why + ")" + notes);
        return reply;
    }

    Reply reply = textReply(200, kJson, kLoginOk);
    reply.addHeader("Session-Id", digest::randomHex(16));
    FaultContext context;
    context.request = &request;
    context.reply = &reply;
    notes = setup_.faults.apply(Stage::LoginOk, context);
    reply.goAway = context.action == FaultContext::Action::GoAway;
    // Whatever id the reply carries, faults included, is one the device honours.
    const QByteArray session = reply.header("Session-Id");
    sessions_.insert(session);
    say("login: user " + printable(config_.user) + " accepted, session " + masked(session)
        + " issued" + notes);
    return reply;
}

Reply Device::command(const Request& request)
{
    const int number = ++commands_;
    // Under --quiet the line is never built: this runs for every command of a fleet.
    const bool talk = !quiet();
    QByteArray line;
    if (talk)
        line = "command " + QByteArray::number(number) + ": ";
    const QByteArray session = request.header("Session-Id");
    QByteArray why;
    Reply reply;
    bool accepted = false;

    if (!sessions_.contains(session)) {
        reply = commandError("invalid session");
        if (talk)
            line += session.isEmpty() ? "rejected (no Session-Id)"
                                      : "rejected (unknown session " + masked(session) + ")";
    } else if (const auto param = parseCommand(request.body, why)) {
        // A toggle is an accepted command whose alarm_out_high_level differs from the
        // previous accepted one; the output starts at 0, so a first command with 1 counts.
        const qint64 level = param->value(QLatin1StringView("alarm_out_high_level")).toInteger();
        if (level != alarmLevel_)
            ++alarmToggles_;
        alarmLevel_ = level;
        param_ = *param;
        accepted = true;
        reply = textReply(200, kJson, kCommandOk);
        if (talk) {
            line += "hardware_config set";
            for (const char* key : kRequiredParams)
                line += QByteArray(" ") + key + '='
                        + QByteArray::number(param->value(QLatin1StringView(key)).toInteger());
            line += " -> ok, alarm output toggles: " + QByteArray::number(alarmToggles_);
        }
    } else {
        reply = commandError("malformed command");
        if (talk)
            line += "rejected (malformed body: " + why + ")";
    }

    FaultContext context;
    context.request = &request;
    context.reply = &reply;
    context.command = number;
    context.accepted = accepted;
    const QByteArray notes = setup_.faults.apply(Stage::Command, context);
    if (talk)
        say(line + notes);
    return reply;
}
