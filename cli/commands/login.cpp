// login: log in to each device and send no command.
#include "cli/args/given.h"
#include "cli/commands/commands.h"
#include "cli/commands/steps.h"

namespace penrova::cli::commands {

constinit const CommandInfo kLogin{
    .command = Command::Login,
    .name = "login",
    .options = kDeviceRunOptions | OptionSet{Option::SkipDone},
    .usage = "[OPTION...] login [DEVICE...]",
    .summary = "log in only: checks addresses and credentials",
    .summaryShape = SummaryShape::Devices,
    .exits = kDeviceRunExits,
    .read = [](const Given& given, Plan& plan, QString& error,
               QStringList& warnings) { return ReadDeviceRun(given, 1, plan, error, warnings); },
    .run = RunOverDevices,
};

} // namespace penrova::cli::commands
