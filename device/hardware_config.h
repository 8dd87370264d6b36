#pragma once

// The hardware_config command: a fixed set of hardware parameters posted as
// compact JSON within the session; the low and high forms differ only in
// the alarm output level and the first custom I/O function.

#include "device/operator.h"
#include "device/session.h"
#include "platform/http_client.h"

#include <QByteArray>
#include <QString>

namespace penrova::device {

enum class AlarmOut { Low, High };

QByteArray HardwareConfigCommand(AlarmOut form, bool irCut);

// The reply body, or "Error: " and the reason when the exchange failed.
QString PostJsonCommand(platform::HttpClient& http, const Session& session, const QByteArray& json);

// True when the reply holds "status:ok" in any letter case.
bool IsReplyOk(const QString& reply);

// Both return true when the command failed.
bool SendAlarmOutLow(platform::HttpClient& http, const Session& session, Operator& op);
bool SendAlarmOutHigh(platform::HttpClient& http, const Session& session, Operator& op);

} // namespace penrova::device
