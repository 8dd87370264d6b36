#pragma once

// The hardware_config command: a fixed set of hardware parameters posted as
// compact JSON within the session; the low and high forms differ only in
// the alarm output level and the first custom I/O function.

#include "device/outcome.h"
#include "device/session.h"
#include "platform/http_client.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace penrova::device {

enum class AlarmOut { Low, High };

// Every command's bounds: 3 s to connect, 5 s in all, a reply of 1 MiB at most.
inline constexpr platform::ExchangeBounds kCommandBounds{std::chrono::seconds(3),
                                                         std::chrono::seconds(5)};
inline constexpr qsizetype kCommandReplyLimit = 1024 * 1024;
// The client every command goes out through is held to them.
inline constexpr platform::HttpClientSettings kCommandClient{kCommandBounds, kCommandReplyLimit};

// What every command names as its User-Agent; the login sends none.
inline constexpr const char* kCommandUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

QByteArray HardwareConfigCommand(AlarmOut form, bool irCut);

// The request that carries json within session, as the device receives it.
platform::PostRequest CommandRequest(const Session& session, const QByteArray& json);

// Posts json to the session's address with its Session-Id header.
platform::PostReply PostJsonCommand(platform::HttpClient& http, const Session& session,
                                    const QByteArray& json);

// True when a completed reply's text holds "status:ok" in any letter case.
bool IsReplyOk(const QString& reply);

// The outcome of a command that cannot go out for want of a session
// ("Error: Session-Id not set!"), or nothing when a session is held.
std::optional<Outcome> RefuseWithoutSession(const Session& session);

// Every byte of the command as the device receives it (for a dry run).
QByteArray CommandRequestBytes(const Session& session, AlarmOut form, bool irCut);

// How the device took a command, from its reply.
Outcome JudgeCommand(const platform::PostReply& reply);

// One command of the given form. Fails without sending anything when no
// session is held, logging "Error: Session-Id not set!".
Outcome SendAlarmOut(AlarmOut form, platform::HttpClient& http, const Session& session, bool irCut);
Outcome SendAlarmOutLow(platform::HttpClient& http, const Session& session, bool irCut);
Outcome SendAlarmOutHigh(platform::HttpClient& http, const Session& session, bool irCut);

} // namespace penrova::device
