// The rules penrova-cli applies before and after it talks to a device, each
// as a table: one device is one device, what is wrong with an address, netrc
// entries, what is retried, and text that stays strict UTF-8 however it is cut.
#include "cli/args/command.h"
#include "cli/args/options.h"
#include "cli/input/address.h"
#include "cli/input/device_list.h"
#include "cli/input/netrc.h"
#include "cli/input/targets.h"
#include "cli/report/json.h"
#include "cli/report/reason.h"
#include "cli/report/report.h"
#include "cli/report/text.h"
#include "cli/runs/discover.h"
#include "device/outcome.h"
#include "device/probe.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace penrova::test {
namespace {

struct Mistake {
    QStringList words;
    const char* problem;
};

// Each mistake, after penrova-cli and first, stops the parse as a usage error
// that names its problem.
template <std::size_t N>
void ExpectUsageErrors(const QStringList& first, const Mistake (&mistakes)[N])
{
    for (const Mistake& c : mistakes) {
        QList<QByteArray> arguments{"penrova-cli"};
        for (const QString& word : first + c.words)
            arguments << word.toUtf8();
        cli::Plan plan;
        QString error;
        QStringList warnings;
        EXPECT_EQ(cli::ParseCommandLine(arguments, plan, error, warnings), cli::Parsed::UsageError)
            << c.words.join(' ').toStdString();
        EXPECT_TRUE(error.contains(QLatin1StringView(c.problem)))
            << c.words.join(' ').toStdString() << ": " << error.toStdString();
    }
}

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

// A script tells from "transport" how an exchange broke, or what this host
// lacked: every local failure has its kind, whatever it was.
TEST(Report, TransportNamesTheKindOfABrokenExchangeAndOfEveryLocalFailure)
{
    using device::Failure;
    using device::TransportFailure;
    cli::Plan plan;
    plan.command = cli::Command::SetMode;
    QString error;
    ASSERT_TRUE(plan.devices.addArgument("127.0.0.1:8080", 4, error)) << error.toStdString();
    const cli::ReportFormat format(plan);
    const struct {
        Failure failure;
        TransportFailure kind;
        const char* transport; // nullptr: null
    } cases[] = {
        {Failure::Transport, TransportFailure::Refused, "refused"},
        {Failure::TooLarge, TransportFailure::ReplyTooLarge, "reply_too_large"},
        {Failure::Local, TransportFailure::NoDescriptors, "too_many_open_files"},
        {Failure::Local, TransportFailure::NoMemory, "out_of_memory"},
        // A lock file the host would not make, an event loop that broke.
        {Failure::Local, TransportFailure::Other, "other"},
        {Failure::LoginRefused, TransportFailure::None, nullptr},
        {Failure::Busy, TransportFailure::None, nullptr},
    };
    for (const auto& c : cases) {
        device::DeviceResult result;
        result.failure = c.failure;
        result.transport.kind = c.kind;
        result.atLogin = true;
        const QJsonObject json
            = QJsonDocument::fromJson(
                  format.Json({plan.devices.devices().front(), cli::Status::Failed, &result, 1}))
                  .object();
        const std::string label
            = std::string(cli::FailureName(c.failure)) + " " + device::TransportFailureName(c.kind);
        if (c.transport)
            EXPECT_EQ(json["transport"].toString(), c.transport) << label;
        else
            EXPECT_TRUE(json["transport"].isNull()) << label;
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

// What each discover target stands for: first and last address and how many.
TEST(DiscoverTargets, EachFormCoversTheAddressesItSays)
{
    const struct {
        std::vector<const char*> targets;
        qsizetype count;
        const char* first;
        const char* last;
    } cases[] = {
        {{"127.0.0.1"}, 1, "127.0.0.1", "127.0.0.1"},
        {{"127.0.0.0/24"}, 254, "127.0.0.1", "127.0.0.254"}, // network and broadcast left out
        {{"127.0.0.77/24"}, 254, "127.0.0.1", "127.0.0.254"},
        {{"127.0.0.0/30"}, 2, "127.0.0.1", "127.0.0.2"},
        {{"127.0.0.0/31"}, 2, "127.0.0.0", "127.0.0.1"},
        {{"127.0.0.9/32"}, 1, "127.0.0.9", "127.0.0.9"},
        {{"127.0.0.0-3"}, 4, "127.0.0.0", "127.0.0.3"}, // as written
        {{"127.0.1.10-20"}, 11, "127.0.1.10", "127.0.1.20"},
        {{"127.0.0.0/16"}, 65534, "127.0.0.1", "127.0.255.254"},
        {{"[::1]"}, 1, "::1", "::1"},
        {{"fd00::/126"}, 4, "fd00::", "fd00::3"},
        {{"fd00::1:0/112"}, 65536, "fd00::1:0", "fd00::1:ffff"},
        // Overlaps count once; IPv4 before IPv6, each in order.
        {{"::1", "127.0.0.5", "127.0.0.0/29", "127.0.0.4-9"}, 10, "127.0.0.1", "::1"},
    };
    for (const auto& c : cases) {
        cli::TargetSet set;
        set.ports = {80};
        QString error;
        for (const char* target : c.targets)
            ASSERT_TRUE(cli::AddTarget(target, 1, set, error)) << target << error.toStdString();
        ASSERT_TRUE(cli::SealTargets(set, error)) << error.toStdString();
        ASSERT_EQ(set.hosts(), c.count) << c.targets.front();
        EXPECT_EQ(set.addresses.front().text(), c.first) << c.targets.front();
        EXPECT_EQ(set.addresses.back().text(), c.last) << c.targets.front();
        EXPECT_TRUE(std::is_sorted(set.addresses.begin(), set.addresses.end()));
    }
    cli::TargetSet set;
    QString error;
    EXPECT_TRUE(cli::AddTarget("Camera.Example", 1, set, error));
    EXPECT_TRUE(cli::AddTarget("camera.example", 1, set, error));
    EXPECT_EQ(set.names, QByteArrayList{"camera.example"});
    for (const char* bad : {"127.0.0.1:80", "127.0.0.0/33", "fd00::/129", "127.0.0.5-4",
                            "127.0.0.5-256", "cam.example/24", "127.0.0.1 ", "[::1]:80", "1.2.3"}) {
        cli::TargetSet none;
        EXPECT_FALSE(cli::AddTarget(bad, 1, none, error)) << bad;
    }
    QList<int> ports;
    ASSERT_TRUE(cli::ParsePorts("8080,80,8000-8002,80", ports, error));
    EXPECT_EQ(ports, QList<int>({8080, 80, 8000, 8001, 8002}));
    for (const char* bad : {"", "0", "65536", "80-", "-80", "9-8", "80,,81", "+80", " 80", "08"})
        EXPECT_FALSE(cli::ParsePorts(bad, ports, error)) << bad;
}

// Every probe once, in no stretch of the range's own order.
TEST(DiscoverTargets, TheProbeOrderVisitsEachOnceAndScattersNeighbours)
{
    for (const quint64 count : {0ull, 1ull, 2ull, 3ull, 254ull, 1000ull, 65536ull}) {
        for (const std::uint64_t seed : {1ull, 2ull, 99ull}) {
            cli::ProbeOrder order(count, seed);
            std::vector<quint64> seen;
            while (const auto next = order.Next())
                seen.push_back(*next);
            ASSERT_EQ(seen.size(), count) << count;
            EXPECT_EQ(std::set<quint64>(seen.begin(), seen.end()).size(), count);
            if (count < 254)
                continue;
            // Neighbours in the range seldom come one after the other.
            int adjacent = 0;
            for (std::size_t i = 1; i < seen.size(); ++i)
                adjacent += seen[i] == seen[i - 1] + 1 || seen[i] + 1 == seen[i - 1];
            EXPECT_LT(adjacent, int(count / 20)) << count << " seed " << seed;
        }
    }
}

// Whatever a device calls itself, its line reads back as the one device.
TEST(DiscoverFile, ADevicesTextIsQuotedSoTheFileAlwaysReadsBack)
{
    const struct {
        QByteArray text;
        QByteArray quoted;
    } cases[] = {
        {"Penrova Device", "\"Penrova Device\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"x\ny\r#z\x7f", "\"x\\x0ay\\x0d#z\\x7f\""},
        {"\xff\xfe ok \xc3", "\"\\xff\\xfe ok \\xc3\""},
        {"\xc0\xaf", "\"\\xc0\\xaf\""},                   // an overlong '/'
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},          // a surrogate
        {"gr\xc3\xbc\xc3\x9f", "\"gr\xc3\xbc\xc3\x9f\""}, // UTF-8 as it is
        {"\xe2\x80\xae!", "\"\\u{202e}!\""},              // a right-to-left override
        {"\xc2\x85", "\"\\x85\""},                        // a C1 control
        {QByteArray(81, 'a'), '"' + QByteArray(80, 'a') + "...\""},
        {QByteArray(80, 'a'), '"' + QByteArray(80, 'a') + '"'},
    };
    std::vector<cli::FoundDevice> found;
    for (const auto& c : cases) {
        EXPECT_EQ(cli::CommentQuoted(c.text), c.quoted) << c.text.toHex().toStdString();
        device::ProbeFinding finding;
        finding.challenge.realm = c.text;
        finding.server = c.text;
        found.push_back({"127.0.0." + QByteArray::number(found.size() + 1), finding});
    }
    found.push_back({"[::1]:8080", {}});
    found.push_back({"camera.example:81", {}});
    cli::DeviceList list;
    QString error;
    ASSERT_TRUE(list.addFile("found", cli::DevicesFileText("heading \"#\" 1", found), error))
        << error.toStdString();
    ASSERT_EQ(list.devices().size(), found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(list.devices()[i].address, found[i].address);
        EXPECT_TRUE(list.devices()[i].user.isEmpty());
    }
}

TEST(DiscoverProbe, OnlyADigestChallengeMakesADevice)
{
    const struct {
        const char* value;
        bool digest;
        const char* realm;
        const char* algorithm;
        const char* qop;
    } challenges[] = {
        {R"(Digest realm="Penrova Device", qop="auth", nonce="n", algorithm=MD5)", true,
         "Penrova Device", "MD5", "auth"},
        {R"(digest REALM="a\"b", QOP="auth,auth-int")", true, "a\"b", "", "auth,auth-int"},
        {R"(Basic realm="x", Digest realm="y", algorithm=SHA-256)", true, "y", "SHA-256", ""},
        {R"(Digest realm="y",algorithm="MD5-sess",  qop=auth)", true, "y", "MD5-sess", "auth"},
        {R"(Basic realm="Digest realm=z")", false, "", "", ""},
        {R"(Negotiate abc==)", false, "", "", ""},
        {"Digest", true, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const auto& c : challenges) {
        const auto digest = device::DigestChallengeOf(c.value);
        ASSERT_EQ(digest.has_value(), c.digest) << c.value;
        if (!digest)
            continue;
        EXPECT_EQ(digest->realm, c.realm) << c.value;
        EXPECT_EQ(digest->algorithm, c.algorithm) << c.value;
        EXPECT_EQ(digest->qop, c.qop) << c.value;
    }
    using device::ProbeVerdict;
    using device::TransportFailure;
    const struct {
        CURLcode code;
        TransportFailure kind;
        long status;
        bool digest;
        ProbeVerdict verdict;
    } verdicts[] = {
        {CURLE_OK, TransportFailure::None, 401, true, ProbeVerdict::Device},
        {CURLE_OK, TransportFailure::None, 401, false, ProbeVerdict::Other}, // Basic only
        {CURLE_OK, TransportFailure::None, 200, true, ProbeVerdict::Other},
        {CURLE_OK, TransportFailure::None, 404, false, ProbeVerdict::Other},
        {CURLE_COULDNT_CONNECT, TransportFailure::Refused, 0, false, ProbeVerdict::Refused},
        {CURLE_OPERATION_TIMEDOUT, TransportFailure::ConnectTimeout, 0, false,
         ProbeVerdict::Silent},
        {CURLE_OPERATION_TIMEDOUT, TransportFailure::Timeout, 0, false, ProbeVerdict::Silent},
        {CURLE_WEIRD_SERVER_REPLY, TransportFailure::NotHttp, 0, false, ProbeVerdict::Other},
        {CURLE_GOT_NOTHING, TransportFailure::NoReply, 0, false, ProbeVerdict::Other},
    };
    for (const auto& c : verdicts) {
        device::TransportResult transport;
        transport.code = c.code;
        transport.kind = c.kind;
        transport.status = c.status;
        EXPECT_EQ(device::VerdictOf(transport, c.digest), c.verdict)
            << device::TransportFailureName(c.kind) << " " << c.status;
    }
}

// sun-times reads a site, days and a zone, and nothing a device run needs.
TEST(SunTimesOptions, EachMistakeIsNamedAndTheRestIsRead)
{
    const auto parse = [](QStringList words, cli::Plan& plan, QString& error) {
        QList<QByteArray> arguments{"penrova-cli", "sun-times"};
        for (const QString& word : words)
            arguments << word.toUtf8();
        QStringList warnings;
        return cli::ParseCommandLine(arguments, plan, error, warnings);
    };
    const QStringList site{"--latitude", "52.23", "--longitude", "21.01"};
    const Mistake mistakes[] = {
        {{}, "sun-times needs --latitude DEG and --longitude DEG"},
        {{"--latitude", "52"}, "needs --latitude DEG and --longitude DEG"},
        {{"--latitude", "90.5", "--longitude", "0"}, "--latitude is degrees from -90 to 90"},
        {{"--latitude", "52", "--longitude", "-180.01"}, "--longitude is degrees from -180 to 180"},
        {{"--latitude", "52N", "--longitude", "0"}, "not \"52N\""},
        {{"--latitude", "1e1", "--longitude", "0"}, "--latitude is degrees"},
        {{"--latitude", "", "--longitude", "0"}, "--latitude is degrees"},
        {site + QStringList{"--elevation", "-19"}, "--elevation is degrees from -18 to 18"},
        {site + QStringList{"--date", "2026-02-29"}, "--date is a day from 1900-01-01"},
        {site + QStringList{"--date", "2026-3-1"}, "written YYYY-MM-DD"},
        {site + QStringList{"--date", "2200-01-01"}, "to 2199-12-31"},
        {site + QStringList{"--days", "0"}, "--days is a number from 1 to 366"},
        {site + QStringList{"--days", "367"}, "--days is a number from 1 to 366"},
        {site + QStringList{"--dawn-offset", "30"}, "--dawn-offset \"30\" is not an offset"},
        {site + QStringList{"--dusk-offset", "+13h"}, "--dusk-offset \"+13h\" is more than 12h"},
        {site + QStringList{"--timezone", "Mars/Olympus"}, "\"Mars/Olympus\" is no time zone"},
        {site + QStringList{"--timezone", ""}, "is no time zone"},
        // Names Qt would take as UTC under another name, or a file outside the database.
        {site + QStringList{"--timezone", "Warsaw"}, "\"Warsaw\" is no time zone"},
        {site + QStringList{"--timezone", "Europe"}, "\"Europe\" is no time zone"},
        {site + QStringList{"--timezone", "../../../etc/localtime"}, "is no time zone"},
        {site + QStringList{"127.0.0.1"}, "sun-times takes no devices"},
        {site + QStringList{"--devices", "site.txt"}, "--devices does not go with sun-times"},
        {site + QStringList{"--password-file", "pw"}, "--password-file does not go with sun-times"},
        {site + QStringList{"--dry-run"}, "--dry-run does not go with sun-times"},
        {site + QStringList{"-q"}, "--quiet does not go with sun-times"},
        {site + QStringList{"--latitude", "1"}, "--latitude goes once"},
    };
    ExpectUsageErrors({"sun-times"}, mistakes);
    // The other commands leave the sun's options alone.
    for (const char* command : {"modes", "login", "discover"}) {
        cli::Plan plan;
        QString error;
        QStringList warnings;
        EXPECT_EQ(
            cli::ParseCommandLine({"penrova-cli", command, "--days", "2"}, plan, error, warnings),
            cli::Parsed::UsageError);
        EXPECT_EQ(error, QStringLiteral("--days goes with sun-times only")) << command;
    }

    cli::Plan plan;
    QString error;
    ASSERT_EQ(parse({"--json", "--latitude", "-33.87", "--longitude", "+151.2", "--elevation", "-6",
                     "--date", "2026-12-21", "--days", "366", "--dawn-offset", "-1h15m",
                     "--dusk-offset", "+30m", "--timezone", "Australia/Sydney"},
                    plan, error),
              cli::Parsed::Run)
        << error.toStdString();
    EXPECT_EQ(plan.command, cli::Command::SunTimes);
    EXPECT_TRUE(plan.json);
    EXPECT_DOUBLE_EQ(plan.sun.site.latitude, -33.87);
    EXPECT_DOUBLE_EQ(plan.sun.site.longitude, 151.2);
    EXPECT_DOUBLE_EQ(plan.sun.site.elevation, -6);
    EXPECT_EQ(plan.sun.date, QDate(2026, 12, 21));
    EXPECT_EQ(plan.sun.days, 366);
    EXPECT_EQ(plan.sun.offsets.dawn.count(), -4500);
    EXPECT_EQ(plan.sun.offsets.dusk.count(), 1800);
    EXPECT_EQ(plan.sun.zone.id(), "Australia/Sydney");

    // Without them: the system's zone, today there, one day, the standard horizon.
    cli::Plan plain;
    ASSERT_EQ(parse(site, plain, error), cli::Parsed::Run) << error.toStdString();
    EXPECT_EQ(plain.sun.zone, QTimeZone::systemTimeZone());
    EXPECT_EQ(plain.sun.date, QDateTime::currentDateTime().date());
    EXPECT_EQ(plain.sun.days, 1);
    EXPECT_DOUBLE_EQ(plain.sun.site.elevation, sun::kSunriseElevation);
}

// follow-sun reads a site, two modes, a state file and a time, and what a
// device run needs; the options of other commands are named as theirs.
TEST(FollowSunOptions, EachMistakeIsNamedAndTheRestIsRead)
{
    qputenv(cli::kPasswordVariable, "s3cret");
    QTemporaryDir dir;
    const QString devices = dir.filePath(QStringLiteral("site.txt"));
    {
        QFile file(devices);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("127.0.0.1:8080\n");
    }
    const auto parse = [](const QStringList& words, cli::Plan& plan, QString& error) {
        QList<QByteArray> arguments{"penrova-cli"};
        for (const QString& word : words)
            arguments << word.toUtf8();
        QStringList warnings;
        return cli::ParseCommandLine(arguments, plan, error, warnings);
    };
    const QStringList site{"follow-sun",  "--latitude", "52.23",
                           "--longitude", "21.01",      "127.0.0.1:8080"};
    const QStringList run
        = site + QStringList{"--day-mode", "2",       "--night-mode",
                             "5",          "--state", dir.filePath(QStringLiteral("state.jsonl"))};
    const Mistake mistakes[] = {
        {site, "follow-sun needs --day-mode N, --night-mode N and --state FILE"},
        {site + QStringList{"--day-mode", "1", "--night-mode", "5"}, "and --state FILE"},
        {QStringList{"follow-sun"} + run.mid(3),
         "follow-sun needs --latitude DEG and --longitude DEG"},
        {site + QStringList{"--day-mode", "6", "--night-mode", "5", "--state", "s"},
         "--day-mode is 1 to 5 (penrova-cli modes lists them), not \"6\""},
        {site + QStringList{"--day-mode", "1", "--night-mode", "x", "--state", "s"},
         "--night-mode is 1 to 5"},
        {run + QStringList{"--at", "2026-12-15T16:30"}, "--at is a time with its zone"},
        {run + QStringList{"--at", "2026-12-15 16:30+01:00"}, "--at is a time with its zone"},
        {run + QStringList{"--at", "2026-02-30T12:00Z"}, "not \"2026-02-30T12:00Z\""},
        {run + QStringList{"--at", "now"}, "--at is a time with its zone"},
        {run + QStringList{"--ir-cut"},
         "--ir-cut does not go with follow-sun: give --day-ir-cut or --night-ir-cut"},
        {run + QStringList{"--skip-done", "x"}, "--skip-done does not go with follow-sun"},
        {run + QStringList{"--date", "2026-01-01"}, "--date goes with sun-times only"},
        {run + QStringList{"--ports", "80"}, "--ports goes with discover only"},
        {run + QStringList{"--state", "t"}, "--state goes once"},
        {site.mid(0, 5)
             + QStringList{"--day-mode", "2", "--night-mode", "5", "--devices", devices, "--state",
                           devices},
         "are the same file: the records would be appended to what --devices reads"},
        {run + QStringList{"--results", run.last()}, "are the same file: give each a file"},
        {{"set-mode", "1", "--state", "s", "127.0.0.1"}, "--state goes with follow-sun only"},
        {{"set-mode", "1", "--night-ir-cut", "127.0.0.1"},
         "--night-ir-cut goes with follow-sun only"},
        {{"login", "--latitude", "5", "127.0.0.1"},
         "--latitude goes with sun-times and follow-sun only"},
        {{"sun-times", "--latitude", "5", "--longitude", "5", "--at", "2026-12-15T16:30Z"},
         "--at goes with follow-sun only"},
    };
    // The state file exists for the case that names it as the results file too.
    QFile state(run.last());
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    ExpectUsageErrors({}, mistakes);

    cli::Plan plan;
    QString error;
    ASSERT_EQ(parse(run
                        + QStringList{"--day-ir-cut", "--at", "2026-12-15T16:30:15.5+01:00",
                                      "--dusk-offset", "+30m", "--json"},
                    plan, error),
              cli::Parsed::Run)
        << error.toStdString();
    EXPECT_EQ(plan.command, cli::Command::FollowSun);
    EXPECT_EQ(plan.follow.dayMode, 1);
    EXPECT_EQ(plan.follow.nightMode, 4);
    EXPECT_TRUE(plan.follow.dayIrCut);
    EXPECT_FALSE(plan.follow.nightIrCut);
    EXPECT_EQ(plan.follow.stateFile, run.last());
    EXPECT_EQ(plan.follow.at, QDateTime(QDate(2026, 12, 15), QTime(15, 30, 15, 500), Qt::UTC));
    EXPECT_EQ(plan.sun.offsets.dusk.count(), 1800);
    EXPECT_EQ(plan.devices.devices().size(), 1u);
    cli::Plan now;
    ASSERT_EQ(parse(run, now, error), cli::Parsed::Run) << error.toStdString();
    EXPECT_FALSE(now.follow.at.isValid()); // the time the run starts
    qunsetenv(cli::kPasswordVariable);
}

// The command table is the parser's: a command takes the options its entry
// lists and refuses every other by name (or in its own words), so no
// option is ever let by and left unread.
TEST(CommandTable, EachCommandTakesItsOptionsAndRefusesTheRest)
{
    qputenv(cli::kPasswordVariable, "s3cret");
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state.jsonl"));
    // Each command's shortest line that would run; a command added needs one.
    const QHash<cli::Command, QStringList> base{
        {cli::Command::SetMode, {"set-mode", "1", "127.0.0.1:9"}},
        {cli::Command::Login, {"login", "127.0.0.1:9"}},
        {cli::Command::Discover, {"discover", "127.0.0.1"}},
        {cli::Command::Modes, {"modes"}},
        {cli::Command::SunTimes, {"sun-times", "--latitude", "1", "--longitude", "1"}},
        {cli::Command::FollowSun,
         {"follow-sun", "--latitude", "1", "--longitude", "1", "--day-mode", "1", "--night-mode",
          "2", "--state", state, "127.0.0.1:9"}},
    };
    // "--ports goes with discover only", "--jobs does not go with sun-times",
    // "modes takes no devices"; not "--force goes with --output FILE".
    const QRegularExpression refusal(QStringLiteral(
        R"(goes with [a-z-]+((, | and )[a-z-]+)* only|does not go with [a-z]|takes no)"));
    for (const cli::CommandInfo* command : cli::Commands()) {
        ASSERT_TRUE(base.contains(command->command)) << "give " << command->name << " a line";
        for (const cli::OptionInfo& option : cli::Options()) {
            // Both win before any command is read; the other reads the terminal.
            if (option.option == cli::Option::Help || option.option == cli::Option::Version
                || option.option == cli::Option::PasswordStdin)
                continue;
            QList<QByteArray> arguments{"penrova-cli"};
            for (const QString& word : base[command->command])
                arguments << word.toUtf8();
            arguments << cli::Dashed(option.option).toUtf8();
            if (option.takes != cli::Takes::Nothing)
                arguments << dir.filePath(QStringLiteral("1")).toUtf8();
            cli::Plan plan;
            QString error;
            QStringList warnings;
            const cli::Parsed parsed = cli::ParseCommandLine(arguments, plan, error, warnings);
            const std::string label = std::string(command->name) + " " + option.name;
            const bool refused = error.contains(refusal);
            if (command->options.has(option.option)) {
                EXPECT_FALSE(refused) << label << ": " << error.toStdString();
                continue;
            }
            EXPECT_EQ(parsed, cli::Parsed::UsageError) << label;
            EXPECT_TRUE(refused) << label << ": " << error.toStdString();
            EXPECT_TRUE(error.contains(cli::Dashed(option.option))
                        || error == QLatin1StringView("modes takes no devices"))
                << label << ": " << error.toStdString();
        }
    }
    // The house's words: an option of some commands' own is named as theirs.
    ExpectUsageErrors(
        {"sun-times", "--latitude", "1", "--longitude", "1"},
        {Mistake{{"--ports", "80"}, "--ports goes with discover only"},
         Mistake{{"--jobs", "2"}, "--jobs does not go with sun-times, which talks to no device"}});
    ExpectUsageErrors({"discover", "127.0.0.1"},
                      {Mistake{{"--retries", "1"}, "--retries does not go with discover"},
                       Mistake{{"--dawn-offset", "1h"},
                               "--dawn-offset goes with sun-times and follow-sun only"}});
    qunsetenv(cli::kPasswordVariable);
}

// The command a usage error names, for its summary's shape, whatever
// stopped the parse.
TEST(CommandTable, AUsageErrorKnowsTheCommandItStopped)
{
    const struct {
        QList<QByteArray> arguments;
        std::optional<cli::Command> command;
    } cases[] = {
        {{"penrova-cli", "--json", "discover", "--ports", "99999", "127.0.0.1"},
         cli::Command::Discover},
        {{"penrova-cli", "--json", "--bogus", "discover"}, cli::Command::Discover},
        {{"penrova-cli", "--user", "discover", "login"}, cli::Command::Login}, // a user
        {{"penrova-cli", "-qj", "8", "discover"}, cli::Command::Discover},
        {{"penrova-cli", "--", "sun-times"}, cli::Command::SunTimes},
        {{"penrova-cli", "--json", "reboot"}, std::nullopt},
        {{"penrova-cli", "--json"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::AskedCommand(c.arguments), c.command) << c.arguments.join(' ').toStdString();
}

// @FILE: the lines of FILE in its place, an argument a line, as a shell
// would never split them.
TEST(ResponseFile, EachLineIsAnArgumentInItsPlace)
{
    QTemporaryDir dir;
    const auto write = [&](const char* name, const QByteArray& contents) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path.toUtf8();
    };
    const QByteArray site = write("site.conf", "\xEF\xBB\xBF# site A\r\n"
                                               "--latitude=52.23\r\n"
                                               "\r\n"
                                               "   --state=state of site A.jsonl  \n"
                                               "\t# indented note\n"
                                               "--night-ir-cut\n"
                                               "127.0.0.1:8080");
    QList<QByteArray> expanded;
    QString error;
    ASSERT_TRUE(cli::ExpandResponseFiles(
        {"penrova-cli", "follow-sun", "@" + site, "--json", "--", "@" + site}, expanded, error))
        << error.toStdString();
    EXPECT_EQ(expanded, (QList<QByteArray>{"penrova-cli", "follow-sun", "--latitude=52.23",
                                           "--state=state of site A.jsonl", "--night-ir-cut",
                                           "127.0.0.1:8080", "--json", "--", "@" + site}));

    const struct {
        QList<QByteArray> arguments;
        const char* problem;
    } mistakes[] = {
        {{"penrova-cli", "@" + dir.filePath("missing.conf").toUtf8()}, "cannot read response file"},
        {{"penrova-cli", "@"}, "argument 1: @ needs a file name"},
        {{"penrova-cli", "@" + write("nested.conf", "--json\n@" + site + "\n")},
         "line 2: a response file cannot name another"},
        {{"penrova-cli", "@" + write("spaced.conf", "--jobs 8\n")},
         "write an option and its value as --name=value, one a line, not \"--jobs 8\""},
        {{"penrova-cli", "@" + write("utf16.conf", QByteArray("\xFF\xFE-\0-\0", 6))}, "UTF-16"},
        {{"penrova-cli", "@" + write("secret.conf", "--password=s3cret\n")},
         "line 1: there is no password option"},
        {{"penrova-cli", "@" + write("zero-byte.conf", QByteArray("--json\n--user=a\0b\n", 17))},
         "line 2: a NUL byte"},
        {{"penrova-cli",
          "@" + write("self.conf", "--state=" + dir.filePath("self.conf").toUtf8() + "\n")},
         "--state names this response file itself"},
    };
    for (const auto& c : mistakes) {
        EXPECT_FALSE(cli::ExpandResponseFiles(c.arguments, expanded, error))
            << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(error.contains(QLatin1StringView(c.problem)))
            << c.arguments.join(' ').toStdString() << ": " << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1StringView("s3cret"))) << error.toStdString();
    }
}

} // namespace
} // namespace penrova::test
