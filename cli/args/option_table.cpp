#include "cli/args/option_table.h"

#include "cli/input/targets.h"
#include "cli/report/exit_status.h"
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
     "# comments are fine",
     R"roff(Read devices from
.I file
(see
.BR "DEVICES FILE" );
.B \-
reads them from standard input.
Repeatable.
Devices given as arguments come first, then those of each file in order.)roff"},
    {Option::User, "user", 0, Takes::Value, "NAME", OptionGroup::Credentials,
     "user for devices whose line names none (default {default})",
     R"roff(The user for every device whose devices file line names none (default
.BR {default} ,
as in the window).)roff",
     kNoRange, Facts(Is("default", kDefaultUser))},
    {Option::PasswordFile, "password-file", 0, Takes::Value, "FILE", OptionGroup::Credentials,
     "the password is the first line of FILE",
     R"roff(The password is the first line of
.IR file ,
without its line end (LF or CR LF), byte for byte; an empty line is an
empty password, an empty file an error.)roff"},
    {Option::PasswordStdin, "password-stdin", 0, Takes::Nothing, nullptr, OptionGroup::Credentials,
     "the password is the first line of standard input (asked for without echo on a "
     "terminal)",
     R"roff(The password is the first line of standard input, read until its end
however slowly it comes; input that ends at once is an error.
On a terminal it is asked for ("Password for {user}: "), echo off before the
prompt shows.
Not together with
.BR "\-\-devices \-" .)roff",
     kNoRange, Facts(Is("user", kDefaultUser))},
    {Option::NetrcFile, "netrc-file", 0, Takes::Value, "FILE", OptionGroup::Credentials,
     "users and passwords per host from a netrc file; with --user or a user in the devices "
     "file, only that user's entry counts",
     R"roff(Users and passwords per host from a netrc file of up to {mib}\ MiB, read once
(so
.B <(gpg \-d netrc.gpg)
serves every device; see
.BR CREDENTIALS ).)roff",
     kNoRange, Facts(Is("mib", double(kSecretFileLimit >> 20)))},
    {Option::IrCut, "ir-cut", 0, Takes::Nothing, nullptr, OptionGroup::Running,
     "set-mode: IR Cut on (off without it)",
     R"roff(With
.BR set\-mode :
the commands turn IR Cut on; without it, off.)roff"},
    {Option::Jobs, "jobs", 'j', Takes::Value, "N", OptionGroup::Running,
     "devices in flight at once, at most; {range} (default {default}); past {past}, only as "
     "many as this host keeps up with",
     R"roff(Keep up to
.I n
devices in flight at once, {range} (default {default}, which suits a local
network; more only helps a slow or distant fleet).
Past {past}, more are let in only while penrova\-cli has time to spare: once
its loop is busy throughout, further devices would only wait their turn and
make every request dearer, so the run keeps to what it has.
Lowered, with one notice, to what this host's limits allow (see
.BR "LOCAL LIMITS" ).)roff",
     Between(1, device::kMaxJobs),
     Facts(Is("default", device::kDefaultJobs), Is("past", device::InFlightLimit::kStart))},
    {Option::Retries, "retries", 0, Takes::Value, "K", OptionGroup::Running,
     "after a broken exchange (no connection, a timeout, a reset) run the device again from "
     "its login, {pause} s later, up to K times ({range}, default {default}); never after a "
     "refusal or a wrong reply",
     R"roff(After a broken exchange of a device \(em no connection, a timeout, a
connection closed or reset, at the login or at a command \(em wait {pause}\ s, then
run its whole sequence again, the login and every round from the first, up
to
.I k
more times ({range}, default {default}).
A refused login, a login reply without a Session\-Id, a command reply with
an error status or without
.BR status:ok ,
a reply that is not HTTP at all, a header too long, a reply too large and a
device that keeps asking for the credentials are never retried: they would
come again.
Note that a retry after a failed command repeats the rounds the device
already received.
An interruption starts no retry.)roff",
     Between(0, kMaxRetries),
     Facts(Is("default", 0.0), Is("pause", double(device::kRetryPause.count())))},
    {Option::DryRun, "dry-run", 0, Takes::Nothing, nullptr, OptionGroup::Running,
     "print what the first device would be sent; send nothing",
     R"roff(Check everything as a run would (arguments, devices files, the password
source, libcurl), then print what the first device would be sent and send
nothing: the login request line and its Host, the user it would log in as,
and the exact bytes of the low and the high command, with
.B ********
in place of the session identifier the login would return.
Exit status {done}.
.B follow\-sun
says what it would set and why instead (see
.BR "FOLLOWING THE SUN" ).)roff",
     kNoRange, Facts(Is("done", Code(ExitStatus::Done)))},
    {Option::Json, "json", 0, Takes::Nothing, nullptr, OptionGroup::Output,
     "JSON Lines: one object per device as it finishes, then a summary object",
     R"roff(Write JSON Lines instead of text (see
.BR OUTPUT ).
Not together with
.BR \-\-quiet .)roff"},
    {Option::Quiet, "quiet", 'q', Takes::Nothing, nullptr, OptionGroup::Output,
     "only the lines of devices not done; no summary",
     R"roff(Print only the lines of devices that were not done (failed or not
started), and no summary: cron mails only when something went wrong.)roff"},
    {Option::Results, "results", 0, Takes::Value, "FILE", OptionGroup::Output,
     "append each device's JSON object to FILE as it finishes, then the summary; a killed run "
     "keeps them",
     R"roff(Append each device's JSON object (as
.B \-\-json
writes it) to
.I file
the moment the device finishes, one line written whole and at once, then
the run's summary object.
A run killed even with SIGKILL leaves every device it finished there;
a device whose last reply was still on its way is not in it, and runs
again when the run is resumed.
Devices skipped or never started are not written.
Works with text output too.
.I file
may not be a file that
.BR \-\-devices ,
.B \-\-password\-file
or
.B \-\-netrc\-file
reads, under any name (a symbolic link, another hard link): that is an
error, and nothing is sent.)roff"},
    {Option::SkipDone, "skip-done", 0, Takes::Value, "FILE", OptionGroup::Output,
     "skip devices FILE (an earlier --results or --json output) records as done with the same "
     "command, mode and IR Cut; they are reported as skipped",
     R"roff(Skip the devices that
.I file
(an earlier
.B \-\-results
file or
.B \-\-json
output) records as done
.RB ( \(dqok\(dq " or " \(dqskipped\(dq )
with the same command, mode and IR Cut; the same device under another
spelling counts.
They are reported with the status
.BR skipped ,
which counts as done for the exit status.
A file that does not exist yet skips nothing.
A damaged line (cut short by a killed run, not one of ours, or a record
whose
.B finished_at
is not a time) is passed over with a warning naming it, a pending line (see
.BR "FOLLOWING THE SUN" )
in silence.
With the same file for both options, a run repeated from cron converges on
a fleet where every device is done:
.RS
.PP
.nf
penrova\-cli \-q \-\-devices site.txt \-\-password\-file pw \e
    \-\-results site.jsonl \-\-skip\-done site.jsonl set\-mode 4
.fi
.RE)roff"},
    {Option::Help, "help", 'h', Takes::Nothing, nullptr, OptionGroup::Output, "this help",
     R"roff(Show the usage with examples, and exit.)roff"},
    {Option::Version, "version", 'v', Takes::Nothing, nullptr, OptionGroup::Output, "the version",
     R"roff(Print
.B penrova\-cli {version}
and exit.)roff",
     kNoRange, Facts(Is("version", PENROVA_VERSION))},
    {Option::Ports, "ports", 0, Takes::Value, "LIST", OptionGroup::Discover,
     "ports to probe at each address, with commas and ranges: 80,8080,8000-8010 (default "
     "{default})",
     R"roff(The ports probed at each address: ports and ranges of them with commas
between, such as
.BR 80,8080,8000\-8010 .
Default {default}.)roff",
     kNoRange, Facts(Is("default", kDefaultPort))},
    {Option::ConnectTimeout, "connect-timeout", 0, Takes::Value, "SECONDS", OptionGroup::Discover,
     "how long a probe waits for its connection, {range} (default {default}); the reply then "
     "has until {whole} s from the start, or a second past a longer connect",
     R"roff(How long a probe waits for its connection, {range} (default {default}, with
milliseconds as in
.BR 0.25 ).
The whole probe ends within {whole}\ s, or one second past a longer connect bound.)roff",
     Between(0.01, 60),
     Facts(Is("default", Seconds(device::kProbeConnect)),
           Is("whole", Seconds(device::kProbeExchange)))},
    {Option::OutputFile, "output", 'o', Takes::Value, "FILE", OptionGroup::Discover,
     "write the devices file to FILE, a regular file (- for standard output); an existing "
     "FILE is left alone",
     R"roff(Write the devices file to
.I file
rather than standard output, whole or not at all (it is written under
another name and renamed once complete);
.B \-
is standard output.
.I file
must be a regular file or a link to one, or not exist yet, in a folder
that takes a new file: anything else (a FIFO, a device such as
.IR /dev/full ,
a folder, a missing folder) is an error, with or without
.BR \-\-force ,
found before anything is sent.
An existing
.I file
is an error, with nothing sent, unless
.B \-\-force
is given.)roff"},
    {Option::Force, "force", 0, Takes::Nothing, nullptr, OptionGroup::Discover,
     "with --output, replace FILE when it exists",
     R"roff(With
.BR \-\-output :
replace
.I file
when it exists.)roff"},
    {Option::Latitude, "latitude", 0, Takes::Value, "DEG", OptionGroup::Sun,
     "the site's latitude, degrees north (south: -33.87)",
     R"roff(The site's latitude in decimal degrees, north positive, {range}, such as
\fB52.23\fP or \fB\-33.87\fP.
Required.)roff",
     Between(-90, 90)},
    {Option::Longitude, "longitude", 0, Takes::Value, "DEG", OptionGroup::Sun,
     "the site's longitude, degrees east (west: -77.04)",
     R"roff(The site's longitude in decimal degrees, east positive, {range}, such
as
.B 21.01
or
.BR \-77.04 .
Required.)roff",
     Between(-180, 180)},
    {Option::Date, "date", 0, Takes::Value, "DATE", OptionGroup::Sun,
     "the first day, YYYY-MM-DD (default today in the zone)",
     R"roff(The first day,
.IR YYYY\-MM\-DD ,
{first}\-01\-01 to {last}\-12\-31.
Default: today in the time zone.)roff",
     kNoRange, Facts(Is("first", kFirstYear), Is("last", kLastYear))},
    {Option::Days, "days", 0, Takes::Value, "N", OptionGroup::Sun,
     "that many days from the first, {range} (default {default})",
     R"roff(That many days from the first, {range} (default {default}).)roff",
     Between(1, kMaxSunDays), Facts(Is("default", kDefaultSunDays))},
    {Option::DawnOffset, "dawn-offset", 0, Takes::Value, "DUR", OptionGroup::Sun,
     "day from sunrise plus DUR: +30m, -1h15m, 45s, 0 (default 0, at most {most}h either way)",
     R"roff(Day begins at sunrise plus
.IR dur :
hours, minutes and seconds in that order with a sign, such as
.BR +30m ,
.BR \-1h15m ,
.B 45s
or
.BR 0 ,
at most {most} hours either way (default 0).)roff",
     kNoRange,
     Facts(Is("most",
              double(std::chrono::duration_cast<std::chrono::hours>(sun::kMaxSunOffset).count())))},
    {Option::DuskOffset, "dusk-offset", 0, Takes::Value, "DUR", OptionGroup::Sun,
     "night from sunset plus DUR (default 0)",
     R"roff(Night begins at sunset plus
.IR dur ,
written as for
.B \-\-dawn\-offset
(default 0).)roff"},
    {Option::Elevation, "elevation", 0, Takes::Value, "DEG", OptionGroup::Sun,
     "sunrise and sunset where the sun's centre stands at DEG degrees, {range} (default "
     "{default}: the upper limb on the horizon, with refraction; -6: civil twilight)",
     R"roff(Sunrise and sunset are where the centre of the sun stands at
.I deg
degrees, {range}.
Default {default}: the sun's upper limb on the horizon with standard
refraction, as almanacs give sunrise and sunset;
.B \-6
gives the start and end of civil twilight.)roff",
     Between(-18, 18), Facts(Is("default", sun::kSunriseElevation))},
    {Option::Timezone, "timezone", 0, Takes::Value, "ZONE", OptionGroup::Sun,
     "times in ZONE, such as Europe/Warsaw or UTC (default the system's)",
     R"roff(Give the times in
.IR zone ,
a name of the tz database such as
.BR Europe/Warsaw ,
.B America/New_York
or
.BR UTC .
Default: the system's time zone.
For
.BR follow\-sun ,
the zone tells how its report writes times and which local day's words it
gives.)roff"},
    {Option::DayMode, "day-mode", 0, Takes::Value, "N", OptionGroup::Follow,
     "the mode to set by day, {range}",
     R"roff(The mode to set by day, {range}.
Required.)roff",
     Between(1, device::kModeCount)},
    {Option::NightMode, "night-mode", 0, Takes::Value, "N", OptionGroup::Follow,
     "the mode to set by night, {range}",
     R"roff(The mode to set by night, {range}.
Required.)roff",
     Between(1, device::kModeCount)},
    {Option::DayIrCut, "day-ir-cut", 0, Takes::Nothing, nullptr, OptionGroup::Follow,
     "IR Cut on with the day mode (off without it)",
     R"roff(IR Cut on with the day mode; off without it.)roff"},
    {Option::NightIrCut, "night-ir-cut", 0, Takes::Nothing, nullptr, OptionGroup::Follow,
     "IR Cut on with the night mode (off without it)",
     R"roff(IR Cut on with the night mode; off without it.)roff"},
    {Option::State, "state", 0, Takes::Value, "FILE", OptionGroup::Follow,
     "what was set and when, a line a device as it finishes: devices FILE records as set to "
     "the mode since the period began are skipped; one run at a time holds it",
     R"roff(The record of what this site's devices were set to, and when: read at the
start, appended to as each device finishes (see
.BR "FOLLOWING THE SUN" ).
Required; made when it does not exist.
It may not be a file that
.BR \-\-devices ,
.BR \-\-password\-file ,
.B \-\-netrc\-file
or
.B \-\-results
names.)roff"},
    {Option::At, "at", 0, Takes::Value, "TIME", OptionGroup::Follow,
     "day or night as at TIME, ISO 8601 with its zone (2026-12-15T16:30+01:00), not now: for "
     "dry runs and tests",
     R"roff(Decide day or night as at
.I time
rather than now: ISO\ 8601 with its zone, such as
.B 2026\-12\-15T16:30+01:00
or
.BR 2026\-12\-15T15:30:00Z ,
{first} to {last}.
For dry runs and tests: the records are still stamped with the time they
are written.)roff",
     kNoRange, Facts(Is("first", kFirstYear), Is("last", kLastYear))},
}};

constexpr std::array<GroupInfo, kOptionGroupCount> kGroupTable = {{
    {OptionGroup::Devices,
     "Devices",
     nullptr,
     {"DEVICE",
      "HOST[:PORT]: a host name, an IPv4 address or an IPv6 address in brackets ([::1]:8080)"},
     {},
     R"roff(.TP
.I device
An address:
.IR host [: port ],
where
.I host
is a host name (labels of letters, digits and
.BR \- ,
as RFC\ 1123 has them), an IPv4 address in dotted decimal, or an IPv6
address in brackets, and
.I port
is 1 to 65535 (leading zeros are allowed:
.B 08080
is port 8080), for example
.BR localhost ,
.B 127.0.0.1:8080
or
.BR [::1]:8080 .
A host name that the system would read as a number (a single integer,
hexadecimal, fewer than four parts, such as
.B 2130706433
or
.BR 127.1 )
is refused: write the address as four numbers.
An address with a scheme
.RB ( http:// ),
a path, a
.BR # ,
user information
.RB ( user@ ),
an IPv6 zone id
.RB ( [fe80::1%eth0] ),
white space or a control character is refused.)roff"},
    {OptionGroup::Credentials,
     "Credentials",
     "there is no password option: any user of the machine can read a command line",
     {},
     {kPasswordVariable, "the password, when none of the three options is given"},
     nullptr,
     R"roff(.PP
A UTF\-8 byte order mark at the start of any of these files (devices,
password, netrc) or of standard input is dropped, as Windows editors write
one; a UTF\-16 file is refused with an error that says so.)roff"},
    {OptionGroup::Running, "Running", nullptr, {}, {}},
    {OptionGroup::Output, "Output", nullptr, {}, {}},
    {OptionGroup::Discover,
     "Discover",
     nullptr,
     {"TARGET",
      "an address, a name, or a range: 127.0.0.0/24, 127.0.1.10-20, [::1], fd00::/112; at "
      "most {most} addresses x ports in all",
      {{{"most", double(kMaxProbes)}}}},
     {},
     nullptr,
     nullptr,
     true},
    {OptionGroup::Sun, "Sun", nullptr, {}, {}, nullptr, nullptr, true},
    {OptionGroup::Follow, "Follow", nullptr, {}, {}, nullptr, nullptr, true},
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

QString WithFacts(const char* text, std::span<const Fact> facts, const Range& range, Markup markup)
{
    const auto marked = [markup](QString words) {
        return markup == Markup::Roff ? words.replace(u'-', QStringLiteral("\\-")) : words;
    };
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
            out += marked(RangeText(range));
            continue;
        }
        const auto fact = std::find_if(facts.begin(), facts.end(), [&](const Fact& each) {
            return each.name && name == QLatin1StringView(each.name);
        });
        if (fact == facts.end())
            out += found.captured(0);
        else
            out += marked(fact->words ? QString::fromUtf8(fact->words) : Number(fact->number));
    }
    return out + source.mid(from);
}

QString HelpLine(const OptionInfo& option)
{
    return WithFacts(option.help, option.facts, option.range);
}

} // namespace penrova::cli
