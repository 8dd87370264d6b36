// follow-sun: day or night at the site, and set-mode's run for the devices
// the state file does not record as set to that period's mode.
#include "cli/runs/follow_sun.h"
#include "cli/args/given.h"
#include "cli/args/options.h"
#include "cli/commands/commands.h"
#include "cli/commands/steps.h"
#include "cli/report/output.h"
#include "cli/report/text.h"

#include <QDateTime>
#include <QRegularExpression>

#include <optional>

namespace penrova::cli::commands {

namespace {

// "2026-12-15T16:30+01:00", "2026-12-15T15:30:00Z": an instant, never a
// local time that would depend on this host's zone.
std::optional<QDateTime> Instant(QByteArrayView text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}(:[0-9]{2}(\.[0-9]{1,3})?)?(Z|[+-][0-9]{2}:[0-9]{2})$)"));
    const QString string = QString::fromLatin1(text.toByteArray());
    if (!form.match(string).hasMatch())
        return std::nullopt;
    const QDateTime at = QDateTime::fromString(string, Qt::ISODate);
    if (!at.isValid() || at.date().year() < kFirstYear || at.date().year() > kLastYear)
        return std::nullopt;
    return at.toUTC();
}

bool ReadModesAndState(const Given& given, Plan& plan, QString& error)
{
    FollowPlan& follow = plan.follow;
    if (!given.has(Option::DayMode) || !given.has(Option::NightMode) || !given.has(Option::State)) {
        error = QStringLiteral("follow-sun needs %1, %2 and %3")
                    .arg(WithValue(Option::DayMode), WithValue(Option::NightMode),
                         WithValue(Option::State));
        return false;
    }
    for (const auto& [option, index] : {std::pair{Option::DayMode, &follow.dayMode},
                                        std::pair{Option::NightMode, &follow.nightMode}}) {
        int mode = 0;
        const Range& range = Describe(option).range;
        if (!ParseCount(given.value(option), int(range.low), int(range.high), mode)) {
            error = QStringLiteral("%1 is %2 (penrova-cli modes lists them), not \"%3\"")
                        .arg(Dashed(option), RangeText(range), PrintableBytes(given.value(option)));
            return false;
        }
        *index = mode - 1;
    }
    follow.dayIrCut = given.has(Option::DayIrCut);
    follow.nightIrCut = given.has(Option::NightIrCut);
    follow.stateFile = given.path(Option::State);
    if (given.has(Option::At)) {
        const std::optional<QDateTime> at = Instant(given.value(Option::At));
        if (!at) {
            error = QStringLiteral("%1 is a time with its zone, ISO 8601, from %2 to %3: "
                                   "2026-12-15T16:30+01:00 or 2026-12-15T15:30:00Z, not \"%4\"")
                        .arg(Dashed(Option::At), QString::number(kFirstYear),
                             QString::number(kLastYear), PrintableBytes(given.value(Option::At)));
            return false;
        }
        follow.at = *at;
    }
    return true;
}

bool Read(const Given& given, Plan& plan, QString& error, QStringList& warnings)
{
    return ReadSite(given, plan, error) && ReadModesAndState(given, plan, error)
           && ReadDeviceRun(given, 1, plan, error, warnings);
}

QString Refusal(Option option)
{
    switch (option) {
    case Option::IrCut:
        return QStringLiteral("%1 does not go with follow-sun: give %2 or %3")
            .arg(Dashed(Option::IrCut), Dashed(Option::DayIrCut), Dashed(Option::NightIrCut));
    case Option::SkipDone:
        return QStringLiteral("%1 does not go with follow-sun: its %2 skips the devices set")
            .arg(Dashed(Option::SkipDone), WithValue(Option::State));
    default:
        return {};
    }
}

// The period, lock and state come first: a run with nothing to set ends
// without libcurl.
ExitStatus Run(Plan& plan, Output& out)
{
    FollowSun follow(plan);
    if (const std::optional<ExitStatus> status = follow.Prepare(out))
        return Closed(out, *status);
    return WithLibcurl(plan, out, [&](const device::TransportBinding& binding) {
        return follow.Run(binding, out);
    });
}

} // namespace

constinit const CommandInfo kFollowSun{
    .command = Command::FollowSun,
    .name = "follow-sun",
    .options = kDeviceRunOptions | kSiteOptions
               | OptionSet{Option::DayMode, Option::NightMode, Option::DayIrCut, Option::NightIrCut,
                           Option::State, Option::At},
    .usage = "[OPTION...] follow-sun --latitude DEG --longitude DEG --day-mode N --night-mode N "
             "--state FILE [DEVICE...]",
    .summary = "day or night at the site now: set the day or the night mode on each device the "
               "state file does not record as set to it since the switch; for a timer",
    .summaryShape = SummaryShape::Devices,
    .exits = kDeviceRunExits,
    .exitNote = {ExitStatus::Done, "with nothing sent, when another run holds the state file"},
    .refusal = Refusal,
    .read = Read,
    .run = Run,
};

} // namespace penrova::cli::commands
