#pragma once

// discover: every address and port of the targets probed on the fleet's
// event loop, without credentials, and the devices found written as a
// devices file that --devices reads as it is.

#include "cli/args/options.h"
#include "cli/report/exit_status.h"
#include "cli/report/output.h"
#include "device/session.h"

#include <QByteArray>

#include <chrono>
#include <vector>

namespace penrova::cli {

struct FoundDevice {
    QByteArray address; // as a devices file writes it
    device::ProbeFinding finding;
};

// The JSON object of a device found at host and port, as it is found.
QByteArray FoundDeviceJson(const FoundDevice& device, const QByteArray& host, int port,
                           std::chrono::milliseconds elapsed);

// A device's line: its address, padded to width, then its realm and server
// as a comment.
QByteArray DevicesFileLine(const FoundDevice& device, qsizetype width = 0);

// The whole file: the comment line heading (without its "# "), then a line
// per device, in the order given.
QByteArray DevicesFileText(const QByteArray& heading, const std::vector<FoundDevice>& found);

// Probes every address and port of plan.discover; the exit status.
ExitStatus RunDiscover(const device::TransportBinding& binding, const Plan& plan, Output& out);

} // namespace penrova::cli
