#pragma once

// A run over the fleet: the devices go to the engine on this thread, the
// report goes out on a thread of its own, and an interrupt or lost output
// reaches the engine whatever the output is doing.

#include "cli/options.h"
#include "cli/output.h"
#include "device/session.h"

namespace penrova::cli {

// "--jobs 64 lowered to 25: this host allows 64 open files (ulimit -n)".
QString CapacityWords(const device::FleetCapacity& capacity, int asked);

// Runs every device of plan and reports each once; the exit status.
int RunFleet(const device::TransportBinding& binding, const Plan& plan, Output& out);

} // namespace penrova::cli
