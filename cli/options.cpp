#include "cli/options.h"

#include "cli/address.h"
#include "cli/console.h"
#include "cli/file_identity.h"
#include "cli/text.h"
#include "device/mode_sequence.h"

#include <QFile>
#include <QHash>

#include <array>
#include <cstdio>

namespace penrova::cli {

namespace {

constexpr qint64 kDevicesFileLimit = 64 << 20;
constexpr qint64 kSecretFileLimit = 1 << 20;

const QString kPasswordWays = QStringLiteral(
    "give the password with --password-file FILE, --password-stdin or the environment variable "
    "PENROVA_PASSWORD, or users and passwords with --netrc-file FILE");

// --- Stage 1: arguments into options and positional arguments ----------------------------

enum class Takes { Nothing, Value, Values };

struct KnownOption {
    const char* name;
    char letter; // 0: none
    Takes takes;
};

// Every option; adding one is a line here and a line in the stage that reads it.
constexpr KnownOption kOptions[] = {
    {"help", 'h', Takes::Nothing},      {"version", 'v', Takes::Nothing},
    {"devices", 0, Takes::Values},      {"user", 0, Takes::Value},
    {"password-file", 0, Takes::Value}, {"password-stdin", 0, Takes::Nothing},
    {"netrc-file", 0, Takes::Value},    {"ir-cut", 0, Takes::Nothing},
    {"jobs", 'j', Takes::Value},        {"retries", 0, Takes::Value},
    {"json", 0, Takes::Nothing},        {"quiet", 'q', Takes::Nothing},
    {"dry-run", 0, Takes::Nothing},     {"results", 0, Takes::Value},
    {"skip-done", 0, Takes::Value},
};

struct Given {
    QHash<QByteArray, QList<QByteArray>> options; // by name; a flag has an empty value per use
    QList<QByteArray> positional;
    QList<int> places; // each positional argument's place, as a shell counts ($3)

    bool has(const char* name) const { return options.contains(name); }
    QByteArray value(const char* name) const { return options.value(name).value(0); }
    QString path(const char* name) const { return FileNameArgument(value(name)); }
};

const KnownOption* FindOption(QByteArrayView name, char letter)
{
    for (const KnownOption& known : kOptions) {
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

QString OptionName(const KnownOption& known)
{
    return QStringLiteral("--") + QLatin1StringView(known.name);
}

bool Take(const KnownOption& known, const QByteArray& value, Given& given, QString& error)
{
    QList<QByteArray>& values = given.options[known.name];
    if (known.takes == Takes::Value && !values.isEmpty()) {
        error = QStringLiteral("%1 goes once").arg(OptionName(known));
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
            + kPasswordWays;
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
            const KnownOption* known = FindOption(name, 0);
            if (!known) {
                if (IsPasswordOption(argument))
                    return PasswordOptionError(i, error);
                error = QStringLiteral("unknown option \"--%1\"").arg(PrintableBytes(name));
                return false;
            }
            QByteArray value;
            if (known->takes == Takes::Nothing) {
                if (equals >= 0) {
                    error = QStringLiteral("option \"%1\" takes no value").arg(OptionName(*known));
                    return false;
                }
            } else if (equals >= 0) {
                value = argument.sliced(equals + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i]; // whatever it looks like: "--user -pete" names a user
            } else {
                error = QStringLiteral("option \"%1\" needs a value").arg(OptionName(*known));
                return false;
            }
            if (!Take(*known, value, given, error))
                return false;
            continue;
        }
        // Short options, bundled or not: -q, -j 8, -j8, -qj8.
        for (qsizetype k = 1; k < argument.size(); ++k) {
            const KnownOption* known = FindOption({}, argument[k]);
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
                    error = QStringLiteral("option \"%1\" needs a value").arg(OptionName(*known));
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
        error = QStringLiteral("no command: give set-mode MODE, login or modes");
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
    } else {
        error = QStringLiteral("unknown command \"%1\": give set-mode MODE, login or modes")
                    .arg(PrintableBytes(command));
        return false;
    }
    plan.irCut = given.has("ir-cut");
    if (plan.irCut && plan.command != Command::SetMode) {
        error = QStringLiteral("--ir-cut goes with set-mode only");
        return false;
    }
    if (plan.command == Command::Modes && (given.positional.size() > 1 || given.has("devices"))) {
        error = QStringLiteral("modes takes no devices");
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
    plan.json = given.has("json");
    plan.quiet = given.has("quiet");
    plan.dryRun = given.has("dry-run");
    if (plan.json && plan.quiet) {
        error = QStringLiteral("--json and --quiet do not go together: the JSON summary is what "
                               "a script reads");
        return false;
    }
    if (given.has("jobs") && !ParseCount(given.value("jobs"), 1, device::kMaxJobs, plan.jobs)) {
        error = QStringLiteral("--jobs is a number from 1 to %1, not \"%2\"")
                    .arg(device::kMaxJobs)
                    .arg(PrintableBytes(given.value("jobs")));
        return false;
    }
    if (given.has("retries") && !ParseCount(given.value("retries"), 0, kMaxRetries, plan.retries)) {
        error = QStringLiteral("--retries is a number from 0 to %1, not \"%2\"")
                    .arg(kMaxRetries)
                    .arg(PrintableBytes(given.value("retries")));
        return false;
    }
    if (!ReadBounds(plan.bounds, error))
        return false;
    plan.resultsFile = given.path("results");
    plan.skipDoneFile = given.path("skip-done");
    // An empty name would reach QFile, which warns on the terminal of its own accord.
    for (const char* option : {"devices", "password-file", "netrc-file", "results", "skip-done"}) {
        if (given.options.value(option).contains(QByteArray())) {
            error = QStringLiteral("--%1 needs a file name").arg(QLatin1StringView(option));
            return false;
        }
    }
    for (const char* option : {"results", "skip-done"}) {
        if (given.has(option) && plan.dryRun) {
            error = QStringLiteral("--%1 does nothing with --dry-run, which runs no device")
                        .arg(QLatin1StringView(option));
            return false;
        }
    }
    return true;
}

// --- Stage 4: where the credentials come from --------------------------------------------

bool ReadCredentialSources(const Given& given, Plan& plan, QString& error)
{
    QStringList sources;
    for (const char* option : {"password-file", "password-stdin", "netrc-file"}) {
        if (given.has(option))
            sources << QStringLiteral("--") + QLatin1StringView(option);
    }
    if (sources.size() > 1) {
        error = QStringLiteral("%1 and %2 both give a password; give one")
                    .arg(sources[0], sources[1]);
        return false;
    }
    if (given.options.value("devices").contains("-") && given.has("password-stdin")) {
        error = QStringLiteral("--devices - and --password-stdin both read standard input; put "
                               "the devices or the password in a file");
        return false;
    }
    if (sources.isEmpty() && !qEnvironmentVariableIsSet(kPasswordVariable)) {
        error = QStringLiteral("no password: ") + kPasswordWays;
        return false;
    }
    if (given.has("user")) {
        plan.user = given.value("user");
        if (const QString problem = UserProblem(plan.user); !problem.isEmpty()) {
            error = QStringLiteral("--user \"%1\": %2").arg(PrintableBytes(plan.user), problem);
            return false;
        }
    } else if (given.has("netrc-file")) {
        plan.user.clear(); // the netrc file names the user too
    }
    return true;
}

// --- Stage 5: the results file is none of the files read ---------------------------------

// Records appended to a devices, password or netrc file would damage it for
// the next run; a results file not there yet is a new file, none of them.
bool CheckResultsFile(const Given& given, QString& error)
{
    if (!given.has("results"))
        return true;
    const QString results = given.path("results");
    const std::optional<FileIdentity> written = IdentityOf(results);
    if (!written)
        return true;
    for (const char* option : {"devices", "password-file", "netrc-file"}) {
        for (const QByteArray& name : given.options.value(option)) {
            if (name == "-" && qstrcmp(option, "devices") == 0)
                continue; // standard input
            const QString read = FileNameArgument(name);
            if (IdentityOf(read) != written)
                continue;
            error = QStringLiteral("--results \"%1\" and --%2 \"%3\" are the same file: the "
                                   "records would be appended to what --%2 reads; give --results "
                                   "a file of its own")
                        .arg(Printable(results), QLatin1StringView(option), Printable(read));
            return false;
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
    return true;
}

bool ReadDevices(const Given& given, qsizetype firstDevice, Plan& plan, QString& error)
{
    for (qsizetype i = firstDevice; i < given.positional.size(); ++i) {
        if (!plan.devices.addArgument(given.positional[i], given.places[i], error))
            return false;
    }
    const QList<QByteArray> files = given.options.value("devices");
    if (files.count("-") > 1) {
        error = QStringLiteral("--devices - (standard input) goes once");
        return false;
    }
    for (const QByteArray& name : files) {
        QByteArray contents;
        const QString path = FileNameArgument(name);
        if (name == "-" ? !ReadStandardInput(kDevicesFileLimit, contents, error)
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
        error = files.isEmpty()
                    ? QStringLiteral("no devices: give them as arguments or with --devices FILE")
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
    return FirstLine(bytes, QStringLiteral("standard input"), line, error);
}

bool ReadSecrets(const Given& given, Plan& plan, QString& error, QStringList& warnings)
{
    if (given.has("password-file")) {
        const QString path = given.path("password-file");
        QByteArray contents;
        if (!ReadFile(path, kSecretFileLimit, "password file", contents, error)
            || !FirstLine(contents, QStringLiteral("password file \"%1\"").arg(Printable(path)),
                          plan.password, error))
            return false;
        if (const QString warning = SecretFileWarning(path); !warning.isEmpty())
            warnings << warning;
    } else if (given.has("password-stdin")) {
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
    } else if (given.has("netrc-file")) {
        plan.netrcFile = given.path("netrc-file");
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

const char* CommandName(Command command)
{
    return command == Command::Login ? "login" : "set-mode";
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

bool AsksForJson(const QList<QByteArray>& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--")
            return false;
        if (arguments[i] == "--json")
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
    if (given.has("help"))
        return Parsed::Help;
    if (given.has("version"))
        return Parsed::Version;
    qsizetype firstDevice = 1;
    if (!ReadCommand(given, plan, firstDevice, error) || !ReadRunOptions(given, plan, error))
        return Parsed::UsageError;
    if (plan.command == Command::Modes)
        return Parsed::Run;
    if (!ReadCredentialSources(given, plan, error) || !CheckResultsFile(given, error)
        || !ReadDevices(given, firstDevice, plan, error)
        || !ReadSecrets(given, plan, error, warnings))
        return Parsed::UsageError;
    return Parsed::Run;
}

} // namespace penrova::cli
