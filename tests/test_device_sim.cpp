// The simulator playing a fleet: each device its own, talked to by real clients (the curl
// tool and raw sockets), never through Penrova's own code.
#include "tests/support/basics.h"
#include "tests/support/device_sim.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace penrova::test {
namespace {

const QByteArray kLoginTarget = "/cgi-bin/web.cgi?mod=session&cmd=login";
const QByteArray kCommand = R"({"mod":"hardware_config","cmd":"set","param":)"
                            R"({"alarm_out_high_level":1,"custom_io_func1":0,"ircut_convert":0}})";
const QByteArray kOk = R"({"mod":"hardware_config","cmd":"set","result":"status:ok"})";
const QByteArray kUpperOk = R"({"mod":"hardware_config","cmd":"set","result":"STATUS:OK"})";
const QByteArray kFailed
    = R"({"mod":"hardware_config","cmd":"set","result":"error","reason":"command failed"})";
const QByteArray kInvalidSession
    = R"({"mod":"hardware_config","cmd":"set","result":"error","reason":"invalid session"})";

// The curl tool's stdout, or nothing when it failed.
QByteArray Curl(const QStringList& arguments)
{
    QProcess curl;
    curl.start("curl", QStringList{"-sS", "--noproxy", "*", "--max-time", "20"} + arguments);
    if (!curl.waitForFinished(30000) || curl.exitStatus() != QProcess::NormalExit
        || curl.exitCode() != 0)
        return {};
    return curl.readAllStandardOutput();
}

// A Digest login with curl; the Session-Id the device issued, empty when there was none.
QByteArray Login(const QString& address)
{
    const QByteArray headers = Curl(
        {"--digest", "-u", QStringLiteral("%1:%2").arg(DeviceSim::kUser, DeviceSim::kPassword),
         "-D", "-", "-o", "/dev/null", "http://" + address + kLoginTarget});
    QByteArray session;
    for (const QByteArray& line : headers.split('\n')) {
        if (line.toLower().startsWith("session-id:"))
            session = line.mid(11).trimmed();
    }
    return session;
}

// One command posted with this session; the device's reply body.
QByteArray Command(const QString& address, const QByteArray& session)
{
    return Curl({"-H", "Session-Id: " + session, "-H", "Content-Type: application/json",
                 "--data-binary", kCommand, "http://" + address + "/cgi-bin/web.cgi"});
}

// Sends raw bytes on a new connection; everything that came back until the device closed.
QByteArray Exchange(const QString& address, const QByteArray& request)
{
    QTcpSocket socket;
    const qsizetype colon = address.lastIndexOf(u':');
    socket.connectToHost(address.left(colon), address.mid(colon + 1).toUShort());
    if (!socket.waitForConnected(10000))
        return {};
    socket.write(request);
    QByteArray reply;
    while (socket.waitForReadyRead(10000))
        reply += socket.readAll();
    return reply + socket.readAll();
}

QByteArray LoginRequest(const QByteArray& authorization = {})
{
    return "GET " + kLoginTarget + " HTTP/1.1\r\nHost: device\r\nConnection: close\r\n"
           + (authorization.isEmpty() ? QByteArray() : "Authorization: " + authorization + "\r\n")
           + "\r\n";
}

QByteArray CommandRequest(const QByteArray& session)
{
    return "POST /cgi-bin/web.cgi HTTP/1.1\r\nHost: device\r\nConnection: close\r\nSession-Id: "
           + session + "\r\nContent-Type: application/json\r\nContent-Length: "
           + QByteArray::number(kCommand.size()) + "\r\n\r\n" + kCommand;
}

// Every value of a header in a raw reply, in order.
QList<QByteArray> HeaderValues(const QByteArray& reply, QByteArrayView name)
{
    QList<QByteArray> values;
    const QList<QByteArray> lines = reply.left(reply.indexOf("\r\n\r\n")).split('\n');
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && QByteArrayView(line).first(colon).compare(name, Qt::CaseInsensitive) == 0)
            values.append(line.mid(colon + 1).trimmed());
    }
    return values;
}

QByteArray BodyOfReply(const QByteArray& reply)
{
    return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}

sockaddr_in SocketAddress(const QString& address)
{
    const qsizetype colon = address.lastIndexOf(u':');
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(address.mid(colon + 1).toUShort());
    inet_pton(AF_INET, address.left(colon).toLatin1().constData(), &in.sin_addr);
    return in;
}

// A client on a plain socket, for what QTcpSocket hides: refused and unanswered connects,
// many connections at once. Closed when it goes.
class Client {
public:
    // Connects, waiting at most timeoutMs.
    explicit Client(const QString& address, int timeoutMs = 10000)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
        const sockaddr_in peer = SocketAddress(address);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0
            && errno != EINPROGRESS)
            return;
        pollfd writable{fd_, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected_ = ::poll(&writable, 1, timeoutMs) == 1
                     && ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    bool send(QByteArrayView bytes)
    {
        pollfd writable{fd_, POLLOUT, 0};
        while (!bytes.isEmpty() && ::poll(&writable, 1, 10000) == 1) {
            const ssize_t sent = ::send(fd_, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes = bytes.sliced(sent);
        }
        return bytes.isEmpty();
    }

    // What arrives until the device closes (closed set) or is silent for 10 s.
    QByteArray readToEnd(bool* closed = nullptr)
    {
        QByteArray bytes;
        char buffer[65536];
        pollfd readable{fd_, POLLIN, 0};
        for (;;) {
            if (::poll(&readable, 1, 10000) != 1)
                break;
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            bytes.append(buffer, got);
        }
        return bytes;
    }

private:
    int fd_;
    bool connected_ = false;
};

QByteArray Md5(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// The simulator's lines about one device, its address prefix taken off.
QStringList LinesOf(DeviceFleet& fleet, int device)
{
    const QString prefix = fleet.addresses().value(device) + u' ';
    QStringList lines;
    for (const QString& line : fleet.output().split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(prefix))
            lines.append(line.mid(prefix.size()));
    }
    return lines;
}

bool AnyStartsWith(const QStringList& lines, const QString& start, const QString& end = {})
{
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) {
        return line.startsWith(start) && line.endsWith(end);
    });
}

// The intake of a one-device simulator started without --record, which tells it on stderr;
// whatever else came there is kept in errors.
Intake AskIntake(QProcess& sim, QByteArray& errors)
{
    static const QRegularExpression told(
        QStringLiteral(R"(: (\d+) connections accepted, (\d+) requests read\n)"));
    const qsizetype from = errors.size();
    ::kill(pid_t(sim.processId()), SIGUSR1);
    sim.setReadChannel(QProcess::StandardError);
    QRegularExpressionMatch match;
    WaitUntil(
        [&] {
            sim.waitForReadyRead(100);
            errors += sim.readAllStandardError();
            match = told.match(QString::fromUtf8(errors.sliced(from)));
            return match.hasMatch();
        },
        20000, 0);
    sim.setReadChannel(QProcess::StandardOutput);
    if (!match.hasMatch()) {
        ADD_FAILURE() << "no intake on stderr: " << errors.constData();
        return {};
    }
    return {match.captured(1).toLongLong(), match.captured(2).toLongLong()};
}

// The state of a process as /proc tells it: 'T' once it has stopped.
char ProcessState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    const qsizetype at = line.lastIndexOf(')') + 2;
    return at > 1 && at < line.size() ? line[at] : '?';
}

TEST(DeviceFleetTest, FaultsForOneDeviceLeaveTheOthersAlone)
{
    // upper-marker for every device; device 2 closes every connection; device 3 fails
    // its own first command.
    DeviceFleet fleet(
        3, {"--fault", "upper-marker", "--fault", "2:close-at-once", "--fail-command", "3:1"});
    const QStringList& address = fleet.addresses();
    ASSERT_EQ(address.size(), 3);
    EXPECT_EQ(QSet<QString>(address.cbegin(), address.cend()).size(), 3);

    const QByteArray first = Login(address[0]);
    const QByteArray third = Login(address[2]);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(third.isEmpty());
    EXPECT_TRUE(Login(address[1]).isEmpty());

    EXPECT_EQ(Command(address[0], first), kUpperOk);
    EXPECT_EQ(Command(address[2], third), kFailed);
    EXPECT_EQ(Command(address[2], third), kUpperOk);
    EXPECT_EQ(Command(address[0], first), kUpperOk);

    // Each device counts its own commands, and every line names its device.
    const QStringList one = LinesOf(fleet, 0);
    const QStringList two = LinesOf(fleet, 1);
    const QStringList three = LinesOf(fleet, 2);
    EXPECT_TRUE(AnyStartsWith(one, "login: user admin accepted"));
    EXPECT_TRUE(AnyStartsWith(one, "command 2: hardware_config set", "[fault upper-marker]"));
    EXPECT_FALSE(AnyStartsWith(one, "command 3:"));
    EXPECT_EQ(two, QStringList{"connection: closed at once [fault close-at-once]"});
    EXPECT_TRUE(AnyStartsWith(three, "command 1: hardware_config set",
                              "[fail-command: reply without status:ok]"));
    EXPECT_TRUE(AnyStartsWith(three, "command 2: hardware_config set", "[fault upper-marker]"));
    EXPECT_EQ(one.size() + two.size() + three.size(),
              fleet.output().split(u'\n', Qt::SkipEmptyParts).size());
}

TEST(DeviceFleetTest, SessionsAndNoncesBelongToTheDeviceThatIssuedThem)
{
    DeviceFleet fleet(2, {"--session", "2:preset-two", "--session", "everywhere"});
    const QStringList& address = fleet.addresses();
    ASSERT_EQ(address.size(), 2);

    const QByteArray issued = Login(address[0]);
    ASSERT_FALSE(issued.isEmpty());
    EXPECT_EQ(Command(address[1], issued), kInvalidSession);
    EXPECT_EQ(Command(address[0], issued), kOk);
    EXPECT_EQ(Command(address[0], "preset-two"), kInvalidSession);
    EXPECT_EQ(Command(address[1], "preset-two"), kOk);
    EXPECT_EQ(Command(address[0], "everywhere"), kOk);
    EXPECT_EQ(Command(address[1], "everywhere"), kOk);

    // A right answer to device 1's challenge is no answer to device 2.
    const QByteArray challenge = Exchange(address[0], LoginRequest());
    const auto param = [&](const char* name) {
        return QRegularExpression(QStringLiteral("%1=\"([^\"]*)\"").arg(name))
            .match(QString::fromLatin1(challenge))
            .captured(1)
            .toLatin1();
    };
    const QByteArray realm = param("realm");
    const QByteArray nonce = param("nonce");
    ASSERT_FALSE(nonce.isEmpty()) << challenge.constData();
    const QByteArray ha1
        = Md5(QByteArray(DeviceSim::kUser) + ':' + realm + ':' + DeviceSim::kPassword);
    const QByteArray response
        = Md5(ha1 + ':' + nonce + ":00000001:c0ffee:auth:" + Md5("GET:" + kLoginTarget));
    const QByteArray authorization = "Digest username=\"" + QByteArray(DeviceSim::kUser)
                                     + "\", realm=\"" + realm + "\", nonce=\"" + nonce
                                     + "\", uri=\"" + kLoginTarget
                                     + "\", qop=auth, nc=00000001, cnonce=\"c0ffee\", response=\""
                                     + response + "\", opaque=\"" + param("opaque") + '"';
    EXPECT_TRUE(Exchange(address[1], LoginRequest(authorization)).startsWith("HTTP/1.1 401"));
    EXPECT_TRUE(AnyStartsWith(LinesOf(fleet, 1), "login: rejected (unknown nonce)"));
    const QByteArray accepted = Exchange(address[0], LoginRequest(authorization));
    EXPECT_TRUE(accepted.startsWith("HTTP/1.1 200")) << accepted.constData();
    EXPECT_TRUE(accepted.contains("\r\nSession-Id: "));
}

TEST(DeviceFleetTest, EachDeviceRecordsItsOwnRequests)
{
    DeviceFleet fleet(3);
    const QStringList& address = fleet.addresses();
    ASSERT_EQ(address.size(), 3);

    const QByteArray session = Login(address[0]);
    EXPECT_EQ(Command(address[0], session), kOk);
    EXPECT_FALSE(Login(address[2]).isEmpty());

    const QList<QByteArray> first = fleet.requests(0);
    ASSERT_EQ(first.size(), 3);
    EXPECT_TRUE(first[0].startsWith("GET " + kLoginTarget));
    EXPECT_FALSE(HeadOf(first[0]).contains("Authorization:"));
    EXPECT_TRUE(HeadOf(first[1]).contains("Authorization: Digest "));
    ASSERT_EQ(fleet.commands(0).size(), 1);
    EXPECT_EQ(BodyOf(fleet.commands(0)[0]), kCommand);
    EXPECT_TRUE(HeadOf(fleet.commands(0)[0]).contains("Session-Id: " + session));

    EXPECT_TRUE(fleet.requests(1).isEmpty());
    EXPECT_EQ(fleet.requests(2).size(), 2);
    EXPECT_TRUE(fleet.commands(2).isEmpty());
}

TEST(DeviceFleetTest, OneDeviceKeepsTheSingleDeviceFormats)
{
    // No address before the lines, DIR/NNNN.http for the recording.
    DeviceFleet fleet(1);
    ASSERT_EQ(fleet.addresses().size(), 1);
    const QByteArray session = Login(fleet.addresses()[0]);
    EXPECT_EQ(Command(fleet.addresses()[0], session), kOk);
    EXPECT_EQ(fleet.requests(0).size(), 3);
    EXPECT_EQ(fleet.commands(0).size(), 1);
    const QStringList lines = fleet.output().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "login: challenge sent");
    EXPECT_TRUE(lines[1].startsWith("login: user admin accepted, session "));
    EXPECT_TRUE(lines[2].startsWith("command 1: hardware_config set "));
}

TEST(DeviceFleetTest, CountAppliesToEachListenAddress)
{
    QProcess sim;
    const QStringList lines = StartDeviceSim(sim,
                                             {"--listen", "127.0.0.1:0", "--listen", "127.0.0.2:0",
                                              "--count", "2", "--quiet", "--user", DeviceSim::kUser,
                                              "--password", DeviceSim::kPassword},
                                             4);
    ASSERT_EQ(lines.size(), 4) << sim.readAllStandardError().constData();
    sim.waitForReadyRead(200);
    EXPECT_EQ(sim.readAllStandardOutput(), ""); // the address lines come in one write
    EXPECT_TRUE(lines[0].startsWith("127.0.0.1:"));
    EXPECT_TRUE(lines[1].startsWith("127.0.0.1:"));
    EXPECT_TRUE(lines[2].startsWith("127.0.0.2:"));
    EXPECT_TRUE(lines[3].startsWith("127.0.0.2:"));
    EXPECT_NE(lines[2], lines[3]);
    EXPECT_FALSE(Login(lines[3]).isEmpty());
    sim.kill();
    sim.waitForFinished();
}

TEST(DeviceFleetTest, AFixedPortCountsUpFromIt)
{
    // Another program may take a port between the look and the start: try a few ranges,
    // three free in a row, clear of the ephemeral ports other tests' connections take and
    // of the ranges other tests start at.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = FreePorts(3, quint16(24000 + 500 * attempt));
        QProcess sim;
        const QStringList lines = StartDeviceSim(
            sim,
            {"--listen", QStringLiteral("127.0.0.1:%1").arg(port), "--count", "3", "--quiet",
             "--user", DeviceSim::kUser, "--password", DeviceSim::kPassword},
            3);
        if (lines.size() < 3) {
            sim.kill();
            sim.waitForFinished();
            continue;
        }
        EXPECT_EQ(lines, (QStringList{QStringLiteral("127.0.0.1:%1").arg(port),
                                      QStringLiteral("127.0.0.1:%1").arg(port + 1),
                                      QStringLiteral("127.0.0.1:%1").arg(port + 2)}));
        EXPECT_FALSE(Login(lines[2]).isEmpty());
        sim.kill();
        sim.waitForFinished();
        return;
    }
    FAIL() << "no run of three free ports found";
}

TEST(DeviceFleetTest, HundredsOfDevicesPastALowDescriptorLimit)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1000)
        GTEST_SKIP() << "the hard descriptor limit is " << limit.rlim_max;

    // 600 listening sockets alone are past a soft limit of 256: the simulator raises it.
    QProcess sim;
    sim.setChildProcessModifier([] {
        rlimit low{};
        getrlimit(RLIMIT_NOFILE, &low);
        low.rlim_cur = 256;
        setrlimit(RLIMIT_NOFILE, &low);
    });
    const QStringList lines
        = StartDeviceSim(sim,
                         {"--listen", "127.0.0.1:0", "--count", "600", "--quiet", "--user",
                          DeviceSim::kUser, "--password", DeviceSim::kPassword},
                         600);
    ASSERT_EQ(lines.size(), 600) << sim.readAllStandardError().constData();
    EXPECT_EQ(QSet<QString>(lines.cbegin(), lines.cend()).size(), 600);
    for (const QString& address : {lines[0], lines[299], lines[599]}) {
        const QByteArray session = Login(address);
        ASSERT_FALSE(session.isEmpty()) << address.toStdString();
        EXPECT_EQ(Command(address, session), kOk);
    }
    sim.kill();
    sim.waitForFinished();
}

TEST(DeviceFleetTest, UsageErrors)
{
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{"--count", "3", "--fault", "4:never-answer"},
         "--fault 4:never-answer: there is no device 4; devices are numbered 1 to 3"},
        {{"--fault", "0:never-answer"},
         "--fault 0:never-answer: there is no device 0; devices are numbered 1 to 1"},
        {{"--count", "2", "--fault", "1:no-such-fault"}, "unknown fault \"no-such-fault\""},
        {{"--count", "2", "--fail-command", "2:0"},
         "--fail-command wants a positive number, not \"0\""},
        {{"--count", "2", "--fail-command", "3:1"},
         "--fail-command 3:1: there is no device 3; devices are numbered 1 to 2"},
        {{"--count", "2", "--session", "3:abc"},
         "--session 3:abc: there is no device 3; devices are numbered 1 to 2"},
        {{"--latency", "60001"}, "--latency wants milliseconds from 0 to 60000, not \"60001\""},
        {{"--latency", "-1"}, "--latency wants milliseconds from 0 to 60000, not \"-1\""},
        {{"--count", "2", "--latency", "2:soon"},
         "--latency wants milliseconds from 0 to 60000, not \"soon\""},
        {{"--count", "2", "--latency", "3:100"},
         "--latency 3:100: there is no device 3; devices are numbered 1 to 2"},
        {{"--count", "0"}, "--count wants a number from 1 to 65535, not \"0\""},
        {{"--count", "many"}, "--count wants a number from 1 to 65535, not \"many\""},
        {{"--listen", "127.0.0.1:65534", "--count", "3"},
         "--listen 127.0.0.1:65534 --count 3: ports past 65535"},
        {{"--hosts", "0"}, "--hosts wants a number from 1 to 16777216, not \"0\""},
        {{"--listen", "[::1]:0", "--hosts", "2"},
         "--hosts 2 wants an IPv4 --listen address, not \"[::1]:0\""},
        {{"--listen", "127.255.255.254:0", "--hosts", "3"},
         "--listen 127.255.255.254:0 --hosts 3: addresses past 127.255.255.255"},
        // The parser's own errors, in the same words.
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"--bogus=1"}, "unknown option \"--bogus\""},
        {{"-hx"}, "unknown option \"-x\""},
        {{"--count", "2", "--listen"}, "option \"--listen\" needs a value"},
        {{"--quiet=yes"}, "option \"--quiet\" takes no value"},
        {{"--", "--quiet"}, "unexpected argument \"--quiet\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcess sim;
        sim.start(QStringLiteral(PENROVA_DEVICE_SIM), c.arguments);
        ASSERT_TRUE(sim.waitForFinished(30000));
        EXPECT_EQ(sim.exitCode(), 2);
        EXPECT_TRUE(sim.readAllStandardOutput().isEmpty());
        EXPECT_EQ(sim.readAllStandardError(),
                  "penrova-device-sim: " + QByteArray(c.message) + "\nTry --help.\n");
    }
}

TEST(DeviceFleetTest, HostsSpreadDevicesOverLoopbackAddresses)
{
    QProcess sim;
    const QStringList lines = StartDeviceSim(sim,
                                             {"--listen", "127.0.0.1:0", "--count", "5", "--hosts",
                                              "3", "--quiet", "--session", "preset"},
                                             5);
    ASSERT_EQ(lines.size(), 5) << sim.readAllStandardError().constData();
    const char* const hosts[]
        = {"127.0.0.1:", "127.0.0.2:", "127.0.0.3:", "127.0.0.1:", "127.0.0.2:"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        EXPECT_TRUE(lines[i].startsWith(QLatin1StringView(hosts[i])));
        EXPECT_EQ(Command(lines[i], "preset"), kOk); // listening where its line says
    }
    sim.kill();
    sim.waitForFinished();
}

// The simulator's own transport: one thread, one epoll set, raw sockets.
TEST(DeviceSimTransportTest, PipelinedAndPiecemealRequestsAreAnsweredInOrder)
{
    DeviceFleet fleet(1, {"--session", "preset"});
    ASSERT_EQ(fleet.addresses().size(), 1);
    Client client(fleet.addresses()[0]);
    ASSERT_TRUE(client.connected());
    // Two requests in one write, then a third in pieces, each read before the next is sent.
    ASSERT_TRUE(client.send("GET /a HTTP/1.1\r\nHost: device\r\n\r\n"
                            "GET /b HTTP/1.1\r\nHost: device\r\n\r\n"));
    const QByteArray third = CommandRequest("preset");
    for (const qsizetype cut : {qsizetype(0), qsizetype(10), third.size() - 5}) {
        fleet.intake(0);
        ASSERT_TRUE(client.send(QByteArrayView(third).sliced(cut, cut == 0    ? 10
                                                                  : cut == 10 ? third.size() - 15
                                                                              : 5)));
    }
    bool closed = false;
    const QByteArray replies = client.readToEnd(&closed);
    EXPECT_TRUE(closed);
    const qsizetype a = replies.indexOf("HTTP/1.1 404");
    const qsizetype b = replies.indexOf("HTTP/1.1 404", a + 1);
    const qsizetype c = replies.indexOf("HTTP/1.1 200", b + 1);
    EXPECT_TRUE(a == 0 && b > a && c > b) << replies.constData();
    EXPECT_TRUE(replies.endsWith(kOk));
    EXPECT_EQ(fleet.output().split(u'\n', Qt::SkipEmptyParts).mid(0, 2),
              (QStringList{"not found: GET /a", "not found: GET /b"}));
    const QList<QByteArray> recorded = fleet.requests(0);
    ASSERT_EQ(recorded.size(), 3);
    EXPECT_EQ(recorded[2], third);
}

TEST(DeviceSimTransportTest, AnswersEveryConnectionPastItsDescriptorLimit)
{
    // Far fewer descriptors than connections: the device stops accepting while it is out
    // of them, and takes the waiting ones once others have closed.
    QProcess sim;
    sim.setChildProcessModifier([] {
        const rlimit low{40, 40};
        setrlimit(RLIMIT_NOFILE, &low);
    });
    const QString address
        = StartDeviceSim(sim, {"--listen", "127.0.0.1:0", "--quiet", "--session", "preset"}, 1)
              .value(0);
    ASSERT_TRUE(address.startsWith("127.")) << sim.readAllStandardError().constData();

    // One request through the event loop first, while descriptors are plentiful: a
    // sanitizer's runtime needs one of its own the first time it checks a virtual call.
    // Asked, the simulator takes the connection in before the request comes.
    QByteArray errors;
    Client first(address);
    EXPECT_EQ(AskIntake(sim, errors).connections, 1);
    ASSERT_TRUE(first.send(CommandRequest("preset")));
    EXPECT_TRUE(first.readToEnd().endsWith(kOk));

    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<Client>(address));
        ASSERT_TRUE(clients.back()->connected()) << i;
    }
    // Asked, it accepts until it runs out, and holds them open, unanswered.
    EXPECT_LT(AskIntake(sim, errors).connections, 101);
    EXPECT_TRUE(errors.contains("cannot accept on " + address.toLatin1() + ": Too many open files"))
        << errors.constData();
    for (const auto& client : clients)
        ASSERT_TRUE(client->send(CommandRequest("preset")));
    int answered = 0;
    for (const auto& client : clients)
        answered += client->readToEnd().endsWith(kOk);
    EXPECT_EQ(answered, 100);
    EXPECT_EQ(Command(address, "preset"), kOk);
    sim.kill();
    sim.waitForFinished();
}

TEST(DeviceSimTransportTest, SigtermAndSigintEndItCleanly)
{
    const struct {
        int signal;
        bool stats;
    } cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGTERM, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        SCOPED_TRACE(c.stats);
        QProcess sim;
        QStringList arguments{"--listen", "127.0.0.1:0", "--quiet"};
        if (c.stats)
            arguments << "--stats";
        const QString address = StartDeviceSim(sim, arguments, 1).value(0);
        ASSERT_TRUE(address.startsWith("127."));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(Exchange(address, LoginRequest()).startsWith("HTTP/1.1 401"));
        ::kill(pid_t(sim.processId()), c.signal);
        ASSERT_TRUE(sim.waitForFinished(10000));
        EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(sim.exitCode(), 0);
        const QString error = QString::fromUtf8(sim.readAllStandardError());
        if (c.stats)
            EXPECT_TRUE(QRegularExpression(R"(^penrova-device-sim: 3 requests, \d+\.\d{3} s user, )"
                                           R"(\d+\.\d{3} s system\n$)")
                            .match(error)
                            .hasMatch())
                << error.toStdString();
        else
            EXPECT_EQ(error, "");
    }
}

// SIGUSR1 is answered once every connection the kernel completed is taken in: connections
// that waited to be accepted count, and what they sent is read and answered.
TEST(DeviceSimTransportTest, Sigusr1CountsConnectionsStillWaitingToBeAccepted)
{
    QTemporaryDir record;
    QProcess sim;
    const QStringList addresses
        = StartDeviceSim(sim,
                         {"--listen", "127.0.0.1:0", "--count", "2", "--quiet", "--session",
                          "preset", "--record", record.path()},
                         2);
    ASSERT_EQ(addresses.size(), 2) << sim.readAllStandardError().constData();
    const pid_t pid = pid_t(sim.processId());
    const auto intake = [&](int device, int signal = SIGUSR1) {
        return ReadIntake(DeviceRecordDir(record.path(), device, 2),
                          [&] { return ::kill(pid, signal) == 0; });
    };
    EXPECT_EQ(intake(0), (Intake{0, 0}));
    EXPECT_EQ(Command(addresses[0], "preset"), kOk);
    EXPECT_EQ(intake(0), (Intake{1, 1}));

    // Stopped, it accepts nothing. Asked before these connect, it answers first thing when
    // it runs again, with all of them still waiting.
    ::kill(pid, SIGSTOP);
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(pid) == 'T'; }, 5000, 1));
    ::kill(pid, SIGUSR1);
    Client whole(addresses[0]);
    Client half(addresses[0]);
    Client silent(addresses[1]);
    ASSERT_TRUE(whole.connected() && half.connected() && silent.connected());
    ASSERT_TRUE(whole.send(CommandRequest("preset")));
    ASSERT_TRUE(half.send(CommandRequest("preset").first(30)));
    {
        Client gone(addresses[1]);
        ASSERT_TRUE(gone.connected());
    }
    EXPECT_EQ(intake(0, SIGCONT), (Intake{3, 2}));
    EXPECT_EQ(intake(1), (Intake{2, 0}));
    EXPECT_TRUE(whole.readToEnd().endsWith(kOk));
    EXPECT_EQ(RecordedRequests(DeviceRecordDir(record.path(), 0, 2)).size(), 2);
    sim.kill();
    sim.waitForFinished();
}

// A request on a new connection of its own: everything the device sent until it closed, and
// the milliseconds from the request's first byte out to the close.
std::pair<QByteArray, qint64> TimedRequest(const QString& address, const QByteArray& request)
{
    Client client(address);
    QElapsedTimer elapsed;
    elapsed.start();
    if (!client.connected() || !client.send(request))
        return {};
    const QByteArray reply = client.readToEnd();
    return {reply, elapsed.elapsed()};
}

TEST(DeviceSimLatencyTest, EveryReplyLeavesNoSoonerThanTheLatency)
{
    constexpr qint64 kLatency = 400;
    // Device 2's own value wins over the plain one given after it; device 3's slow-reply
    // holds its replies 4.5 s rather than the minute asked of it.
    DeviceFleet fleet(3, {"--latency", "2:0", "--latency", QString::number(kLatency), "--fault",
                          "3:slow-reply", "--latency", "3:60000", "--session", "preset"});
    ASSERT_EQ(fleet.addresses().size(), 3);
    const QString& address = fleet.addresses()[0];
    // Alongside the rest, as it takes longest.
    std::future<std::pair<QByteArray, qint64>> slow
        = std::async(std::launch::async, TimedRequest, fleet.addresses()[2], LoginRequest());

    const struct {
        const char* what;
        QByteArray request;
        const char* status;
        qint64 held; // the replies held before the last one is out
    } cases[] = {
        {"challenge", LoginRequest(), "HTTP/1.1 401", kLatency},
        {"command", CommandRequest("preset"), "HTTP/1.1 200", kLatency},
        {"unreadable request", "NONSENSE\r\n\r\n", "HTTP/1.1 400", kLatency},
        // In order: the second waits for the first reply, then for its own.
        {"pipelined", "GET /a HTTP/1.1\r\nHost: device\r\n\r\n" + CommandRequest("preset"),
         "HTTP/1.1 404", 2 * kLatency},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [reply, ms] = TimedRequest(address, c.request);
        EXPECT_TRUE(reply.startsWith(c.status)) << reply.left(200).constData();
        EXPECT_GE(ms, c.held);
        EXPECT_LT(ms, c.held + 1500);
    }

    // curl's Digest login: the challenge, then the 200 with the Session-Id, each held.
    QElapsedTimer elapsed;
    elapsed.start();
    const QByteArray session = Login(address);
    const qint64 loginMs = elapsed.elapsed();
    ASSERT_FALSE(session.isEmpty());
    EXPECT_GE(loginMs, 2 * kLatency);
    elapsed.restart();
    EXPECT_EQ(Command(address, session), kOk);
    EXPECT_GE(elapsed.elapsed(), kLatency);

    const auto [unheld, unheldMs] = TimedRequest(fleet.addresses()[1], LoginRequest());
    EXPECT_TRUE(unheld.startsWith("HTTP/1.1 401"));
    EXPECT_LT(unheldMs, kLatency);
    const auto [slowReply, slowMs] = slow.get();
    EXPECT_TRUE(slowReply.startsWith("HTTP/1.1 401"));
    EXPECT_GE(slowMs, 4500);
    EXPECT_LT(slowMs, 8000);
}

TEST(DeviceSimLatencyTest, AThousandDevicesHoldTheirRepliesSideBySide)
{
    constexpr int kDevices = 1000;
    constexpr qint64 kLatency = 200;
    // This process holds a connection to each device.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * kDevices + 100)
        GTEST_SKIP() << "the hard descriptor limit is " << limit.rlim_max;
    const rlimit before = limit;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    QProcess sim;
    const QStringList addresses
        = StartDeviceSim(sim,
                         {"--listen", "127.0.0.1:0", "--count", QString::number(kDevices),
                          "--quiet", "--latency", QString::number(kLatency), "--session", "preset"},
                         kDevices);
    ASSERT_EQ(addresses.size(), kDevices) << sim.readAllStandardError().constData();
    std::vector<std::unique_ptr<Client>> clients;
    for (const QString& address : addresses) {
        clients.push_back(std::make_unique<Client>(address));
        ASSERT_TRUE(clients.back()->connected()) << address.toStdString();
    }

    const QByteArray request = CommandRequest("preset");
    QElapsedTimer elapsed;
    elapsed.start();
    for (const auto& client : clients)
        ASSERT_TRUE(client->send(request));
    const qint64 allSent = elapsed.elapsed();

    // Every reply, read as it comes, until each device has closed.
    std::vector<pollfd> open;
    for (const auto& client : clients)
        open.push_back({client->fd(), POLLIN, 0});
    std::vector<QByteArray> replies(kDevices);
    qint64 first = -1;
    int answered = 0;
    char buffer[4096];
    while (answered < kDevices && elapsed.elapsed() < 20000) {
        if (::poll(open.data(), open.size(), 1000) <= 0)
            continue;
        for (int i = 0; i < kDevices; ++i) {
            if (open[i].fd < 0 || !open[i].revents)
                continue;
            const ssize_t got = ::recv(open[i].fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                replies[i].append(buffer, got);
                if (first < 0)
                    first = elapsed.elapsed();
                continue;
            }
            open[i].fd = -1; // closed: poll skips it from now on
            ++answered;
        }
    }
    const qint64 last = elapsed.elapsed();
    EXPECT_EQ(answered, kDevices);
    EXPECT_EQ(std::count_if(replies.cbegin(), replies.cend(),
                            [](const QByteArray& reply) { return reply.endsWith(kOk); }),
              kDevices);
    // None early, and all of them within a few latencies of the last request, where one
    // after another would take kDevices of them.
    EXPECT_GE(first, kLatency);
    EXPECT_LT(last - allSent, 5 * kLatency) << "requests sent in " << allSent << " ms";

    sim.kill();
    sim.waitForFinished();
    setrlimit(RLIMIT_NOFILE, &before);
}

// The odd devices added for the transport's sake, each checked the way a client meets it.
// One fleet, one device a fault, device K having the K-th fault of the table.
void ExpectTlsAlert(DeviceFleet& fleet, int device)
{
    const QByteArray request = LoginRequest();
    EXPECT_EQ(Exchange(fleet.addresses()[device], request),
              QByteArray("\x15\x03\x03\x00\x02\x02\x46", 7)); // fatal alert, then closed
    EXPECT_EQ(fleet.requests(device), QList<QByteArray>{request});
}

void ExpectLoginRedirect(DeviceFleet& fleet, int device)
{
    const QString& address = fleet.addresses()[device];
    // The first login request and one with (wrong) credentials alike.
    for (const QByteArray& authorization : {QByteArray(), QByteArray("Digest username=\"x\"")}) {
        const QByteArray reply = Exchange(address, LoginRequest(authorization));
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 302 Found\r\n")) << reply.constData();
        EXPECT_EQ(HeaderValues(reply, "Location"),
                  QList<QByteArray>{"http://127.0.0.2:1/cgi-bin/web.cgi?mod=session&cmd=login"});
        EXPECT_TRUE(HeaderValues(reply, "WWW-Authenticate").isEmpty());
        const QList<QByteArray> session = HeaderValues(reply, "Session-Id");
        ASSERT_EQ(session.size(), 1);
        EXPECT_EQ(Command(address, session[0]), kInvalidSession);
    }
}

void ExpectGoneAfterLogin(DeviceFleet& fleet, int device)
{
    const QString& address = fleet.addresses()[device];
    Client idle(address);
    ASSERT_TRUE(idle.connected());
    const QByteArray session = Login(address);
    EXPECT_FALSE(session.isEmpty()); // the login's own reply still went out
    bool closed = false;
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(idle.readToEnd(&closed), "");
    EXPECT_TRUE(closed && elapsed.elapsed() < 5000);
    EXPECT_FALSE(Client(address, 2000).connected());
    EXPECT_EQ(Command(address, session), ""); // curl: connection refused
}

void ExpectPaddedReply(DeviceFleet& fleet, int device, qsizetype size)
{
    const QByteArray reply = Exchange(fleet.addresses()[device], CommandRequest("preset"));
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(HeaderValues(reply, "Content-Type"), QList<QByteArray>{"application/json"});
    const QByteArray body = BodyOfReply(reply);
    EXPECT_EQ(body.size(), size);
    EXPECT_EQ(HeaderValues(reply, "Content-Length"), QList<QByteArray>{QByteArray::number(size)});
    EXPECT_TRUE(body.left(100).contains("status:ok"));
}

void ExpectAstralCharacter(DeviceFleet& fleet, int device)
{
    const QByteArray reply = Exchange(fleet.addresses()[device], CommandRequest("preset"));
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(HeaderValues(reply, "Content-Type"), QList<QByteArray>{"application/json"});
    QStringDecoder strict(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = strict(BodyOfReply(reply));
    EXPECT_FALSE(strict.hasError());
    const QList<uint> characters = text.toUcs4();
    EXPECT_NEAR(characters.size(), 400, 40);
    ASSERT_GE(characters.size(), 300);
    EXPECT_GT(characters[299], 0xFFFFu);
    EXPECT_FALSE(text.contains("status:ok", Qt::CaseInsensitive));
}

void ExpectSessionEchoed(DeviceFleet& fleet, int device)
{
    const QByteArray reply = Exchange(fleet.addresses()[device], CommandRequest("preset"));
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(BodyOfReply(reply).contains("session preset is busy")) << reply.toStdString();
}

void ExpectConnectTimesOut(DeviceFleet& fleet, int device)
{
    EXPECT_FALSE(Client(fleet.addresses()[device], 1500).connected());
}

// The reply to a request made on a new connection, and how long it took.
std::pair<QByteArray, qint64> TimedExchange(const QString& address, const QByteArray& request)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const QByteArray reply = Exchange(address, request);
    return {reply, elapsed.elapsed()};
}

void ExpectSlowReplies(DeviceFleet& fleet, int device)
{
    const auto [reply, ms] = TimedExchange(fleet.addresses()[device], LoginRequest());
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 401"));
    EXPECT_GE(ms, 4400);
    EXPECT_LT(ms, 8000);
}

void ExpectSlowCommands(DeviceFleet& fleet, int device)
{
    const auto [challenge, loginMs] = TimedExchange(fleet.addresses()[device], LoginRequest());
    EXPECT_TRUE(challenge.startsWith("HTTP/1.1 401"));
    EXPECT_LT(loginMs, 2000);
    const auto [reply, ms] = TimedExchange(fleet.addresses()[device], CommandRequest("preset"));
    EXPECT_TRUE(reply.endsWith(kOk));
    EXPECT_GE(ms, 4400);
    EXPECT_LT(ms, 8000);
}

void ExpectBasicOnly(DeviceFleet& fleet, int device)
{
    const QString& address = fleet.addresses()[device];
    const QByteArray challenge = Exchange(address, LoginRequest());
    EXPECT_TRUE(challenge.startsWith("HTTP/1.1 401"));
    const QList<QByteArray> schemes = HeaderValues(challenge, "WWW-Authenticate");
    ASSERT_EQ(schemes.size(), 1);
    EXPECT_TRUE(schemes[0].startsWith("Basic realm=\"")) << schemes[0].constData();
    // Right credentials, sent either way, never log in.
    const QByteArray basic
        = "Basic " + (QByteArray(DeviceSim::kUser) + ':' + DeviceSim::kPassword).toBase64();
    const QByteArray refused = Exchange(address, LoginRequest(basic));
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 401"));
    EXPECT_TRUE(HeaderValues(refused, "Session-Id").isEmpty());
    EXPECT_TRUE(Login(address).isEmpty());
}

void ExpectControlBytesInStatus(DeviceFleet& fleet, int device)
{
    const QByteArray reply = Exchange(fleet.addresses()[device], CommandRequest("preset"));
    const QByteArray statusLine = reply.left(reply.indexOf("\r\n"));
    EXPECT_TRUE(statusLine.startsWith("HTTP/1.0 500 ")) << statusLine.constData();
    EXPECT_TRUE(statusLine.contains('\x1b') && statusLine.contains('\x07'));
    EXPECT_FALSE(statusLine.contains('\r') || statusLine.contains('\n'));
}

void ExpectManyBigCookies(DeviceFleet& fleet, int device)
{
    const QByteArray reply = Exchange(fleet.addresses()[device], CommandRequest("preset"));
    EXPECT_TRUE(reply.endsWith(kOk));
    const QList<QByteArray> cookies = HeaderValues(reply, "Set-Cookie");
    QSet<QByteArray> names;
    for (const QByteArray& cookie : cookies) {
        names.insert(cookie.left(cookie.indexOf('=')));
        EXPECT_GE(cookie.size(), 3900);
        EXPECT_LE(cookie.size(), 4200);
        EXPECT_TRUE(cookie.endsWith("; Path=/")) << cookie.right(20).constData();
    }
    EXPECT_EQ(cookies.size(), 50);
    EXPECT_EQ(names.size(), 50);
}

TEST(DeviceFleetTest, OddDevices)
{
    const struct {
        const char* fault;
        void (*check)(DeviceFleet&, int);
    } cases[] = {
        {"tls", ExpectTlsAlert},
        {"login-redirect", ExpectLoginRedirect},
        {"gone-after-login", ExpectGoneAfterLogin},
        {"reply-1mib", [](DeviceFleet& f, int d) { ExpectPaddedReply(f, d, 1 << 20); }},
        {"reply-1mib-plus-1",
         [](DeviceFleet& f, int d) { ExpectPaddedReply(f, d, (1 << 20) + 1); }},
        {"utf8-astral", ExpectAstralCharacter},
        {"echo-session", ExpectSessionEchoed},
        {"full-accept-queue", ExpectConnectTimesOut},
        {"slow-reply", ExpectSlowReplies},
        {"slow-command", ExpectSlowCommands},
        {"basic-only", ExpectBasicOnly},
        {"status-control-bytes", ExpectControlBytesInStatus},
        {"cookies-50x4k", ExpectManyBigCookies},
    };
    const int count = int(std::size(cases));
    QStringList arguments{"--session", "preset"};
    for (int i = 0; i < count; ++i)
        arguments << "--fault" << QStringLiteral("%1:%2").arg(i + 1).arg(cases[i].fault);
    DeviceFleet fleet(count, arguments);
    ASSERT_EQ(fleet.addresses().size(), count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].fault);
        cases[i].check(fleet, i);
    }
}

TEST(DeviceFleetTest, EveryFaultIsInTheHelpAndTheManPage)
{
    QProcess sim;
    sim.start(QStringLiteral(PENROVA_DEVICE_SIM), {"--help"});
    ASSERT_TRUE(sim.waitForFinished(30000));
    const QString help = QString::fromUtf8(sim.readAllStandardOutput());
    QFile page(QFileInfo(QStringLiteral(__FILE__)).dir().filePath("../man/penrova-device-sim.1"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString man = QString::fromUtf8(page.readAll());
    const QStringList faults = help.section("Faults:\n", 1).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_GE(faults.size(), 40);
    for (const QString& line : faults) {
        const QString name = line.trimmed().section(u' ', 0, 0);
        EXPECT_TRUE(man.contains(".B " + QString(name).replace(u'-', "\\-") + u'\n'))
            << name.toStdString();
    }
    for (const char* word : {"--hosts", "--stats", "--latency", "SIGUSR1"}) {
        EXPECT_TRUE(help.contains(QLatin1StringView(word)));
        EXPECT_TRUE(man.contains(QString::fromLatin1(word).replace(u'-', "\\-")));
    }
}

} // namespace
} // namespace penrova::test
