#include "cli/options.h"

#include "cli/address.h"
#include "cli/console.h"
#include "cli/file_identity.h"
#include "cli/output.h"
#include "cli/text.h"
#include "device/mode_sequence.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstdio>

namespace penrova::cli {

namespace {

constexpr qint64 kDevicesFileLimit = 64 << 20;
constexpr qint64 kSecretFileLimit = 1 << 20;
constexpr qint64 kResponseFileLimit = 1 << 20;

// Every option; adding one is a line here, its name in Option, and a line in
// the stage that reads it. --help is built from these lines; the man page
// lists them too, as tests/test_cli_docs.cpp checks.
constexpr std::array<OptionInfo, kOptionCount> kOptionTable = {{
    {Option::Devices, "devices", 0, Takes::Values, "FILE", OptionGroup::Devices,
     "devices from FILE ('-': standard input), one a line: ADDRESS [USER]; blank lines and "
     "# comments are fine"},
    {Option::User, "user", 0, Takes::Value, "NAME", OptionGroup::Credentials,
     "user for devices whose line names none (default admin)"},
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
     "devices in flight at once, at most; 1 to 4096 (default 64); past 256, only as many as "
     "this host keeps up with"},
    {Option::Retries, "retries", 0, Takes::Value, "K", OptionGroup::Running,
     "after a broken exchange (no connection, a timeout, a reset) run the device again from "
     "its login, 1 s later, up to K times (0 to 10, default 0); never after a refusal or a "
     "wrong reply"},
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
     "ports to probe at each address, with commas and ranges: 80,8080,8000-8010 (default 80)"},
    {Option::ConnectTimeout, "connect-timeout", 0, Takes::Value, "SECONDS", OptionGroup::Discover,
     "how long a probe waits for its connection, 0.01 to 60 (default 1); the reply then has "
     "until 2 s from the start, or a second past a longer connect"},
    {Option::OutputFile, "output", 'o', Takes::Value, "FILE", OptionGroup::Discover,
     "write the devices file to FILE, a regular file (- for standard output); an existing "
     "FILE is left alone"},
    {Option::Force, "force", 0, Takes::Nothing, nullptr, OptionGroup::Discover,
     "with --output, replace FILE when it exists"},
    {Option::Latitude, "latitude", 0, Takes::Value, "DEG", OptionGroup::Sun,
     "the site's latitude, degrees north (south: -33.87)"},
    {Option::Longitude, "longitude", 0, Takes::Value, "DEG", OptionGroup::Sun,
     "the site's longitude, degrees east (west: -77.04)"},
    {Option::Date, "date", 0, Takes::Value, "DATE", OptionGroup::Sun,
     "the first day, YYYY-MM-DD (default today in the zone)"},
    {Option::Days, "days", 0, Takes::Value, "N", OptionGroup::Sun,
     "that many days from the first, 1 to 366 (default 1)"},
    {Option::DawnOffset, "dawn-offset", 0, Takes::Value, "DUR", OptionGroup::Sun,
     "day from sunrise plus DUR: +30m, -1h15m, 45s, 0 (default 0, at most 12h either way)"},
    {Option::DuskOffset, "dusk-offset", 0, Takes::Value, "DUR", OptionGroup::Sun,
     "night from sunset plus DUR (default 0)"},
    {Option::Elevation, "elevation", 0, Takes::Value, "DEG", OptionGroup::Sun,
     "sunrise and sunset where the sun's centre stands at DEG degrees, -18 to 18 (default "
     "-0.833: the upper limb on the horizon, with refraction; -6: civil twilight)"},
    {Option::Timezone, "timezone", 0, Takes::Value, "ZONE", OptionGroup::Sun,
     "times in ZONE, such as Europe/Warsaw or UTC (default the system's)"},
    {Option::DayMode, "day-mode", 0, Takes::Value, "N", OptionGroup::Follow,
     "the mode to set by day, 1 to 5"},
    {Option::NightMode, "night-mode", 0, Takes::Value, "N", OptionGroup::Follow,
     "the mode to set by night, 1 to 5"},
    {Option::DayIrCut, "day-ir-cut", 0, Takes::Nothing, nullptr, OptionGroup::Follow,
     "IR Cut on with the day mode (off without it)"},
    {Option::NightIrCut, "night-ir-cut", 0, Takes::Nothing, nullptr, OptionGroup::Follow,
     "IR Cut on with the night mode (off without it)"},
    {Option::State, "state", 0, Takes::Value, "FILE", OptionGroup::Follow,
     "what was set and when, a line a device as it finishes: devices FILE records as set to "
     "the mode since the period began are skipped; one run at a time holds it"},
    {Option::At, "at", 0, Takes::Value, "TIME", OptionGroup::Follow,
     "day or night as at TIME, ISO 8601 with its zone (2026-12-15T16:30+01:00), not now: for "
     "dry runs and tests"},
}};

constexpr bool IndexedByOption()
{
    for (std::size_t i = 0; i < kOptionTable.size(); ++i) {
        if (std::size_t(kOptionTable[i].option) != i)
            return false;
    }
    return true;
}
static_assert(IndexedByOption(), "kOptionTable lists the options in Option's order");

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
// The help lines above state these numbers.
static_assert(device::kMaxJobs == 4096 && device::kDefaultJobs == 64 && kMaxRetries == 10);

// "--jobs"
QString Dashed(Option option)
{
    return QStringLiteral("--") + QLatin1StringView(Describe(option).name);
}

// "--password-file FILE"
QString WithValue(Option option)
{
    const OptionInfo& info = Describe(option);
    return info.valueName ? Dashed(option) + u' ' + QLatin1StringView(info.valueName)
                          : Dashed(option);
}

QString PasswordWays()
{
    return QStringLiteral("give the password with %1, %2 or the environment variable %3, or "
                          "users and passwords with %4")
        .arg(WithValue(Option::PasswordFile), Dashed(Option::PasswordStdin),
             QLatin1StringView(kPasswordVariable), WithValue(Option::NetrcFile));
}

// --- Stage 1: arguments into options and positional arguments ----------------------------

struct Given {
    std::array<QList<QByteArray>, kOptionCount> options; // a flag has an empty value per use
    QList<QByteArray> positional;
    QList<int> places; // each positional argument's place, as a shell counts ($3)

    const QList<QByteArray>& values(Option option) const { return options[std::size_t(option)]; }
    bool has(Option option) const { return !values(option).isEmpty(); }
    QByteArray value(Option option) const { return values(option).value(0); }
    QString path(Option option) const { return FileNameArgument(value(option)); }
};

const OptionInfo* FindOption(QByteArrayView name, char letter)
{
    for (const OptionInfo& known : kOptionTable) {
        if (letter ? known.letter == letter : name == known.name)
            return &known;
    }
    return nullptr;
}

// "--password", "--password=X", "-p X", "--pass", "--passwd", "--pw": all
// would put the password where every user of the machine can read it.
bool IsPasswordOption(QByteArrayView argument)
{
    if (argument.startsWith("--")) {
        QByteArray name = argument.sliced(2).toByteArray().toLower();
        if (const qsizetype equals = name.indexOf('='); equals >= 0)
            name.truncate(equals);
        return name.startsWith("pas") || name == "pw" || name == "pwd";
    }
    // No short option of ours is p, so "-p", "-pSECRET" and "-password" are all one.
    return argument.size() > 1 && argument[0] == '-' && argument[1] == 'p';
}

bool Take(const OptionInfo& known, const QByteArray& value, Given& given, QString& error)
{
    QList<QByteArray>& values = given.options[std::size_t(known.option)];
    if (known.takes == Takes::Value && !values.isEmpty()) {
        error = QStringLiteral("%1 goes once").arg(Dashed(known.option));
        return false;
    }
    values.append(value);
    return true;
}

bool PasswordOptionError(int place, QString& error)
{
    // The argument itself is not repeated: it may hold the password.
    error = QStringLiteral("argument %1: there is no password option, since any user of the "
                           "machine can read a command line; ")
                .arg(place)
            + PasswordWays();
    return false;
}

bool Tokenize(const QList<QByteArray>& arguments, Given& given, QString& error)
{
    bool onlyPositional = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QByteArray& argument = arguments[i];
        if (onlyPositional || argument == "-" || !argument.startsWith('-')) {
            given.positional.append(argument);
            given.places.append(i);
            continue;
        }
        if (argument == "--") {
            onlyPositional = true;
            continue;
        }
        if (argument.startsWith("--")) {
            const qsizetype equals = argument.indexOf('=');
            const QByteArrayView name
                = QByteArrayView(argument).sliced(2, (equals < 0 ? argument.size() : equals) - 2);
            const OptionInfo* known = FindOption(name, 0);
            if (!known) {
                if (IsPasswordOption(argument))
                    return PasswordOptionError(i, error);
                error = QStringLiteral("unknown option \"--%1\"").arg(PrintableBytes(name));
                return false;
            }
            QByteArray value;
            if (known->takes == Takes::Nothing) {
                if (equals >= 0) {
                    error
                        = QStringLiteral("option \"%1\" takes no value").arg(Dashed(known->option));
                    return false;
                }
            } else if (equals >= 0) {
                value = argument.sliced(equals + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i]; // whatever it looks like: "--user -pete" names a user
            } else {
                error = QStringLiteral("option \"%1\" needs a value").arg(Dashed(known->option));
                return false;
            }
            if (!Take(*known, value, given, error))
                return false;
            continue;
        }
        // Short options, bundled or not: -q, -j 8, -j8, -qj8.
        for (qsizetype k = 1; k < argument.size(); ++k) {
            const OptionInfo* known = FindOption({}, argument[k]);
            if (!known) {
                if (IsPasswordOption(argument))
                    return PasswordOptionError(i, error);
                error = QStringLiteral("unknown option \"-%1\"")
                            .arg(PrintableBytes(QByteArrayView(argument).sliced(k, 1)));
                return false;
            }
            QByteArray value;
            if (known->takes != Takes::Nothing) {
                if (k + 1 < argument.size()) {
                    value = argument.sliced(k + 1);
                } else if (i + 1 < arguments.size()) {
                    value = arguments[++i];
                } else {
                    error
                        = QStringLiteral("option \"%1\" needs a value").arg(Dashed(known->option));
                    return false;
                }
                k = argument.size();
            }
            if (!Take(*known, value, given, error))
                return false;
        }
    }
    return true;
}

// --- Stage 2: the command ------------------------------------------------------------------

bool ParseCount(QByteArrayView text, int low, int high, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high && !text.startsWith('+') && !text.startsWith(' ');
}

bool ReadCommand(const Given& given, Plan& plan, qsizetype& firstDevice, QString& error)
{
    if (given.positional.isEmpty()) {
        error = QStringLiteral("no command: give set-mode MODE, login, discover, modes, "
                               "sun-times or follow-sun");
        return false;
    }
    const QByteArray& command = given.positional[0];
    firstDevice = 1;
    if (command == "set-mode") {
        plan.command = Command::SetMode;
        if (given.positional.size() < 2) {
            error = QStringLiteral("set-mode needs a MODE, 1 to 5 (penrova-cli modes lists them)");
            return false;
        }
        int mode = 0;
        if (!ParseCount(given.positional[1], 1, device::kModeCount, mode)) {
            error = QStringLiteral("MODE is 1 to %1 (penrova-cli modes lists them), not \"%2\"")
                        .arg(device::kModeCount)
                        .arg(PrintableBytes(given.positional[1]));
            return false;
        }
        plan.modeIndex = mode - 1;
        firstDevice = 2;
    } else if (command == "login") {
        plan.command = Command::Login;
    } else if (command == "modes") {
        plan.command = Command::Modes;
    } else if (command == "discover") {
        plan.command = Command::Discover;
    } else if (command == "sun-times") {
        plan.command = Command::SunTimes;
    } else if (command == "follow-sun") {
        plan.command = Command::FollowSun;
    } else {
        error = QStringLiteral("unknown command \"%1\": give set-mode MODE, login, discover, "
                               "modes, sun-times or follow-sun")
                    .arg(PrintableBytes(command));
        return false;
    }
    plan.irCut = given.has(Option::IrCut);
    if (plan.irCut && plan.command != Command::SetMode) {
        error = plan.command == Command::FollowSun
                    ? QStringLiteral("%1 does not go with follow-sun: give %2 or %3")
                          .arg(Dashed(Option::IrCut), Dashed(Option::DayIrCut),
                               Dashed(Option::NightIrCut))
                    : QStringLiteral("%1 goes with set-mode only").arg(Dashed(Option::IrCut));
        return false;
    }
    if (plan.command == Command::Modes
        && (given.positional.size() > 1 || given.has(Option::Devices))) {
        error = QStringLiteral("modes takes no devices");
        return false;
    }
    if (plan.command == Command::SunTimes && given.positional.size() > 1) {
        error = QStringLiteral("sun-times takes no devices or other arguments, not \"%1\"")
                    .arg(PrintableBytes(given.positional[1]));
        return false;
    }
    return true;
}

// --- Stage 3: how the run goes and what it writes ----------------------------------------

bool ReadBounds(device::FleetBounds& bounds, QString& error)
{
    const QByteArray text = qgetenv(kBoundsVariable);
    if (text.isEmpty())
        return true;
    const QList<QByteArray> parts = text.split(',');
    std::array<int, 4> ms{};
    bool ok = parts.size() == int(ms.size());
    for (std::size_t i = 0; ok && i < ms.size(); ++i)
        ok = ParseCount(parts[qsizetype(i)], 1, 3'600'000, ms[i]);
    if (!ok) {
        error = QStringLiteral("%1 is CONNECT,LOGIN,COMMAND,LOCK in milliseconds, not \"%2\"")
                    .arg(QLatin1StringView(kBoundsVariable), PrintableBytes(text));
        return false;
    }
    const auto at = [&](std::size_t i) { return std::chrono::milliseconds(ms[i]); };
    bounds.login = {at(0), at(1)};
    bounds.command = {at(0), at(2)};
    bounds.lockWait = at(3);
    return true;
}

bool ReadRunOptions(const Given& given, Plan& plan, QString& error)
{
    plan.json = given.has(Option::Json);
    plan.quiet = given.has(Option::Quiet);
    plan.dryRun = given.has(Option::DryRun);
    if (plan.json && plan.quiet) {
        error = QStringLiteral("%1 and %2 do not go together: the JSON summary is what a script "
                               "reads")
                    .arg(Dashed(Option::Json), Dashed(Option::Quiet));
        return false;
    }
    const struct {
        Option option;
        int low;
        int high;
        int& value;
    } counts[] = {{Option::Jobs, 1, device::kMaxJobs, plan.jobs},
                  {Option::Retries, 0, kMaxRetries, plan.retries}};
    for (const auto& count : counts) {
        if (given.has(count.option)
            && !ParseCount(given.value(count.option), count.low, count.high, count.value)) {
            error = QStringLiteral("%1 is a number from %2 to %3, not \"%4\"")
                        .arg(Dashed(count.option))
                        .arg(count.low)
                        .arg(count.high)
                        .arg(PrintableBytes(given.value(count.option)));
            return false;
        }
    }
    if (!ReadBounds(plan.bounds, error))
        return false;
    plan.resultsFile = given.path(Option::Results);
    plan.skipDoneFile = given.path(Option::SkipDone);
    // An empty name would reach QFile, which warns on the terminal of its own accord.
    for (const OptionInfo& known : kOptionTable) {
        if (known.valueName && qstrcmp(known.valueName, "FILE") == 0
            && given.values(known.option).contains(QByteArray())) {
            error = QStringLiteral("%1 needs a file name").arg(Dashed(known.option));
            return false;
        }
    }
    for (const Option option : {Option::Results, Option::SkipDone}) {
        if (given.has(option) && plan.dryRun) {
            error = QStringLiteral("%1 does nothing with %2, which runs no device")
                        .arg(Dashed(option), Dashed(Option::DryRun));
            return false;
        }
    }
    return true;
}

// --- Stage 3b: discover's options and targets --------------------------------------------

// Options that go with discover alone, and those it has no use for.
constexpr Option kDiscoverOnly[]
    = {Option::Ports, Option::ConnectTimeout, Option::OutputFile, Option::Force};
constexpr Option kNotForDiscover[]
    = {Option::Devices,   Option::User,    Option::PasswordFile, Option::PasswordStdin,
       Option::NetrcFile, Option::IrCut,   Option::Retries,      Option::DryRun,
       Option::Quiet,     Option::Results, Option::SkipDone};

// Where the sun is and how its times are shown: sun-times takes these, --json,
// --help and --version, and nothing else. follow-sun takes them too, but the
// days sun-times lists.
constexpr Option kSunOnly[]
    = {Option::Latitude,   Option::Longitude,  Option::Date,      Option::Days,
       Option::DawnOffset, Option::DuskOffset, Option::Elevation, Option::Timezone};
constexpr Option kSunTimesOnly[] = {Option::Date, Option::Days};
constexpr Option kFollowOnly[] = {Option::DayMode,    Option::NightMode, Option::DayIrCut,
                                  Option::NightIrCut, Option::State,     Option::At};

template <std::size_t N> bool Among(Option option, const Option (&options)[N])
{
    return std::find(std::begin(options), std::end(options), option) != std::end(options);
}

bool IsSunOption(Option option)
{
    return Among(option, kSunOnly);
}

bool CheckCommandOptions(const Given& given, const Plan& plan, QString& error)
{
    const bool follow = plan.command == Command::FollowSun;
    for (const Option option : kFollowOnly) {
        if (given.has(option) && !follow) {
            error = QStringLiteral("%1 goes with follow-sun only").arg(Dashed(option));
            return false;
        }
    }
    if (follow && given.has(Option::SkipDone)) {
        error = QStringLiteral("%1 does not go with follow-sun: its %2 skips the devices set")
                    .arg(Dashed(Option::SkipDone), WithValue(Option::State));
        return false;
    }
    if (plan.command == Command::SunTimes) {
        for (const OptionInfo& known : kOptionTable) {
            const Option option = known.option;
            if (!given.has(option) || IsSunOption(option) || option == Option::Json)
                continue;
            error = QStringLiteral("%1 does not go with sun-times, which talks to no device")
                        .arg(Dashed(option));
            return false;
        }
        return true;
    }
    for (const Option option : kSunOnly) {
        if (!given.has(option) || (follow && !Among(option, kSunTimesOnly)))
            continue;
        error = Among(option, kSunTimesOnly)
                    ? QStringLiteral("%1 goes with sun-times only").arg(Dashed(option))
                    : QStringLiteral("%1 goes with sun-times and follow-sun only")
                          .arg(Dashed(option));
        return false;
    }
    if (plan.command == Command::Discover) {
        for (const Option option : kNotForDiscover) {
            if (!given.has(option))
                continue;
            const bool secret = option == Option::User || option == Option::PasswordFile
                                || option == Option::PasswordStdin || option == Option::NetrcFile;
            error = secret ? QStringLiteral("%1 does not go with discover, which sends no "
                                            "credentials")
                                 .arg(Dashed(option))
                           : QStringLiteral("%1 does not go with discover").arg(Dashed(option));
            return false;
        }
        return true;
    }
    for (const Option option : kDiscoverOnly) {
        if (given.has(option)) {
            error = QStringLiteral("%1 goes with discover only").arg(Dashed(option));
            return false;
        }
    }
    return true;
}

// "1", "0.25": seconds, to the millisecond.
std::optional<std::chrono::milliseconds> Seconds(QByteArrayView text, int lowMs, int highMs)
{
    const qsizetype dot = text.indexOf('.');
    const QByteArrayView whole = dot < 0 ? text : text.first(dot);
    const QByteArrayView part = dot < 0 ? QByteArrayView() : text.sliced(dot + 1);
    int seconds = 0;
    if (!ParseCount(whole, 0, 3600, seconds) || (dot >= 0 && (part.isEmpty() || part.size() > 3)))
        return std::nullopt;
    int ms = 0;
    if (!part.isEmpty() && !ParseCount(part.toByteArray().leftJustified(3, '0'), 0, 999, ms))
        return std::nullopt;
    ms += seconds * 1000;
    if (ms < lowMs || ms > highMs)
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}

bool ReadDiscover(const Given& given, qsizetype firstTarget, Plan& plan, QString& error)
{
    DiscoverPlan& discover = plan.discover;
    if (given.has(Option::Ports)) {
        discover.portsText = given.value(Option::Ports);
        if (!ParsePorts(discover.portsText, discover.targets.ports, error))
            return false;
    } else {
        discover.targets.ports = {80};
    }
    if (given.has(Option::ConnectTimeout)) {
        const auto connect = Seconds(given.value(Option::ConnectTimeout), 10, 60'000);
        if (!connect) {
            error = QStringLiteral("%1 is seconds from 0.01 to 60 (0.5, 2), not \"%2\"")
                        .arg(Dashed(Option::ConnectTimeout),
                             PrintableBytes(given.value(Option::ConnectTimeout)));
            return false;
        }
        discover.connect = *connect;
    }
    discover.force = given.has(Option::Force);
    const bool toStandardOutput = given.path(Option::OutputFile) == QLatin1String("-");
    if (toStandardOutput && plan.json) {
        error = QStringLiteral("%1 - and %2 would both write standard output: give %1 a file")
                    .arg(Dashed(Option::OutputFile), Dashed(Option::Json));
        return false;
    }
    if (!given.has(Option::OutputFile) && discover.force) {
        error = QStringLiteral("%1 goes with %2")
                    .arg(Dashed(Option::Force), WithValue(Option::OutputFile));
        return false;
    }
    if (firstTarget >= given.positional.size()) {
        error = QStringLiteral("discover needs a TARGET: an address, a name or a range "
                               "(127.0.0.0/24, 127.0.1.10-20, [::1])");
        return false;
    }
    const qsizetype ports = discover.targets.ports.size();
    for (qsizetype i = firstTarget; i < given.positional.size(); ++i) {
        if (!AddTarget(given.positional[i], ports, discover.targets, error))
            return false;
    }
    if (!SealTargets(discover.targets, error))
        return false;
    if (!given.has(Option::OutputFile) || toStandardOutput)
        return true;
    // Found unwritable after the probes, the devices would be lost.
    discover.outputFile = given.path(Option::OutputFile);
    if (const QString problem = ReplaceableFileProblem(discover.outputFile); !problem.isEmpty()) {
        error = Dashed(Option::OutputFile) + u' ' + problem;
        return false;
    }
    if (QFileInfo::exists(discover.outputFile) && !discover.force) {
        error = QStringLiteral("%1 \"%2\" exists; give %3 to replace it")
                    .arg(Dashed(Option::OutputFile), Printable(discover.outputFile),
                         Dashed(Option::Force));
        return false;
    }
    return true;
}

// --- Stage 3c: sun-times: the site, the days, the zone ---------------------------------------

// "52.23", "-33.87": decimal degrees from low to high.
std::optional<double> Degrees(QByteArrayView text, double low, double high)
{
    static const QRegularExpression form(QStringLiteral(R"(^[+-]?[0-9]{1,3}(\.[0-9]{1,12})?$)"));
    if (!form.match(QString::fromLatin1(text.toByteArray())).hasMatch())
        return std::nullopt;
    const double value = text.toByteArray().toDouble();
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// Qt reads a name it does not know as a POSIX rule, so "Warsaw" would be
// UTC under another name. A zone is one the system names, a file of its zone
// database (links such as CET or Poland among them), or a rule with an offset.
bool KnownZone(const QByteArray& name)
{
    if (name.isEmpty() || name.startsWith('/') || name.contains(".."))
        return false;
    if (QTimeZone::isTimeZoneIdAvailable(name))
        return true;
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    const QString database = qEnvironmentVariable("TZDIR", QStringLiteral("/usr/share/zoneinfo"));
    return QFileInfo(database + u'/' + QString::fromUtf8(name)).isFile();
}

bool ReadSun(const Given& given, Plan& plan, QString& error)
{
    SunPlan& sun = plan.sun;
    const struct {
        Option option;
        double low;
        double high;
        const char* example;
        double& value;
    } angles[] = {
        {Option::Latitude, -90, 90, "52.23 or -33.87, north positive", sun.site.latitude},
        {Option::Longitude, -180, 180, "21.01 or -77.04, east positive", sun.site.longitude},
        {Option::Elevation, -18, 18, "-0.833 or -6", sun.site.elevation},
    };
    for (const auto& angle : angles) {
        if (!given.has(angle.option)) {
            if (angle.option == Option::Elevation)
                continue;
            error = QStringLiteral("%1 needs %2 and %3: the site, in degrees")
                        .arg(QLatin1StringView(CommandName(plan.command)),
                             WithValue(Option::Latitude), WithValue(Option::Longitude));
            return false;
        }
        const auto value = Degrees(given.value(angle.option), angle.low, angle.high);
        if (!value) {
            error = QStringLiteral("%1 is degrees from %2 to %3 (%4), not \"%5\"")
                        .arg(Dashed(angle.option))
                        .arg(angle.low)
                        .arg(angle.high)
                        .arg(QLatin1StringView(angle.example),
                             PrintableBytes(given.value(angle.option)));
            return false;
        }
        angle.value = *value;
    }
    for (const auto& [option, offset] : {std::pair{Option::DawnOffset, &sun.offsets.dawn},
                                         std::pair{Option::DuskOffset, &sun.offsets.dusk}}) {
        if (!given.has(option))
            continue;
        QString problem;
        const auto value = sun::ParseSunOffset(given.value(option), problem);
        if (!value) {
            error = QStringLiteral("%1 \"%2\" %3")
                        .arg(Dashed(option), PrintableBytes(given.value(option)), problem);
            return false;
        }
        *offset = *value;
    }
    if (given.has(Option::Timezone)) {
        const QByteArray name = given.value(Option::Timezone);
        sun.zone = QTimeZone(name);
        if (!KnownZone(name) || !sun.zone.isValid()) {
            error = QStringLiteral("%1 \"%2\" is no time zone known here: give a name such as "
                                   "Europe/Warsaw, America/New_York or UTC")
                        .arg(Dashed(Option::Timezone), PrintableBytes(name));
            return false;
        }
    } else {
        sun.zone = QTimeZone::systemTimeZone();
        if (!sun.zone.isValid()) {
            error = QStringLiteral("this system's time zone is unknown (TZ=\"%1\"): give %2")
                        .arg(PrintableBytes(qgetenv("TZ")), Dashed(Option::Timezone));
            return false;
        }
    }
    if (given.has(Option::Date)) {
        static const QRegularExpression form(QStringLiteral(R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}$)"));
        const QString text = QString::fromLatin1(given.value(Option::Date));
        sun.date = form.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
        if (!sun.date.isValid() || sun.date.year() < 1900 || sun.date.year() > 2199) {
            error = QStringLiteral("%1 is a day from 1900-01-01 to 2199-12-31 written "
                                   "YYYY-MM-DD, not \"%2\"")
                        .arg(Dashed(Option::Date), PrintableBytes(given.value(Option::Date)));
            return false;
        }
    } else {
        sun.date = QDateTime::currentDateTimeUtc().toTimeZone(sun.zone).date();
    }
    if (given.has(Option::Days)
        && !ParseCount(given.value(Option::Days), 1, kMaxSunDays, sun.days)) {
        error = QStringLiteral("%1 is a number from 1 to %2, not \"%3\"")
                    .arg(Dashed(Option::Days))
                    .arg(kMaxSunDays)
                    .arg(PrintableBytes(given.value(Option::Days)));
        return false;
    }
    return true;
}

// --- Stage 3d: follow-sun: the two modes, the state file, the time ------------------------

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
    if (!at.isValid() || at.date().year() < 1900 || at.date().year() > 2199)
        return std::nullopt;
    return at.toUTC();
}

bool ReadFollow(const Given& given, Plan& plan, QString& error)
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
        if (!ParseCount(given.value(option), 1, device::kModeCount, mode)) {
            error = QStringLiteral("%1 is 1 to %2 (penrova-cli modes lists them), not \"%3\"")
                        .arg(Dashed(option))
                        .arg(device::kModeCount)
                        .arg(PrintableBytes(given.value(option)));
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
            error = QStringLiteral("%1 is a time with its zone, ISO 8601, from 1900 to 2199: "
                                   "2026-12-15T16:30+01:00 or 2026-12-15T15:30:00Z, not \"%2\"")
                        .arg(Dashed(Option::At), PrintableBytes(given.value(Option::At)));
            return false;
        }
        follow.at = *at;
    }
    return true;
}

// --- Stage 4: where the credentials come from --------------------------------------------

bool ReadCredentialSources(const Given& given, Plan& plan, QString& error)
{
    QStringList sources;
    for (const Option option : {Option::PasswordFile, Option::PasswordStdin, Option::NetrcFile}) {
        if (given.has(option))
            sources << Dashed(option);
    }
    if (sources.size() > 1) {
        error = QStringLiteral("%1 and %2 both give a password; give one")
                    .arg(sources[0], sources[1]);
        return false;
    }
    if (given.values(Option::Devices).contains("-") && given.has(Option::PasswordStdin)) {
        error = QStringLiteral("%1 - and %2 both read standard input; put the devices or the "
                               "password in a file")
                    .arg(Dashed(Option::Devices), Dashed(Option::PasswordStdin));
        return false;
    }
    if (sources.isEmpty() && !qEnvironmentVariableIsSet(kPasswordVariable)) {
        error = QStringLiteral("no password: ") + PasswordWays();
        return false;
    }
    if (given.has(Option::User)) {
        plan.user = given.value(Option::User);
        if (const QString problem = UserProblem(plan.user); !problem.isEmpty()) {
            error = QStringLiteral("%1 \"%2\": %3")
                        .arg(Dashed(Option::User), PrintableBytes(plan.user), problem);
            return false;
        }
    } else if (given.has(Option::NetrcFile)) {
        plan.user.clear(); // the netrc file names the user too
    }
    return true;
}

// --- Stage 5: the results and state files are none of the files read --------------------

// Records appended to a devices, password or netrc file would damage it for
// the next run; a results file not there yet is a new file, none of them.
// follow-sun's state file likewise, and it is not the results file either:
// each record would be there twice.
bool CheckRecordFiles(const Given& given, QString& error)
{
    for (const Option record : {Option::Results, Option::State}) {
        if (!given.has(record))
            continue;
        const QString path = given.path(record);
        const std::optional<FileIdentity> written = IdentityOf(path);
        if (!written)
            continue;
        for (const Option option :
             {Option::Devices, Option::PasswordFile, Option::NetrcFile, Option::Results}) {
            if (option == record)
                continue;
            for (const QByteArray& name : given.values(option)) {
                if (name == "-" && option == Option::Devices)
                    continue; // standard input
                const QString other = FileNameArgument(name);
                if (IdentityOf(other) != written)
                    continue;
                error = option == Option::Results
                            ? QStringLiteral("%1 \"%2\" and %3 \"%4\" are the same file: give "
                                             "each a file of its own")
                                  .arg(Dashed(record), Printable(path), Dashed(option),
                                       Printable(other))
                            : QStringLiteral("%1 \"%2\" and %3 \"%4\" are the same file: the "
                                             "records would be appended to what %3 reads; give "
                                             "%1 a file of its own")
                                  .arg(Dashed(record), Printable(path), Dashed(option),
                                       Printable(other));
                return false;
            }
        }
    }
    return true;
}

// --- Stage 6: the devices ------------------------------------------------------------------

// Everything on standard input, however slowly it comes.
bool ReadStandardInput(qint64 limit, QByteArray& contents, QString& error)
{
    char buffer[64 * 1024];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
        contents.append(buffer, qsizetype(got));
        if (contents.size() > limit) {
            error = QStringLiteral("standard input holds more than %1 MiB").arg(limit >> 20);
            return false;
        }
        if (got < sizeof buffer) {
            if (std::ferror(stdin)) {
                error = QStringLiteral("cannot read standard input");
                return false;
            }
            if (std::feof(stdin))
                return true;
        }
    }
}

bool ReadFile(const QString& path, qint64 limit, const char* what, QByteArray& contents,
              QString& error)
{
    QFile file(path);
    const auto failed = [&] {
        error = QStringLiteral("cannot read %1 \"%2\": %3")
                    .arg(QLatin1StringView(what), Printable(path), file.errorString());
        return false;
    };
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return failed();
    // To the end: a pipe (<(gpg -d ...)) gives its bytes in pieces, and an
    // empty read is its end only.
    for (;;) {
        const QByteArray piece = file.read(64 * 1024);
        if (file.error() != QFileDevice::NoError)
            return failed();
        if (piece.isEmpty())
            break;
        contents += piece;
        if (contents.size() > limit) {
            error = QStringLiteral("%1 \"%2\" is larger than %3 KiB")
                        .arg(QLatin1StringView(what), Printable(path))
                        .arg(limit >> 10);
            return false;
        }
    }
    return TakeUtf8Text(
        contents, QStringLiteral("%1 \"%2\"").arg(QLatin1StringView(what), Printable(path)), error);
}

bool ReadDevices(const Given& given, qsizetype firstDevice, Plan& plan, QString& error)
{
    for (qsizetype i = firstDevice; i < given.positional.size(); ++i) {
        if (!plan.devices.addArgument(given.positional[i], given.places[i], error))
            return false;
    }
    const QList<QByteArray>& files = given.values(Option::Devices);
    if (files.count("-") > 1) {
        error = QStringLiteral("%1 - (standard input) goes once").arg(Dashed(Option::Devices));
        return false;
    }
    for (const QByteArray& name : files) {
        QByteArray contents;
        const QString path = FileNameArgument(name);
        if (name == "-" ? !ReadStandardInput(kDevicesFileLimit, contents, error)
                              || !TakeUtf8Text(contents, QStringLiteral("standard input"), error)
                        : !ReadFile(path, kDevicesFileLimit, "devices file", contents, error))
            return false;
        if (!plan.devices.addFile(name == "-" ? QStringLiteral("stdin") : Printable(path), contents,
                                  error))
            return false;
    }
    plan.devices.Seal();
    if (plan.devices.devices().empty()) {
        QStringList names;
        for (const QByteArray& name : files)
            names << PrintableBytes(name);
        error = files.isEmpty() ? QStringLiteral("no devices: give them as arguments or with %1")
                                      .arg(WithValue(Option::Devices))
                                : QStringLiteral("no devices: %1 lists none").arg(names.join(", "));
        return false;
    }
    return true;
}

// --- Stage 7: the secrets ------------------------------------------------------------------

bool FirstLine(QByteArray bytes, const QString& where, QByteArray& line, QString& error)
{
    if (bytes.isEmpty()) {
        error = QStringLiteral("no password: %1 is empty").arg(where);
        return false;
    }
    const qsizetype end = bytes.indexOf('\n');
    line = end < 0 ? bytes : bytes.first(end);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.contains('\0')) {
        error = QStringLiteral("the password in %1 holds a NUL byte, which cannot reach a device")
                    .arg(where);
        return false;
    }
    return true;
}

// The first line of standard input, read a byte at a time so nothing after it is taken.
bool ReadPasswordLine(QByteArray& line, QString& error)
{
    QByteArray bytes;
    for (int c = std::getc(stdin); c != EOF; c = std::getc(stdin)) {
        bytes += char(c);
        if (c == '\n')
            break;
        if (bytes.size() > kSecretFileLimit) {
            error = QStringLiteral("the password on standard input is longer than 1 MiB");
            return false;
        }
    }
    if (std::ferror(stdin)) {
        error = QStringLiteral("cannot read the password from standard input");
        return false;
    }
    return TakeUtf8Text(bytes, QStringLiteral("standard input"), error)
           && FirstLine(bytes, QStringLiteral("standard input"), line, error);
}

bool ReadSecrets(const Given& given, Plan& plan, QString& error, QStringList& warnings)
{
    if (given.has(Option::PasswordFile)) {
        const QString path = given.path(Option::PasswordFile);
        QByteArray contents;
        if (!ReadFile(path, kSecretFileLimit, "password file", contents, error)
            || !FirstLine(contents, QStringLiteral("password file \"%1\"").arg(Printable(path)),
                          plan.password, error))
            return false;
        if (const QString warning = SecretFileWarning(path); !warning.isEmpty())
            warnings << warning;
    } else if (given.has(Option::PasswordStdin)) {
        if (IsTerminal(Stream::In)) {
            if (!ReadSecretFromTerminal("Password for " + plan.user + ": ", plan.password, error))
                return false;
            if (plan.password.contains('\0')) {
                error = QStringLiteral("the password holds a NUL byte");
                return false;
            }
        } else if (!ReadPasswordLine(plan.password, error)) {
            return false;
        }
    } else if (given.has(Option::NetrcFile)) {
        plan.netrcFile = given.path(Option::NetrcFile);
        QByteArray contents;
        if (!ReadFile(plan.netrcFile, kSecretFileLimit, "netrc file", contents, error))
            return false;
        // libcurl takes a password as a C string: a NUL would cut it silently.
        if (contents.contains('\0')) {
            error
                = QStringLiteral("netrc file \"%1\" holds a NUL byte, which cannot reach a device")
                      .arg(Printable(plan.netrcFile));
            return false;
        }
        plan.netrc = Netrc::Parse(contents);
        if (const QString warning = SecretFileWarning(plan.netrcFile); !warning.isEmpty())
            warnings << warning;
    } else {
        plan.password = EnvironmentBytes(kPasswordVariable);
    }
    return true;
}

} // namespace

const std::array<OptionInfo, kOptionCount>& Options()
{
    return kOptionTable;
}

const OptionInfo& Describe(Option option)
{
    return kOptionTable[std::size_t(option)];
}

const char* GroupName(OptionGroup group)
{
    switch (group) {
    case OptionGroup::Devices:
        return "Devices";
    case OptionGroup::Credentials:
        return "Credentials";
    case OptionGroup::Running:
        return "Running";
    case OptionGroup::Output:
        return "Output";
    case OptionGroup::Discover:
        return "Discover";
    case OptionGroup::Sun:
        return "Sun";
    case OptionGroup::Follow:
        return "Follow";
    }
    return "";
}

const char* CommandName(Command command)
{
    switch (command) {
    case Command::Login:
        return "login";
    case Command::Discover:
        return "discover";
    case Command::SunTimes:
        return "sun-times";
    case Command::FollowSun:
        return "follow-sun";
    case Command::SetMode:
    case Command::Modes:
        break;
    }
    return "set-mode";
}

std::optional<device::Credentials> CredentialsFor(const Plan& plan, const DeviceEntry& entry)
{
    const QByteArray& user = entry.user.isEmpty() ? plan.user : entry.user;
    if (!plan.netrc)
        return device::Credentials{user, plan.password};
    const std::optional<NetrcLogin> login = plan.netrc->Find(HostOf(entry.address), user);
    if (!login)
        return std::nullopt;
    return device::Credentials{login->user, login->password};
}

bool ExpandResponseFiles(const QList<QByteArray>& arguments, QList<QByteArray>& expanded,
                         QString& error)
{
    expanded.clear();
    bool onlyPositional = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray& argument = arguments[i];
        if (i == 0 || onlyPositional || !argument.startsWith('@')) {
            onlyPositional = i > 0 && (onlyPositional || argument == "--");
            expanded.append(argument);
            continue;
        }
        if (argument.size() == 1) {
            error = QStringLiteral("argument %1: @ needs a file name: @FILE").arg(i);
            return false;
        }
        const QString path = FileNameArgument(argument.sliced(1));
        QByteArray contents;
        if (!ReadFile(path, kResponseFileLimit, "response file", contents, error))
            return false;
        const std::optional<FileIdentity> self = IdentityOf(path);
        const QList<QByteArray> lines = contents.split('\n');
        for (qsizetype number = 1; number <= lines.size(); ++number) {
            const QByteArray line = lines[number - 1].trimmed(); // a CR too
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const auto problem = [&](const QString& what) {
                error = QStringLiteral("response file \"%1\" line %2: %3")
                            .arg(Printable(path))
                            .arg(number)
                            .arg(what);
                return false;
            };
            if (line.contains('\0')) // no argument of a command line can hold one
                return problem(QStringLiteral("a NUL byte"));
            if (line.startsWith('@'))
                return problem(QStringLiteral("a response file cannot name another (%1)")
                                   .arg(PrintableBytes(line)));
            // "--name=value", "--name value", "--name": where the name ends.
            static constexpr char kNameEnds[] = {'=', ' ', '\t'};
            const qsizetype end = std::find_first_of(line.begin(), line.end(),
                                                     std::begin(kNameEnds), std::end(kNameEnds))
                                  - line.begin();
            const bool known
                = line.startsWith("--") && FindOption(QByteArrayView(line).sliced(2, end - 2), 0);
            if (!known && IsPasswordOption(line)) // not quoted: it may hold the password
                return problem(QStringLiteral("there is no password option, since any user of "
                                              "the machine can read a command line; ")
                               + PasswordWays());
            // The shell does not split these lines: "--jobs 8" would be one
            // unknown option.
            if (line.startsWith('-') && end < line.size() && line[end] != '=')
                return problem(QStringLiteral("write an option and its value as --name=value, "
                                              "one a line, not \"%1\"")
                                   .arg(PrintableBytes(line)));
            // A record file written into the very file the options come from
            // would break the next run's reading of them.
            for (const QByteArrayView record : {"--results=", "--state="}) {
                if (line.startsWith(record) && self
                    && IdentityOf(FileNameArgument(line.sliced(record.size()))) == self)
                    return problem(QStringLiteral("%1 names this response file itself: give it "
                                                  "a file of its own")
                                       .arg(QString::fromLatin1(record.chopped(1))));
            }
            expanded.append(line);
        }
    }
    return true;
}

bool AsksForJson(const QList<QByteArray>& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--")
            return false;
        if (arguments[i] == Dashed(Option::Json).toLatin1())
            return true;
    }
    return false;
}

Parsed ParseCommandLine(const QList<QByteArray>& arguments, Plan& plan, QString& error,
                        QStringList& warnings)
{
    Given given;
    if (!Tokenize(arguments, given, error))
        return Parsed::UsageError;
    if (given.has(Option::Help))
        return Parsed::Help;
    if (given.has(Option::Version))
        return Parsed::Version;
    qsizetype firstDevice = 1;
    if (!ReadCommand(given, plan, firstDevice, error) || !CheckCommandOptions(given, plan, error)
        || !ReadRunOptions(given, plan, error))
        return Parsed::UsageError;
    if (plan.command == Command::Modes)
        return Parsed::Run;
    if (plan.command == Command::Discover)
        return ReadDiscover(given, firstDevice, plan, error) ? Parsed::Run : Parsed::UsageError;
    if (plan.command == Command::SunTimes)
        return ReadSun(given, plan, error) ? Parsed::Run : Parsed::UsageError;
    if (plan.command == Command::FollowSun
        && (!ReadSun(given, plan, error) || !ReadFollow(given, plan, error)))
        return Parsed::UsageError;
    if (!ReadCredentialSources(given, plan, error) || !CheckRecordFiles(given, error)
        || !ReadDevices(given, firstDevice, plan, error)
        || !ReadSecrets(given, plan, error, warnings))
        return Parsed::UsageError;
    return Parsed::Run;
}

} // namespace penrova::cli
