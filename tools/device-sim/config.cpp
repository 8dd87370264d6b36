#include "config.h"

#include <QCommandLineParser>
#include <QDir>
#include <QHash>
#include <algorithm>
#include <cstdio>

namespace {

bool quietOutput = false;
constexpr uint kLoopbackAddresses = 1u << 24; // 127.0.0.0/8
constexpr uint kMaxLatencyMs = 60000;

int usageError(const QString& message)
{
    std::fprintf(stderr, "penrova-device-sim: %s\nTry --help.\n", qPrintable(message));
    return 2;
}

// "127.0.0.1:8080" or "[::1]:8080"; only loopback addresses.
bool parseListen(const QString& text, DeviceSetup& device, QString& error)
{
    const qsizetype colon = text.lastIndexOf(u':');
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        host.clear(); // a bare IPv6 address is ambiguous

    bool portOk = false;
    const uint port = text.mid(colon + 1).toUInt(&portOk);
    const QHostAddress address(host);
    if (colon < 0 || !portOk || port > 65535 || address.isNull()) {
        error
            = QStringLiteral("--listen wants ADDR:PORT, e.g. 127.0.0.1:8080, not \"%1\"").arg(text);
        return false;
    }
    if (!address.isLoopback()) {
        error = QStringLiteral("--listen: %1 is not a loopback address").arg(host);
        return false;
    }
    device.address = address;
    device.port = quint16(port);
    return true;
}

// "K:VALUE" is meant for device K alone (1-based), a plain VALUE for every device.
// Sets device to the 0-based index, or -1 for every device.
bool splitTarget(const char* option, const QString& text, qsizetype devices, int& device,
                 QString& value, QString& error)
{
    device = -1;
    value = text;
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0)
        return true;
    for (const QChar c : QStringView(text).left(colon)) {
        if (c < u'0' || c > u'9')
            return true;
    }
    bool ok = false;
    const qlonglong number = QStringView(text).left(colon).toLongLong(&ok);
    if (!ok || number < 1 || number > devices) {
        error = QStringLiteral("--%1 %2: there is no device %3; devices are numbered 1 to %4")
                    .arg(QLatin1StringView(option), text, text.left(colon))
                    .arg(devices);
        return false;
    }
    device = int(number - 1);
    value = text.mid(colon + 1);
    return true;
}

// Runs apply on the one device meant, or on all of them.
template <typename Apply> void forTarget(Config& config, int device, Apply apply)
{
    if (device >= 0) {
        apply(config.devices[device]);
        return;
    }
    for (DeviceSetup& each : config.devices)
        apply(each);
}

} // namespace

std::optional<int> parseOptions(const QStringList& arguments, Config& config)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "A stand-in device: HTTP Digest login and hardware_config commands on a loopback address.\n"
        "The first stdout line is the address listened on; then one line per request.\n"
        "It can play many devices at once, each with its own address, sessions, command count\n"
        "and recording: then the first lines are their addresses, one a device, and devices are\n"
        "numbered from 1 in that order; each request line starts with its device's address\n"
        "and a space.\n"
        "On SIGUSR1 every device accepts each connection the system has completed for it and\n"
        "reads what its connections have sent, then tells its counts since the start: into\n"
        "the file \"intake\" of its --record folder as the lines \"connections N\" and\n"
        "\"requests M\", or without --record as a line on stderr.");
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    const QCommandLineOption listen(
        "listen",
        "Address to listen on, loopback only; port 0 picks one. Repeatable: one device "
        "(--count devices) per address, in the order given.",
        "ADDR:PORT", "127.0.0.1:8080");
    const QCommandLineOption count(
        "count",
        "Devices per --listen address: with port 0 each picks a free port, with port P they "
        "take P, P+1, ... P+N-1.",
        "N", "1");
    const QCommandLineOption hosts(
        "hosts",
        "Spread each --listen address's devices round-robin over H consecutive IPv4 loopback "
        "addresses from ADDR on: ADDR, ADDR+1, ... ADDR+H-1, all within 127.0.0.0/8.",
        "H", "1");
    const QCommandLineOption user("user", "Login user name, for every device.", "NAME", "admin");
    const QCommandLineOption password("password", "Login password, for every device.", "PW",
                                      "admin");
    const QCommandLineOption record(
        "record",
        "Write each request's raw bytes to DIR/NNNN.http; with several devices to "
        "DIR/DDD/NNNN.http, DDD the device number (more digits past 999 devices).",
        "DIR");
    const QCommandLineOption fault(
        "fault", "Behave oddly, see below; repeatable. K:NAME: device K only.", "[K:]NAME");
    const QCommandLineOption failCommand(
        "fail-command",
        "The K-th POST gets a reply without status:ok; repeatable. D:K: the K-th POST to "
        "device D only.",
        "[D:]K");
    const QCommandLineOption session(
        "session",
        "Commands carrying this Session-Id are accepted without a login; repeatable. K:ID: "
        "device K only (so an ID that starts with digits and a colon needs a K: before it).",
        "[K:]ID");
    const QCommandLineOption latency(
        "latency",
        "Send every reply, the login's 401 and 200 included, MS milliseconds (0 to 60000) after "
        "its request was read; a fault that delays replies itself (slow-reply, slow-command) "
        "sets the delay of those. Repeatable. K:MS: device K only, overriding a plain MS.",
        "[K:]MS", "0");
    const QCommandLineOption quiet("quiet", "Print only the address lines.");
    const QCommandLineOption stats(
        "stats", "On SIGINT or SIGTERM, print the requests read and the CPU time used on stderr.");
    const QList<QCommandLineOption> options{help,     listen, count, hosts,       user,
                                            password, record, fault, failCommand, session,
                                            latency,  quiet,  stats};
    parser.addOptions(options);

    // Read here rather than by the parser, for messages in the program's own words.
    QHash<QString, QStringList> given;
    QStringList positional;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == u"--") {
            positional += arguments.mid(i + 1);
            break;
        }
        if (argument.size() < 2 || !argument.startsWith(u'-')) {
            positional += argument;
            continue;
        }
        if (!argument.startsWith(u"--")) {
            // Single letters, which may come together as in -h.
            for (const QChar letter : QStringView(argument).sliced(1)) {
                if (!help.names().contains(QString(letter)))
                    return usageError(QStringLiteral("unknown option \"-%1\"").arg(letter));
                given[help.names().last()];
            }
            continue;
        }
        const qsizetype equals = argument.indexOf(u'=');
        const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
        const auto option
            = std::find_if(options.cbegin(), options.cend(),
                           [&](const QCommandLineOption& o) { return o.names().contains(name); });
        if (option == options.cend())
            return usageError(QStringLiteral("unknown option \"--%1\"").arg(name));
        QStringList& values = given[option->names().last()];
        if (option->valueName().isEmpty()) {
            if (equals >= 0)
                return usageError(QStringLiteral("option \"--%1\" takes no value").arg(name));
            values.append(QString());
        } else if (equals >= 0) {
            values.append(argument.mid(equals + 1));
        } else if (i + 1 < arguments.size()) {
            values.append(arguments[++i]);
        } else {
            return usageError(QStringLiteral("option \"--%1\" needs a value").arg(name));
        }
    }
    const auto isSet
        = [&](const QCommandLineOption& o) { return given.contains(o.names().last()); };
    const auto values = [&](const QCommandLineOption& o) {
        const QStringList list = given.value(o.names().last());
        return list.isEmpty() ? o.defaultValues() : list;
    };
    const auto value = [&](const QCommandLineOption& o) {
        const QStringList list = values(o);
        return list.isEmpty() ? QString() : list.last();
    };

    if (isSet(help)) {
        std::printf("%s\nFaults:\n%s", qPrintable(parser.helpText()),
                    Faults::helpText().constData());
        return 0;
    }
    if (!positional.isEmpty())
        return usageError(QStringLiteral("unexpected argument \"%1\"").arg(positional.first()));

    bool countOk = false;
    const uint perAddress = value(count).toUInt(&countOk);
    if (!countOk || perAddress < 1 || perAddress > 65535)
        return usageError(
            QStringLiteral("--count wants a number from 1 to 65535, not \"%1\"").arg(value(count)));
    bool hostsOk = false;
    const uint spread = value(hosts).toUInt(&hostsOk);
    if (!hostsOk || spread < 1 || spread > kLoopbackAddresses)
        return usageError(QStringLiteral("--hosts wants a number from 1 to %1, not \"%2\"")
                              .arg(kLoopbackAddresses)
                              .arg(value(hosts)));

    QString error;
    for (const QString& text : values(listen)) {
        DeviceSetup first;
        if (!parseListen(text, first, error))
            return usageError(error);
        if (first.port != 0 && first.port + perAddress - 1 > 65535)
            return usageError(QStringLiteral("--listen %1 --count %2: ports past 65535")
                                  .arg(text)
                                  .arg(perAddress));
        const quint32 base = first.address.toIPv4Address();
        if (spread > 1 && first.address.protocol() != QAbstractSocket::IPv4Protocol)
            return usageError(
                QStringLiteral("--hosts %1 wants an IPv4 --listen address, not \"%2\"")
                    .arg(spread)
                    .arg(text));
        if (spread > 1 && (base & 0xffffff) + (spread - 1) > 0xffffff)
            return usageError(
                QStringLiteral("--listen %1 --hosts %2: addresses past 127.255.255.255")
                    .arg(text)
                    .arg(spread));
        for (uint i = 0; i < perAddress; ++i) {
            DeviceSetup device = first;
            if (first.port != 0)
                device.port = quint16(first.port + i);
            if (spread > 1)
                device.address = QHostAddress(base + i % spread);
            config.devices.append(device);
        }
    }

    config.user = value(user).toUtf8();
    config.password = value(password).toUtf8();
    config.quiet = isSet(quiet);
    config.stats = isSet(stats);
    if (const QString dir = value(record); !dir.isEmpty()) {
        const qsizetype total = config.devices.size();
        const int width = qMax(3, int(QString::number(total).size()));
        for (qsizetype i = 0; i < total; ++i)
            config.devices[i].recordDir = total == 1 ? dir
                                                     : QDir(dir).filePath(QStringLiteral("%1").arg(
                                                         i + 1, width, 10, QLatin1Char('0')));
    }

    int device = -1;
    QString target;
    for (const QString& text : values(fault)) {
        if (!splitTarget("fault", text, config.devices.size(), device, target, error))
            return usageError(error);
        if (!Faults::exists(target.toUtf8()))
            return usageError(QStringLiteral("unknown fault \"%1\"").arg(target));
        forTarget(config, device, [&](DeviceSetup& d) { d.faults.enable(target.toUtf8()); });
    }
    for (const QString& text : values(session)) {
        if (!splitTarget("session", text, config.devices.size(), device, target, error))
            return usageError(error);
        forTarget(config, device, [&](DeviceSetup& d) { d.sessions.append(target.toUtf8()); });
    }
    for (const QString& text : values(failCommand)) {
        if (!splitTarget("fail-command", text, config.devices.size(), device, target, error))
            return usageError(error);
        bool ok = false;
        const int number = target.toInt(&ok);
        if (!ok || number < 1)
            return usageError(
                QStringLiteral("--fail-command wants a positive number, not \"%1\"").arg(target));
        forTarget(config, device, [&](DeviceSetup& d) { d.faults.failCommand(number); });
    }
    // A plain MS is every device's and K:MS device K's, whichever comes first on the line.
    QList<std::pair<int, int>> latencies;
    for (const QString& text : values(latency)) {
        if (!splitTarget("latency", text, config.devices.size(), device, target, error))
            return usageError(error);
        bool ok = false;
        const uint ms = target.toUInt(&ok);
        if (!ok || ms > kMaxLatencyMs)
            return usageError(
                QStringLiteral("--latency wants milliseconds from 0 to %1, not \"%2\"")
                    .arg(kMaxLatencyMs)
                    .arg(target));
        latencies.append({device, int(ms)});
    }
    std::stable_partition(latencies.begin(), latencies.end(),
                          [](const std::pair<int, int>& each) { return each.first < 0; });
    for (const std::pair<int, int>& each : std::as_const(latencies))
        forTarget(config, each.first, [&](DeviceSetup& d) { d.latencyMs = each.second; });
    return std::nullopt;
}

void setQuiet(bool quiet)
{
    quietOutput = quiet;
}

bool quiet()
{
    return quietOutput;
}

void report(const QByteArray& line)
{
    if (quietOutput)
        return;
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
