#pragma once

// The hardware_config command: a fixed set of hardware parameters posted as
// compact JSON within the session; the low and high forms differ only in
// the alarm output level and the first custom I/O function.

#include "device/outcome.h"
#include "device/session.h"
#include "platform/http_client.h"

#include <QByteArray>
#include <QString>

namespace penrova::device {

enum class AlarmOut { Low, High };

QByteArray HardwareConfigCommand(AlarmOut form, bool irCut);

// The request that carries json within session, as the device receives it.
platform::PostRequest CommandRequest(const Session& session, const QByteArray& json);

// Posts json to the session's address with its Session-Id header.
platform::PostReply PostJsonCommand(platform::HttpClient& http, const Session& session,
                                    const QByteArray& json);

// True when a completed reply's text holds "status:ok" in any letter case.
bool IsReplyOk(const QString& reply);

// One command of the given form. Fails without sending anything when no
// session is held, logging "Error: Session-Id not set!".
Outcome SendAlarmOut(AlarmOut form, platform::HttpClient& http, const Session& session,
                     bool irCut);
Outcome SendAlarmOutLow(platform::HttpClient& http, const Session& session, bool irCut);
Outcome SendAlarmOutHigh(platform::HttpClient& http, const Session& session, bool irCut);

} // namespace penrova::device
