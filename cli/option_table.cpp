#include "cli/option_table.h"

#include "cli/targets.h"
#include "device/fleet.h"
#include "device/in_flight_limit.h"
#include "device/mode_sequence.h"
#include "device/probe.h"
#include "sun/sun_times.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>

namespace penrova::cli {

namespace {

constexpr double Seconds(std::chrono::milliseconds duration)
{
    return double(duration.count()) / 1000.0;
}

// An entry's numbers, so that it reads as a line or two.
constexpr Range Between(double low, double high)
{
    return {low, high};
}
constexpr Range kNoRange{};
constexpr Fact Is(const char* name, double number)
{
    return {name, number, nullptr};
}
constexpr Fact Is(const char* name, const char* words)
{
    return {name, 0, words};
}
template <typename... Each> constexpr std::array<Fact, 3> Facts(Each... facts)
{
    return {facts...};
}

// Every option; adding one is an entry here, its name in Option, the
// commands that take it (cli/commands/) and the code that reads it.
constexpr std::array<OptionInfo, kOptionCount> kOptionTable = {{
    {Option::Devices, "devices", 0, Takes::Values, "FILE", OptionGroup::Devices,
     "devices from FILE ('-': standard input), one a line: ADDRESS [USER]; blank lines and "
     "# comments are fine"},
    {Option::User, "user", 0, Takes::Value, "NAME", OptionGroup::Credentials,
     "user for devices whose line names none (default {default})", kNoRange,
     Facts(Is("default", kDefaultUser))},
    {Option::PasswordFile, "password-file", 0, Takes::Value, "FILE", OptionGroup::Credentials,
     "the password is the first line of FILE"},
    {Option::PasswordStdin, "password-stdin", 0, Takes::Nothing, nullptr, OptionGroup::Credentials,
     "the password is the first line of standard input (asked for without echo on a "
     "terminal)"},
    {Option::NetrcFile, "netrc-file", 0, Takes::Value, "FILE", OptionGroup::Credentials,
     "users and passwords per host from a netrc file; with --user or a user in the devices "
     "file, only that user's entry counts"},
    {Option::IrCut, "ir-cut", 0, Takes::Nothing, nullptr, OptionGroup::Running,
     "set-mode: IR Cut on (off without it)"},
    {Option::Jobs, "jobs", 'j', Takes::Value, "N", OptionGroup::Running,
     "devices in flight at once, at most; {range} (default {default}); past {past}, only as "
     "many as this host keeps up with",
     Between(1, device::kMaxJobs),
     Facts(Is("default", device::kDefaultJobs), Is("past", device::InFlightLimit::kStart))},
    {Option::Retries, "retries", 0, Takes::Value, "K", OptionGroup::Running,
     "after a broken exchange (no connection, a timeout, a reset) run the device again from "
     "its login, {pause} s later, up to K times ({range}, default {default}); never after a "
     "refusal or a wrong reply",
     Between(0, kMaxRetries),
     Facts(Is("default", 0.0), Is("pause", double(device::kRetryPause.count())))},
    {Option::DryRun, "dry-run", 0, Takes::Nothing, nullptr, OptionGroup::Running,
     "print what the first device would be sent; send nothing"},
    {Option::Json, "json", 0, Takes::Nothing, nullptr, OptionGroup::Output,
     "JSON Lines: one object per device as it finishes, then a summary object"},
    {Option::Quiet, "quiet", 'q', Takes::Nothing, nullptr, OptionGroup::Output,
     "only the lines of devices not done; no summary"},
    {Option::Results, "results", 0, Takes::Value, "FILE", OptionGroup::Output,
     "append each device's JSON object to FILE as it finishes, then the summary; a killed run "
     "keeps them"},
    {Option::SkipDone, "skip-done", 0, Takes::Value, "FILE", OptionGroup::Output,
     "skip devices FILE (an earlier --results or --json output) records as done with the same "
     "command, mode and IR Cut; they are reported as skipped"},
    {Option::Help, "help", 'h', Takes::Nothing, nullptr, OptionGroup::Output, "this help"},
    {Option::Version, "version", 'v', Takes::Nothing, nullptr, OptionGroup::Output, "the version"},
    {Option::Ports, "ports", 0, Takes::Value, "LIST", OptionGroup::Discover,
     "ports to probe at each address, with commas and ranges: 80,8080,8000-8010 (default "
     "{default})",
     kNoRange, Facts(Is("default", kDefaultPort))},
    {Option::ConnectTimeout, "connect-timeout", 0, Takes::Value, "SECONDS", OptionGroup::Discover,
     "how long a probe waits for its connection, {range} (default {default}); the reply then "
     "has until {whole} s from the start, or a second past a longer connect",
     Between(0.01, 60),
     Facts(Is("default", Seconds(device::kProbeConnect)),
           Is("whole", Seconds(device::kProbeExchange)))},
    {Option::OutputFile, "output", 'o', Takes::Value, "FILE", OptionGroup::Discover,
     "write the devices file to FILE, a regular file (- for standard output); an existing "
     "FILE is left alone"},
    {Option::Force, "force", 0, Takes::Nothing, nullptr, OptionGroup::Discover,
     "with --output, replace FILE when it exists"},
    {Option::Latitude, "latitude", 0, Takes::Value, "DEG", OptionGroup::Sun,
     "the site's latitude, degrees north (south: -33.87)", Between(-90, 90)},
    {Option::Longitude, "longitude", 0, Takes::Value, "DEG", OptionGroup::Sun,
     "the site's longitude, degrees east (west: -77.04)", Between(-180, 180)},
    {Option::Date, "date", 0, Takes::Value, "DATE", OptionGroup::Sun,
     "the first day, YYYY-MM-DD (default today in the zone)", kNoRange,
     Facts(Is("first", kFirstYear), Is("last", kLastYear))},
    {Option::Days, "days", 0, Takes::Value, "N", OptionGroup::Sun,
     "that many days from the first, {range} (default {default})", Between(1, kMaxSunDays),
     Facts(Is("default", kDefaultSunDays))},
    {Option::DawnOffset, "dawn-offset", 0, Takes::Value, "DUR", OptionGroup::Sun,
     "day from sunrise plus DUR: +30m, -1h15m, 45s, 0 (default 0, at most {most}h either way)",
     kNoRange,
     Facts(Is("most",
              double(std::chrono::duration_cast<std::chrono::hours>(sun::kMaxSunOffset).count())))},
    {Option::DuskOffset, "dusk-offset", 0, Takes::Value, "DUR", OptionGroup::Sun,
     "night from sunset plus DUR (default 0)"},
    {Option::Elevation, "elevation", 0, Takes::Value, "DEG", OptionGroup::Sun,
     "sunrise and sunset where the sun's centre stands at DEG degrees, {range} (default "
     "{default}: the upper limb on the horizon, with refraction; -6: civil twilight)",
     Between(-18, 18), Facts(Is("default", sun::kSunriseElevation))},
    {Option::Timezone, "timezone", 0, Takes::Value, "ZONE", OptionGroup::Sun,
     "times in ZONE, such as Europe/Warsaw or UTC (default the system's)"},
    {Option::DayMode, "day-mode", 0, Takes::Value, "N", OptionGroup::Follow,
     "the mode to set by day, {range}", Between(1, device::kModeCount)},
    {Option::NightMode, "night-mode", 0, Takes::Value, "N", OptionGroup::Follow,
     "the mode to set by night, {range}", Between(1, device::kModeCount)},
    {Option::DayIrCut, "day-ir-cut", 0, Takes::Nothing, nullptr, OptionGroup::Follow,
     "IR Cut on with the day mode (off without it)"},
    {Option::NightIrCut, "night-ir-cut", 0, Takes::Nothing, nullptr, OptionGroup::Follow,
     "IR Cut on with the night mode (off without it)"},
    {Option::State, "state", 0, Takes::Value, "FILE", OptionGroup::Follow,
     "what was set and when, a line a device as it finishes: devices FILE records as set to "
     "the mode since the period began are skipped; one run at a time holds it"},
    {Option::At, "at", 0, Takes::Value, "TIME", OptionGroup::Follow,
     "day or night as at TIME, ISO 8601 with its zone (2026-12-15T16:30+01:00), not now: for "
     "dry runs and tests",
     kNoRange, Facts(Is("first", kFirstYear), Is("last", kLastYear))},
}};

constexpr std::array<GroupInfo, kOptionGroupCount> kGroupTable = {{
    {OptionGroup::Devices,
     "Devices",
     nullptr,
     {"DEVICE",
      "HOST[:PORT]: a host name, an IPv4 address or an IPv6 address in brackets ([::1]:8080)"},
     {}},
    {OptionGroup::Credentials,
     "Credentials",
     "there is no password option: any user of the machine can read a command line",
     {},
     {kPasswordVariable, "the password, when none of the three options is given"}},
    {OptionGroup::Running, "Running", nullptr, {}, {}},
    {OptionGroup::Output, "Output", nullptr, {}, {}},
    {OptionGroup::Discover,
     "Discover",
     nullptr,
     {"TARGET",
      "an address, a name, or a range: 127.0.0.0/24, 127.0.1.10-20, [::1], fd00::/112; at "
      "most {most} addresses x ports in all",
      {{{"most", double(kMaxProbes)}}}},
     {}},
    {OptionGroup::Sun, "Sun", nullptr, {}, {}},
    {OptionGroup::Follow, "Follow", nullptr, {}, {}},
}};

// Whether each entry of table stands at the index its key says.
template <typename Entry, std::size_t N, typename Key>
constexpr bool IndexedBy(const std::array<Entry, N>& table, Key key)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (std::size_t(key(table[i])) != i)
            return false;
    }
    return true;
}
static_assert(IndexedBy(kOptionTable, [](const OptionInfo& entry) { return entry.option; }),
              "kOptionTable lists the options in Option's order");
static_assert(IndexedBy(kGroupTable, [](const GroupInfo& entry) { return entry.group; }),
              "kGroupTable lists the groups in OptionGroup's order");

constexpr bool HasLetter(char letter)
{
    for (const OptionInfo& known : kOptionTable) {
        if (known.letter == letter)
            return true;
    }
    return false;
}
// Any -p is taken for an attempt to give the password on the command line.
static_assert(!HasLetter('p'), "-p stays free: IsPasswordOption refuses it");

// "4096", "0.01", "-0.833": as short as the number allows.
QString Number(double value)
{
    return QString::number(value, 'g', 12);
}

} // namespace

std::span<const OptionInfo, kOptionCount> Options()
{
    return kOptionTable;
}

const OptionInfo& Describe(Option option)
{
    return kOptionTable[std::size_t(option)];
}

const GroupInfo& DescribeGroup(OptionGroup group)
{
    return kGroupTable[std::size_t(group)];
}

const char* GroupName(OptionGroup group)
{
    return DescribeGroup(group).name;
}

OptionSet GroupOptions(OptionGroup group)
{
    OptionSet set;
    for (const OptionInfo& option : kOptionTable) {
        if (option.group == group)
            set = set | OptionSet{option.option};
    }
    return set;
}

const OptionInfo* FindOption(QByteArrayView name, char letter)
{
    for (const OptionInfo& known : kOptionTable) {
        if (letter ? known.letter == letter : name == known.name)
            return &known;
    }
    return nullptr;
}

QString Dashed(Option option)
{
    return QStringLiteral("--") + QLatin1StringView(Describe(option).name);
}

QString WithValue(Option option)
{
    const OptionInfo& info = Describe(option);
    return info.valueName ? Dashed(option) + u' ' + QLatin1StringView(info.valueName)
                          : Dashed(option);
}

QString RangeText(const Range& range)
{
    return Number(range.low) + QStringLiteral(" to ") + Number(range.high);
}

QString WithFacts(const char* text, std::span<const Fact> facts, const Range& range)
{
    static const QRegularExpression placeholder(QStringLiteral(R"(\{([a-z-]+)\})"));
    const QString source = QString::fromUtf8(text);
    QString out;
    qsizetype from = 0;
    for (auto match = placeholder.globalMatch(source); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        out += source.mid(from, found.capturedStart() - from);
        from = found.capturedEnd();
        const QString name = found.captured(1);
        if (name == QLatin1StringView("range") && range.given()) {
            out += RangeText(range);
            continue;
        }
        const auto fact = std::find_if(facts.begin(), facts.end(), [&](const Fact& each) {
            return each.name && name == QLatin1StringView(each.name);
        });
        if (fact == facts.end())
            out += found.captured(0);
        else
            out += fact->words ? QString::fromUtf8(fact->words) : Number(fact->number);
    }
    return out + source.mid(from);
}

QString HelpLine(const OptionInfo& option)
{
    return WithFacts(option.help, option.facts, option.range);
}

} // namespace penrova::cli
