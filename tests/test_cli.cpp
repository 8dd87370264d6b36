// penrova-cli as its users run it: the built program in a process of its own, against
// simulated devices on loopback.
#include "tests/support/basics.h"
#include "tests/support/cli_run.h"
#include "tests/support/device_sim.h"

#include "cli/input/address.h"
#include "cli/input/device_list.h"
#include "device/hardware_config.h"
#include "device/mode_sequence.h"
#include "device/session.h"
#include "platform/http_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace penrova::test {
namespace {

// --- What goes on the wire -------------------------------------------------------------

struct WireCase {
    int mode;
    bool irCut;
    const char* forms;
};

class CliWire : public ::testing::TestWithParam<WireCase> { };

TEST_P(CliWire, SendsTheWindowsBytesInTheWindowsOrder)
{
    const WireCase& c = GetParam();
    DeviceSim sim;
    Files files;
    QStringList arguments{"--password-file", files.password(), "set-mode", QString::number(c.mode),
                          sim.address()};
    if (c.irCut)
        arguments << "--ir-cut";
    const Cli cli = RunCli(arguments);
    ASSERT_EQ(cli.exitCode, 0) << cli.all().toStdString();

    const QList<QByteArray> commands = sim.commands();
    EXPECT_EQ(Forms(commands), QLatin1String(c.forms));
    ASSERT_FALSE(commands.isEmpty());
    // The identifier the device issued, as the first command carried it.
    const QByteArray head = HeadOf(commands.first());
    const qsizetype at = head.indexOf("\r\nSession-Id: ") + 14;
    const QString id = QString::fromLatin1(head.mid(at, head.indexOf("\r\n", at) - at));
    ASSERT_FALSE(id.isEmpty());
    const device::Session session{id, "http://" + sim.address() + "/cgi-bin/web.cgi",
                                  sim.address()};
    for (qsizetype i = 0; i < commands.size(); ++i) {
        const auto form = i % 2 ? device::AlarmOut::High : device::AlarmOut::Low;
        EXPECT_EQ(commands[i], platform::RequestBytes(device::CommandRequest(
                                   session, device::HardwareConfigCommand(form, c.irCut))))
            << "command " << i + 1;
    }
    EXPECT_TRUE(
        BodyOf(commands.first()).contains(c.irCut ? "\"ircut_convert\":1" : "\"ircut_convert\":0"));
}

INSTANTIATE_TEST_SUITE_P(Modes, CliWire,
                         ::testing::Values(WireCase{1, false, "LHLH"}, WireCase{1, true, "LHLH"},
                                           WireCase{3, true, "LHLHLHLH"}));

TEST(CliWire, DryRunSendsNothingAndShowsWhatARunSends)
{
    DeviceSim sim;
    Files files;
    const Cli dry = RunCli({"--dry-run", "--password-file", files.password(), "set-mode", "2",
                            "--ir-cut", sim.address()});
    ASSERT_EQ(dry.exitCode, 0) << dry.all().toStdString();
    EXPECT_TRUE(dry.out.startsWith("Dry run: nothing is sent.")) << dry.out.toStdString();
    const device::Session masked{"********", "http://" + sim.address() + "/cgi-bin/web.cgi",
                                 sim.address()};
    for (const auto form : {device::AlarmOut::Low, device::AlarmOut::High}) {
        EXPECT_TRUE(dry.out.contains(platform::RequestBytes(
            device::CommandRequest(masked, device::HardwareConfigCommand(form, true)))));
    }
    EXPECT_TRUE(dry.out.contains("\nHost: " + sim.address().toUtf8() + "\n"));
    EXPECT_EQ(sim.intake().connections, 0);

    // The login line it showed is the one a real login sends.
    const Cli login = RunCli({"--password-file", files.password(), "login", sim.address()});
    ASSERT_EQ(login.exitCode, 0) << login.all().toStdString();
    const QByteArray login0 = sim.requests().value(0);
    const QByteArray requestLine = login0.left(login0.indexOf("\r\n"));
    EXPECT_TRUE(requestLine.startsWith("GET "));
    EXPECT_TRUE(dry.out.contains("\n" + requestLine + "\n")) << requestLine.toStdString();
    EXPECT_TRUE(sim.commands().isEmpty()) << "login sends no command";

    const Cli json = RunCli({"--dry-run", "--json", "--password-file", files.password(), "set-mode",
                             "1", sim.address()});
    const QList<QJsonObject> objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 1);
    EXPECT_EQ(objects[0]["login_request"].toString().toUtf8(), requestLine);
    EXPECT_EQ(objects[0]["high_command"].toString().toLatin1(),
              platform::RequestBytes(device::CommandRequest(
                  masked, device::HardwareConfigCommand(device::AlarmOut::High, false))));
}

// --- Devices and what is wrong with them ------------------------------------------------

struct AddressCase {
    const char* text;
    const char* problem; // a part of the message; nullptr: the address is fine
};

class CliAddress : public ::testing::TestWithParam<AddressCase> { };

TEST_P(CliAddress, IsTakenOrRefusedWithAReason)
{
    const AddressCase& c = GetParam();
    const QString problem = cli::AddressProblem(QByteArray(c.text));
    if (!c.problem)
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    else
        EXPECT_TRUE(problem.contains(QLatin1String(c.problem))) << problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CliAddress,
    ::testing::Values(
        AddressCase{"cam-1.example", nullptr}, AddressCase{"CAM1", nullptr},
        AddressCase{"127.0.0.2:8080", nullptr}, AddressCase{"[::1]:80", nullptr},
        AddressCase{"[0:0:0:0:0:0:0:1]", nullptr}, AddressCase{"a.b-c.example:65535", nullptr},
        AddressCase{"1a.example", nullptr}, AddressCase{"", "empty"},
        AddressCase{"-cam.example", "start or end with '-'"},
        AddressCase{"cam-.example", "start or end with '-'"}, AddressCase{"a..b", "empty label"},
        AddressCase{"cam.", "empty label"}, AddressCase{"cam_1", "'_' is not allowed"},
        AddressCase{"256.1.1.1", "IPv4"}, AddressCase{"1.2.3", "IPv4"},
        AddressCase{"01.2.3.4", "IPv4"}, AddressCase{":80", "no host"},
        AddressCase{"cam:", "no port"}, AddressCase{"cam:0", "1 to 65535"},
        AddressCase{"cam:65536", "1 to 65535"}, AddressCase{"cam:+80", "1 to 65535"},
        AddressCase{"cam:8o", "1 to 65535"}, AddressCase{"cam:0000080", nullptr},
        AddressCase{"::1", "brackets"}, AddressCase{"[::1", "closing"},
        AddressCase{"[::1]x", "after the IPv6"}, AddressCase{"[::g]", "not an IPv6"},
        AddressCase{"[::1%lo]", "zone ids"}, AddressCase{"[127.0.0.1]", "not an IPv6"},
        AddressCase{"cam 1", "white space"}, AddressCase{"cam\t", "white space"},
        AddressCase{"cam\x7f", "control character"},
        AddressCase{"cam\x1b[31m", "control character"},
        AddressCase{"kamera-\xc5\x82\xc3\xb3"
                    "d\xc5\xba.example",
                    "outside ASCII"},
        AddressCase{"http://cam", "scheme"}, AddressCase{"admin@cam", "user information"},
        AddressCase{"admin:pw@cam", "user information"}, AddressCase{"cam/x", "path"},
        AddressCase{"cam?x=1", "path"}, AddressCase{"cam#1", "'#'"}));

TEST(CliAddress, HostNameLengthLimits)
{
    const QString label63(63, u'a');
    EXPECT_TRUE(cli::AddressProblem((label63 + ".example").toLatin1()).isEmpty());
    EXPECT_TRUE(cli::AddressProblem((label63 + "a.example").toLatin1()).contains("longer than 63"));
    const QString name253 = QStringList(4, label63).join(u'.').left(253);
    EXPECT_TRUE(cli::AddressProblem(name253.toLatin1()).isEmpty()) << name253.size();
    EXPECT_TRUE(cli::AddressProblem((name253 + "a").toLatin1()).contains("longer than 253"));
}

struct InputCase {
    const char* name;
    QByteArray devicesFile; // "SIM" stands for the simulator's address, "PORT" for its port
    QStringList arguments;  // after "set-mode 1"; "SIM" as above
    const char* place;      // "devices.txt:2" or "argument 6"
    const char* problem;
};

class CliInput : public ::testing::TestWithParam<InputCase> { };

TEST_P(CliInput, StopsBeforeSendingAndNamesThePlace)
{
    const InputCase& c = GetParam();
    DeviceSim sim;
    Files files;
    const QByteArray port = sim.address().section(u':', 1).toLatin1();
    QStringList arguments{"--password-file", files.password()};
    if (!c.devicesFile.isNull()) {
        QByteArray contents = c.devicesFile;
        contents.replace("SIM", sim.address().toLatin1()).replace("PORT", port);
        arguments << "--devices" << files.write("devices.txt", contents);
    }
    arguments << "set-mode"
              << "1";
    for (QString argument : c.arguments)
        arguments << argument.replace(QLatin1String("SIM"), sim.address());

    const Cli cli = RunCli(arguments);
    EXPECT_EQ(cli.exitCode, 2) << cli.all().toStdString();
    const QString err = QString::fromUtf8(cli.err);
    EXPECT_TRUE(err.contains(QLatin1String(c.place) + QLatin1String(": "))) << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String(c.problem))) << err.toStdString();
    EXPECT_TRUE(cli.out.isEmpty());
    EXPECT_FALSE(cli.err.contains('\x1b')) << "escapes from the file reach the terminal";
    EXPECT_EQ(sim.intake().connections, 0) << "sent despite the error";
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, CliInput,
    ::testing::Values(
        InputCase{"Path", "SIM\nSIM/cgi-bin/web.cgi\n", {}, "devices.txt:2", "has a path"},
        InputCase{"UserInfo", "# site\nadmin@SIM\n", {}, "devices.txt:2", "user information"},
        InputCase{"Scheme", "http://SIM\n", {}, "devices.txt:1", "scheme"},
        InputCase{
            "NoBreakSpace", "SIM\n127.0.0.1\xc2\xa0:PORT\n", {}, "devices.txt:2", "white space"},
        InputCase{"Control", "SIM\x1b[2J\n", {}, "devices.txt:1", "control character (\\x1b)"},
        InputCase{"BadPort", "\n\n127.0.0.1:65536\n", {}, "devices.txt:3", "1 to 65535"},
        InputCase{"ThreeFields", "SIM admin extra\n", {}, "devices.txt:1", "3 fields"},
        InputCase{"UserWithColon", "SIM admin:s3\n", {}, "devices.txt:1", "cannot hold ':'"},
        InputCase{"Duplicate",
                  "localhost:PORT\n# again\nLOCALHOST:PORT  # trailing comment\n",
                  {},
                  "devices.txt:3",
                  "devices.txt:1); one device run twice"},
        InputCase{"DuplicateAcross",
                  "SIM\n",
                  {"SIM"},
                  "devices.txt:1",
                  "listed twice (also at argument 7)"},
        InputCase{"NotUtf8", "SIM\n\xff\xfe\n", {}, "devices.txt:2", "not UTF-8"},
        InputCase{"ArgumentSpace", {}, {"SIM", "127.0.0.1 8080"}, "argument 6", "white space"},
        InputCase{"ArgumentPath", {}, {"SIM/x"}, "argument 5", "has a path"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliInput, UnreadableFilesAndBadOptionsStopBeforeSending)
{
    DeviceSim sim;
    Files files;
    const QString pw = files.password();
    const QString missing = files.path("missing.txt");
    const QString utf16le = files.write("utf16le", QByteArray("\xFF\xFEs\0e\0\r\0\n\0", 10));
    const QString utf16be = files.write("utf16be", QByteArray("\xFE\xFF\0m\0a", 6));
    const struct {
        QStringList arguments;
        QString message;
    } cases[] = {
        {{"--password-file", pw, "--devices", missing, "set-mode", "1"},
         "cannot read devices file"},
        {{"--password-file", pw, "--devices", QDir::tempPath(), "set-mode", "1"},
         "cannot read devices file"},
        {{"--password-file", missing, "set-mode", "1", sim.address()}, "cannot read password file"},
        {{"--netrc-file", missing, "login", sim.address()}, "cannot read netrc file"},
        {{"--password-file", pw, "set-mode", "6", sim.address()}, "MODE is 1 to 5"},
        {{"--password-file", pw, "set-mode", "1"}, "no devices"},
        {{"--password-file", pw, "--devices", files.write("empty", "# none\n"), "set-mode", "1"},
         "lists none"},
        {{"--password-file", pw, "--jobs", "0", "set-mode", "1", sim.address()}, "--jobs"},
        {{"--password-file", pw, "--jobs", "4097", "set-mode", "1", sim.address()}, "--jobs"},
        {{"--password-file", pw, "--retries", "x", "set-mode", "1", sim.address()}, "--retries"},
        {{"--password-file", pw, "--ir-cut", "login", sim.address()}, "set-mode only"},
        {{"--password-file", pw, "reboot", sim.address()}, "unknown command"},
        {{"--password-file", pw, "--frobnicate", "login", sim.address()}, "frobnicate"},
        {{"--password-file", pw, "--json", "--quiet", "login", sim.address()}, "--json"},
        {{"--password-file", pw, "--user", "a:b", "login", sim.address()}, "cannot hold ':'"},
        // Notepad's "Unicode" and PowerShell 5.1's default: named, not "holds a NUL byte".
        {{"--password-file", utf16le, "login", sim.address()},
         "password file \"" + utf16le + "\" is UTF-16; save it as UTF-8"},
        {{"--netrc-file", utf16be, "login", sim.address()}, "netrc file \""},
        {{"--password-file", pw, "--devices", utf16le, "set-mode", "1"}, "is UTF-16"},
    };
    for (const auto& c : cases) {
        const Cli cli = RunCli(c.arguments);
        EXPECT_EQ(cli.exitCode, 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(QString::fromUtf8(cli.err).contains(c.message)) << cli.err.toStdString();
    }
    const Cli library
        = RunCli({"--password-file", pw, "login", sim.address()}, {"PENROVA_LIBCURL=libnone.so.9"});
    EXPECT_EQ(library.exitCode, 2);
    EXPECT_TRUE(library.err.contains("cannot load libnone.so.9")) << library.err.toStdString();
    EXPECT_EQ(sim.intake().connections, 0);
}

// Records appended to a file the run reads would damage it for the next run.
TEST(CliInput, AResultsFileIsNoneOfTheFilesTheRunReads)
{
    DeviceSim sim;
    Files files;
    const QString pw = files.password();
    const QString devices = files.write("site.txt", sim.address().toUtf8() + '\n');
    const QString more = files.write("more.txt", "");
    const QString netrc
        = files.write("netrc", "machine 127.0.0.1 login admin password " + QByteArray(kSecret));
    ASSERT_TRUE(QDir().mkpath(files.path("sub")));
    struct Case {
        QStringList arguments;
        QString results; // another spelling of one of them
        const char* option;
    };
    QList<Case> cases{
        {{"--password-file", pw, "--devices", devices}, files.path("sub/../site.txt"), "--devices"},
        {{"--password-file", pw, "--devices", more, "--devices", devices},
         files.path("./site.txt"),
         "--devices"},
        {{"--password-file", pw, "--devices", devices},
         files.path("sub/../password"),
         "--password-file"},
        {{"--netrc-file", netrc, "--devices", devices}, files.path("./netrc"), "--netrc-file"},
    };
#ifndef Q_OS_WIN
    // Links need rights on Windows that a test run may not have.
    ASSERT_TRUE(QFile::link(devices, files.path("link.txt")));
    std::error_code linkError;
    std::filesystem::create_hard_link(netrc.toStdString(), files.path("hard").toStdString(),
                                      linkError);
    ASSERT_FALSE(linkError) << linkError.message();
    cases.append(
        {{"--password-file", pw, "--devices", devices}, files.path("link.txt"), "--devices"});
    cases.append(
        {{"--netrc-file", netrc, "--devices", devices}, files.path("hard"), "--netrc-file"});
#endif
    for (const Case& c : cases) {
        const QByteArray before = ReadBytes(c.results);
        const Cli cli = RunCli(c.arguments + QStringList{"--results", c.results, "login"});
        EXPECT_EQ(cli.exitCode, 2) << c.results.toStdString();
        const QString err = QString::fromUtf8(cli.err);
        EXPECT_TRUE(err.contains(QStringLiteral("--results \"%1\" and %2 \"")
                                     .arg(c.results, QLatin1String(c.option)))
                    && err.contains("are the same file"))
            << err.toStdString();
        EXPECT_EQ(ReadBytes(c.results), before) << c.results.toStdString();
    }
    EXPECT_EQ(sim.intake().connections, 0);

    // Another file that exists is no trouble.
    const QString earlier = files.write("earlier.jsonl", "");
    const Cli other
        = RunCli({"--password-file", pw, "--devices", devices, "--results", earlier, "login"});
    EXPECT_EQ(other.exitCode, 0) << other.all().toStdString();
    EXPECT_TRUE(ReadBytes(earlier).startsWith("{\"device\":")) << ReadBytes(earlier).toStdString();
}

// --- Credentials -----------------------------------------------------------------------

TEST(CliCredentials, EachPasswordSourceLogsIn)
{
    DeviceSim sim;
    Files files;
    const QString host = sim.address().section(u':', 0, 0);
    const QString netrc
        = files.write("netrc", QStringLiteral("machine %1 login nobody password wrong\n"
                                              "machine %1 login admin password %2\n")
                                   .arg(host, QLatin1String(kSecret))
                                   .toUtf8());
    const QString netrcFirst
        = files.write("netrc-admin", QStringLiteral("machine %1 login admin password %2\n")
                                         .arg(host, QLatin1String(kSecret))
                                         .toUtf8());
    const struct {
        const char* name;
        QStringList arguments;
        QStringList environment;
        QByteArray input;
    } cases[] = {
        {"file", {"--password-file", files.password()}, {}, {}},
        {"file, CR LF, no more lines",
         {"--password-file", files.write("pw2", "s3cret\r\n")},
         {},
         {}},
        {"environment", {}, {"PENROVA_PASSWORD=s3cret"}, {}},
        {"stdin", {"--password-stdin"}, {}, "s3cret\nignored\n"},
        {"netrc, its user", {"--netrc-file", netrcFirst}, {}, {}},
        {"netrc, --user", {"--netrc-file", netrc, "--user", "admin"}, {}, {}},
        {"file over environment",
         {"--password-file", files.password()},
         {"PENROVA_PASSWORD=x"},
         {}},
        // What Windows editors write: a UTF-8 byte order mark, CR LF.
        {"file with a byte order mark",
         {"--password-file", files.write("pw-bom", "\xEF\xBB\xBFs3cret\r\n")},
         {},
         {}},
        {"netrc with a byte order mark",
         {"--netrc-file", files.write("netrc-bom", "\xEF\xBB\xBF" + ReadBytes(netrcFirst))},
         {},
         {}},
        {"stdin as cmd's echo s3cret| sends it", {"--password-stdin"}, {}, "s3cret\r\n"},
    };
    for (const auto& c : cases) {
        const Cli cli
            = RunCli(c.arguments + QStringList{"login", sim.address()}, c.environment, c.input);
        EXPECT_EQ(cli.exitCode, 0) << c.name << ": " << cli.all().toStdString();
    }

    // The netrc entry for another user never answers for a devices file user without
    // one: the device fails before anything is sent.
    const Intake before = sim.intake();
    const Cli other
        = RunCli({"--json", "--netrc-file", netrc, "--devices",
                  files.write("devices", sim.address().toUtf8() + " carol\n"), "login"});
    EXPECT_EQ(other.exitCode, 1);
    const QList<QJsonObject> objects = JsonLines(other.out);
    ASSERT_EQ(objects.size(), 2);
    EXPECT_EQ(objects[0]["failure"], "no_credentials");
    EXPECT_EQ(objects[0]["user"], "carol");
    EXPECT_EQ(objects[0]["reason"], "no entry for this host and user carol in the netrc file");
    EXPECT_EQ(sim.intake(), before);
}

TEST(CliCredentials, PasswordsStayOffTheCommandLine)
{
    DeviceSim sim;
    Files files;
    const QString pw = files.password();
    const QStringList forms[] = {{"--password", "s3cret"}, {"--password=s3cret"},
                                 {"-p", "s3cret"},         {"-ps3cret"},
                                 {"--pass", "s3cret"},     {"--passwd=s3cret"},
                                 {"--pw", "s3cret"},       {"-password", "s3cret"}};
    for (const QStringList& form : forms) {
        const Cli cli = RunCli(QStringList{"login", sim.address()} + form);
        EXPECT_EQ(cli.exitCode, 2) << form.join(' ').toStdString();
        for (const char* way : {"command line", "--password-file", "--password-stdin",
                                "PENROVA_PASSWORD", "--netrc-file"})
            EXPECT_TRUE(cli.err.contains(way)) << way << " in " << cli.err.toStdString();
    }
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{"--password-file", pw, "--password-stdin", "login", sim.address()}, "give one"},
        {{"--password-file", pw, "--netrc-file", pw, "login", sim.address()}, "give one"},
        {{"--password-stdin", "--devices", "-", "login"}, "both read standard input"},
    };
    for (const auto& c : cases) {
        const Cli cli = RunCli(c.arguments, {"PENROVA_PASSWORD=s3cret"});
        EXPECT_EQ(cli.exitCode, 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(cli.err.contains(c.message)) << cli.err.toStdString();
    }
    const Cli none = RunCli({"login", sim.address()});
    EXPECT_EQ(none.exitCode, 2);
    for (const char* way :
         {"--password-file", "--password-stdin", "PENROVA_PASSWORD", "--netrc-file"})
        EXPECT_TRUE(none.err.contains(way)) << none.err.toStdString();
    // A script reading JSON still gets a summary that says why.
    const Cli json = RunCli({"--json", "--password=s3cret", "login", sim.address()});
    EXPECT_EQ(json.exitCode, 2);
    const QList<QJsonObject> objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 1);
    EXPECT_EQ(objects[0]["exit_code"], 2);
    EXPECT_TRUE(objects[0]["error"].toString().contains("--password-file"));
    EXPECT_EQ(sim.intake().connections, 0);
}

// A script reads a usage error's summary in the shape of the command it
// asked for: discover's counts probes, the others' count devices.
TEST(CliUsage, AUsageErrorsSummaryHasItsCommandsShape)
{
    const struct {
        QStringList arguments;
        const char* command; // nullptr: null
        const char* member;  // one of the shape's own
        const char* says;
    } cases[] = {
        {{"--json", "discover", "--ports", "99999", "127.0.0.1"}, "discover", "probes", "--ports"},
        {{"--json", "discover", "--user", "x", "127.0.0.1"}, "discover", "not_probed", "--user"},
        {{"--json", "--bogus", "discover", "127.0.0.1"}, "discover", "probes", "--bogus"},
        {{"--json", "set-mode", "9", "127.0.0.1"}, nullptr, "not_started", "MODE is 1 to 5"},
        {{"--json", "sun-times"}, nullptr, "not_started", "--latitude"},
    };
    for (const auto& c : cases) {
        const Cli cli = RunCli(c.arguments);
        EXPECT_EQ(cli.exitCode, 2) << c.arguments.join(' ').toStdString();
        const QList<QJsonObject> objects = JsonLines(cli.out);
        ASSERT_EQ(objects.size(), 1) << cli.all().toStdString();
        const QJsonObject& summary = objects[0];
        EXPECT_EQ(summary["summary"], true);
        if (c.command)
            EXPECT_EQ(summary["command"], c.command) << cli.out.toStdString();
        else
            EXPECT_TRUE(summary["command"].isNull()) << cli.out.toStdString();
        EXPECT_TRUE(summary.contains(QLatin1StringView(c.member))) << cli.out.toStdString();
        EXPECT_EQ(summary["exit_code"], 2);
        EXPECT_TRUE(summary["error"].toString().contains(c.says)) << cli.out.toStdString();
    }
}

// --- Output ----------------------------------------------------------------------------

TEST(CliOutput, JsonLinesCarryEveryField)
{
    DeviceFleet fleet(2);
    Files files;
    const QString dead = QStringLiteral("127.0.0.1:%1").arg(UnusedPort());
    const QString devices = files.write("site.txt", fleet.addresses()[0].toUtf8() + "\n"
                                                        + dead.toUtf8() + "   # gone\n");
    const Cli cli = RunCli({"--json", "--devices", devices, "--password-file", files.password(),
                            "set-mode", "4", fleet.addresses()[1]});
    EXPECT_EQ(cli.exitCode, 1) << cli.all().toStdString();
    EXPECT_TRUE(cli.out.endsWith('\n'));
    const QList<QJsonObject> objects = JsonLines(cli.out);
    ASSERT_EQ(objects.size(), 4);

    const QStringList fields{
        "device",   "source",         "user",        "command",        "mode",     "mode_name",
        "ir_cut",   "status",         "failure",     "transport",      "stage",    "reason",
        "detail",   "reply_withheld", "http_status", "failed_command", "commands", "commands_sent",
        "attempts", "elapsed_ms",     "finished_at"};
    const QHash<QString, QJsonObject> byDevice = ByDevice(objects.first(3));
    ASSERT_EQ(byDevice.size(), 3);
    for (const QJsonObject& object : byDevice)
        EXPECT_EQ(object.keys().size(), fields.size())
            << QJsonDocument(object).toJson().toStdString();
    for (const QString& field : fields)
        EXPECT_TRUE(objects[0].contains(field)) << field.toStdString();

    const QJsonObject done = byDevice[fleet.addresses()[0]];
    EXPECT_EQ(done["source"], devices + ":1");
    EXPECT_EQ(done["user"], "admin");
    EXPECT_EQ(done["command"], "set-mode");
    EXPECT_EQ(done["mode"], 4);
    EXPECT_EQ(done["mode_name"], device::ModeName(3));
    EXPECT_EQ(done["ir_cut"], false);
    EXPECT_EQ(done["status"], "ok");
    EXPECT_TRUE(done["failure"].isNull() && done["reason"].isNull() && done["detail"].isNull());
    EXPECT_EQ(done["commands"], 10);
    EXPECT_EQ(done["commands_sent"], 10);
    EXPECT_EQ(done["attempts"], 1);
    EXPECT_EQ(byDevice[fleet.addresses()[1]]["source"], "argument 8");

    const QJsonObject gone = byDevice[dead];
    EXPECT_EQ(gone["status"], "failed");
    EXPECT_EQ(gone["failure"], "transport");
    EXPECT_EQ(gone["stage"], "login");
    EXPECT_EQ(gone["reason"], "connection refused");
    EXPECT_EQ(gone["transport"], "refused");
    EXPECT_FALSE(gone["detail"].toString().isEmpty());
    EXPECT_TRUE(gone["http_status"].isNull());
    EXPECT_EQ(gone["commands_sent"], 0);

    const QJsonObject summary = objects.last();
    EXPECT_EQ(summary["summary"], true);
    EXPECT_EQ(summary["devices"], 3);
    EXPECT_EQ(summary["ok"], 2);
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(summary["not_started"], 0);
    EXPECT_EQ(summary["interrupted"], false);
    EXPECT_EQ(summary["exit_code"], 1);
    EXPECT_TRUE(summary["error"].isNull());
    EXPECT_TRUE(summary.contains("elapsed_ms"));
}

TEST(CliOutput, FailuresInPlainWords)
{
    // The status is of the reply that decided: a 200 without the marker or the Session-Id.
    const struct {
        const char* fault;
        QStringList reasons; // any of them
        const char* kind;
        int httpStatus;
    } cases[] = {
        {"--fail-command=3", {"command 3 of 4: reply without status:ok"}, "no_marker", 200},
        {"--fault=status-500", {"command 1 of 4: 500 Internal Server Error"}, "exchange", 500},
        {"--fault=no-session-id", {"no Session-Id in the login reply"}, "no_session_id", 200},
        // Closed unread: the request may or may not be out when the close comes.
        {"--fault=close-at-once",
         {"the connection closed without a reply", "the device reset the connection"},
         "transport",
         0},
    };
    Files files;
    const QString pw = files.password();
    for (const auto& c : cases) {
        DeviceSim sim({QString::fromLatin1(c.fault)});
        const Cli cli = RunCli(
            {"--json", "--retries", "2", "--password-file", pw, "set-mode", "1", sim.address()});
        EXPECT_EQ(cli.exitCode, 1);
        const QList<QJsonObject> objects = JsonLines(cli.out);
        ASSERT_EQ(objects.size(), 2) << cli.all().toStdString();
        EXPECT_TRUE(c.reasons.contains(objects[0]["reason"].toString()))
            << c.fault << ": " << objects[0]["reason"].toString().toStdString();
        EXPECT_EQ(objects[0]["failure"], c.kind) << c.fault;
        EXPECT_EQ(objects[0]["http_status"].toInt(), c.httpStatus) << c.fault;
        // Only a transport failure is tried again.
        EXPECT_EQ(objects[0]["attempts"],
                  QLatin1String(c.kind) == QLatin1String("transport") ? 3 : 1)
            << c.fault;
    }
}

// libcurl counts each new Digest challenge as a redirect; the login follows none.
TEST(CliOutput, AnEndlessDigestLoginSaysWhatHappened)
{
    DeviceSim sim({"--fault", "digest-stale"});
    Files files;
    const Cli cli = RunCli({"--json", "--password-file", files.password(), "login", sim.address()});
    EXPECT_EQ(cli.exitCode, 1);
    const QList<QJsonObject> objects = JsonLines(cli.out);
    ASSERT_EQ(objects.size(), 2) << cli.all().toStdString();
    EXPECT_EQ(objects[0]["transport"], "too_many_rounds");
    EXPECT_EQ(objects[0]["detail"], "the device asked for the credentials again 3 times");
    EXPECT_FALSE(cli.out.contains("redirect")) << cli.out.toStdString();
}

// Standard error carries penrova-cli's own lines only, never a word from Qt.
TEST(CliOutput, NoQtWarningReachesTheTerminal)
{
    DeviceSim sim;
    Files files;
    const QString pw = files.password();
    struct Case {
        QStringList arguments;
        int exitCode;
    };
    QList<Case> cases{
        {{"--password-file", "", "login", sim.address()}, 2},
        {{"--netrc-file=", "login", sim.address()}, 2},
        {{"--password-file", pw, "--devices", "", "login"}, 2},
    };
#ifndef Q_OS_WIN
    // A device has no end to append at.
    cases.append({{"--password-file", pw, "--results", "/dev/null", "login", sim.address()}, 0});
    cases.append({{"--password-file", pw, "--results", "/dev/full", "login", sim.address()}, 1});
#endif
    for (const Case& c : cases) {
        const Cli cli = RunCli(c.arguments);
        EXPECT_EQ(cli.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        for (const QByteArray& line : cli.err.split('\n')) {
            EXPECT_TRUE(line.isEmpty() || line.startsWith("penrova-cli: ")
                        || line == "Try 'penrova-cli --help'.")
                << c.arguments.join(' ').toStdString() << ": " << line.toStdString();
        }
    }
}

// PENROVA_TRACE: each device's phases, in order, and nothing the device said.
TEST(CliOutput, TheTraceTellsEachDevicesPhasesAndNoSecret)
{
    DeviceFleet fleet(2, {"--session", "trace-session-4711"});
    Files files;
    const QStringList arguments{"--password-file",    files.password(),    "set-mode", "2",
                                fleet.addresses()[0], fleet.addresses()[1]};
    const Cli traced = RunCli(arguments, {"PENROVA_TRACE=1"});
    EXPECT_EQ(traced.exitCode, 0) << traced.all().toStdString();
    EXPECT_FALSE(traced.err.contains("trace-session-4711"));
    for (int device = 0; device < 2; ++device) {
        const QRegularExpression line(
            QStringLiteral("^penrova-cli: trace: \\d+\\.\\d{6} %1 #%2: (.+) -> (.+)$")
                .arg(QRegularExpression::escape(fleet.addresses()[device]))
                .arg(device));
        QStringList phases;
        for (const QByteArray& text : traced.err.split('\n')) {
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
            if (match.hasMatch())
                phases << match.captured(1) + " -> " + match.captured(2);
        }
        ASSERT_FALSE(phases.isEmpty()) << traced.err.toStdString();
        EXPECT_EQ(phases.first(), "waiting to start -> exchanging");
        EXPECT_EQ(phases.last(), "pausing -> ended");
    }
    EXPECT_FALSE(RunCli(arguments).err.contains("trace:"));
}

TEST(CliOutput, TextLinesAlignAndQuietKeepsOnlyFailures)
{
    DeviceFleet fleet(3);
    Files files;
    const QString pw = files.password();
    // A shorter address than the fleet's, so the columns have something to align.
    const QString dead = QStringLiteral("127.0.0.1:%1").arg(FreePorts(1, 1000, 10000));

    const Cli all = RunCli({"--jobs", "2", "--password-file", pw, "set-mode", "2",
                            fleet.addresses()[0], fleet.addresses()[1], fleet.addresses()[2]});
    EXPECT_EQ(all.exitCode, 0) << all.all().toStdString();
    QStringList lines = QString::fromUtf8(all.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[3].startsWith("3 devices: 3 done, 0 failed, 0 not started, "))
        << lines[3].toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fleet.commands(i).size(), 6) << i;

    const Cli mixed = RunCli({"--password-file", pw, "set-mode", "2", fleet.addresses()[0], dead});
    EXPECT_EQ(mixed.exitCode, 1);
    lines = QString::fromUtf8(mixed.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << mixed.out.toStdString();
    // Every column starts at the same place on every device line.
    const QString okLine = lines.filter(fleet.addresses()[0]).value(0);
    const QString deadLine = lines.filter(dead).value(0);
    for (const char* column : {"mode 2", " s"})
        EXPECT_EQ(okLine.indexOf(column), deadLine.indexOf(column)) << column;
    EXPECT_EQ(okLine.indexOf("ok"), deadLine.indexOf("failed"));
    EXPECT_TRUE(deadLine.endsWith("  connection refused")) << deadLine.toStdString();

    const Cli quiet
        = RunCli({"-q", "--password-file", pw, "set-mode", "2", fleet.addresses()[1], dead});
    EXPECT_EQ(quiet.exitCode, 1);
    lines = QString::fromUtf8(quiet.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << quiet.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(dead));
    const Cli quietOk = RunCli({"--quiet", "--password-file", pw, "login", fleet.addresses()[1]});
    EXPECT_EQ(quietOk.exitCode, 0);
    EXPECT_TRUE(quietOk.out.isEmpty() && quietOk.err.isEmpty()) << quietOk.all().toStdString();
}

TEST(CliOutput, ModesVersionAndHelp)
{
    const Cli modes = RunCli({"modes"});
    EXPECT_EQ(modes.exitCode, 0);
    const QStringList lines = QString::fromUtf8(modes.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), device::kModeCount);
    for (int index = 0; index < device::kModeCount; ++index)
        EXPECT_TRUE(lines[index].startsWith(device::ModeName(index))) << lines[index].toStdString();
    const QList<QJsonObject> json = JsonLines(RunCli({"--json", "modes"}).out);
    ASSERT_EQ(json.size(), device::kModeCount);
    EXPECT_EQ(json[4]["commands"], 12);

    const Cli version = RunCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "penrova-cli " PENROVA_VERSION "\n");
    const Cli help = RunCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* part : {"set-mode MODE", "--devices FILE", "--json", "--dry-run", "Examples"})
        EXPECT_TRUE(help.out.contains(part)) << part;
}

// --- The sun -----------------------------------------------------------------------------

// Washington over the night daylight time begins (USNO: sunrise 07:30 EDT on
// the 8th), then Longyearbyen's midnight sun: the program's text and JSON.
TEST(CliSunTimes, WritesEachDayAsTextAndAsJson)
{
    const QStringList washington{
        "sun-times", "--latitude", "38.8833",         "--longitude", "-77.0333",
        "--date",    "2026-03-07", "--days",          "2",           "--dusk-offset",
        "+30m",      "--timezone", "America/New_York"};
    const Cli text = RunCli(washington);
    ASSERT_EQ(text.exitCode, 0) << text.all().toStdString();
    EXPECT_TRUE(text.err.isEmpty()) << text.err.toStdString();
    const QStringList lines = QString::fromUtf8(text.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5) << text.out.toStdString();
    EXPECT_TRUE(lines[0].contains(QLatin1String("38.8833 N, 77.0333 W; times in America/New_York")))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QLatin1String("day from sunrise, night from sunset +30m"));
    EXPECT_TRUE(lines[2].startsWith(QLatin1String("date        sunrise")));

    const Cli json = RunCli(QStringList{"--json"} + washington);
    ASSERT_EQ(json.exitCode, 0) << json.all().toStdString();
    const QList<QJsonObject> days = JsonLines(json.out);
    ASSERT_EQ(days.size(), 2);
    for (qsizetype i = 0; i < days.size(); ++i) {
        const QJsonObject& day = days[i];
        EXPECT_EQ(day.keys().size(), 7);
        EXPECT_TRUE(day["polar"].isNull());
        const QDateTime sunrise = QDateTime::fromString(day["sunrise"].toString(), Qt::ISODate);
        const QDateTime sunset = QDateTime::fromString(day["sunset"].toString(), Qt::ISODate);
        const QDateTime nightFrom
            = QDateTime::fromString(day["night_from"].toString(), Qt::ISODate);
        EXPECT_EQ(day["day_from"], day["sunrise"]);
        EXPECT_EQ(sunset.secsTo(nightFrom), 1800);
        // The text's line holds the same times, with the same offsets.
        const QString offset = i == 0 ? QStringLiteral("-05:00") : QStringLiteral("-04:00");
        EXPECT_TRUE(day["sunrise"].toString().endsWith(offset))
            << day["sunrise"].toString().toStdString();
        EXPECT_EQ(lines[3 + i], QStringLiteral("%1  %2 %3  %4 %3  %2 %3  %5 %3")
                                    .arg(day["date"].toString(),
                                         sunrise.time().toString(QStringLiteral("HH:mm:ss")),
                                         offset, sunset.time().toString(QStringLiteral("HH:mm:ss")),
                                         nightFrom.time().toString(QStringLiteral("HH:mm:ss"))));
    }
    EXPECT_EQ(days[1]["date"], "2026-03-08");
    EXPECT_LE(std::abs(QDateTime::fromString(days[1]["sunrise"].toString(), Qt::ISODate)
                           .secsTo(QDateTime::fromString(QStringLiteral("2026-03-08T07:30-04:00"),
                                                         Qt::ISODate))),
              60);

    const QStringList svalbard{"sun-times",   "--latitude", "78.25",
                               "--longitude", "15.47",      "--date",
                               "2026-06-21",  "--timezone", "Arctic/Longyearbyen"};
    const Cli polar = RunCli(svalbard);
    ASSERT_EQ(polar.exitCode, 0) << polar.all().toStdString();
    EXPECT_TRUE(polar.out.endsWith("2026-06-21  the sun does not set: day all day (polar day)\n"))
        << polar.out.toStdString();
    const QList<QJsonObject> polarJson = JsonLines(RunCli(QStringList{"--json"} + svalbard).out);
    ASSERT_EQ(polarJson.size(), 1);
    EXPECT_EQ(polarJson[0]["polar"], "day");
    for (const char* member : {"sunrise", "sunset", "day_from", "night_from"})
        EXPECT_TRUE(polarJson[0][QLatin1String(member)].isNull()) << member;

    const Cli bad = RunCli({"--json", "sun-times", "--latitude", "91", "--longitude", "0"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("--latitude is degrees from -90 to 90")) << bad.err.toStdString();
    const QList<QJsonObject> summary = JsonLines(bad.out);
    ASSERT_EQ(summary.size(), 1);
    EXPECT_EQ(summary[0]["exit_code"], 2);
}

// --- Many devices, bounded time, interruption -------------------------------------------

TEST(CliFleet, EndsWithinTheLoginBoundWithEveryDeviceOnce)
{
    DeviceFleet fleet(3);
    DeviceSim hanging({"--fault", "never-answer"});
    Files files;
    const QString dead = QStringLiteral("127.0.0.1:%1").arg(UnusedPort());
    const QStringList& working = fleet.addresses();
    const QString devices = files.write(
        "site.txt", QStringLiteral("# the site\n%1\n%2\t# by the gate\n%3 intruder\n"
                                   "%4\n\n%5\n")
                        .arg(working[0], working[1], working[2], hanging.address(), dead)
                        .toUtf8());
    const Cli cli = RunCli(
        {"--json", "--devices", devices, "--password-file", files.password(), "set-mode", "2"});
    EXPECT_EQ(cli.exitCode, 1);
    // About the login bound, not the sum of the devices' times.
    const qint64 bound = std::chrono::milliseconds(device::kLoginBounds.total).count();
    EXPECT_GE(cli.ms, bound - 500);
    EXPECT_LT(cli.ms, bound + 4000);

    const QList<QJsonObject> objects = JsonLines(cli.out);
    const QHash<QString, QJsonObject> byDevice = ByDevice(objects);
    ASSERT_EQ(byDevice.size(), 5) << cli.out.toStdString();
    EXPECT_EQ(objects.size(), 6);
    EXPECT_EQ(byDevice[working[0]]["status"], "ok");
    EXPECT_EQ(byDevice[working[1]]["status"], "ok");
    EXPECT_EQ(byDevice[working[2]]["reason"], "login refused: 401 Unauthorized (user intruder)");
    EXPECT_EQ(byDevice[working[2]]["source"], devices + ":4");
    EXPECT_EQ(byDevice[hanging.address()]["reason"], "no reply to the login within 10 s");
    EXPECT_EQ(byDevice[dead]["reason"], "connection refused");
    EXPECT_EQ(Forms(fleet.commands(0)), "LHLHLH");
    EXPECT_EQ(Forms(fleet.commands(1)), "LHLHLH");
    EXPECT_TRUE(fleet.commands(2).isEmpty());
    EXPECT_EQ(objects.last()["ok"], 2);
    EXPECT_EQ(objects.last()["failed"], 3);
}

TEST(CliInterrupt, SigintStartsNoMoreDevicesAndReportsEachOnce)
{
    DeviceFleet hanging(2, {"--fault", "never-answer"});
    DeviceFleet idle(4);
    Files files;
    QStringList arguments{"--json",         "--jobs",   "2", "--password-file",
                          files.password(), "set-mode", "5"};
    arguments << hanging.addresses() << idle.addresses();

    // The logins under way wait out their bound: a second's here, not the real ten
    // (CliFleet waits that one out).
    const std::chrono::milliseconds bound(1000);
    QProcess process;
    process.setProcessEnvironment(
        CliEnvironment({QStringLiteral("PENROVA_BOUNDS=1000,%1,1000,1000").arg(bound.count())}));
    process.start(QStringLiteral(PENROVA_CLI), arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
    // Both jobs are in their logins once both hanging devices have a request.
    ASSERT_TRUE(WaitUntil(
        [&] { return !hanging.requests(0).isEmpty() && !hanging.requests(1).isEmpty(); }, 5000));
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    SendSignal(process, SIGINT);
    ASSERT_TRUE(process.waitForFinished(20000));
    // The logins under way end within their bound, then nothing more.
    EXPECT_LT(sinceSignal.elapsed(), bound.count() + 3000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);

    const QByteArray out = process.readAllStandardOutput();
    const QList<QJsonObject> objects = JsonLines(out);
    const QHash<QString, QJsonObject> byDevice = ByDevice(objects);
    ASSERT_EQ(byDevice.size(), 6) << out.toStdString();
    EXPECT_EQ(objects.size(), 7);
    for (const QString& address : hanging.addresses()) {
        EXPECT_EQ(byDevice[address]["status"], "failed");
        EXPECT_EQ(byDevice[address]["reason"], "no reply to the login within 1 s");
    }
    for (int i = 0; i < idle.count(); ++i) {
        EXPECT_EQ(byDevice[idle.addresses()[i]]["status"], "not_started");
        EXPECT_EQ(byDevice[idle.addresses()[i]]["attempts"], 0);
        EXPECT_EQ(idle.intake(i).connections, 0);
    }
    const QJsonObject summary = objects.last();
    EXPECT_EQ(summary["interrupted"], true);
    EXPECT_EQ(summary["not_started"], 4);
    EXPECT_EQ(summary["exit_code"], 1);
    EXPECT_TRUE(process.readAllStandardError().contains("interrupted"));
}

TEST(CliOutput, ASecondSignalEndsAtOnce)
{
    DeviceSim hanging({"--fault", "never-answer"});
    Files files;
    QProcess process;
    process.setProcessEnvironment(CliEnvironment());
    process.start(QStringLiteral(PENROVA_CLI),
                  {"--password-file", files.password(), "login", hanging.address()});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([&] { return !hanging.requests().isEmpty(); }, 5000));
    QElapsedTimer timer;
    timer.start();
    SendSignal(process, SIGTERM);
    // The second comes once the first is heard, as the run's notice says.
    process.setReadChannel(QProcess::StandardError);
    QByteArray said;
    ASSERT_TRUE(WaitUntil(
        [&] {
            process.waitForReadyRead(20);
            said += process.readAllStandardError();
            return said.contains("penrova-cli: interrupted");
        },
        5000, 0))
        << said.toStdString();
    SendSignal(process, SIGINT);
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(process.exitCode(), 128 + SIGINT);
}

} // namespace
} // namespace penrova::test
