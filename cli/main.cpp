// penrova-cli: the lamp mode of one device or a fleet, from a terminal, a script or cron.
#include "cli/fleet_run.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/report.h"
#include "device/mode_sequence.h"
#include "device/session.h"

#include <QStringList>

#include <chrono>
#include <cstdio>
#include <unistd.h>

using namespace penrova;
using namespace penrova::cli;

namespace {

void Print(std::FILE* out, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
}

int UsageError(const QString& error, bool json)
{
    if (json)
        Print(stdout, UsageErrorJson(error) + '\n');
    Print(stderr, "penrova-cli: " + error.toUtf8() + "\nTry 'penrova-cli --help'.\n");
    return 2;
}

// Runs every device and reports each as it ends; the exit code.
int Run(const platform::TransportBinding& binding, const Plan& plan)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    auto elapsedMs = [&] {
        return qint64(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    };

    RunSettings settings;
    settings.command = plan.command;
    settings.rounds = device::RoundsForMode(plan.modeIndex);
    settings.irCut = plan.irCut;
    settings.user = plan.user;
    settings.password = plan.password;
    settings.netrcFile = plan.netrcFile;
    settings.jobs = plan.jobs;
    settings.retries = plan.retries;

    Report report(plan, stdout);
    ProgressBar progress(isatty(STDERR_FILENO) && !plan.quiet && !plan.json,
                         int(plan.devices.size()));
    Tally tally;
    tally.devices = int(plan.devices.size());
    std::vector<bool> reported(size_t(plan.devices.size()), false);
    auto show = [&](int index, const DeviceResult& result) {
        progress.clear();
        report.device(index, result);
        reported[size_t(index)] = true;
        if (result.status == DeviceResult::Status::Ok)
            ++tally.ok;
        else if (result.status == DeviceResult::Status::Failed)
            ++tally.failed;
        else
            ++tally.notStarted;
    };

    InstallInterruptHandlers();
    FleetRun run(binding, settings, plan.devices);
    run.start();
    while (!run.done()) {
        if (!tally.interrupted && InterruptSignal()) {
            tally.interrupted = true;
            run.requestStop();
            progress.clear();
            Print(stderr, "penrova-cli: interrupted: no more devices start, running ones end "
                          "their current exchange; interrupt again to stop at once\n");
        }
        for (const int index : run.takeFinished(std::chrono::milliseconds(100)))
            show(index, run.result(index));
        progress.draw(tally.ok + tally.failed, tally.failed, run.running(), elapsedMs());
    }
    // A signal in the last moments still counts: the operator asked to stop.
    tally.interrupted = tally.interrupted || InterruptSignal() != 0;
    DeviceResult notStarted;
    notStarted.commands = plan.command == Command::SetMode ? 2 * settings.rounds : 0;
    for (qsizetype index = 0; index < plan.devices.size(); ++index) {
        if (!reported[size_t(index)])
            show(int(index), notStarted);
    }
    progress.clear();
    tally.elapsedMs = elapsedMs();
    report.summary(tally);
    return tally.exitCode();
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    Plan plan;
    QString error;
    switch (ParseCommandLine(arguments, plan, error)) {
    case Parsed::Help:
        Print(stdout, HelpText().toUtf8());
        return 0;
    case Parsed::Version:
        Print(stdout, VersionText().toUtf8());
        return 0;
    case Parsed::UsageError:
        return UsageError(error, plan.json || AsksForJson(arguments));
    case Parsed::Run:
        break;
    }
    if (plan.command == Command::Modes) {
        Print(stdout, ModesText(plan.json));
        return 0;
    }

    // Bound once, before any thread starts; read-only from then on.
    platform::TransportBinding binding;
    const QByteArray library = qgetenv("PENROVA_LIBCURL");
    const std::string libraryName
        = library.isEmpty() ? std::string(platform::kCurlLibraryName) : library.toStdString();
    if (!device::BindTransportLibrary(binding, libraryName)) {
        return UsageError(QStringLiteral("cannot load %1%2")
                              .arg(QString::fromStdString(libraryName),
                                   library.isEmpty()
                                       ? QStringLiteral(": install the libcurl4 package")
                                       : QStringLiteral(" (named by PENROVA_LIBCURL)")),
                          plan.json);
    }

    if (plan.dryRun) {
        Print(stdout, plan.json ? DryRunJson(plan) : DryRunText(plan));
        return 0;
    }
    return Run(binding, plan);
}
