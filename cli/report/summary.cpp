#include "cli/report/summary.h"

#include "cli/report/json.h"

namespace penrova::cli {

namespace {

// Every summary starts so, then has its counts.
JsonObject Head(const char* command)
{
    JsonObject object;
    object.add(record::kSummary, true);
    if (command)
        object.add("command", command);
    else
        object.addNull("command");
    return object;
}

// And ends so.
QByteArray Tail(JsonObject& object, bool interrupted, const QString& outputError, qint64 elapsedMs,
                ExitStatus status, const std::optional<QString>& error)
{
    return object.add("interrupted", interrupted)
        .add("output_error", outputError.isEmpty() ? std::nullopt : std::optional(outputError))
        .add("elapsed_ms", elapsedMs)
        .add("exit_code", Code(error ? ExitStatus::Usage : status))
        .add("error", error)
        .bytes();
}

QByteArray Devices(const char* command, std::optional<int> mode, const Tally& tally,
                   const std::optional<QString>& error)
{
    JsonObject object = Head(command);
    object.add("mode", mode ? std::optional<qint64>(*mode) : std::nullopt)
        .add("devices", qint64(tally.devices))
        .add("ok", qint64(tally.ok))
        .add("skipped", qint64(tally.skipped))
        .add("failed", qint64(tally.failed))
        .add("not_started", qint64(tally.notStarted));
    return Tail(object, tally.interrupted, tally.outputError, tally.elapsedMs, tally.status(),
                error);
}

QByteArray Probes(const ProbeTally& tally, const std::optional<QString>& error)
{
    JsonObject object = Head(CommandName(Command::Discover));
    object.add("probes", qint64(tally.probes))
        .add("probed", qint64(tally.probed))
        .add("devices", qint64(tally.devices))
        .add("duplicates", qint64(tally.duplicates))
        .add("refused", qint64(tally.refused))
        .add("silent", qint64(tally.silent))
        .add("other", qint64(tally.other))
        .add("not_probed", qint64(tally.probes - tally.probed));
    return Tail(object, tally.interrupted, tally.outputError, tally.elapsedMs, tally.status(),
                error);
}

} // namespace

QByteArray SummaryJson(Command command, std::optional<int> mode, const Tally& tally)
{
    return Devices(CommandName(command), mode, tally, std::nullopt);
}

QByteArray SummaryJson(const ProbeTally& tally)
{
    return Probes(tally, std::nullopt);
}

QByteArray UsageErrorJson(std::optional<Command> command, const QString& error)
{
    if (command && Describe(*command).summaryShape == SummaryShape::Probes)
        return Probes(ProbeTally(), error);
    return Devices(nullptr, std::nullopt, Tally(), error);
}

} // namespace penrova::cli
