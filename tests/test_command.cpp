#include "tests/support/device_sim.h"
#include "tests/support/window_fixture.h"

#include "device/hardware_config.h"
#include "device/session.h"
#include "platform/cookie_store.h"
#include "platform/http_client.h"

#include <QCheckBox>
#include <QElapsedTimer>

using namespace penrova;
using namespace penrova::test;

namespace {

class Command : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device::BindTransportLibrary(binding)); }
    void loginTo(const DeviceSim& sim)
    {
        const device::LoginOutcome login = device::LoginToDevice(
            binding, sim.address(), {DeviceSim::kUser, DeviceSim::kPassword});
        ASSERT_TRUE(login.ok()) << login.log.join('|').toStdString();
        session = login.session;
    }
    void pretendSessionAt(const QString& address, const QString& id = "0123456789abcdef")
    {
        session = {id, "http://" + address + "/cgi-bin/web.cgi", address};
    }
    platform::PostReply post(device::AlarmOut form = device::AlarmOut::Low)
    {
        return device::PostJsonCommand(http, session, device::HardwareConfigCommand(form, false));
    }
    device::Outcome send(device::AlarmOut form = device::AlarmOut::Low)
    {
        return device::SendAlarmOut(form, http, session, false);
    }

    platform::TransportBinding binding;
    platform::HttpClient http{binding, device::kCommandClient};
    device::Session session;
};

QByteArray ExpectedBody(bool high, bool irCut)
{
    return QByteArray(R"({"mod":"hardware_config","cmd":"set","param":{"ptz_horizontal_convert":0,)"
                      R"("ptz_vertical_convert":0,"infraredlamp_level":1,"whitelamp_level":1,)"
                      R"("ircut_convert":)")
           + (irCut ? "1" : "0")
           + R"(,"speaker_level":1,"photoresistor_type":0,"photoresistor_level":0,)"
             R"("hardware_change_lamp_mode":1,"initial_password_forcibly":0,)"
             R"("alarm_out_high_level":)"
           + (high ? "1" : "0")
           + R"(,"max_ptz_horizontal_step":3150,"max_ptz_vertical_step":1200,)"
             R"("ptz_horizontal_speed":2000000,"ptz_vertical_speed":3000000,"af_protocol":2,)"
             R"("ptz_move_volume":80,"ptz_track_mode":0,"ptz_privacy_pos":0,"custom_io_func1":)"
           + (high ? "6" : "3")
           + R"(,"custom_io_func2":3,"lamp_type":2,"system_function":30074595}})";
}

QByteArray ExpectedRequest(const QString& address, const QString& sessionId, bool high, bool irCut)
{
    const QByteArray body = ExpectedBody(high, irCut);
    return "POST /cgi-bin/web.cgi HTTP/1.0\r\n"
           "Connection: keep-alive\r\n"
           "Content-Type: application/json\r\n"
           "Content-Length: "
           + QByteArray::number(body.size())
           + "\r\n"
             "Session-Id: "
           + sessionId.toLatin1()
           + "\r\n"
             "Host: "
           + address.toLatin1()
           + "\r\n"
             "Accept: application/json\r\n"
             "Accept-Encoding: identity\r\n"
             "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
             "\r\n"
           + body;
}

using CommandWire = WindowTest;

TEST_F(CommandWire, TheDeviceReceivesExactlyTheLowAndHighForms)
{
    writeSettings("[Settings]\nLanguage=EN\n");
    open();
    DeviceSim sim;
    login(sim.address(), DeviceSim::kUser, DeviceSim::kPassword);
    const QString id = window().session().SessionId;
    ASSERT_EQ(id.size(), 32);

    for (const bool irCut : {false, true}) {
        child<QCheckBox>("CheckBoxIrCut")->setChecked(irCut);
        chooseMode(0);
        pressSetMode();
        const QList<QByteArray> commands = sim.commands();
        ASSERT_GE(commands.size(), 2);
        const QByteArray low = commands[commands.size() - 4];
        const QByteArray high = commands[commands.size() - 3];
        EXPECT_EQ(low, ExpectedRequest(sim.address(), id, false, irCut)) << "ircut " << irCut;
        EXPECT_EQ(high, ExpectedRequest(sim.address(), id, true, irCut)) << "ircut " << irCut;
        // What a dry run shows is what goes out.
        const auto bytes = [&](device::AlarmOut form) {
            return platform::RequestBytes(device::CommandRequest(
                window().session(), device::HardwareConfigCommand(form, irCut)));
        };
        EXPECT_EQ(bytes(device::AlarmOut::Low), low);
        EXPECT_EQ(bytes(device::AlarmOut::High), high);
    }
    EXPECT_EQ(sim.commands().size(), 8);
}

TEST(HardwareConfigCommand, HighDiffersFromLowInExactlyTwoMembers)
{
    for (const bool irCut : {false, true}) {
        QByteArray low = device::HardwareConfigCommand(device::AlarmOut::Low, irCut);
        QByteArray high = device::HardwareConfigCommand(device::AlarmOut::High, irCut);
        EXPECT_EQ(low, ExpectedBody(false, irCut));
        EXPECT_EQ(high, ExpectedBody(true, irCut));
        low.replace("\"alarm_out_high_level\":0", "\"alarm_out_high_level\":1")
            .replace("\"custom_io_func1\":3", "\"custom_io_func1\":6");
        EXPECT_EQ(low, high);
    }
}

TEST(IsReplyOk, LooksForTheContiguousMarkerInAnyCase)
{
    const std::pair<const char*, bool> cases[] = {
        {"status:ok", true},
        {R"({"result":"Status:OK"})", true},
        {"xxSTATUS:OKxx", true},
        {R"({"status":"ok"})", false},
        {"status: ok", false},
        {"status :ok", false},
        {"status-ok", false},
        {"", false},
        {"Error: HTTP/1.1 404 Not Found", false},
    };
    for (const auto& [reply, ok] : cases)
        EXPECT_EQ(device::IsReplyOk(QString::fromLatin1(reply)), ok) << reply;
}

TEST_F(Command, WithoutASessionNothingIsSent)
{
    DeviceSim sim;
    session.BaseUrl = "http://" + sim.address() + "/cgi-bin/web.cgi";
    for (const device::Outcome& outcome : {device::SendAlarmOutLow(http, session, false),
                                           device::SendAlarmOutHigh(http, session, true)}) {
        EXPECT_EQ(outcome.failure, device::Failure::NoSession);
        EXPECT_EQ(outcome.log, QStringList{"Error: Session-Id not set!"});
    }
    EXPECT_EQ(sim.intake().connections, 0);
}

TEST_F(Command, RepliesAreJudgedByStatusAndMarker)
{
    using enum device::Failure;
    struct Case {
        const char* fault;
        device::Failure failure;
        const char* detail; // the status line, where the exchange itself failed
    };
    const Case cases[] = {
        {nullptr, None, ""},
        {"upper-marker", None, ""},
        {"quoted-marker", NoMarker, nullptr},
        {"no-marker", NoMarker, nullptr},
        {"status-404", Exchange, "HTTP/1.1 404 Not Found"},
        {"status-500", Exchange, "HTTP/1.1 500 Internal Server Error"},
        {"redirect", Exchange, "HTTP/1.1 302 Found"},
        // A failed exchange never counts, whatever its status line says.
        {"status-line-marker", Exchange, "HTTP/1.0 500 status:ok"},
        {"close-mid-reply", Transport, nullptr},
    };
    for (const Case& c : cases) {
        const char* name = c.fault ? c.fault : "normal";
        DeviceSim sim(c.fault ? QStringList{"--fault", c.fault} : QStringList{});
        loginTo(sim);
        const device::Outcome low = send(device::AlarmOut::Low);
        const device::Outcome high = send(device::AlarmOut::High);
        for (const device::Outcome& outcome : {low, high}) {
            EXPECT_EQ(outcome.failure, c.failure) << name;
            if (c.detail) {
                EXPECT_EQ(outcome.detail, c.detail) << name;
            }
            EXPECT_TRUE(outcome.log.isEmpty()) << "commands log nothing themselves";
        }
        // Redirects are not followed: only the login and the two commands arrived.
        EXPECT_EQ(sim.requests().size(), 4) << name;
    }
}

TEST_F(Command, NetworkFailuresAreTransportFailuresWithinTheBound)
{
    pretendSessionAt("127.0.0.1:" + QString::number(UnusedPort()));
    const device::Outcome refused = send();
    EXPECT_EQ(refused.failure, device::Failure::Transport);
    EXPECT_TRUE(refused.detail.contains("connect", Qt::CaseInsensitive))
        << refused.detail.toStdString();
    EXPECT_FALSE(refused.transport.connected);

    DeviceSim sim({"--fault", "never-answer"});
    pretendSessionAt(sim.address());
    QElapsedTimer clock;
    clock.start();
    const device::Outcome hung = send();
    const qint64 bound = device::kCommandBounds.total.count();
    EXPECT_EQ(hung.failure, device::Failure::Transport);
    EXPECT_TRUE(hung.transport.timedOut() && hung.transport.connected);
    EXPECT_TRUE(hung.detail.contains("timed out")) << hung.detail.toStdString();
    EXPECT_GE(clock.elapsed(), bound - 100);
    EXPECT_LT(clock.elapsed(), bound + 1500);
}

TEST_F(Command, RepliesAreDecodedByTheirCharset)
{
    DeviceSim utf16({"--fault", "charset-utf16"});
    loginTo(utf16);
    EXPECT_TRUE(send().ok()) << post().text.toStdString();

    DeviceSim latin1({"--fault", "charset-latin1"});
    loginTo(latin1);
    EXPECT_TRUE(post().text.contains(QChar(0xe9)));
}

TEST(DecodeReplyBody, FollowsTheDeclaredCharset)
{
    const QString text = QString::fromUtf8("zażółć status:ok");
    const QByteArray utf8 = text.toUtf8();
    QByteArray utf16le;
    for (const QChar c : text)
        utf16le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    struct Case {
        QByteArray contentType;
        QByteArray body;
        QString expected;
    };
    const Case cases[] = {
        {"text/plain; charset=utf-8", utf8, text},
        {"text/plain;charset=\"UTF-8\"", utf8, text},
        {"text/plain; CHARSET=utf-16le", utf16le, text},
        {"application/json", utf8, QString::fromLatin1(utf8)}, // none: byte = character
        {"", "\xe9t\xe9", QString::fromLatin1("\xe9t\xe9")},
        {"text/plain; charset=x-no-such", utf8, QString::fromLatin1(utf8)},
        {"text/plain; charset=", utf8, QString::fromLatin1(utf8)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::DecodeReplyBody(c.body, c.contentType), c.expected)
            << c.contentType.toStdString();
}

TEST_F(Command, HeaderValuesGoOutAsSevenBitText)
{
    DeviceSim sim;
    pretendSessionAt(sim.address(), QString::fromUtf8("ab\r\nX-Injected: 1\x01zé\U0001F600"));
    session.Host = sim.address() + QString::fromUtf8("\nEvil: ł");
    post();
    const QList<QByteArray> requests = sim.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].contains("\r\nSession-Id: ab??X-Injected: 1?z??\r\nHost: "))
        << requests[0].toStdString();
    EXPECT_TRUE(requests[0].contains("?Evil: ?\r\nAccept: application/json\r\n"));
    EXPECT_FALSE(requests[0].contains("\r\nX-Injected"));
}

TEST_F(Command, CookiesTheDeviceSetsComeBackWithLaterCommandsOnly)
{
    DeviceSim sim({"--fault", "set-cookie"});
    loginTo(sim);
    for (int i = 0; i < 4; ++i)
        post(i % 2 ? device::AlarmOut::High : device::AlarmOut::Low);
    const QList<QByteArray> commands = sim.commands();
    ASSERT_EQ(commands.size(), 4);
    const auto cookieLine = [](const QByteArray& request) {
        const QByteArray head = HeadOf(request) + "\r\n";
        const qsizetype at = head.indexOf("\r\nCookie: ");
        // The Cookie line, when present, is the last header line.
        return at < 0 ? QByteArray() : head.sliced(at + 2, head.size() - at - 4);
    };
    EXPECT_EQ(cookieLine(commands[0]), "");
    EXPECT_EQ(cookieLine(commands[1]), "Cookie: devsid=c1; theme=dark");
    EXPECT_EQ(cookieLine(commands[2]), "Cookie: devsid=c2; theme=dark");
    EXPECT_EQ(cookieLine(commands[3]), "Cookie: devsid=c2");

    // The login shares none of them.
    loginTo(sim);
    EXPECT_FALSE(sim.requests().last().contains("Cookie"));
}

TEST(CookieStore, KeepsOrderReplacesRemovesAndHonoursPathAndHost)
{
    platform::CookieStore store;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString path = "/cgi-bin/web.cgi";
    store.store("dev", path,
                {"a=1; Path=/", "b=2", "c=3; Path=/cgi-bin/web.cgi/more", "d=4; Path=/cgi",
                 "e=5; Max-Age=60"},
                now);
    EXPECT_EQ(store.cookieHeader("dev", path, now), "a=1; b=2; e=5");
    EXPECT_EQ(store.cookieHeader("other-device", path, now), "");

    store.store("dev", path,
                {"a=9; Path=/", "b=; Max-Age=0", "e=5; Expires=Wed, 21 Oct 2015 07:28:00 GMT"},
                now);
    EXPECT_EQ(store.cookieHeader("dev", path, now), "a=9");
    // A cookie that expires by time goes quietly.
    store.store("dev", path, {"f=6; Max-Age=10"}, now);
    EXPECT_EQ(store.cookieHeader("dev", path, now.addSecs(11)), "a=9");
}

TEST(CookieStore, KeepsABoundedNumberPerDevice)
{
    platform::CookieStore store;
    const int limit = platform::CookieStore::kMaxCookiesPerHost;
    store.store("other", "/", {"keep=1"});
    for (int i = 0; i < limit + 10; ++i)
        store.store("dev", "/", {"n" + QByteArray::number(i) + "=v"});
    const QList<QByteArray> sent = store.cookieHeader("dev", "/").split(';');
    EXPECT_EQ(sent.size(), limit);
    EXPECT_EQ(sent.first().trimmed(), "n10=v"); // the oldest went first
    EXPECT_EQ(store.cookieHeader("other", "/"), "keep=1");
}

} // namespace
