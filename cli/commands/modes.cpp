// modes: the modes, with their rounds and commands; nothing is sent.
#include "cli/args/given.h"
#include "cli/args/options.h"
#include "cli/commands/commands.h"
#include "cli/commands/steps.h"
#include "cli/report/report.h"
#include "device/mode_sequence.h"

namespace penrova::cli::commands {

namespace {

// Its summary says how many.
static_assert(device::kModeCount == 5);

QString TakesNoDevices()
{
    return QStringLiteral("modes takes no devices");
}

bool ReadOperands(const Given& given, Plan&, QString& error)
{
    if (given.positional.size() <= 1)
        return true;
    error = TakesNoDevices();
    return false;
}

QString Refusal(Option option)
{
    return option == Option::Devices ? TakesNoDevices() : QString();
}

ExitStatus Run(Plan& plan, Output& out)
{
    return Print(out, ModesText(plan.json));
}

} // namespace

// It reads --json alone; the other options of a device run it has always
// let by.
constinit const CommandInfo kModes{
    .command = Command::Modes,
    .name = "modes",
    .options = (kDeviceRunOptions - OptionSet{Option::Devices}) | OptionSet{Option::SkipDone},
    .usage = "modes",
    .summary = "list the five modes",
    .summaryShape = SummaryShape::None,
    .refusal = Refusal,
    .readOperands = ReadOperands,
    .run = Run,
};

} // namespace penrova::cli::commands
