// set-mode MODE: log in to each device and send the mode's sequence.
#include "cli/args/given.h"
#include "cli/args/options.h"
#include "cli/commands/commands.h"
#include "cli/commands/steps.h"
#include "cli/report/text.h"
#include "device/mode_sequence.h"

namespace penrova::cli::commands {

namespace {

bool ReadMode(const Given& given, Plan& plan, QString& error)
{
    if (given.positional.size() < 2) {
        error = QStringLiteral("set-mode needs a MODE, 1 to %1 (penrova-cli modes lists them)")
                    .arg(device::kModeCount);
        return false;
    }
    int mode = 0;
    if (!ParseCount(given.positional[1], 1, device::kModeCount, mode)) {
        error = QStringLiteral("MODE is 1 to %1 (penrova-cli modes lists them), not \"%2\"")
                    .arg(device::kModeCount)
                    .arg(PrintableBytes(given.positional[1]));
        return false;
    }
    plan.modeIndex = mode - 1;
    return true;
}

bool Read(const Given& given, Plan& plan, QString& error, QStringList& warnings)
{
    plan.irCut = given.has(Option::IrCut);
    return ReadDeviceRun(given, 2, plan, error, warnings);
}

} // namespace

constinit const CommandInfo kSetMode{
    .command = Command::SetMode,
    .name = "set-mode",
    .options = kDeviceRunOptions | OptionSet{Option::IrCut, Option::SkipDone},
    .usage = "[OPTION...] set-mode MODE [DEVICE...]",
    .summary = "log in to each device and set MODE, 1 to {modes}",
    .facts = {{{"modes", device::kModeCount}}},
    .summaryShape = SummaryShape::Devices,
    .exits = kDeviceRunExits,
    .readOperands = ReadMode,
    .read = Read,
    .run = RunOverDevices,
};

} // namespace penrova::cli::commands
