#include "cli/args/options.h"

#include "cli/args/command.h"
#include "cli/args/given.h"
#include "cli/input/address.h"
#include "cli/input/file_identity.h"
#include "cli/report/output.h"
#include "cli/report/text.h"
#include "cli/system/console.h"
#include "device/mode_sequence.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstdio>

namespace penrova::cli {

namespace {

QString PasswordWays()
{
    return QStringLiteral("give the password with %1, %2 or the environment variable %3, or "
                          "users and passwords with %4")
        .arg(WithValue(Option::PasswordFile), Dashed(Option::PasswordStdin),
             QLatin1StringView(kPasswordVariable), WithValue(Option::NetrcFile));
}

// --- Stage 1: arguments into options and positional arguments ----------------------------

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

// --- Stage 2: the command and the options it takes --------------------------------------

const CommandInfo* ReadCommand(const Given& given, QString& error)
{
    if (given.positional.isEmpty()) {
        error = QStringLiteral("no command: ") + CommandChoices();
        return nullptr;
    }
    const CommandInfo* command = FindCommand(given.positional[0]);
    if (!command)
        error = QStringLiteral("unknown command \"%1\": %2")
                    .arg(PrintableBytes(given.positional[0]), CommandChoices());
    return command;
}

// An option the command does not take stops the parse: first one that
// other commands own, as it tells which command was meant, then any other,
// each in the table's order. (--help and --version never get here: they
// win at once.)
bool CheckCommandOptions(const Given& given, const CommandInfo& command, QString& error)
{
    for (const bool owned : {true, false}) {
        for (const OptionInfo& option : Options()) {
            if (given.has(option.option) && !command.options.has(option.option)
                && OwnersOf(option.option).isEmpty() != owned) {
                error = Refusal(command, option.option);
                return false;
            }
        }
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
    if (!ReadCount(given, Option::Jobs, plan.jobs, error)
        || !ReadCount(given, Option::Retries, plan.retries, error)
        || !ReadBounds(plan.bounds, error))
        return false;
    plan.resultsFile = given.path(Option::Results);
    plan.skipDoneFile = given.path(Option::SkipDone);
    // An empty name would reach QFile, which warns on the terminal of its own accord.
    for (const OptionInfo& known : Options()) {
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

// --- Stage 3b: the site, the days, the zone (sun-times, follow-sun) -----------------------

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

} // namespace

bool ReadSite(const Given& given, Plan& plan, QString& error)
{
    SunPlan& sun = plan.sun;
    const struct {
        Option option;
        const char* example;
        double& value;
    } angles[] = {
        {Option::Latitude, "52.23 or -33.87, north positive", sun.site.latitude},
        {Option::Longitude, "21.01 or -77.04, east positive", sun.site.longitude},
        {Option::Elevation, "-0.833 or -6", sun.site.elevation},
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
        const Range& range = Describe(angle.option).range;
        const auto value = Degrees(given.value(angle.option), range.low, range.high);
        if (!value) {
            error
                = QStringLiteral("%1 is degrees from %2 (%3), not \"%4\"")
                      .arg(Dashed(angle.option), RangeText(range), QLatin1StringView(angle.example),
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
        if (!sun.date.isValid() || sun.date.year() < kFirstYear || sun.date.year() > kLastYear) {
            error = QStringLiteral("%1 is a day from %2-01-01 to %3-12-31 written "
                                   "YYYY-MM-DD, not \"%4\"")
                        .arg(Dashed(Option::Date), QString::number(kFirstYear),
                             QString::number(kLastYear), PrintableBytes(given.value(Option::Date)));
            return false;
        }
    } else {
        sun.date = QDateTime::currentDateTimeUtc().toTimeZone(sun.zone).date();
    }
    return ReadCount(given, Option::Days, sun.days, error);
}

namespace {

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

QString Given::path(Option option) const
{
    return FileNameArgument(value(option));
}

bool ParseCount(QByteArrayView text, int low, int high, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high && !text.startsWith('+') && !text.startsWith(' ');
}

bool ReadCount(const Given& given, Option option, int& value, QString& error)
{
    const Range& range = Describe(option).range;
    if (!given.has(option)
        || ParseCount(given.value(option), int(range.low), int(range.high), value))
        return true;
    error = QStringLiteral("%1 is a number from %2, not \"%3\"")
                .arg(Dashed(option), RangeText(range), PrintableBytes(given.value(option)));
    return false;
}

bool ReadDeviceRun(const Given& given, qsizetype firstDevice, Plan& plan, QString& error,
                   QStringList& warnings)
{
    return ReadCredentialSources(given, plan, error) && CheckRecordFiles(given, error)
           && ReadDevices(given, firstDevice, plan, error)
           && ReadSecrets(given, plan, error, warnings);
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

std::optional<Command> AskedCommand(const QList<QByteArray>& arguments)
{
    // As Tokenize reads them, but past anything it would stop at.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray& argument = arguments[i];
        if (argument == "--" || argument == "-" || !argument.startsWith('-')) {
            const qsizetype at = argument == "--" ? i + 1 : i;
            if (const CommandInfo* command = FindCommand(arguments.value(at)))
                return command->command;
            return std::nullopt;
        }
        const OptionInfo* known
            = argument.startsWith("--") ? (
                  argument.contains('=') ? nullptr : FindOption(QByteArrayView(argument).sliced(2)))
                                        : FindOption({}, argument.back());
        if (known && known->takes != Takes::Nothing)
            ++i; // its value
    }
    return std::nullopt;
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
    const CommandInfo* command = ReadCommand(given, error);
    if (!command)
        return Parsed::UsageError;
    plan.command = command->command;
    if ((command->readOperands && !command->readOperands(given, plan, error))
        || !CheckCommandOptions(given, *command, error) || !ReadRunOptions(given, plan, error)
        || (command->read && !command->read(given, plan, error, warnings)))
        return Parsed::UsageError;
    return Parsed::Run;
}

} // namespace penrova::cli
