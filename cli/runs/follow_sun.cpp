#include "cli/runs/follow_sun.h"

#include "cli/input/address.h"
#include "cli/input/results.h"
#include "cli/report/json.h"
#include "cli/report/report.h"
#include "cli/report/text.h"
#include "cli/runs/run.h"
#include "cli/runs/sun_times.h"
#include "device/mode_sequence.h"

#include <QFile>
#include <QFileInfo>

#include <limits>

namespace penrova::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Room a device's record may need beyond a done one's: a failure's kind,
// reason and detail.
constexpr qint64 kFailureRoom = 1024;

const char* LightName(sun::Light light)
{
    return light == sun::Light::Day ? "day" : "night";
}

// "CET" where the zone has such a name; "+01:00" where it has none (Windows
// gives long names).
QString ZoneShort(const QDateTime& local)
{
    const QString name = local.timeZoneAbbreviation();
    if (!name.isEmpty() && name.size() <= 6 && !name.contains(u' '))
        return name;
    return ZoneTime(local, local.timeZone()).right(6);
}

} // namespace

FollowSun::FollowSun(Plan& plan)
    : plan_(plan)
    , started_(Clock::now())
{
}

bool FollowSun::IsSet(const DeviceEntry& entry) const
{
    return set_.contains(CanonicalAddress(entry.address));
}

QString FollowSun::Why() const
{
    const QTimeZone& zone = plan_.sun.zone;
    const QDateTime local = period_.since.toTimeZone(zone);
    QString since = local.toString(QStringLiteral("HH:mm")) + u' ' + ZoneShort(local);
    if (local.date() != at_.toTimeZone(zone).date())
        since = local.date().toString(Qt::ISODate) + u' ' + since;
    const qsizetype devices = qsizetype(plan_.devices.devices().size());
    const QString note = SunDayNote(day_);
    return QStringLiteral("%1 since %2%3; %4 device%5 to set, %6 recorded")
        .arg(QLatin1StringView(LightName(period_.light)), since,
             note.isEmpty() ? QString() : QStringLiteral("; ") + note)
        .arg(devices - recorded_)
        .arg(devices - recorded_ == 1 ? "" : "s")
        .arg(recorded_);
}

std::optional<ExitStatus> FollowSun::Prepare(Output& out)
{
    const FollowPlan& follow = plan_.follow;
    at_ = follow.at.isValid() ? follow.at : QDateTime::currentDateTimeUtc();
    period_ = sun::SunPeriodAt(plan_.sun.site, at_, plan_.sun.offsets);
    day_ = sun::SunTimes(plan_.sun.site, at_.toTimeZone(plan_.sun.zone).date(), plan_.sun.zone,
                         plan_.sun.offsets);
    const bool day = period_.light == sun::Light::Day;
    modeIndex_ = day ? follow.dayMode : follow.nightMode;
    irCut_ = day ? follow.dayIrCut : follow.nightIrCut;
    // From here on the run is set-mode's with the mode the sun chose: its
    // report and its records say set-mode, so --skip-done reads them too.
    plan_.command = Command::SetMode;
    plan_.modeIndex = modeIndex_;
    plan_.irCut = irCut_;

    const QString& path = follow.stateFile;
    QString error;
    // It is read back, rewritten and locked as a file: a pipe would hold the
    // run, lock and all, until something wrote to it.
    if (const QFileInfo info(path); info.exists() && !info.isFile())
        return Refuse(
            plan_, out,
            QStringLiteral("the state file \"%1\" is not a regular file").arg(Printable(path)));
    // A dry run reads the file as it is and changes nothing, lock included.
    if (!plan_.dryRun) {
        const QString folder = platform::RunLock::Folder(error);
        if (folder.isEmpty())
            return Refuse(plan_, out, QStringLiteral("no folder for the locks: %1").arg(error));
        switch (lock_.Take(folder, QStringLiteral("state"), path)) {
        case platform::RunLock::Result::Taken:
            break;
        case platform::RunLock::Result::Busy:
            // That run sets what this one would: nothing is left to do here.
            WriteError(QStringLiteral("penrova-cli: another penrova-cli%1 holds the state file "
                                      "\"%2\" and does this run's work; nothing sent\n")
                           .arg(lock_.holder() ? QStringLiteral(" (pid %1)").arg(lock_.holder())
                                               : QString(),
                                Printable(path))
                           .toUtf8());
            return ExitStatus::Done;
        case platform::RunLock::Result::Failed:
            return Refuse(plan_, out, lock_.error());
        }
    }

    StateRecords state;
    QStringList warnings;
    const bool read = state.Read(path, warnings, error);
    for (const QString& warning : warnings)
        WriteError("penrova-cli: warning: " + warning.toUtf8() + '\n');
    if (!read)
        return Refuse(plan_, out, error);
    set_ = state.SetSince(modeIndex_ + 1, irCut_, period_.since.toMSecsSinceEpoch());
    recorded_ = 0;
    for (const DeviceEntry& entry : plan_.devices.devices())
        recorded_ += IsSet(entry) ? 1 : 0;

    if (plan_.dryRun)
        return out.Write(plan_.json ? DryRunJson() : DryRunText()) ? ExitStatus::Done : Lost(out);
    if (state.Bloated() && !state.Compact(path, error))
        WriteError("penrova-cli: warning: " + error.toUtf8()
                   + "; the state file stays as it was\n");
    if (!plan_.json && !plan_.quiet && !out.Write(Why().toUtf8() + '\n'))
        return Lost(out);
    const bool nothingToSet = recorded_ == qsizetype(plan_.devices.devices().size());
    if (nothingToSet && plan_.resultsFile.isEmpty())
        return ReportUnsent(out);
    // A device sent its sequence must have its record kept, or the next run
    // sends it again: so the room for every record is held first, and
    // without it nothing is sent.
    if (!state_.Open(path, error) || !state_.Reserve(nothingToSet ? 0 : RecordRoom())) {
        WriteError(QStringLiteral("penrova-cli: cannot keep this run's records in the state file "
                                  "\"%1\": %2; nothing sent\n")
                       .arg(Printable(path), state_.error())
                       .toUtf8());
        return ReportUnsent(out, QStringLiteral("%1: %2").arg(Printable(path), state_.error()));
    }
    return std::nullopt;
}

qint64 FollowSun::RecordRoom() const
{
    // A done device's record with the widest numbers it can have.
    const ReportFormat format(plan_);
    device::DeviceResult widest;
    widest.commands = 2 * device::RoundsForMode(modeIndex_);
    widest.sent = widest.commands;
    widest.attempts = std::numeric_limits<int>::max();
    widest.elapsed = std::chrono::milliseconds(std::numeric_limits<qint64>::max());
    constexpr qint64 kLatest = 7'258'118'399'999; // 2199-12-31T23:59:59.999Z
    qint64 room = 0;
    for (const DeviceEntry& entry : plan_.devices.devices()) {
        if (!IsSet(entry))
            room += format.Json({entry, Status::Ok, &widest, kLatest}).size() + 1 + kFailureRoom;
    }
    return room;
}

ExitStatus FollowSun::ReportUnsent(Output& out, const QString& lost) const
{
    const ReportFormat format(plan_);
    Tally tally;
    tally.devices = qsizetype(plan_.devices.devices().size());
    tally.outputError = lost;
    QByteArray lines;
    for (const DeviceEntry& entry : plan_.devices.devices()) {
        const Status status = IsSet(entry) ? Status::Skipped : Status::NotStarted;
        tally.count(status);
        if (const QByteArray line = format.Line({entry, status}); !line.isEmpty())
            lines += line + '\n';
    }
    tally.elapsedMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    if (const QByteArray summary = format.Summary(tally); !summary.isEmpty())
        lines += summary + '\n';
    return out.Write(lines) ? tally.status() : Lost(out);
}

ExitStatus FollowSun::Lost(const Output& out)
{
    // Said here: the run ends before its report could say it.
    WriteError(out.Message().toUtf8() + '\n');
    return ExitStatus::NotDone;
}

ExitStatus FollowSun::Run(const device::TransportBinding& binding, Output& out)
{
    const FollowRecord record{set_, state_};
    return RunFleet(binding, plan_, out, &record);
}

QByteArray FollowSun::DryRunText() const
{
    QByteArray text = "Dry run: nothing is sent.\n" + Why().toUtf8() + '\n';
    QStringList addresses;
    for (const DeviceEntry& entry : plan_.devices.devices()) {
        if (!IsSet(entry))
            addresses << QStringLiteral("  %1 (%2)")
                             .arg(QString::fromLatin1(entry.address),
                                  plan_.devices.sourceOf(entry));
    }
    const QString what = QStringLiteral("mode %1 (%2), IR Cut %3")
                             .arg(modeIndex_ + 1)
                             .arg(device::ModeName(modeIndex_), irCut_ ? "on" : "off");
    if (addresses.isEmpty())
        return text
               + QStringLiteral("Every device is recorded in \"%1\" as set to %2 since then.\n")
                     .arg(Printable(plan_.follow.stateFile), what)
                     .toUtf8();
    return text + QStringLiteral("These would be set to %1:\n").arg(what).toUtf8()
           + addresses.join(u'\n').toUtf8() + '\n';
}

QByteArray FollowSun::DryRunJson() const
{
    QStringList addresses;
    for (const DeviceEntry& entry : plan_.devices.devices()) {
        if (!IsSet(entry))
            addresses << QString::fromLatin1(entry.address);
    }
    return JsonObject()
               .add("dry_run", true)
               .add("command", CommandName(Command::FollowSun))
               .add("light", LightName(period_.light))
               .add("since", ZoneTime(period_.since, plan_.sun.zone))
               .add("note",
                    SunDayNote(day_).isEmpty() ? std::nullopt : std::optional(SunDayNote(day_)))
               .add("mode", modeIndex_ + 1)
               .add("mode_name", device::ModeName(modeIndex_))
               .add("ir_cut", irCut_)
               .add("devices", qint64(plan_.devices.devices().size()))
               .add("recorded", qint64(recorded_))
               .add("to_set", addresses)
               .bytes()
           + '\n';
}

} // namespace penrova::cli
