#include "cli/commands/steps.h"

#include "cli/args/options.h"
#include "cli/report/output.h"
#include "cli/report/summary.h"
#include "cli/runs/dry_run.h"
#include "cli/runs/run.h"
#include "cli/system/console.h"
#include "platform/shared_library.h"

namespace penrova::cli {

ExitStatus UsageError(Output& out, const QString& error, bool json, std::optional<Command> command)
{
    if (json)
        out.Write(UsageErrorJson(command, error) + '\n');
    WriteError("penrova-cli: " + error.toUtf8() + "\nTry 'penrova-cli --help'.\n");
    return ExitStatus::Usage;
}

ExitStatus Print(Output& out, const QByteArray& text)
{
    if (out.Write(text) && out.Close())
        return ExitStatus::Done;
    WriteError(out.Message().toUtf8() + '\n');
    return ExitStatus::NotDone;
}

ExitStatus Closed(Output& out, ExitStatus status)
{
    if (!out.Close() && status == ExitStatus::Done) {
        WriteError(out.Message().toUtf8() + '\n');
        return ExitStatus::NotDone;
    }
    return status;
}

ExitStatus WithLibcurl(const Plan& plan, Output& out,
                       const std::function<ExitStatus(const device::TransportBinding&)>& run)
{
    device::TransportBinding binding;
    const QByteArray library = qgetenv("PENROVA_LIBCURL");
    const std::string libraryName
        = library.isEmpty() ? std::string(device::kCurlLibraryName) : library.toStdString();
    if (device::BindTransportLibrary(binding, libraryName))
        return Closed(out, run(binding));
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
                      plan.json, plan.command);
}

ExitStatus RunOverDevices(Plan& plan, Output& out)
{
    return WithLibcurl(plan, out, [&](const device::TransportBinding& binding) {
        if (plan.dryRun)
            return Print(out, plan.json ? DryRunJson(plan) : DryRunText(plan));
        return RunFleet(binding, plan, out);
    });
}

} // namespace penrova::cli
