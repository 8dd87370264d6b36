// sun-times: sunrise, sunset and the switch times at a site, day by day;
// nothing is sent, and libcurl is never loaded.
#include "cli/runs/sun_times.h"
#include "cli/args/given.h"
#include "cli/args/options.h"
#include "cli/commands/commands.h"
#include "cli/commands/steps.h"
#include "cli/report/text.h"

#include <vector>

namespace penrova::cli::commands {

namespace {

bool ReadOperands(const Given& given, Plan&, QString& error)
{
    if (given.positional.size() <= 1)
        return true;
    error = QStringLiteral("sun-times takes no devices or other arguments, not \"%1\"")
                .arg(PrintableBytes(given.positional[1]));
    return false;
}

bool Read(const Given& given, Plan& plan, QString& error, QStringList&)
{
    return ReadSite(given, plan, error);
}

ExitStatus Run(Plan& plan, Output& out)
{
    const std::vector<sun::SunDay> days = SunDays(plan.sun);
    if (!plan.json)
        return Print(out, SunTimesText(plan.sun, days));
    QByteArray lines;
    for (const sun::SunDay& day : days)
        lines += SunDayJson(day, plan.sun.zone) + '\n';
    return Print(out, lines);
}

} // namespace

constinit const CommandInfo kSunTimes{
    .command = Command::SunTimes,
    .name = "sun-times",
    .options = kSiteOptions | OptionSet{Option::Date, Option::Days, Option::Json},
    .usage = "sun-times --latitude DEG --longitude DEG [OPTION...]",
    .summary = "sunrise, sunset and the day and night switch times at a site, day by day; sends "
               "nothing",
    .summaryShape = SummaryShape::None,
    .exits = {"the times were written", "output was lost", "a usage error"},
    .refusalWhy = ", which talks to no device",
    .readOperands = ReadOperands,
    .read = Read,
    .run = Run,
};

} // namespace penrova::cli::commands
