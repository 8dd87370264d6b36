// penrova-cli: the lamp mode of one device or a fleet, from a terminal, a script or cron.
#include "cli/console.h"
#include "cli/dry_run.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/report.h"
#include "cli/run.h"
#include "device/session.h"

#include <cstdio>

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

// Writes text to standard output and closes it; 0, or 1 when it was lost.
int Print(Output& out, const QByteArray& text)
{
    if (out.Write(text) && out.Close())
        return 0;
    WriteError(out.Message().toUtf8() + '\n');
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    const bool stdoutClosed = PrepareStandardStreams();
    WatchInterrupts();
    Output out(stdout, QStringLiteral("standard output"));
    if (stdoutClosed) {
        WriteError("penrova-cli: standard output is closed: nothing could be reported, so "
                   "nothing is sent\n");
        return 2;
    }

    const QList<QByteArray> arguments = CommandLineArguments(argc, argv);
    Plan plan;
    QString error;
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
    if (plan.command == Command::Modes)
        return Print(out, ModesText(plan.json));

    // Bound once, before any thread starts; read-only from then on.
    device::TransportBinding binding;
    const QByteArray library = qgetenv("PENROVA_LIBCURL");
    const std::string libraryName
        = library.isEmpty() ? std::string(device::kCurlLibraryName) : library.toStdString();
    if (!device::BindTransportLibrary(binding, libraryName)) {
        return UsageError(out,
                          QStringLiteral("cannot load %1: %2")
                              .arg(QString::fromStdString(libraryName),
                                   library.isEmpty() ? MissingLibcurlRemedy()
                                                     : QStringLiteral("named by PENROVA_LIBCURL")),
                          plan.json);
    }
    if (plan.dryRun)
        return Print(out, plan.json ? DryRunJson(plan) : DryRunText(plan));

    const int status = RunFleet(binding, plan, out);
    if (!out.Close() && status == 0) {
        WriteError(out.Message().toUtf8() + '\n');
        return 1;
    }
    return status;
}
