#include "device/mode_sequence.h"

#include "device/hardware_config.h"

#include <thread>

namespace penrova::device {

int RoundsForMode(int index)
{
    return index >= 0 && index < kModeCount ? index + 2 : 0;
}

QString ModeName(int index)
{
    static constexpr const char* kNames[kModeCount] = {
        "1 - both LEDs off",
        "2 - LED W operating, steady ON",
        "3 - LED I operating, steady ON",
        "4 - LED W operating, photo sensor mode",
        "5 - LED I operating, photo sensor mode",
    };
    return RoundsForMode(index) ? QString::fromLatin1(kNames[index]) : QString();
}

ModeOutcome RunModeRounds(int rounds, platform::HttpClient& http, const Session& session,
                          bool irCut, std::stop_token stop)
{
    ModeOutcome mode;
    mode.commands = 2 * rounds;
    int number = 0;
    for (int round = 0; round < rounds && mode.ok(); ++round) {
        for (const AlarmOut form : {AlarmOut::Low, AlarmOut::High}) {
            if (stop.stop_requested()) {
                if (mode.ok()) {
                    mode.failure = Failure::Interrupted;
                    mode.failedCommand = number + 1;
                }
                return mode;
            }
            ++number;
            Outcome command = SendAlarmOut(form, http, session, irCut);
            mode.log += command.log;
            if (command.failure != Failure::NoSession && command.failure != Failure::Unavailable)
                ++mode.sent;
            if (!command.ok() && mode.ok()) {
                command.log = mode.log;
                static_cast<Outcome&>(mode) = std::move(command);
                mode.failedCommand = number;
            }
            std::this_thread::sleep_for(kCommandPause);
        }
    }
    return mode;
}

} // namespace penrova::device
