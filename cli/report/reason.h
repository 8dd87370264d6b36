#pragma once

// Plain words for how a device ended: "login refused: 401 Unauthorized (user
// operator)", "command 3 of 12: timed out after 5 s". The only place that
// turns failure kinds into text.

#include "device/fleet.h"

#include <QString>

namespace penrova::cli {

// Why a device was not done; empty when it was. user is the user it logged
// in as (empty when a netrc file was to name it); bounds, those it ran with.
QString Reason(const device::DeviceResult& result, const QByteArray& user,
               const device::FleetBounds& bounds);

// The stable name of a failure in JSON ("transport", "login_refused", ...).
const char* FailureName(device::Failure failure);

// What is shown of a failed command's reply: its first characters, decoded
// by the charset it declares, else as UTF-8 when it is UTF-8; empty when
// none was kept.
QString ShownReply(const device::DeviceResult& result);

} // namespace penrova::cli
