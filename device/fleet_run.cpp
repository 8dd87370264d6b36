#include "device/fleet_run.h"

#include "device/hardware_config.h"

namespace penrova::device {

FleetRun::FleetRun(const platform::TransportBinding& binding, const FleetSettings& settings,
                   platform::LoopTime& time)
    : binding(binding)
    , settings(settings)
    , loop(binding, time)
{
    if (!settings.probe) {
        low = HardwareConfigCommand(AlarmOut::Low, settings.irCut);
        high = HardwareConfigCommand(AlarmOut::High, settings.irCut);
        Q_ASSERT(low.size() == high.size());
    }
}

} // namespace penrova::device
