#include "device/mode_sequence.h"

#include "device/hardware_config.h"

#include <thread>

namespace penrova::device {

int RoundsForMode(int index)
{
    return index >= 0 && index < kModeCount ? index + 2 : 0;
}

bool ModeRound(platform::HttpClient& http, const Session& session, Operator& op)
{
    const bool low = SendAlarmOutLow(http, session, op);
    std::this_thread::sleep_for(kCommandPause);
    const bool high = SendAlarmOutHigh(http, session, op);
    std::this_thread::sleep_for(kCommandPause);
    return low || high;
}

bool RunModeRounds(int rounds, platform::HttpClient& http, const Session& session, Operator& op)
{
    for (int round = 0; round < rounds; ++round) {
        if (ModeRound(http, session, op)) {
            op.ShowErrorBox();
            return false;
        }
    }
    return true;
}

} // namespace penrova::device
