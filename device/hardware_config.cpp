#include "device/hardware_config.h"

namespace penrova::device {

QByteArray HardwareConfigCommand(AlarmOut form, bool irCut)
{
    const bool high = form == AlarmOut::High;
    // Member order is part of what the device expects; keep it as written.
    return QByteArray(R"({"mod":"hardware_config","cmd":"set","param":{)"
                      R"("ptz_horizontal_convert":0,"ptz_vertical_convert":0,)"
                      R"("infraredlamp_level":1,"whitelamp_level":1,"ircut_convert":)")
           + (irCut ? "1" : "0")
           + R"(,"speaker_level":1,"photoresistor_type":0,"photoresistor_level":0,)"
             R"("hardware_change_lamp_mode":1,"initial_password_forcibly":0,"alarm_out_high_level":)"
           + (high ? "1" : "0")
           + R"(,"max_ptz_horizontal_step":3150,"max_ptz_vertical_step":1200,)"
             R"("ptz_horizontal_speed":2000000,"ptz_vertical_speed":3000000,"af_protocol":2,)"
             R"("ptz_move_volume":80,"ptz_track_mode":0,"ptz_privacy_pos":0,"custom_io_func1":)"
           + (high ? "6" : "3")
           + R"(,"custom_io_func2":3,"lamp_type":2,"system_function":30074595}})";
}

platform::PostRequest CommandRequest(const Session& session, const QByteArray& json)
{
    platform::PostRequest request;
    request.url = session.BaseUrl;
    request.host = session.Host;
    request.contentType = "application/json";
    request.accept = "application/json";
    if (!session.SessionId.isEmpty())
        request.customHeaders.append(QStringLiteral("Session-Id: ") + session.SessionId);
    request.userAgent = kCommandUserAgent;
    request.body = json;
    return request;
}

platform::PostReply PostJsonCommand(platform::HttpClient& http, const Session& session,
                                    const QByteArray& json)
{
    return http.Post(CommandRequest(session, json));
}

bool IsReplyOk(const QString& reply)
{
    return reply.toLower().contains(QLatin1String("status:ok"));
}

QByteArray CommandRequestBytes(const Session& session, AlarmOut form, bool irCut)
{
    return platform::RequestBytes(CommandRequest(session, HardwareConfigCommand(form, irCut)));
}

std::optional<Outcome> RefuseWithoutSession(const Session& session)
{
    if (!session.SessionId.isEmpty())
        return std::nullopt;
    Outcome outcome;
    outcome.failure = Failure::NoSession;
    outcome.log << QStringLiteral("Error: Session-Id not set!");
    return outcome;
}

Outcome JudgeCommand(const platform::PostReply& reply)
{
    using PostOutcome = platform::PostReply::Outcome;
    Outcome outcome;
    outcome.transport = reply.transport;
    outcome.requestSent = reply.sentWhole;
    switch (reply.outcome) {
    case PostOutcome::Completed:
        // Only a completed exchange's body is judged: a status line or an error
        // text that happens to hold the marker is still a failure.
        outcome.failure = IsReplyOk(reply.text) ? Failure::None : Failure::NoMarker;
        break;
    case PostOutcome::Transport:
        outcome.failure = Failure::Transport;
        break;
    case PostOutcome::Status:
        outcome.failure = Failure::Exchange;
        break;
    case PostOutcome::TooLarge:
        outcome.failure = Failure::TooLarge;
        break;
    case PostOutcome::Unavailable:
        outcome.failure = Failure::Unavailable;
        break;
    }
    if (!outcome.ok())
        outcome.detail = reply.text;
    return outcome;
}

Outcome SendAlarmOut(AlarmOut form, platform::HttpClient& http, const Session& session, bool irCut)
{
    if (std::optional<Outcome> refused = RefuseWithoutSession(session))
        return *refused;
    return JudgeCommand(PostJsonCommand(http, session, HardwareConfigCommand(form, irCut)));
}

Outcome SendAlarmOutLow(platform::HttpClient& http, const Session& session, bool irCut)
{
    return SendAlarmOut(AlarmOut::Low, http, session, irCut);
}

Outcome SendAlarmOutHigh(platform::HttpClient& http, const Session& session, bool irCut)
{
    return SendAlarmOut(AlarmOut::High, http, session, irCut);
}

} // namespace penrova::device
