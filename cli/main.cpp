// penrova-cli: the lamp mode of one device or a fleet, from a terminal, a script or cron.
#include "cli/console.h"
#include "cli/discover.h"
#include "cli/dry_run.h"
#include "cli/follow_sun.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/report.h"
#include "cli/run.h"
#include "cli/sun_times.h"
#include "device/phase_trace.h"
#include "device/session.h"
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

int UsageError(Output& out, const QString& error, bool json)
{
    if (json)
        out.Write(UsageErrorJson(error) + '\n');
    WriteError("penrova-cli: " + error.toUtf8() + "\nTry 'penrova-cli --help'.\n");
    return 2;
}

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

// Writes text to standard output and closes it; 0, or 1 when it was lost.
int Print(Output& out, const QByteArray& text)
{
    if (out.Write(text) && out.Close())
        return 0;
    WriteError(out.Message().toUtf8() + '\n');
    return 1;
}

int Main(int argc, char* argv[], Output& out)
{
    const QList<QByteArray> given = CommandLineArguments(argc, argv);
    QString error;
    QList<QByteArray> arguments;
    if (!ExpandResponseFiles(given, arguments, error))
        return UsageError(out, error, AsksForJson(given));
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
        return UsageError(out, error, plan.json || AsksForJson(arguments));
    case Parsed::Run:
        break;
    }
    plan.trace = PhaseTraceFromEnvironment();
    if (plan.command == Command::Modes)
        return Print(out, ModesText(plan.json));
    // The sun needs no libcurl and no device.
    if (plan.command == Command::SunTimes) {
        const std::vector<sun::SunDay> days = SunDays(plan.sun);
        if (!plan.json)
            return Print(out, SunTimesText(plan.sun, days));
        QByteArray lines;
        for (const sun::SunDay& day : days)
            lines += SunDayJson(day, plan.sun.zone) + '\n';
        return Print(out, lines);
    }

    // Lost output at the close is never a success.
    const auto closed = [&out](int status) {
        if (!out.Close() && status == 0) {
            WriteError(out.Message().toUtf8() + '\n');
            return 1;
        }
        return status;
    };
    // follow-sun's period, lock and state come first: a run with nothing to
    // set ends without libcurl.
    std::optional<FollowSun> follow;
    if (plan.command == Command::FollowSun) {
        follow.emplace(plan);
        if (const std::optional<int> status = follow->Prepare(out))
            return closed(*status);
    }

    // Bound once, before any thread starts; read-only from then on.
    device::TransportBinding binding;
    const QByteArray library = qgetenv("PENROVA_LIBCURL");
    const std::string libraryName
        = library.isEmpty() ? std::string(device::kCurlLibraryName) : library.toStdString();
    if (!device::BindTransportLibrary(binding, libraryName)) {
        // Installing it again would not help a host that had no room to map it.
        if (binding.library.failure() == platform::SharedLibrary::Failure::NoMemory)
            return Refuse(plan, out,
                          QStringLiteral("cannot load %1: out of memory on this host (%2); "
                                         "nothing was sent")
                              .arg(QString::fromStdString(libraryName),
                                   QString::fromLocal8Bit(binding.library.error())));
        return UsageError(out,
                          QStringLiteral("cannot load %1: %2")
                              .arg(QString::fromStdString(libraryName),
                                   library.isEmpty() ? MissingLibcurlRemedy()
                                                     : QStringLiteral("named by PENROVA_LIBCURL")),
                          plan.json);
    }
    if (plan.dryRun)
        return Print(out, plan.json ? DryRunJson(plan) : DryRunText(plan));

    if (follow)
        return closed(follow->Run(binding, out));
    return closed(plan.command == Command::Discover ? RunDiscover(binding, plan, out)
                                                    : RunFleet(binding, plan, out));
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
            return 2;
        }
        return Main(argc, argv, out);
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
        if (AsksForJson(CommandLineArguments(argc, argv)))
            out.Write(UsageErrorJson(QString::fromUtf8(words)) + '\n');
    } catch (...) {
        // Said on standard error already.
    }
    return 2;
}
