#include "config.h"

#include <QCommandLineParser>
#include <cstdio>

namespace {

bool quietOutput = false;

int usageError(const QString& message)
{
    std::fprintf(stderr, "penrova-device-sim: %s\nTry --help.\n", qPrintable(message));
    return 2;
}

// "127.0.0.1:8080" or "[::1]:8080"; only loopback addresses.
bool parseListen(const QString& text, Config& config, QString& error)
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
    config.address = address;
    config.port = quint16(port);
    return true;
}

} // namespace

std::optional<int> parseOptions(const QStringList& arguments, Config& config)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "A stand-in device: HTTP Digest login and hardware_config commands on a loopback address.\n"
        "The first stdout line is the address listened on; then one line per request.");
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    const QCommandLineOption listen("listen",
                                    "Address to listen on, loopback only; port 0 picks one.",
                                    "ADDR:PORT", "127.0.0.1:8080");
    const QCommandLineOption user("user", "Login user name.", "NAME", "admin");
    const QCommandLineOption password("password", "Login password.", "PW", "admin");
    const QCommandLineOption record("record", "Write each request's raw bytes to DIR/NNNN.http.",
                                    "DIR");
    const QCommandLineOption fault("fault", "Behave oddly, see below; repeatable.", "NAME");
    const QCommandLineOption failCommand(
        "fail-command", "The K-th POST gets a reply without status:ok; repeatable.", "K");
    const QCommandLineOption session(
        "session", "Commands carrying this Session-Id are accepted without a login; repeatable.",
        "ID");
    const QCommandLineOption quiet("quiet", "Print only the address line.");
    parser.addOptions({help, listen, user, password, record, fault, failCommand, session, quiet});

    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        std::printf("%s\nFaults:\n%s", qPrintable(parser.helpText()),
                    Faults::helpText().constData());
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    QString error;
    if (!parseListen(parser.value(listen), config, error))
        return usageError(error);
    config.user = parser.value(user).toUtf8();
    config.password = parser.value(password).toUtf8();
    config.recordDir = parser.value(record);
    config.quiet = parser.isSet(quiet);
    for (const QString& name : parser.values(fault)) {
        if (!config.faults.enable(name.toUtf8()))
            return usageError(QStringLiteral("unknown fault \"%1\"").arg(name));
    }
    for (const QString& value : parser.values(session))
        config.sessions.append(value.toUtf8());
    for (const QString& value : parser.values(failCommand)) {
        bool ok = false;
        const int number = value.toInt(&ok);
        if (!ok || number < 1)
            return usageError(
                QStringLiteral("--fail-command wants a positive number, not \"%1\"").arg(value));
        config.faults.failCommand(number);
    }
    return std::nullopt;
}

void setQuiet(bool quiet)
{
    quietOutput = quiet;
}

void report(const QByteArray& line)
{
    if (quietOutput)
        return;
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
