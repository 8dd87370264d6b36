#pragma once

// What the first device would be sent: the login request line and the exact
// bytes of the low and the high command, the session identifier masked.

#include "cli/args/options.h"

#include <QByteArray>

namespace penrova::cli {

QByteArray DryRunText(const Plan& plan);
QByteArray DryRunJson(const Plan& plan);

} // namespace penrova::cli
