// The rules penrova-cli applies before and after it talks to a device, each
// as a table: one device is one device, what is wrong with an address, netrc
// entries, what is retried, and text that stays strict UTF-8 however it is cut.
#include "cli/address.h"
#include "cli/device_list.h"
#include "cli/json.h"
#include "cli/netrc.h"
#include "cli/reason.h"
#include "cli/text.h"
#include "device/outcome.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace penrova::test {
namespace {

TEST(SameDevice, EverySpellingOfOneAddressIsOneDevice)
{
    const struct {
        const char* a;
        const char* b;
    } same[] = {
        {"127.0.0.1", "127.0.0.1:80"},
        {"127.0.0.1:8080", "127.0.0.1:08080"},
        {"127.0.0.1:8080", "127.0.0.1:000000000000008080"},
        {"[::1]", "[::1]:00080"},
        {"127.0.0.1:80", "[::ffff:127.0.0.1]"},
        {"127.0.0.1", "[::FFFF:7f00:1]:80"},
        {"[::1]:8080", "[0:0:0:0:0:0:0:1]:8080"},
        {"Cam.Example", "cam.example:80"},
    };
    for (const auto& c : same) {
        ASSERT_TRUE(cli::AddressProblem(c.a).isEmpty()) << c.a;
        ASSERT_TRUE(cli::AddressProblem(c.b).isEmpty()) << c.b;
        EXPECT_EQ(cli::CanonicalAddress(c.a), cli::CanonicalAddress(c.b)) << c.a << " " << c.b;
    }
    const struct {
        const char* a;
        const char* b;
    } different[] = {
        {"127.0.0.1", "127.0.0.2"}, {"127.0.0.1:80", "127.0.0.1:8080"},
        {"[::1]", "127.0.0.1"},     {"cam.example", "cam.example.net"},
        {"localhost", "127.0.0.1"}, // a name is never resolved to compare
    };
    for (const auto& c : different)
        EXPECT_NE(cli::CanonicalAddress(c.a), cli::CanonicalAddress(c.b)) << c.a << " " << c.b;
}

TEST(SameDevice, NamesThatTheResolverWouldReadAsNumbersAreRefused)
{
    for (const char* address : {"0x7f.1", "2130706433", "127.1", "0x7f000001", "0x7F.0.0.1:8080",
                                "1.2.3", "017.0.0.1", "1.2.3.4.5", "0x7f.0.0.0x1"}) {
        EXPECT_FALSE(cli::AddressProblem(address).isEmpty()) << address;
    }
    for (const char* address : {"deadbeef", "0x7f.example", "1x.example", "cam-0x1"})
        EXPECT_TRUE(cli::AddressProblem(address).isEmpty()) << address;
}

TEST(Address, AMistakeIsNamedForWhatItIs)
{
    const struct {
        const char* address;
        const char* problem; // nullptr: taken
    } cases[] = {
        // Leading zeros are read past, as libcurl reads them; the range is the number's.
        {"127.0.0.1:08080", nullptr},
        {"127.0.0.1:019003", nullptr},
        {"[::1]:065535", nullptr},
        {"127.0.0.1:065536", "port \"065536\" is out of range: a port is 1 to 65535"},
        {"127.0.0.1:0000000000000000000001000000", "is out of range"},
        {"127.0.0.1:00", "is out of range"},
        {"127.0.0.1:-80", "port \"-80\" is not a number"},
        {"[fe80::1%lo]", "IPv6 zone ids (\"%lo\") are not supported"},
        {"[fe80::1%25eth0]:8080", "IPv6 zone ids (\"%25eth0\") are not supported"},
        {"[fe80::g%lo]", "\"[fe80::g%lo]\" is not an IPv6 address"},
        {"127.0.0.1:8080#gate", "has a '#' in it"},
        {"cam/#gate", "has a path (\"/#gate\")"},
    };
    for (const auto& c : cases) {
        const QString problem = cli::AddressProblem(c.address);
        if (!c.problem)
            EXPECT_TRUE(problem.isEmpty()) << c.address << ": " << problem.toStdString();
        else
            EXPECT_TRUE(problem.contains(QLatin1String(c.problem)))
                << c.address << ": " << problem.toStdString();
    }
    // A '#' glued to an address is no comment: the line is refused, saying where one goes.
    cli::DeviceList list;
    QString error;
    EXPECT_TRUE(list.addFile("site.txt", "# gate\n127.0.0.1:8080 # gate\n127.0.0.2\t#\n", error))
        << error.toStdString();
    EXPECT_EQ(list.devices().size(), 2u);
    EXPECT_FALSE(list.addFile("site.txt", "127.0.0.3:8080#gate\n", error));
    EXPECT_EQ(error, "site.txt:1: \"127.0.0.3:8080#gate\": has a '#' in it; in a devices file a "
                     "comment starts a line or follows white space");
}

TEST(Netrc, OnlyTheEntryForThatHostAndThatUserAnswers)
{
    const cli::Netrc netrc = cli::Netrc::Parse(R"(# a comment line
machine cam1.example login alice password one
machine CAM1.example login bob password "two words"
machine cam2.example login carol
  password "q\"uote\\d"
macdef init
  machine cam2.example login mallory password evil

machine cam3.example password nologin
default login dave password dflt
)");
    const struct {
        const char* host;
        const char* user;
        const char* foundUser; // nullptr: no entry
        const char* password;
    } cases[] = {
        {"cam1.example", "", "alice", "one"},
        {"cam1.example", "bob", "bob", "two words"},
        {"Cam1.Example", "alice", "alice", "one"},
        {"cam1.example", "carol", nullptr, nullptr}, // another user's entry never answers
        {"cam2.example", "carol", "carol", "q\"uote\\d"},
        {"cam2.example", "mallory", nullptr, nullptr}, // inside a macro: not an entry
        {"cam3.example", "", "dave", "dflt"},          // no login: the default's
        {"cam3.example", "admin", nullptr, nullptr},
        {"elsewhere.example", "", "dave", "dflt"},
        {"elsewhere.example", "dave", "dave", "dflt"},
        {"elsewhere.example", "admin", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto found = netrc.Find(c.host, c.user);
        const std::string label = std::string(c.host) + " " + c.user;
        ASSERT_EQ(found.has_value(), c.foundUser != nullptr) << label;
        if (found) {
            EXPECT_EQ(found->user, c.foundUser) << label;
            EXPECT_EQ(found->password, c.password) << label;
        }
    }
    EXPECT_FALSE(cli::Netrc::Parse("machine cam1.example login alice").Find("cam1.example", ""));
}

TEST(Retry, OnlyABrokenExchangeIsTriedAgain)
{
    using device::Failure;
    using device::TransportFailure;
    const struct {
        Failure failure;
        TransportFailure kind;
        bool retried;
    } cases[] = {
        {Failure::Transport, TransportFailure::ConnectTimeout, true},
        {Failure::Transport, TransportFailure::Timeout, true},
        {Failure::Transport, TransportFailure::Refused, true},
        {Failure::Transport, TransportFailure::Unreachable, true},
        {Failure::Transport, TransportFailure::NameNotFound, true},
        {Failure::Transport, TransportFailure::NoReply, true},
        {Failure::Transport, TransportFailure::CutShort, true},
        {Failure::Transport, TransportFailure::Reset, true},
        {Failure::Transport, TransportFailure::NotHttp, false},
        {Failure::Transport, TransportFailure::HeaderTooLong, false},
        {Failure::Transport, TransportFailure::TooManyRounds, false},
        {Failure::Transport, TransportFailure::Other, false},
        {Failure::TooLarge, TransportFailure::ReplyTooLarge, false},
        {Failure::LoginRefused, TransportFailure::None, false},
        {Failure::NoSessionId, TransportFailure::None, false},
        {Failure::Exchange, TransportFailure::None, false},
        {Failure::NoMarker, TransportFailure::None, false},
        {Failure::NoCredentials, TransportFailure::None, false},
    };
    for (const auto& c : cases) {
        device::Outcome outcome;
        outcome.failure = c.failure;
        outcome.transport.kind = c.kind;
        EXPECT_EQ(device::IsRetryable(outcome), c.retried)
            << cli::FailureName(c.failure) << " " << device::TransportFailureName(c.kind);
    }
}

// Whatever a device sends, a line of JSON stays one line of valid UTF-8.
TEST(StrictText, CutsFallBetweenCharactersAndJsonStaysValid)
{
    QString astral;
    for (int i = 0; i < 299; ++i)
        astral += u'a';
    astral += QString::fromUcs4(U"\U0001F4A1", 1); // character 300, a surrogate pair in UTF-16
    astral += QStringLiteral("tail");
    const struct {
        QString text;
        qsizetype limit;
        QString expected;
    } cases[] = {
        {astral, 300, astral.left(301) + "..."},
        {astral, 299, astral.left(299) + "..."},
        {QStringLiteral("a\x1b[31mb"), 80, QStringLiteral("a\\x1b[31mb")},
        {QString(QChar(0xd800)) + "x", 80, QString::fromUtf8("\ufffdx")}, // half a pair
        {QStringLiteral("\u00e9\u200b"), 80, QString::fromUtf8("\u00e9\\u{200b}")},
    };
    for (const auto& c : cases) {
        const QString shown = cli::Printable(c.text, c.limit);
        EXPECT_EQ(shown, c.expected);
        const QByteArray line = cli::JsonObject().add("detail", shown).bytes();
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_EQ(document.object().value("detail").toString(), shown);
    }
    // Control characters that reach JSON are escaped, never raw.
    EXPECT_EQ(cli::JsonString(QStringLiteral("a\"\\\n\x01")), "\"a\\\"\\\\\\n\\u0001\"");
    // A UTF-8 reply without a charset reads as UTF-8; bytes that are not UTF-8 as Latin-1.
    EXPECT_EQ(cli::PrintableBytes("gr\xc3\xbc\xc3\x9f"), QString::fromUtf8("gr\u00fc\u00df"));
    EXPECT_EQ(cli::PrintableBytes("gr\xfc\xdf"), QString::fromUtf8("gr\u00fc\u00df"));
}

} // namespace
} // namespace penrova::test
