#pragma once

// The steps the commands' runs share: a text written whole, libcurl bound,
// the output closed, a usage error said.

#include "cli/args/command.h"
#include "cli/report/exit_status.h"
#include "device/session.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace penrova::cli {

struct Plan;
class Output;

// Says error as a usage error, on standard error and, with json, as the
// summary of command's shape; ExitStatus::Usage.
ExitStatus UsageError(Output& out, const QString& error, bool json, std::optional<Command> command);

// Writes text to standard output and closes it; NotDone when it was lost.
ExitStatus Print(Output& out, const QByteArray& text);

// Closes standard output after a run that ended with status: lost output at
// the close is never a success.
ExitStatus Closed(Output& out, ExitStatus status);

// Binds libcurl (PENROVA_LIBCURL names another library), once, before any
// thread starts and read-only from then on, then runs run with it and
// closes the output; the exit status, also when libcurl cannot be bound.
ExitStatus WithLibcurl(const Plan& plan, Output& out,
                       const std::function<ExitStatus(const device::TransportBinding&)>& run);

// set-mode's and login's run: libcurl bound, then the dry run's text or
// every device run.
ExitStatus RunOverDevices(Plan& plan, Output& out);

} // namespace penrova::cli
