#include "cli/report/report.h"

#include "cli/input/address.h"
#include "cli/report/json.h"
#include "cli/report/reason.h"
#include "cli/report/summary.h"
#include "cli/report/text.h"
#include "device/mode_sequence.h"

#include <QDateTime>

namespace penrova::cli {

namespace {

using device::Failure;

} // namespace

const char* StatusName(Status status)
{
    switch (status) {
    case Status::NotStarted:
        return "not_started";
    case Status::Ok:
        return "ok";
    case Status::Failed:
        return "failed";
    case Status::Skipped:
        return "skipped";
    }
    return nullptr;
}

namespace {

QString StatusWords(Status status)
{
    return status == Status::NotStarted ? QStringLiteral("not started")
                                        : QString::fromLatin1(StatusName(status));
}

QString ReasonOf(const DeviceLine& line, const QByteArray& user, const device::FleetBounds& bounds)
{
    switch (line.status) {
    case Status::NotStarted:
        return QStringLiteral("the run was stopped before this device started");
    case Status::Skipped:
        return QStringLiteral("done in an earlier run");
    case Status::Ok:
        return {};
    case Status::Failed:
        break;
    }
    QString reason = Reason(*line.result, user, bounds);
    if (line.result->replyWithheld)
        reason
            += QStringLiteral(" (the reply is not shown: it holds the password or the session id)");
    return reason;
}

QString Attempts(const DeviceLine& line)
{
    const int attempts = line.result ? line.result->attempts : 0;
    return attempts > 1 ? QStringLiteral(" (%1 attempts)").arg(attempts) : QString();
}

} // namespace

void Tally::count(Status status)
{
    switch (status) {
    case Status::NotStarted:
        ++notStarted;
        break;
    case Status::Ok:
        ++ok;
        break;
    case Status::Failed:
        ++failed;
        break;
    case Status::Skipped:
        ++skipped;
        break;
    }
}

ReportFormat::ReportFormat(const Plan& plan)
    : plan_(plan)
{
    for (const DeviceEntry& entry : plan.devices.devices())
        addressWidth_ = std::max(addressWidth_, int(entry.address.size()));
    addressWidth_ = std::min(addressWidth_, 40);
}

QByteArray ReportFormat::UserOf(const DeviceEntry& entry) const
{
    if (const std::optional<device::Credentials> credentials = CredentialsFor(plan_, entry))
        return credentials->user;
    return entry.user.isEmpty() ? plan_.user : entry.user;
}

QByteArray ReportFormat::Line(const DeviceLine& line) const
{
    if (plan_.json)
        return Json(line);
    if (plan_.quiet && (line.status == Status::Ok || line.status == Status::Skipped))
        return {};
    return Text(line);
}

QByteArray ReportFormat::Text(const DeviceLine& line) const
{
    const QString mode = plan_.command == Command::SetMode
                             ? QStringLiteral("mode %1").arg(plan_.modeIndex + 1)
                             : QString::fromLatin1(CommandName(plan_.command));
    const QString time
        = line.result ? QString::number(double(line.result->elapsed.count()) / 1000.0, 'f', 2)
                            + QStringLiteral(" s")
                      : QStringLiteral("-");
    QByteArray bytes = QStringLiteral("%1  %2  %3  %4  %5%6")
                           .arg(QString::fromLatin1(line.entry.address), -addressWidth_)
                           .arg(StatusWords(line.status), -11)
                           .arg(mode, -6)
                           .arg(time, 8)
                           .arg(ReasonOf(line, UserOf(line.entry), plan_.bounds), Attempts(line))
                           .toUtf8();
    while (bytes.endsWith(' '))
        bytes.chop(1);
    return bytes;
}

QByteArray ReportFormat::Json(const DeviceLine& line) const
{
    const bool setMode = plan_.command == Command::SetMode;
    const device::DeviceResult* result = line.status == Status::Failed ? line.result : nullptr;
    const QByteArray user = UserOf(line.entry);
    std::optional<QString> detail;
    if (result && !result->replyWithheld) {
        const QString shown = result->failure == Failure::NoMarker
                                  ? ShownReply(*result)
                                  : Printable(result->detail, kShownLimit);
        if (!shown.isEmpty())
            detail = shown;
    }
    const QString reason = ReasonOf(line, user, plan_.bounds);
    const char* failure = result ? FailureName(result->failure) : nullptr;
    // The transport's kind tells how an exchange broke, or what this host lacked.
    const bool broken
        = result
          && (result->failure == Failure::Transport || result->failure == Failure::TooLarge
              || result->failure == Failure::Local);
    using namespace record;
    JsonObject object;
    object.add(kDevice, QString::fromLatin1(line.entry.address))
        .add(kSource, plan_.devices.sourceOf(line.entry))
        .add(kUser, user.isEmpty() ? std::nullopt : std::optional(PrintableBytes(user, 256)))
        .add(kCommand, CommandName(plan_.command));
    if (setMode) {
        object.add(kMode, plan_.modeIndex + 1)
            .add(kModeName, device::ModeName(plan_.modeIndex))
            .add(kIrCut, plan_.irCut);
    } else {
        object.addNull(kMode).addNull(kModeName).addNull(kIrCut);
    }
    object.add(kStatus, StatusName(line.status))
        .add(kFailure, failure ? std::optional(QString::fromLatin1(failure)) : std::nullopt)
        .add(kTransport, broken ? std::optional(QString::fromLatin1(
                             device::TransportFailureName(result->transport.kind)))
                                : std::nullopt)
        .add(kStage,
             result ? std::optional(QString::fromLatin1(result->atLogin ? "login" : "commands"))
                    : std::nullopt)
        .add(kReason, reason.isEmpty() ? std::nullopt : std::optional(reason))
        .add(kDetail, detail)
        .add(kReplyWithheld, result && result->replyWithheld)
        .add(kHttpStatus, result && result->transport.status
                              ? std::optional<qint64>(result->transport.status)
                              : std::nullopt)
        .add(kFailedCommand, result && result->failedCommand
                                 ? std::optional<qint64>(result->failedCommand)
                                 : std::nullopt)
        .add(kCommands, setMode ? 2 * device::RoundsForMode(plan_.modeIndex) : 0)
        .add(kCommandsSent, line.result ? line.result->sent : 0)
        .add(kAttempts, line.result ? line.result->attempts : 0)
        .add(kElapsedMs, line.result ? qint64(line.result->elapsed.count()) : 0)
        .add(kFinishedAt, line.finishedAtMs ? std::optional(
                              QDateTime::fromMSecsSinceEpoch(line.finishedAtMs, Qt::UTC)
                                  .toString(Qt::ISODateWithMs))
                                            : std::nullopt);
    return object.bytes();
}

QByteArray ReportFormat::Summary(const Tally& tally) const
{
    if (plan_.json)
        return SummaryJson(tally);
    if (plan_.quiet)
        return {};
    QString line = QStringLiteral("%1 device%2: %3 done, ")
                       .arg(tally.devices)
                       .arg(tally.devices == 1 ? "" : "s")
                       .arg(tally.ok);
    if (!plan_.skipDoneFile.isEmpty() || !plan_.follow.stateFile.isEmpty())
        line += QStringLiteral("%1 skipped, ").arg(tally.skipped);
    line += QStringLiteral("%1 failed, %2 not started, %3 s")
                .arg(tally.failed)
                .arg(tally.notStarted)
                .arg(QString::number(double(tally.elapsedMs) / 1000.0, 'f', 1));
    if (tally.interrupted)
        line += QStringLiteral(" (interrupted)");
    return line.toUtf8();
}

QByteArray ReportFormat::SummaryJson(const Tally& tally) const
{
    const bool setMode = plan_.command == Command::SetMode;
    return cli::SummaryJson(plan_.command,
                            setMode ? std::optional(plan_.modeIndex + 1) : std::nullopt, tally);
}

QByteArray ModesText(bool json)
{
    QByteArray out;
    for (int index = 0; index < device::kModeCount; ++index) {
        const int rounds = device::RoundsForMode(index);
        if (json) {
            out += JsonObject()
                       .add("mode", index + 1)
                       .add("mode_name", device::ModeName(index))
                       .add("rounds", rounds)
                       .add("commands", 2 * rounds)
                       .bytes()
                   + '\n';
        } else {
            out += QStringLiteral("%1  (%2 rounds, %3 commands)\n")
                       .arg(device::ModeName(index), -40)
                       .arg(rounds)
                       .arg(2 * rounds)
                       .toUtf8();
        }
    }
    return out;
}

} // namespace penrova::cli
