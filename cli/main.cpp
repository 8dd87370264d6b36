// penrova-cli: the lamp mode of one device or a fleet, from a terminal, a script or cron.
#include "cli/args/command.h"
#include "cli/args/options.h"
#include "cli/commands/steps.h"
#include "cli/report/output.h"
#include "cli/report/summary.h"
#include "cli/system/console.h"
#include "device/phase_trace.h"
#include "platform/host_limits.h"
#include "platform/shared_library.h"
#include "platform/transfer_loop.h"

#include <cstdio>
#include <new>
#include <optional>
#include <system_error>

using namespace penrova;
using namespace penrova::cli;

namespace {

// PENROVA_TRACE, for tests: each device's change of phase, a line on
// standard error, timed from now.
device::PhaseTrace PhaseTraceFromEnvironment()
{
    if (qEnvironmentVariableIsEmpty("PENROVA_TRACE"))
        return {};
    return [start = platform::LoopClock::now()](const device::PhaseChange& change) {
        WriteError("penrova-cli: trace: " + device::PhaseLine(change, start) + '\n');
    };
}

ExitStatus Main(int argc, char* argv[], Output& out)
{
    const QList<QByteArray> given = CommandLineArguments(argc, argv);
    QString error;
    QList<QByteArray> arguments;
    if (!ExpandResponseFiles(given, arguments, error))
        return UsageError(out, error, AsksForJson(given), AskedCommand(given));
    Plan plan;
    QStringList warnings;
    const Parsed parsed = ParseCommandLine(arguments, plan, error, warnings);
    for (const QString& warning : warnings)
        WriteError("penrova-cli: warning: " + warning.toUtf8() + '\n');
    switch (parsed) {
    case Parsed::Help:
        return Print(out, HelpText());
    case Parsed::Version:
        return Print(out, VersionText());
    case Parsed::UsageError:
        return UsageError(out, error, plan.json || AsksForJson(arguments), AskedCommand(arguments));
    case Parsed::Run:
        break;
    }
    plan.trace = PhaseTraceFromEnvironment();
    return Describe(plan.command).run(plan, out);
}

} // namespace

int main(int argc, char* argv[])
{
    // Before any thread starts, so that none reserves a heap of its own.
    platform::ShareOneHeap();
    const bool stdoutClosed = PrepareStandardStreams();
    Output out(stdout, QStringLiteral("standard output"));
    // Short of memory or threads before the run: nothing is sent. Once
    // devices run, the engine and the report wait out such a want themselves.
    // What is said here is made without taking memory where it can be.
    char words[160] = "out of memory on this host; nothing was sent";
    try {
        WatchInterrupts();
        if (stdoutClosed) {
            WriteError("penrova-cli: standard output is closed: nothing could be reported, so "
                       "nothing is sent\n");
            return Code(ExitStatus::Usage);
        }
        return Code(Main(argc, argv, out));
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error& error) {
        try {
            // "no thread: too many processes for this user (ulimit -u); nothing was sent"
            const QByteArray why = platform::ThreadStartFailure(error.code().value()).toUtf8();
            std::snprintf(words, sizeof words, "no thread: %s; nothing was sent", why.constData());
        } catch (const std::bad_alloc&) {
        }
    }
    char line[sizeof words + 16];
    std::snprintf(line, sizeof line, "penrova-cli: %s\n", words);
    WriteError(line);
    try {
        const QList<QByteArray> arguments = CommandLineArguments(argc, argv);
        if (AsksForJson(arguments))
            out.Write(UsageErrorJson(AskedCommand(arguments), QString::fromUtf8(words)) + '\n');
    } catch (...) {
        // Said on standard error already.
    }
    return Code(ExitStatus::Usage);
}
