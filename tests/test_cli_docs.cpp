// The man page against what the program knows: its options, the names its
// JSON gives failures and transport kinds, the members of every object it
// writes and its exit statuses. A new one the page does not mention fails
// here, not in a user's script.
#include "cli/dry_run.h"
#include "cli/options.h"
#include "cli/reason.h"
#include "cli/report.h"
#include "cli/summary.h"
#include "cli/sun_times.h"
#include "device/outcome.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

namespace penrova::test {
namespace {

using device::Failure;
using device::TransportFailure;

// A tagged paragraph of the page (.TP): its tag's words, and the text under it.
struct Item {
    QString section;    // .SH
    QString subsection; // .SS
    QStringList tag;    // ".BR \-j ", " \-\-jobs " \fIn\fP"" -> -j --jobs n
    QString body;
};

struct Page {
    QMap<QString, QString> sections; // the text of each .SH, escapes written out
    QList<Item> items;

    QList<Item> itemsOf(const QString& section) const
    {
        QList<Item> found;
        std::copy_if(items.begin(), items.end(), std::back_inserter(found),
                     [&](const Item& item) { return item.section == section; });
        return found;
    }
    QString bodyOf(const QString& section, const QString& tag) const
    {
        for (const Item& item : items) {
            if (item.section == section && item.tag == QStringList{tag})
                return item.body;
        }
        ADD_FAILURE() << "no item " << tag.toStdString() << " in " << section.toStdString();
        return {};
    }
};

// Roff as a reader sees it: "\-" is "-", "\(dq" a quote, font changes gone.
QString Unescaped(QString line)
{
    static const QRegularExpression font(QStringLiteral(R"(\\f[BIRP])"));
    line.remove(font);
    for (const auto& [escape, text] :
         {std::pair{"\\-", "-"}, std::pair{"\\(dq", "\""}, std::pair{"\\(aq", "'"},
          std::pair{"\\(em", "-"}, std::pair{"\\ ", " "}, std::pair{"\\e", "\\"}})
        line.replace(QLatin1StringView(escape), QLatin1StringView(text));
    return line;
}

// A macro line's words: ".BR devices ", " ok" -> devices ok.
QStringList Words(const QString& line)
{
    QString text = line;
    if (text.startsWith(u'.'))
        text = text.section(u' ', 1);
    text.replace(u'"', u' ').replace(u',', u' ');
    return text.split(u' ', Qt::SkipEmptyParts);
}

Page ReadPage()
{
    Page page;
    QFile file(QStringLiteral(PENROVA_CLI_MANUAL));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << PENROVA_CLI_MANUAL;
        return page;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    QString section;
    QString subsection;
    bool inItem = false; // the lines go to the last item's body
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = Unescaped(lines[i]);
        if (line.startsWith(QLatin1StringView(".\\\"")))
            continue;
        if (line.startsWith(QLatin1StringView(".SH "))) {
            section = line.mid(4);
            subsection.clear();
            inItem = false;
            continue;
        }
        page.sections[section] += line + u'\n';
        if (line.startsWith(QLatin1StringView(".SS "))) {
            subsection = line.mid(4);
            inItem = false;
        } else if (line == QLatin1StringView(".PP")) {
            inItem = false;
        } else if (line.startsWith(QLatin1StringView(".TP")) && i + 1 < lines.size()) {
            page.items.append({section, subsection, Words(Unescaped(lines[++i])), {}});
            inItem = true;
        } else if (inItem) {
            page.items.back().body += line + u'\n';
        }
    }
    return page;
}

// An object's members in the order it writes them.
QStringList Members(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    EXPECT_TRUE(document.isObject())
        << error.errorString().toStdString() << ": " << line.toStdString();
    QStringList keys = document.object().keys();
    const auto at = [&](const QString& key) { return line.indexOf('"' + key.toUtf8() + "\":"); };
    std::sort(keys.begin(), keys.end(),
              [&](const QString& a, const QString& b) { return at(a) < at(b); });
    return keys;
}

// For a readable difference when a list is not what it should be.
std::string Lines(const QStringList& list)
{
    return list.join(u'\n').toStdString();
}

bool HasWord(const QString& text, const QString& word)
{
    return text.contains(QRegularExpression(
        QStringLiteral(R"((^|[^\w-])%1($|[^\w-]))").arg(QRegularExpression::escape(word))));
}

TEST(ManPage, ListsEveryOptionUnderItsHeadingInTheTablesOrder)
{
    QStringList onPage;
    for (const Item& item : ReadPage().itemsOf(QStringLiteral("OPTIONS"))) {
        if (item.tag.value(0).startsWith(u'-'))
            onPage << item.subsection + QStringLiteral(": ") + item.tag.join(u' ');
    }
    QStringList inTable;
    for (const cli::OptionInfo& option : cli::Options()) {
        QString entry = QString::fromLatin1(cli::GroupName(option.group)) + QStringLiteral(": ");
        if (option.letter)
            entry += u'-' + QChar::fromLatin1(option.letter) + u' ';
        entry += QStringLiteral("--") + QLatin1StringView(option.name);
        if (option.valueName)
            entry += u' ' + QString::fromLatin1(option.valueName).toLower();
        inTable << entry;
    }
    EXPECT_EQ(Lines(onPage), Lines(inTable));
}

TEST(ManPage, NamesEveryFailureAndTransportKindWhereJsonDescribesThem)
{
    const Page page = ReadPage();
    // Every kind but None, which JSON writes as null.
    const Failure failures[] = {
        Failure::Unavailable, Failure::NoCredentials, Failure::Transport, Failure::LoginRefused,
        Failure::NoSessionId, Failure::NoSession,     Failure::Exchange,  Failure::TooLarge,
        Failure::NoMarker,    Failure::Busy,          Failure::Local,
    };
    // The lists end at the enums' last values: past them nothing has a name of its own.
    EXPECT_EQ(cli::FailureName(Failure(int(Failure::Local) + 1)), nullptr);
    const QString failureText = page.bodyOf(QStringLiteral("OUTPUT"), QStringLiteral("failure"));
    for (const Failure failure : failures) {
        const char* name = cli::FailureName(failure);
        ASSERT_NE(name, nullptr) << int(failure);
        EXPECT_TRUE(failureText.contains(u'"' + QLatin1StringView(name) + u'"')) << name;
    }

    const TransportFailure kinds[] = {
        TransportFailure::ConnectTimeout, TransportFailure::Timeout,
        TransportFailure::Refused,        TransportFailure::Unreachable,
        TransportFailure::ConnectFailed,  TransportFailure::NameNotFound,
        TransportFailure::NoReply,        TransportFailure::CutShort,
        TransportFailure::Reset,          TransportFailure::NotHttp,
        TransportFailure::HeaderTooLong,  TransportFailure::ReplyTooLarge,
        TransportFailure::TooManyRounds,  TransportFailure::NoDescriptors,
        TransportFailure::NoMemory,       TransportFailure::Other,
    };
    EXPECT_STREQ(device::TransportFailureName(TransportFailure(int(TransportFailure::Other) + 1)),
                 device::TransportFailureName(TransportFailure::Other));
    const QString kindText = page.bodyOf(QStringLiteral("OUTPUT"), QStringLiteral("transport"));
    for (const TransportFailure kind : kinds) {
        const char* name = device::TransportFailureName(kind);
        EXPECT_TRUE(kindText.contains(u'"' + QLatin1StringView(name) + u'"')) << name;
    }
}

TEST(ManPage, DescribesEveryJsonMemberTheProgramWrites)
{
    cli::Plan plan;
    plan.command = cli::Command::SetMode;
    plan.modeIndex = 2;
    QString error;
    ASSERT_TRUE(plan.devices.addArgument("127.0.0.1:8080", 4, error)) << error.toStdString();
    device::DeviceResult result;
    result.failure = Failure::Transport;
    result.transport.kind = TransportFailure::Refused;
    const cli::ReportFormat format(plan);
    const QByteArray device
        = format.Json({plan.devices.devices().front(), cli::Status::Failed, &result, 1});
    cli::Tally tally;
    tally.devices = 1;
    tally.failed = 1;
    const QByteArray summary = format.SummaryJson(tally);

    // The page lists a device object's members, then the summary's, each in the order written.
    const Page page = ReadPage();
    QStringList deviceOnPage;
    QStringList summaryOnPage;
    for (const Item& item : page.itemsOf(QStringLiteral("OUTPUT"))) {
        if (item.subsection != QLatin1StringView("JSON"))
            continue;
        QStringList& list = summaryOnPage.isEmpty() && item.tag != QStringList{"summary"}
                                ? deviceOnPage
                                : summaryOnPage;
        list << item.tag;
    }
    EXPECT_EQ(Lines(deviceOnPage), Lines(Members(device)));
    EXPECT_EQ(Lines(summaryOnPage), Lines(Members(summary)));
    EXPECT_EQ(Lines(summaryOnPage),
              Lines(Members(cli::UsageErrorJson(std::nullopt, QStringLiteral("no command")))));

    // The dry run's and the modes' objects: a sentence each names their members.
    const auto listing = [](const QString& text, const char* start) {
        const qsizetype at = text.indexOf(QLatin1StringView(start));
        EXPECT_GE(at, 0) << start;
        return at < 0 ? QString() : text.mid(at);
    };
    const QString dryRun
        = listing(page.sections[QStringLiteral("OUTPUT")], "one object describes the first device");
    for (const QString& member : Members(cli::DryRunJson(plan).trimmed()))
        EXPECT_TRUE(HasWord(dryRun, member)) << member.toStdString();
    const QString modes
        = listing(page.bodyOf(QStringLiteral("COMMANDS"), QStringLiteral("modes")), "members");
    for (const QString& member : Members(cli::ModesText(true).split('\n').front()))
        EXPECT_TRUE(HasWord(modes, member)) << member.toStdString();
}

TEST(ManPage, NamesEveryMemberOfASunTimesDay)
{
    sun::SunDay day;
    day.date = QDate(2026, 6, 21);
    day.polar = sun::Polar::Day;
    const QString section = ReadPage().sections[QStringLiteral("SUN TIMES")];
    const qsizetype at = section.indexOf(QLatin1StringView("one object a day"));
    ASSERT_GE(at, 0);
    for (const QString& member : Members(cli::SunDayJson(day, QTimeZone::utc())))
        EXPECT_TRUE(HasWord(section.mid(at), member)) << member.toStdString();
}

TEST(ManPage, ListsEveryExitStatus)
{
    QStringList onPage;
    for (const Item& item : ReadPage().itemsOf(QStringLiteral("EXIT STATUS")))
        onPage << item.tag;
    EXPECT_EQ(Lines(onPage), "0\n1\n2\n129\n130\n143");
}

TEST(Help, FitsAnEightyColumnTerminal)
{
    const QByteArray help = cli::HelpText();
    const qsizetype from = help.indexOf("Commands:");
    ASSERT_GE(from, 0);
    for (const QByteArray& line : help.sliced(from).split('\n'))
        EXPECT_LE(line.size(), 78) << line.toStdString();
}

// A Windows user is pointed at files beside the program, not at man pages,
// ~/.config or signals Windows does not have; a Linux user the other way.
TEST(Help, SpeaksOfItsOwnSystem)
{
    const QByteArray help = cli::HelpText();
#ifdef Q_OS_WIN
    const QList<QByteArray> present{"%APPDATA%\\Penrova\\password", "penrova-cli.txt", "README.txt",
                                    "Ctrl+Break", " ^\n"};
    const QList<QByteArray> absent{"man penrova-cli", "~/",   ".config", "SIGHUP",
                                   "SIGTERM",         "cron", " \\\n"};
#else
    const QList<QByteArray> present{"man penrova-cli", "~/.config/Penrova/password", "SIGHUP"};
    const QList<QByteArray> absent{"%APPDATA%", "penrova-cli.txt", "Ctrl+Break"};
#endif
    for (const QByteArray& text : present)
        EXPECT_TRUE(help.contains(text)) << "missing: " << text.toStdString();
    for (const QByteArray& text : absent)
        EXPECT_FALSE(help.contains(text)) << "present: " << text.toStdString();
}

} // namespace
} // namespace penrova::test
