#include "tests/support/device_sim.h"
#include "tests/support/window_fixture.h"

#include <QElapsedTimer>

using namespace penrova;
using namespace penrova::test;

namespace {

TEST(SessionIdCapture, TakesTheLastIdOfTheFinalReply)
{
    struct Case {
        QList<QByteArray> lines; // as libcurl hands them over, one call each
        QByteArray id;
    };
    const Case cases[] = {
        {{"Session-Id: abc\r\n"}, "abc"},
        {{"Session-Id:abc\r\n"}, "abc"},
        {{"Session-Id:   abc  \r\n"}, "abc"},
        {{"Session-Id: abc\n"}, "abc"},
        {{"Session-Id: a b\r\n"}, "a b"},
        {{"Session-Id:\tabc\r\n"}, "\tabc"}, // only spaces are trimmed
        {{"Session-Id:    \r\n"}, ""},
        {{"session-id: abc\r\n"}, ""}, // exact case only
        {{"SESSION-ID: abc\r\n"}, ""},
        {{"X-Session-Id: abc\r\n"}, ""},
        {{"Session-Id: one\r\n", "Session-Id: two\r\n"}, "two"},
        {{"Session-Id: one\r\n", "Session-Id:  \r\n"}, ""},
        // A new status line starts a new reply: a challenge's id does not survive.
        {{"HTTP/1.1 401 Unauthorized\r\n", "Session-Id: early\r\n", "\r\n",
          "HTTP/1.1 401 Unauthorized\r\n", "WWW-Authenticate: Digest\r\n", "\r\n"},
         ""},
        {{"HTTP/1.1 401 Unauthorized\r\n", "Session-Id: early\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
          "Session-Id: final\r\n", "\r\n"},
         "final"},
    };
    for (const Case& c : cases) {
        device::LoginReplyHeaders sink;
        for (QByteArray line : c.lines)
            EXPECT_EQ(device::CurlHeaderCallback(line.data(), 1, line.size(), &sink),
                      size_t(line.size()));
        EXPECT_EQ(sink.sessionId, c.id) << c.lines.join("|").toStdString();
    }
}

// What a login came to, as a program sees it: the kind of failure and its detail.
TEST(LoginOutcome, TellsWhyALoginFailed)
{
    platform::TransportBinding binding;
    ASSERT_TRUE(device::BindTransportLibrary(binding));
    using enum device::Failure;
    struct Case {
        QStringList faults;
        const char* password;
        device::Failure failure;
        const char* detail;
    };
    const Case cases[] = {
        {{}, DeviceSim::kPassword, None, ""},
        {{}, "wrong", LoginRefused, "HTTP/1.1 401 Unauthorized"},
        {{"--fault", "session-id-on-every-401"},
         "wrong",
         LoginRefused,
         "HTTP/1.1 401 Unauthorized"},
        {{"--fault", "no-session-id"}, DeviceSim::kPassword, NoSessionId, ""},
        {{"--fault", "close-at-once"}, DeviceSim::kPassword, Transport, nullptr},
    };
    for (const Case& c : cases) {
        DeviceSim sim(c.faults);
        const device::LoginOutcome outcome
            = device::LoginToDevice(binding, sim.address(), {DeviceSim::kUser, c.password});
        const std::string name = c.faults.join(' ').toStdString() + " " + c.password;
        EXPECT_EQ(outcome.failure, c.failure) << name;
        if (c.detail) {
            EXPECT_EQ(outcome.detail, c.detail) << name;
        }
        EXPECT_TRUE(outcome.attempted);
        EXPECT_EQ(outcome.session.SessionId.isEmpty(), c.failure != None) << name;
        EXPECT_EQ(outcome.log.size(), 1) << name;
    }

    const device::LoginOutcome refused = device::LoginToDevice(
        binding, "127.0.0.1:" + QString::number(UnusedPort()), {"admin", "x"});
    EXPECT_EQ(refused.failure, Transport);
    EXPECT_FALSE(refused.transport.connected);

    const platform::TransportBinding unbound;
    const device::LoginOutcome unavailable = device::LoginToDevice(unbound, "127.0.0.1", {});
    EXPECT_EQ(unavailable.failure, Unavailable);
    EXPECT_FALSE(unavailable.attempted);
    EXPECT_TRUE(unavailable.log.isEmpty());
}

TEST(LoginBody, IsCappedAndTheRestDiscarded)
{
    QByteArray sink;
    QByteArray chunk(40 * 1024, 'x');
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(device::CurlWriteCallback(chunk.data(), 1, chunk.size(), &sink),
                  size_t(chunk.size()));
    EXPECT_EQ(sink.size(), device::kLoginBodyLimit);
}

class Login : public WindowTest {
protected:
    void SetUp() override
    {
        writeSettings("[Settings]\nLanguage=EN\n");
        open();
    }
    QStringList loginAt(const QString& address, const QString& password = DeviceSim::kPassword)
    {
        const int before = log().size();
        login(address, DeviceSim::kUser, password);
        return log().mid(before);
    }
};

TEST_F(Login, DigestLoginKeepsTheSessionAndMasksItInTheLog)
{
    DeviceSim sim;
    EXPECT_EQ(loginAt(sim.address()), QStringList{"LOGIN OK, Session-Id = " + QString(32, '*')});
    const device::Session& session = window().session();
    EXPECT_EQ(session.SessionId.size(), 32);
    EXPECT_EQ(session.BaseUrl, "http://" + sim.address() + "/cgi-bin/web.cgi");
    EXPECT_EQ(session.Host, sim.address());

    // The simulator challenged first and verified the Digest answer.
    const QList<QByteArray> requests = sim.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[0].startsWith("GET /cgi-bin/web.cgi?mod=session&cmd=login HTTP/1.1\r\n"));
    EXPECT_FALSE(requests[0].contains("Authorization:"));
    EXPECT_TRUE(requests[1].contains("Authorization: Digest username=\"admin\""));
    EXPECT_FALSE(requests[1].contains(DeviceSim::kPassword));
    EXPECT_FALSE(log().join('\n').contains(session.SessionId));
}

TEST_F(Login, FailuresLogTheReasonThenLoginFailed)
{
    struct Case {
        const char* name;
        QStringList faults;
        const char* password;
        const char* reason;
    };
    const Case cases[] = {
        {"wrong password", {}, "wrong", "No Session-Id received"},
        {"empty password", {}, "", "No Session-Id received"},
        {"no Session-Id header",
         {"--fault", "no-session-id"},
         DeviceSim::kPassword,
         "No Session-Id received"},
        {"header name in lower case",
         {"--fault", "lowercase-session-id"},
         DeviceSim::kPassword,
         "No Session-Id received"},
        {"only spaces after the colon",
         {"--fault", "blank-session-id"},
         DeviceSim::kPassword,
         "No Session-Id received"},
        // An id on the 401 challenge must not turn a wrong password into success.
        {"id on the challenge",
         {"--fault", "session-id-on-401"},
         "wrong",
         "No Session-Id received"},
        {"connection closed at once",
         {"--fault", "close-at-once"},
         DeviceSim::kPassword,
         "curl error"},
    };
    for (const Case& c : cases) {
        DeviceSim sim(c.faults);
        EXPECT_EQ(loginAt(sim.address(), c.password), (QStringList{c.reason, "Login failed!"}))
            << c.name;
        EXPECT_TRUE(window().session().SessionId.isEmpty()) << c.name;
    }
}

TEST_F(Login, AnIdOnTheChallengeIsReplacedByTheFinalOne)
{
    DeviceSim sim({"--fault", "session-id-on-401"});
    EXPECT_EQ(loginAt(sim.address()).size(), 1);
    EXPECT_TRUE(log().last().startsWith("LOGIN OK"));
    // The simulator's real ids are 32 characters; the challenge's differ.
    const QByteArray finalReplyId = window().session().SessionId.toLatin1();
    ASSERT_EQ(sim.requests().size(), 2);
    EXPECT_TRUE(sim.output().contains("accepted"));
    EXPECT_EQ(finalReplyId.size(), 32);
}

TEST_F(Login, TransportErrorsLogCurlError)
{
    const QString cases[] = {
        "",                                           // "http:///cgi-bin/web.cgi"
        "127.0.0.1:" + QString::number(UnusedPort()), // nothing listening
        "127.0.0.1:99999",                            // malformed port
    };
    for (const QString& address : cases) {
        EXPECT_EQ(loginAt(address), (QStringList{"curl error", "Login failed!"}))
            << address.toStdString();
        EXPECT_EQ(window().session().BaseUrl, "http://" + address + "/cgi-bin/web.cgi");
    }
}

TEST_F(Login, ADeviceThatNeverAnswersEndsWithinTheBound)
{
    DeviceSim sim({"--fault", "never-answer"});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(loginAt(sim.address()), (QStringList{"curl error", "Login failed!"}));
    const qint64 bound = device::kLoginBounds.total.count();
    EXPECT_GE(clock.elapsed(), bound - 100);
    EXPECT_LT(clock.elapsed(), bound + 2000);
}

TEST_F(Login, TwoLoginsInARowReplaceTheSession)
{
    DeviceSim sim;
    loginAt(sim.address());
    const QString first = window().session().SessionId;
    loginAt(sim.address());
    EXPECT_NE(window().session().SessionId, first);
    EXPECT_EQ(log().filter("LOGIN OK").size(), 2);
}

TEST_F(Login, AFailedAttemptEndsThePreviousSession)
{
    DeviceSim deviceA;
    loginAt(deviceA.address());
    ASSERT_FALSE(window().session().SessionId.isEmpty());
    const QString other = "127.0.0.1:" + QString::number(UnusedPort());
    loginAt(other);
    EXPECT_TRUE(window().session().SessionId.isEmpty());
    EXPECT_EQ(window().session().BaseUrl, "http://" + other + "/cgi-bin/web.cgi");
}

using LoginWithoutLibcurl = WindowTest;

TEST_F(LoginWithoutLibcurl, LogsOnlyLoginFailedAndSendsNothing)
{
    open("libpenrova-no-such-curl.so.4");
    DeviceSim sim;
    login(sim.address(), DeviceSim::kUser, DeviceSim::kPassword);
    EXPECT_EQ(log(), (QStringList{"Program started.", "ERROR: Could not load libcurl.dll!",
                                  "Login failed!"}));
    EXPECT_EQ(sim.intake().connections, 0);
    EXPECT_TRUE(window().session().BaseUrl.isEmpty());
}

} // namespace
