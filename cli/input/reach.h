#pragma once

// Where each device of a run is reached, settled before anything is sent:
// every name looked up once (many at a time, each within a bound), so a
// device's whole conversation goes to addresses known at the start, and two
// entries that reach the same address and port are found to be one device.

#include "cli/input/device_list.h"
#include "device/fleet.h"

#include <chrono>
#include <vector>

namespace penrova::cli {

inline constexpr std::chrono::seconds kNameLookupBound{5};

// One FleetReach per device of the list, in its order. False, with error
// naming both entries, when two of them reach one address and port.
bool SettleReach(const DeviceList& devices, std::vector<device::FleetReach>& reach, QString& error);

} // namespace penrova::cli
