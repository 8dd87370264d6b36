// penrova-cli discover against the simulator spread over many loopback
// addresses, among decoys this test plays itself: exactly the devices are
// found, nothing but the unauthenticated GET reaches them, and the file it
// writes is one --devices reads.
#include "tests/support/cli_run.h"
#include "tests/support/device_sim.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace penrova::test {
namespace {

// A /24 of loopback of this process's own, so parallel cases never meet.
QByteArray Net()
{
    return "127.113." + QByteArray::number(20 + getpid() % 200) + '.';
}

// A listener on a loopback address: it answers each request with the same
// bytes and closes, or (with no reply) never accepts, so a connection is
// made and nothing ever comes back.
class Decoy {
public:
    Decoy(const QByteArray& host, quint16 port, QByteArray reply = {}, int backlog = 128)
        : reply_(std::move(reply))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host.constData(), &address.sin_addr);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << host.constData() << ':' << port;
        EXPECT_EQ(::listen(fd_, backlog), 0);
        if (!reply_.isEmpty())
            thread_ = std::thread([this] { Serve(); });
    }
    ~Decoy()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    QList<QByteArray> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve()
    {
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            QByteArray request;
            char buffer[4096];
            pollfd in{connection, POLLIN, 0};
            while (!request.contains("\r\n\r\n") && ::poll(&in, 1, 2000) > 0) {
                const ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, got);
            }
            {
                std::lock_guard lock(mutex_);
                requests_.append(request);
            }
            (void)!::write(connection, reply_.constData(), size_t(reply_.size()));
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
        }
    }

    QByteArray reply_;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    QList<QByteArray> requests_;
};

// A simulator with these arguments, recording into dir, ended with the case.
class Sim {
public:
    Sim(const QStringList& arguments, int devices, const QString& dir)
    {
        const QStringList lines
            = StartDeviceSim(process_,
                             arguments
                                 + QStringList{"--user", DeviceSim::kUser, "--password",
                                               DeviceSim::kPassword, "--record", dir, "--quiet"},
                             devices);
        EXPECT_EQ(lines.size(), devices) << process_.readAllStandardError().toStdString();
    }
    ~Sim()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }

private:
    QProcess process_;
};

// The devices file's device lines, comments and blank lines left out.
QByteArrayList DeviceLines(const QByteArray& file)
{
    QByteArrayList lines;
    for (const QByteArray& line : file.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            lines << line;
    }
    return lines;
}

QByteArray AddressOf(const QByteArray& line)
{
    return line.left(line.indexOf(' '));
}

// Only the login URL, fetched without a credential, a session or a body.
void ExpectOnlyTheBareProbe(const QList<QByteArray>& requests, const std::string& where)
{
    ASSERT_EQ(requests.size(), 1) << where;
    const QByteArray head = HeadOf(requests[0]);
    EXPECT_TRUE(head.startsWith("GET /cgi-bin/web.cgi?mod=session&cmd=login HTTP/1.1\r\n"))
        << where << ": " << head.toStdString();
    for (const char* name : {"authorization:", "session-id:", "cookie:", "content-length:"})
        EXPECT_FALSE(head.toLower().contains(name)) << where << ": " << head.toStdString();
    EXPECT_TRUE(BodyOf(requests[0]).isEmpty()) << where;
}

TEST(Discover, FindsExactlyTheDevicesAmongDecoysAndSendsThemOnlyTheBareProbe)
{
    const QByteArray net = Net();
    const quint16 port = FreePorts(6, 30000, 50000);
    ASSERT_NE(port, 0);
    const auto at = [&](int host) { return net + QByteArray::number(host); };
    const auto on = [&](int host, int k) {
        return QString::fromLatin1(at(host) + ':' + QByteArray::number(port + k));
    };
    QTemporaryDir dir;
    // Devices 1-6 at .1:P, .2:P+1 ... .6:P+5 (the simulator's --hosts spreading).
    const Sim devices({"--listen", on(1, 0), "--count", "6", "--hosts", "6"}, 6,
                      dir.filePath("devices"));
    const Sim basic({"--listen", on(20, 0), "--fault", "basic-only"}, 1, dir.filePath("basic"));
    const Sim tls({"--listen", on(21, 1), "--fault", "tls"}, 1, dir.filePath("tls"));
    const Decoy web(at(22), port + 2, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    // Text no device file could hold as it is: quotes, a backslash, an escape, a byte
    // that is not UTF-8, a realm past 80 characters.
    const QByteArray realm = "we \\\"ird\\\" " + QByteArray(100, 'r');
    const Decoy odd(at(23), port + 3,
                    "HTTP/1.1 401 Unauthorized\r\nServer: box \"1\" \\ \x1b[31m \xff\r\n"
                    "WWW-Authenticate: Basic realm=\"b\"\r\n"
                    "WWW-Authenticate: Digest realm=\""
                        + realm
                        + "\", qop=\"auth\", algorithm=SHA-256, nonce=\"n\"\r\n"
                          "Content-Length: 0\r\n\r\n");
    const Decoy silent(at(24), port + 4);

    Files files;
    const Cli cli = RunCli({"discover", "--ports", QStringLiteral("%1-%2").arg(port).arg(port + 5),
                            "--connect-timeout", "0.5", QString::fromLatin1(net + "0/27")});
    ASSERT_EQ(cli.exitCode, 0) << cli.all().toStdString();

    QByteArrayList expected;
    for (int k = 0; k < 6; ++k)
        expected << on(1 + k, k).toLatin1();
    expected << on(23, 3).toLatin1();
    const QByteArrayList lines = DeviceLines(cli.out);
    QByteArrayList found;
    for (const QByteArray& line : lines)
        found << AddressOf(line);
    EXPECT_EQ(found, expected) << cli.out.toStdString(); // in the addresses' order
    EXPECT_TRUE(cli.out.startsWith("# found by penrova-cli discover at "));
    EXPECT_TRUE(lines.value(0).contains("# realm \"Penrova Device\" server \"\""));
    const QByteArray oddLine = lines.value(6);
    EXPECT_TRUE(oddLine.contains("realm \"we \\\"ird\\\" rrr")) << oddLine.toStdString();
    EXPECT_TRUE(oddLine.contains("rrr...\" server \"box \\\"1\\\" \\\\ \\x1b[31m \\xff\""))
        << oddLine.toStdString();
    // 30 hosts (.1 to .30) at 6 ports: 3 others, 1 silent, the rest refused.
    EXPECT_TRUE(
        cli.err.contains("180 probed: 7 devices, 169 refused, 1 silent, 3 other, 0 not probed"))
        << cli.err.toStdString();

    for (int k = 0; k < 6; ++k)
        ExpectOnlyTheBareProbe(RecordedRequests(DeviceRecordDir(dir.filePath("devices"), k, 6)),
                               "device " + std::to_string(k + 1));
    ExpectOnlyTheBareProbe(RecordedRequests(dir.filePath("basic")), "basic");
    ExpectOnlyTheBareProbe(web.requests(), "404");
    ExpectOnlyTheBareProbe(odd.requests(), "odd");

    // The file reads back as it is: every device in it logs in, once.
    const QString file = files.write("found.txt", cli.out);
    const Cli login
        = RunCli({"--json", "--devices", file, "--password-file", files.password(), "login"});
    EXPECT_EQ(login.exitCode, 1) << login.all().toStdString(); // the odd one is no simulator
    const QHash<QString, QJsonObject> byDevice = ByDevice(JsonLines(login.out));
    ASSERT_EQ(byDevice.size(), 7) << login.all().toStdString();
    for (const QByteArray& address : expected)
        EXPECT_EQ(byDevice[QString::fromLatin1(address)]["status"].toString(),
                  address == expected.back() ? "failed" : "ok")
            << address.toStdString();
}

TEST(Discover, JsonAndTheOutputFile)
{
    const QByteArray net = Net();
    const quint16 port = FreePorts(2, 30000, 50000);
    QTemporaryDir dir;
    const Sim devices({"--listen", QString::fromLatin1(net + "2:" + QByteArray::number(port)),
                       "--count", "2", "--hosts", "2"},
                      2, dir.filePath("devices"));
    Files files;
    const QString out = files.path("site.txt");
    const QStringList run{"discover",
                          "--json",
                          "--ports",
                          QStringLiteral("%1,%2").arg(port + 1).arg(port),
                          "-o",
                          out,
                          QString::fromLatin1(net + "1-4")};
    const Cli cli = RunCli(run);
    ASSERT_EQ(cli.exitCode, 0) << cli.all().toStdString();
    const QList<QJsonObject> objects = JsonLines(cli.out);
    ASSERT_EQ(objects.size(), 3) << cli.out.toStdString();
    QStringList seen;
    for (int i = 0; i < 2; ++i) {
        seen << objects[i]["device"].toString();
        EXPECT_EQ(objects[i]["realm"].toString(), "Penrova Device");
        EXPECT_EQ(objects[i]["algorithm"].toString(), "MD5");
        EXPECT_EQ(objects[i]["qop"].toString(), "auth");
        EXPECT_TRUE(objects[i]["server"].isNull());
    }
    seen.sort();
    const QString first = QString::fromLatin1(net + "2:") + QString::number(port);
    const QString second = QString::fromLatin1(net + "3:") + QString::number(port + 1);
    EXPECT_EQ(seen, QStringList({first, second}));
    const QJsonObject& summary = objects[2];
    EXPECT_EQ(summary["command"].toString(), "discover");
    EXPECT_EQ(summary["probes"].toInt(), 8); // 4 addresses taken as written, 2 ports
    EXPECT_EQ(summary["probed"].toInt(), 8);
    EXPECT_EQ(summary["devices"].toInt(), 2);
    EXPECT_EQ(summary["refused"].toInt(), 6);
    EXPECT_EQ(summary["exit_code"].toInt(), 0);

    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArrayList lines = DeviceLines(written.readAll());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(AddressOf(lines[0]), first.toLatin1());
    EXPECT_EQ(AddressOf(lines[1]), second.toLatin1());

    // An existing file stays as it is without --force, and nothing is sent.
    const Cli again = RunCli(run);
    EXPECT_EQ(again.exitCode, 2) << again.all().toStdString();
    EXPECT_TRUE(again.err.contains("exists; give --force")) << again.err.toStdString();
    const Cli forced = RunCli(run + QStringList{"--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.all().toStdString();
    EXPECT_EQ(RecordedRequests(DeviceRecordDir(dir.filePath("devices"), 0, 2)).size(), 2);
}

TEST(Discover, TooManyProbesOrABadTargetSendNothing)
{
    QTemporaryDir dir;
    const quint16 port = FreePorts(1, 30000, 50000);
    const QString device = QStringLiteral("127.0.0.1:%1").arg(port);
    const Sim sim({"--listen", device}, 1, dir.path());
    const QString ports = QStringLiteral("--ports=%1,%2").arg(port).arg(port + 1);
    Files files;
    const QString existing = files.write("existing.txt", "keep\n");
    const struct {
        QStringList arguments;
        const char* says;
    } cases[] = {
        {{"discover", ports, "127.0.0.0/16"},
         "holds 65534 addresses; at 2 ports that is 131068 probes, more than the 65536 one run "
         "makes"},
        {{"discover", "127.0.0.0/15"},
         "holds 131070 addresses; at 1 port that is more than the 65536 probes one run makes"},
        {{"discover", "fd00::/64"}, "holds 18446744073709551616 addresses"},
        {{"discover", "::/0"}, "holds 340282366920938463463374607431768211456 addresses"},
        {{"discover", ports, "127.0.0.0/17", "127.0.128.0/17"},
         "the targets make 131064 probes (65532 addresses at 2 ports); one run makes at most "
         "65536"},
        {{"discover", "127.0.0.1:80"}, "give the ports with --ports"},
        {{"discover", "127.0.0.9-3"}, "E is the last address's last number, 9 to 255"},
        {{"discover", "127.0.0.300"}, "is not an IPv4 address"},
        {{"discover", "127.0.0.0/33"}, "the prefix length is 0 to 32"},
        {{"discover", "--ports", "0", "127.0.0.1"}, "--ports is ports 1 to 65535"},
        {{"discover", "--ports", "90-80", "127.0.0.1"}, "--ports is ports 1 to 65535"},
        {{"discover", "--ports", "80,", "127.0.0.1"}, "--ports is ports 1 to 65535"},
        {{"discover", "--connect-timeout", "0", "127.0.0.1"}, "--connect-timeout is seconds"},
        {{"discover"}, "discover needs a TARGET"},
        {{"discover", "--force", "127.0.0.1"}, "--force goes with --output FILE"},
        {{"discover", "-o", existing, "127.0.0.1"}, "exists; give --force to replace it"},
        {{"discover", "--password-file", files.password(), "127.0.0.1"},
         "--password-file does not go with discover, which sends no credentials"},
        {{"discover", "--devices", existing, "127.0.0.1"}, "--devices does not go with discover"},
        {{"--ports", "80", "login", device}, "--ports goes with discover only"},
    };
    for (const auto& each : cases) {
        const Cli cli = RunCli(each.arguments);
        EXPECT_EQ(cli.exitCode, 2) << each.arguments.join(' ').toStdString();
        EXPECT_TRUE(cli.err.contains(each.says))
            << each.arguments.join(' ').toStdString() << ": " << cli.err.toStdString();
    }
    EXPECT_EQ(RecordedRequests(dir.path()).size(), 0);
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep\n");
    // Just inside the bound: a /16 at one port is its 65,534 hosts.
    const Cli json = RunCli({"discover", "--json", ports, "127.0.0.0/16"});
    const QList<QJsonObject> objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 1);
    EXPECT_EQ(objects[0]["exit_code"].toInt(), 2);
    EXPECT_TRUE(objects[0]["error"].toString().contains("131068"));
}

TEST(Discover, AnInterruptStopsTheProbesAndWritesWhatWasFound)
{
    const QByteArray net = Net();
    const quint16 port = FreePorts(1, 30000, 50000);
    QTemporaryDir dir;
    // 15 devices at .1-.15, a listener that never answers at each of .16-.30: with two
    // probes in flight the silent ones hold the run for seconds.
    const Sim devices({"--listen", QString::fromLatin1(net + "1:" + QByteArray::number(port)),
                       "--count", "15", "--hosts", "15"},
                      15, dir.filePath("devices"));
    std::vector<std::unique_ptr<Decoy>> silent;
    for (int host = 16; host <= 30; ++host)
        silent.push_back(std::make_unique<Decoy>(net + QByteArray::number(host), port + host - 1));
    Files files;
    const QString out = files.path("found.txt");
    CliProcess cli({"discover", "--json", "--jobs", "2", "--ports",
                    QStringLiteral("%1-%2").arg(port).arg(port + 29), "-o", out,
                    QString::fromLatin1(net + "1-30")});
    ASSERT_TRUE(cli.ReadUntil("\"device\"", 20000))
        << cli.Read().toStdString() << cli.err().toStdString();
    cli.Signal(SIGINT);
    const QDeadlineTimer deadline(20000);
    int status = -1;
    while (status < 0 && !deadline.hasExpired()) {
        cli.Read(20);
        status = cli.Wait(0);
    }
    const QByteArray output = cli.Read();
    EXPECT_EQ(status, 1) << output.toStdString() << cli.err().toStdString();
    EXPECT_TRUE(cli.err().contains("interrupted; running probes finish"))
        << cli.err().toStdString();
    const QList<QJsonObject> objects = JsonLines(output);
    ASSERT_FALSE(objects.isEmpty());
    const QJsonObject summary = objects.back();
    EXPECT_TRUE(summary["interrupted"].toBool());
    EXPECT_GT(summary["not_probed"].toInt(), 0);
    EXPECT_EQ(summary["probed"].toInt() + summary["not_probed"].toInt(), 900);
    const int found = summary["devices"].toInt();
    EXPECT_EQ(objects.size(), found + 1);

    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray file = written.readAll();
    EXPECT_TRUE(file.split('\n')[0].endsWith(" of 900 (interrupted)")) << file.toStdString();
    EXPECT_EQ(DeviceLines(file).size(), found);
}

// The probe's connect is its own, on the event loop: a connect that never
// completes (a listener whose queue is full drops the SYN) ends at the
// connect bound as silent, and a name reaches its device by the address it
// resolved to while the request still names the host as given.
TEST(Discover, ItsOwnConnectKeepsItsBoundAndANameKeepsItsHost)
{
    const QByteArray net = Net();
    const quint16 port = FreePorts(1, 30000, 50000);
    QTemporaryDir dir;
    const Sim device({"--listen", QStringLiteral("127.0.0.1:%1").arg(port)}, 1, dir.path());

    // Backlog 0 holds one connection, and this test takes it first; the spare
    // lets a SYN in flight during the fill settle before the probe.
    const QByteArray full = net + "40";
    const Decoy queue(full, port, {}, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, full.constData(), &address.sin_addr);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    ::usleep(200'000);

    const Cli cli = RunCli({"discover", "--connect-timeout", "0.5", "--ports",
                            QString::number(port), QString::fromLatin1(full), "localhost"});
    for (const int fd : fillers)
        ::close(fd);
    ASSERT_EQ(cli.exitCode, 0) << cli.all().toStdString();
    EXPECT_TRUE(cli.err.contains("2 probed: 1 device, 0 refused, 1 silent, 0 other"))
        << cli.err.toStdString();
    const QByteArrayList lines = DeviceLines(cli.out);
    ASSERT_EQ(lines.size(), 1) << cli.out.toStdString();
    EXPECT_EQ(AddressOf(lines[0]), "localhost:" + QByteArray::number(port));
    const QList<QByteArray> requests = RecordedRequests(dir.path());
    ExpectOnlyTheBareProbe(requests, "by name");
    EXPECT_TRUE(
        HeadOf(requests.value(0)).contains("\r\nHost: localhost:" + QByteArray::number(port)))
        << HeadOf(requests.value(0)).toStdString();
}

TEST(Discover, TheOutputIsARegularFileCheckedBeforeAnyProbe)
{
    QTemporaryDir dir;
    const quint16 port = FreePorts(1, 30000, 50000);
    const Sim sim({"--listen", QStringLiteral("127.0.0.1:%1").arg(port)}, 1, dir.filePath("sim"));
    Files files;
    const QString fifo = files.path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = files.path("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    struct Case {
        QStringList output;
        QByteArray says;
    };
    QList<Case> cases{
        {{"-o", fifo}, "--output \"" + fifo.toUtf8() + "\" is not a regular file"},
        {{"-o", fifo, "--force"}, "is not a regular file"},
        {{"-o", folder, "--force"}, "--output \"" + folder.toUtf8() + "\" is a folder"},
        {{"-o", files.path("missing/found.txt")},
         "found.txt\" cannot be written: No such file or directory"},
        {{"--json", "-o", "-"}, "--output - and --json would both write standard output"},
    };
    // A device node of this case's own, as /dev/full is (root alone may make
    // one, and only root could have it replaced), and a link to it.
    const QString node = files.path("full");
    const QString link = files.path("link");
    const bool nodes
        = ::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, ::makedev(1, 7)) == 0;
    if (nodes) {
        ASSERT_TRUE(QFile::link(node, link));
        cases.append({{"-o", node, "--force"},
                      "--output \"" + node.toUtf8()
                          + "\" is not a "
                            "regular file"});
        cases.append({{"-o", link, "--force"}, "is not a regular file"});
    }
    const QStringList probe{"discover", "--ports", QString::number(port), "127.0.0.1"};
    for (const Case& c : cases) {
        const Cli cli = RunCli(probe + c.output);
        EXPECT_EQ(cli.exitCode, 2) << c.output.join(' ').toStdString();
        EXPECT_TRUE(cli.err.contains(c.says))
            << c.output.join(' ').toStdString() << ": " << cli.err.toStdString();
    }
    EXPECT_EQ(RecordedRequests(dir.filePath("sim")).size(), 0);
    struct stat status { };
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    if (nodes) {
        ASSERT_EQ(::lstat(QFile::encodeName(node).constData(), &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode));
        EXPECT_TRUE(QFileInfo(link).isSymLink());
    }

    // "-" is standard output, with the summary on standard error as without --output.
    const Cli dash = RunCli(probe + QStringList{"-o", "-"});
    EXPECT_EQ(dash.exitCode, 0) << dash.all().toStdString();
    EXPECT_EQ(DeviceLines(dash.out), QByteArrayList{"127.0.0.1:" + QByteArray::number(port)
                                                    + "  # realm \"Penrova Device\" server \"\""});
    EXPECT_TRUE(dash.err.contains("1 probed: 1 device")) << dash.err.toStdString();
}

TEST(Discover, ADeviceReachedUnderSeveralEntriesIsListedOnce)
{
    QTemporaryDir dir;
    const quint16 port = FreePorts(1, 30000, 50000);
    const Sim sim({"--listen", QStringLiteral("127.0.0.1:%1").arg(port)}, 1, dir.filePath("sim"));
    Files files;
    const QString out = files.path("found.txt");
    const QByteArray at = ":" + QByteArray::number(port);
    // localhost and the IPv4-mapped address reach 127.0.0.1 too.
    const QStringList run{"discover", "--ports",   QString::number(port), "-o", out, "127.0.0.1",
                          "::1",      "localhost", "::ffff:127.0.0.1"};
    const Cli cli = RunCli(run);
    ASSERT_EQ(cli.exitCode, 0) << cli.all().toStdString();
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray file = written.readAll();
    QByteArrayList addresses;
    for (const QByteArray& line : DeviceLines(file))
        addresses << AddressOf(line);
    EXPECT_EQ(addresses, QByteArrayList{"127.0.0.1" + at}) << file.toStdString();
    EXPECT_TRUE(file.startsWith("# found by penrova-cli discover at ")
                && file.split('\n')[0].endsWith(": 1 device in 4 probes"))
        << file.toStdString();
    for (const QByteArray& other : {"localhost" + at, "[::ffff:127.0.0.1]" + at})
        EXPECT_TRUE(cli.err.contains("penrova-cli: 127.0.0.1" + at + " and " + other
                                     + " are one device: both reach 127.0.0.1" + at
                                     + "; listed once\n"))
            << cli.err.toStdString();
    EXPECT_TRUE(cli.out.startsWith("4 probed: 1 device, 2 found again under another entry, "))
        << cli.out.toStdString();

    // The file reads back: one device, set once.
    const Cli set = RunCli(
        {"--json", "--devices", out, "--password-file", files.password(), "set-mode", "1"});
    EXPECT_EQ(set.exitCode, 0) << set.all().toStdString();
    EXPECT_EQ(ByDevice(JsonLines(set.out)).size(), 1);

    // JSON tells each probe that found it, and counts the device once.
    const Cli json = RunCli(run + QStringList{"--json", "--force"});
    const QList<QJsonObject> objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 4) << json.all().toStdString();
    EXPECT_EQ(objects.back()["devices"], 1);
    EXPECT_EQ(objects.back()["duplicates"], 2);
}

TEST(Discover, LostOutputIsNoSuccess)
{
    CliProcess cli({"discover", QStringLiteral("--ports=%1").arg(UnusedPort()), "127.0.0.1"},
                   CliProcess::Out::DevFull);
    EXPECT_EQ(cli.Wait(20000), 1);
    EXPECT_TRUE(cli.err().contains("standard output")) << cli.err().toStdString();
}

} // namespace
} // namespace penrova::test
