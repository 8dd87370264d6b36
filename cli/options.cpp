#include "cli/options.h"

#include "device/mode_sequence.h"

#include <QCommandLineParser>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace penrova::cli {

namespace {

constexpr qint64 kDevicesFileLimit = 16 << 20;
constexpr qint64 kPasswordLineLimit = 64 << 10;

const QString kPasswordWays = QStringLiteral(
    "give the password with --password-file FILE, --password-stdin or the environment variable "
    "PENROVA_PASSWORD, or users and passwords with --netrc-file FILE");

// "--password", "--password=X", "-p X", "--pass", "--passwd", "--pw": all
// would put the password where every user of the machine can read it.
bool IsPasswordOption(const QString& argument)
{
    if (argument.startsWith(QLatin1String("--"))) {
        const QString name = argument.mid(2).section(u'=', 0, 0).toLower();
        if (name == QLatin1String("password-file") || name == QLatin1String("password-stdin"))
            return false;
        return name.startsWith(QLatin1String("pas")) || name == QLatin1String("pw")
               || name == QLatin1String("pwd");
    }
    // No short option of ours starts with p, so "-p", "-pSECRET" and
    // "-password" are all a password.
    return argument.size() > 1 && argument.front() == u'-' && argument[1] == u'p';
}

// Options that take their value as the next argument, so the parse below can
// tell which arguments are positional and count their places as a shell does.
bool TakesValue(const QString& argument)
{
    static const QStringList kWithValue{
        "--devices", "--user", "--password-file", "--netrc-file", "--jobs", "--retries", "-j"};
    return kWithValue.contains(argument);
}

// 1-based places of the positional arguments, in order.
QList<int> PositionalPlaces(const QStringList& arguments)
{
    QList<int> places;
    bool onlyPositional = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (onlyPositional || a == QLatin1String("-") || !a.startsWith(u'-')) {
            places.append(i);
        } else if (a == QLatin1String("--")) {
            onlyPositional = true;
        } else if (TakesValue(a)) {
            ++i;
        }
    }
    return places;
}

bool ReadFile(const QString& path, qint64 limit, const char* what, QByteArray& contents,
              QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1 \"%2\": %3")
                    .arg(QLatin1StringView(what), Printable(path), file.errorString());
        return false;
    }
    contents = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read %1 \"%2\": %3")
                    .arg(QLatin1StringView(what), Printable(path), file.errorString());
        return false;
    }
    if (contents.size() > limit) {
        error = QStringLiteral("%1 \"%2\" is larger than %3 KiB")
                    .arg(QLatin1StringView(what), Printable(path))
                    .arg(limit >> 10);
        return false;
    }
    return true;
}

QByteArray FirstLine(QByteArray bytes)
{
    const qsizetype end = bytes.indexOf('\n');
    if (end >= 0)
        bytes.truncate(end);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    return bytes;
}

// Echo is off while a terminal is asked for the password; a signal in the
// meantime must not leave it off.
termios savedTerminal;

void RestoreTerminalAndDie(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool ReadPasswordLine(QByteArray& line, QString& error)
{
    const bool terminal = isatty(STDIN_FILENO);
    if (terminal) {
        tcgetattr(STDIN_FILENO, &savedTerminal);
        termios quiet = savedTerminal;
        quiet.c_lflag &= tcflag_t(~ECHO);
        std::signal(SIGINT, RestoreTerminalAndDie);
        std::signal(SIGTERM, RestoreTerminalAndDie);
        std::fputs("Password: ", stderr);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    // Byte by byte, so nothing after the first line is taken from the input.
    bool ended = false;
    char c = 0;
    ssize_t got = 0;
    while ((got = ::read(STDIN_FILENO, &c, 1)) == 1 || (got < 0 && errno == EINTR)) {
        if (got < 0)
            continue;
        if (c == '\n') {
            ended = true;
            break;
        }
        if (line.size() >= kPasswordLineLimit)
            break;
        line += c;
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::fputs("\n", stderr);
    }
    if (got < 0) {
        error = QStringLiteral("cannot read the password from standard input: %1")
                    .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (!ended && line.size() >= kPasswordLineLimit) {
        error = QStringLiteral("the password on standard input is longer than 64 KiB");
        return false;
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

bool ParseCount(const QString& text, int low, int high, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high && !text.startsWith(u'+');
}

} // namespace

bool AsksForJson(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--"))
            return false;
        if (arguments[i] == QLatin1String("--json"))
            return true;
    }
    return false;
}

QString VersionText()
{
    return QStringLiteral("penrova-cli " PENROVA_VERSION "\n");
}

Parsed ParseCommandLine(const QStringList& arguments, Plan& plan, QString& error)
{
    for (int i = 1; i < arguments.size() && arguments[i] != QLatin1String("--"); ++i) {
        if (IsPasswordOption(arguments[i])) {
            // The argument itself is not repeated: it may hold the password.
            error = QStringLiteral("argument %1: there is no password option, since any user of "
                                   "the machine can read a command line; ")
                        .arg(i)
                    + kPasswordWays;
            return Parsed::UsageError;
        }
    }

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help({"h", "help"}, "");
    const QCommandLineOption version({"v", "version"}, "");
    const QCommandLineOption devicesFile("devices", "", "FILE");
    const QCommandLineOption user("user", "", "NAME", "admin");
    const QCommandLineOption passwordFile("password-file", "", "FILE");
    const QCommandLineOption passwordStdin("password-stdin", "");
    const QCommandLineOption netrcFile("netrc-file", "", "FILE");
    const QCommandLineOption irCut("ir-cut", "");
    const QCommandLineOption jobs({"j", "jobs"}, "", "N");
    const QCommandLineOption retries("retries", "", "K");
    const QCommandLineOption json("json", "");
    const QCommandLineOption quiet({"q", "quiet"}, "");
    const QCommandLineOption dryRun("dry-run", "");
    parser.addOptions({help, version, devicesFile, user, passwordFile, passwordStdin, netrcFile,
                       irCut, jobs, retries, json, quiet, dryRun});
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return Parsed::UsageError;
    }
    if (parser.isSet(help))
        return Parsed::Help;
    if (parser.isSet(version))
        return Parsed::Version;

    plan.json = parser.isSet(json);
    plan.quiet = parser.isSet(quiet);
    plan.dryRun = parser.isSet(dryRun);
    plan.irCut = parser.isSet(irCut);
    if (plan.json && plan.quiet) {
        error = QStringLiteral("--json and --quiet do not go together: the JSON summary is what "
                               "a script reads");
        return Parsed::UsageError;
    }

    const QStringList positional = parser.positionalArguments();
    QList<int> places = PositionalPlaces(arguments);
    if (places.size() != positional.size()) { // cannot happen; count in order then
        places.clear();
        for (int i = 0; i < positional.size(); ++i)
            places.append(i + 1);
    }
    if (positional.isEmpty()) {
        error = QStringLiteral("no command: give set-mode MODE, login or modes");
        return Parsed::UsageError;
    }
    const QString& command = positional[0];
    qsizetype firstDevice = 1;
    if (command == QLatin1String("set-mode")) {
        plan.command = Command::SetMode;
        if (positional.size() < 2) {
            error = QStringLiteral("set-mode needs a MODE, 1 to 5 (penrova-cli modes lists them)");
            return Parsed::UsageError;
        }
        int mode = 0;
        if (!ParseCount(positional[1], 1, device::kModeCount, mode)) {
            error = QStringLiteral("MODE is 1 to %1 (penrova-cli modes lists them), not \"%2\"")
                        .arg(device::kModeCount)
                        .arg(Printable(positional[1]));
            return Parsed::UsageError;
        }
        plan.modeIndex = mode - 1;
        firstDevice = 2;
    } else if (command == QLatin1String("login")) {
        plan.command = Command::Login;
    } else if (command == QLatin1String("modes")) {
        plan.command = Command::Modes;
    } else {
        error = QStringLiteral("unknown command \"%1\": give set-mode MODE, login or modes")
                    .arg(Printable(command));
        return Parsed::UsageError;
    }
    if (plan.irCut && plan.command != Command::SetMode) {
        error = QStringLiteral("--ir-cut goes with set-mode only");
        return Parsed::UsageError;
    }
    if (plan.command == Command::Modes) {
        if (positional.size() > 1 || parser.isSet(devicesFile)) {
            error = QStringLiteral("modes takes no devices");
            return Parsed::UsageError;
        }
        return Parsed::Run;
    }

    if (parser.isSet(jobs) && !ParseCount(parser.value(jobs), 1, kMaxJobs, plan.jobs)) {
        error = QStringLiteral("--jobs is a number from 1 to %1, not \"%2\"")
                    .arg(kMaxJobs)
                    .arg(Printable(parser.value(jobs)));
        return Parsed::UsageError;
    }
    if (parser.isSet(retries) && !ParseCount(parser.value(retries), 0, kMaxRetries, plan.retries)) {
        error = QStringLiteral("--retries is a number from 0 to %1, not \"%2\"")
                    .arg(kMaxRetries)
                    .arg(Printable(parser.value(retries)));
        return Parsed::UsageError;
    }

    // Which sources give the password: exactly one of the options, or else
    // the environment.
    QStringList sources;
    if (parser.isSet(passwordFile))
        sources << QStringLiteral("--password-file");
    if (parser.isSet(passwordStdin))
        sources << QStringLiteral("--password-stdin");
    if (parser.isSet(netrcFile))
        sources << QStringLiteral("--netrc-file");
    if (sources.size() > 1) {
        error = QStringLiteral("%1 and %2 both give a password; give one")
                    .arg(sources[0], sources[1]);
        return Parsed::UsageError;
    }
    if (parser.values(passwordFile).size() > 1 || parser.values(netrcFile).size() > 1
        || parser.values(user).size() > 1) {
        error = QStringLiteral("--user, --password-file and --netrc-file go once each");
        return Parsed::UsageError;
    }
    const QStringList files = parser.values(devicesFile);
    if (files.count(QStringLiteral("-")) > 1) {
        error = QStringLiteral("--devices - (standard input) goes once");
        return Parsed::UsageError;
    }
    if (files.contains(QStringLiteral("-")) && parser.isSet(passwordStdin)) {
        error = QStringLiteral("--devices - and --password-stdin both read standard input; put "
                               "the devices or the password in a file");
        return Parsed::UsageError;
    }
    if (sources.isEmpty() && !qEnvironmentVariableIsSet(kPasswordVariable)) {
        error = QStringLiteral("no password: ") + kPasswordWays;
        return Parsed::UsageError;
    }

    // With a netrc file and no --user, libcurl takes the user from the file too.
    if (parser.isSet(user) || !parser.isSet(netrcFile)) {
        plan.user = parser.value(user);
        if (const QString problem = UserProblem(plan.user); !problem.isEmpty()) {
            error = QStringLiteral("--user \"%1\": %2").arg(Printable(plan.user), problem);
            return Parsed::UsageError;
        }
    }

    DeviceList list;
    for (qsizetype i = firstDevice; i < positional.size(); ++i) {
        if (!list.addArgument(positional[i], places[i], error))
            return Parsed::UsageError;
    }
    for (const QString& path : files) {
        QByteArray contents;
        if (path == QLatin1String("-")) {
            QFile in;
            if (!in.open(stdin, QIODevice::ReadOnly)) {
                error = QStringLiteral("cannot read devices from standard input: %1")
                            .arg(in.errorString());
                return Parsed::UsageError;
            }
            contents = in.read(kDevicesFileLimit + 1);
            if (contents.size() > kDevicesFileLimit) {
                error = QStringLiteral("the devices on standard input pass 16 MiB");
                return Parsed::UsageError;
            }
        } else if (!ReadFile(path, kDevicesFileLimit, "devices file", contents, error)) {
            return Parsed::UsageError;
        }
        const QString name = path == QLatin1String("-") ? QStringLiteral("stdin") : path;
        if (!list.addFile(Printable(name), contents, error))
            return Parsed::UsageError;
    }
    plan.devices = list.devices();
    if (plan.devices.isEmpty()) {
        error = files.isEmpty()
                    ? QStringLiteral("no devices: give them as arguments or with --devices FILE")
                    : QStringLiteral("no devices: %1 lists none").arg(Printable(files.join(", ")));
        return Parsed::UsageError;
    }

    if (parser.isSet(passwordFile)) {
        QByteArray contents;
        if (!ReadFile(parser.value(passwordFile), kPasswordLineLimit, "password file", contents,
                      error))
            return Parsed::UsageError;
        plan.password = QString::fromUtf8(FirstLine(contents));
    } else if (parser.isSet(passwordStdin)) {
        QByteArray line;
        if (!ReadPasswordLine(line, error))
            return Parsed::UsageError;
        plan.password = QString::fromUtf8(line);
    } else if (parser.isSet(netrcFile)) {
        // libcurl reads it at each login; a file it cannot open would only
        // show as a refused login there, so opening it is checked here.
        QFile netrc(parser.value(netrcFile));
        if (!netrc.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read netrc file \"%1\": %2")
                        .arg(Printable(netrc.fileName()), netrc.errorString());
            return Parsed::UsageError;
        }
        plan.netrcFile = netrc.fileName();
    } else {
        plan.password = qEnvironmentVariable(kPasswordVariable);
    }
    return Parsed::Run;
}

QString HelpText()
{
    return QStringLiteral(
        R"(Usage: penrova-cli [OPTION...] set-mode MODE [DEVICE...]
       penrova-cli [OPTION...] login [DEVICE...]
       penrova-cli modes

Switches the LED lamp mode of one device or a whole fleet, as the Penrova
window does: the same HTTP Digest login, then mode n as n + 1 rounds of the
low and the high hardware_config command, the same bytes and time bounds.

Commands:
  set-mode MODE         log in to each device and set MODE, 1 to 5
  login                 log in only: checks addresses and credentials
  modes                 list the five modes

Devices:
  DEVICE                HOST[:PORT]: a host name, an IPv4 address or an IPv6
                        address in brackets ([::1]:8080)
  --devices FILE        devices from FILE ('-': standard input), one a line:
                        ADDRESS [USER]; blank lines and # comments are fine

Credentials (there is no password option: any user of the machine can read
a command line):
  --user NAME           user for devices whose line names none (default admin)
  --password-file FILE  the password is the first line of FILE
  --password-stdin      the password is the first line of standard input
  --netrc-file FILE     users and passwords per host from a netrc file
  PENROVA_PASSWORD      the password, when none of the three options is given

Running:
  --ir-cut              set-mode: IR Cut on (off without it)
  -j, --jobs N          devices at once, 1 to 256 (default 8)
  --retries K           after a transport failure (no connection, a timeout,
                        a broken exchange) run the device's login and all its
                        commands again, 1 s later, up to K times (0 to 10,
                        default 0); never after a refusal or a wrong reply
  --dry-run             print what the first device would be sent; send nothing

Output:
  --json                JSON Lines: one object per device as it finishes, then
                        a summary object
  -q, --quiet           only the lines of devices not done; no summary
  -h, --help            this help
  -v, --version         the version

Exit status: 0 every device done; 1 a device failed or was not started (the
run was interrupted); 2 a usage or input error, nothing was sent.
Ctrl+C lets running devices end their current exchange and starts no more;
a second Ctrl+C ends at once.

Examples:
  Mode 3 on every device of a site, 16 at a time:
    penrova-cli --devices site.txt --password-file ~/.config/penrova/password \
                --jobs 16 set-mode 3
  JSON for a script; users and passwords from a netrc file:
    penrova-cli --json --devices site.txt --netrc-file ~/.netrc set-mode 2 --ir-cut
  Check the credentials of two devices (here two the simulator plays):
    penrova-cli --password-stdin login 127.0.0.1:8080 127.0.0.1:8081 < pw
  See the bytes mode 1 would send, sending nothing:
    penrova-cli --dry-run --password-file pw set-mode 1 127.0.0.1:8080

The devices file, every JSON field and the signals: man penrova-cli.
)");
}

} // namespace penrova::cli
