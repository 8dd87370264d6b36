// What penrova-cli says of itself against what it is: the man page's
// OPTIONS as the option table makes it, its COMMANDS and SYNOPSIS as the
// registry lists them, the names its JSON gives failures and transport
// kinds, the members of every object it writes, every exit status; and the
// user's guides, which may name no option, command or status that is not
// there. A new one the page does not mention fails here, not in a user's
// script.
#include "cli/args/command.h"
#include "cli/args/manual.h"
#include "cli/args/options.h"
#include "cli/report/exit_status.h"
#include "cli/report/output.h"
#include "cli/report/reason.h"
#include "cli/report/report.h"
#include "cli/report/summary.h"
#include "cli/runs/discover.h"
#include "cli/runs/dry_run.h"
#include "cli/runs/follow_sun.h"
#include "cli/runs/sun_times.h"
#include "device/outcome.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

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
    int depth = 0; // how many .RS it is within
};

struct Page {
    QString source;                  // the page as it is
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

QString FileText(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "cannot read " << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

Page ReadPage()
{
    Page page;
    page.source = FileText(QStringLiteral(PENROVA_CLI_MANUAL));
    const QStringList lines = page.source.split(u'\n');
    QString section;
    QString subsection;
    bool inItem = false; // the lines go to the last item's body
    int depth = 0;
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
            page.items.append({section, subsection, Words(Unescaped(lines[++i])), {}, depth});
            inItem = true;
        } else if (line.startsWith(QLatin1StringView(".RS"))) {
            ++depth;
        } else if (line.startsWith(QLatin1StringView(".RE"))) {
            --depth;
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

// Where word stands in text from `from` on, as a word of its own; -1 when it does not.
qsizetype WordAt(const QString& text, const QString& word, qsizetype from = 0)
{
    const QRegularExpression pattern(
        QStringLiteral(R"((^|[^\w-])%1($|[^\w-]))").arg(QRegularExpression::escape(word)));
    const QRegularExpressionMatch match = pattern.match(text, from);
    return match.hasMatch() ? match.capturedStart() : -1;
}

// The paragraph of section that starts with start, up to the next .PP or
// heading.
QString Paragraph(const Page& page, const QString& section, const char* start)
{
    const QString& text = page.sections[section];
    const qsizetype at = text.indexOf(QLatin1StringView(start));
    EXPECT_GE(at, 0) << start << " in " << section.toStdString();
    if (at < 0)
        return {};
    static const QRegularExpression end(QStringLiteral(R"(\n\.(PP|SS|TP))"));
    const qsizetype stop = text.indexOf(end, at);
    return text.mid(at, stop < 0 ? -1 : stop - at);
}

// A sentence that lists an object's members names each, in the order it
// writes them.
void ExpectListsInOrder(const QString& listing, const QByteArray& object, const char* what)
{
    qsizetype from = 0;
    for (const QString& member : Members(object)) {
        const qsizetype at = WordAt(listing, member, from);
        EXPECT_GE(at, 0) << what << ": " << member.toStdString() << " missing or out of order in\n"
                         << listing.toStdString();
        from = std::max(from, at + 1);
    }
}

// Every value of an enum that names itself, by asking name of each number
// a value can have: a value added to the enum is among them once its name
// is.
template <typename Enum, typename Name> QStringList NamesOf(Name name)
{
    QStringList names;
    for (int value = 0; value < 256; ++value) {
        const char* text = name(Enum(value));
        if (text && !names.contains(QLatin1StringView(text)))
            names << QString::fromLatin1(text);
    }
    return names;
}

QList<cli::ExitStatus> ExitStatuses()
{
    QList<cli::ExitStatus> statuses;
    for (int value = 0; value < 256; ++value) {
        if (cli::IsExitStatus(cli::ExitStatus(value)))
            statuses << cli::ExitStatus(value);
    }
    return statuses;
}

// --- The man page ------------------------------------------------------------------------

// The OPTIONS section is the option table's, word for word and number for
// number. When it is not, the page as the table would have it is written
// beside this test, to be copied over the one in man/.
TEST(ManPage, OptionsAreTheOptionTablesWordForWord)
{
    const Page page = ReadPage();
    const QString made = QString::fromUtf8(cli::ManualOptions());
    const qsizetype start = page.source.indexOf(QLatin1StringView("\n.SH OPTIONS\n")) + 1;
    const qsizetype end = page.source.indexOf(QLatin1StringView("\n.SH "), start + 1) + 1;
    ASSERT_GT(start, 0);
    ASSERT_GT(end, start);
    const QString onPage = page.source.mid(start, end - start);
    if (onPage == made)
        return;
    const QStringList want = made.split(u'\n');
    const QStringList have = onPage.split(u'\n');
    qsizetype line = 0;
    while (line < want.size() && line < have.size() && want[line] == have[line])
        ++line;
    const QString corrected = QDir::current().filePath(QStringLiteral("penrova-cli.1"));
    QFile out(corrected);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write((page.source.left(start) + made + page.source.mid(end)).toUtf8());
    ADD_FAILURE() << "OPTIONS line " << line + 1 << " is\n  " << have.value(line).toStdString()
                  << "\nwhere the option table has\n  " << want.value(line).toStdString()
                  << "\nThe page as the table has it: " << corrected.toStdString();
}

// Each text is whole: no {fact} left unfilled, and every fact an entry
// gives is stated in its help or its man page text.
TEST(ManPage, EveryNumberAnEntryGivesIsStated)
{
    static const QRegularExpression placeholder(QStringLiteral(R"(\{[a-z-]+\})"));
    EXPECT_FALSE(QString::fromUtf8(cli::HelpText()).contains(placeholder));
    EXPECT_FALSE(QString::fromUtf8(cli::ManualOptions()).contains(placeholder));
    for (const cli::OptionInfo& option : cli::Options()) {
        const QString texts = QString::fromUtf8(option.help) + QString::fromUtf8(option.manual);
        for (const cli::Fact& fact : option.facts) {
            const QString name = fact.name ? u'{' + QLatin1StringView(fact.name) + u'}' : QString();
            EXPECT_TRUE(name.isEmpty() || texts.contains(name)) << option.name << ": " << fact.name;
        }
        EXPECT_EQ(option.range.given(), texts.contains(QLatin1StringView("{range}")))
            << option.name;
    }
}

TEST(ManPage, ListsEveryCommandInTheRegistrysOrder)
{
    const Page page = ReadPage();
    QStringList onPage;
    for (const Item& item : page.itemsOf(QStringLiteral("COMMANDS"))) {
        if (item.depth == 0) // not the list of modes under set-mode
            onPage << item.tag.join(u' ');
    }
    QStringList registry;
    for (const cli::CommandInfo* command : cli::Commands())
        registry << cli::CommandLabel(*command).toLower();
    EXPECT_EQ(Lines(onPage), Lines(registry));

    // The synopsis names them in the same order.
    const QString synopsis = page.sections[QStringLiteral("SYNOPSIS")];
    qsizetype from = 0;
    for (const cli::CommandInfo* command : cli::Commands()) {
        const qsizetype at = WordAt(synopsis, QLatin1StringView(command->name), from);
        EXPECT_GE(at, 0) << command->name;
        from = std::max(from, at + 1);
    }
}

TEST(ManPage, NamesEveryFailureAndTransportKindWhereJsonDescribesThem)
{
    const Page page = ReadPage();
    // None has no name: JSON writes it as null.
    const QStringList failures = NamesOf<Failure>(cli::FailureName);
    EXPECT_FALSE(failures.isEmpty());
    const QString failureText = page.bodyOf(QStringLiteral("OUTPUT"), QStringLiteral("failure"));
    for (const QString& name : failures)
        EXPECT_TRUE(failureText.contains(u'"' + name + u'"')) << name.toStdString();

    // Every kind but None, which is never written; past the last, "other".
    QStringList kinds = NamesOf<TransportFailure>(device::TransportFailureName);
    kinds.removeAll(QStringLiteral("none"));
    EXPECT_FALSE(kinds.isEmpty());
    const QString kindText = page.bodyOf(QStringLiteral("OUTPUT"), QStringLiteral("transport"));
    for (const QString& name : kinds)
        EXPECT_TRUE(kindText.contains(u'"' + name + u'"')) << name.toStdString();

    // A record's status is one of those the page lists.
    const QString statusText = page.bodyOf(QStringLiteral("OUTPUT"), QStringLiteral("status"));
    for (const QString& name : NamesOf<cli::Status>(cli::StatusName))
        EXPECT_TRUE(statusText.contains(u'"' + name + u'"')) << name.toStdString();
}

// Every JSON object penrova-cli writes, against where the page lists its
// members.
TEST(ManPage, DescribesEveryJsonObjectTheProgramWrites)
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
    // A usage error, before any command or of one with no summary of its own.
    for (const std::optional<cli::Command> command :
         {std::optional<cli::Command>(), std::optional(cli::Command::SetMode),
          std::optional(cli::Command::SunTimes), std::optional(cli::Command::FollowSun)})
        EXPECT_EQ(Lines(summaryOnPage),
                  Lines(Members(cli::UsageErrorJson(command, QStringLiteral("no command")))));

    // discover's device found and its summary, of a run or of a usage error.
    const QString discover = page.sections[QStringLiteral("DISCOVER")];
    cli::FoundDevice found{"127.0.0.1:8080", {}};
    ExpectListsInOrder(Paragraph(page, QStringLiteral("DISCOVER"), "A device's object has"),
                       cli::FoundDeviceJson(found, "127.0.0.1", 8080, {}), "discover's device");
    const QByteArray probes = cli::SummaryJson(cli::ProbeTally());
    ExpectListsInOrder(discover.mid(discover.indexOf(QLatin1StringView("The summary has"))), probes,
                       "discover's summary");
    EXPECT_EQ(Lines(Members(cli::UsageErrorJson(cli::Command::Discover, QStringLiteral("x")))),
              Lines(Members(probes)));

    // The dry run's objects, of set-mode and of follow-sun, and the modes'.
    ExpectListsInOrder(
        Paragraph(page, QStringLiteral("OUTPUT"), "one object describes the first device"),
        cli::DryRunJson(plan).trimmed(), "the dry run");
    ExpectListsInOrder(page.bodyOf(QStringLiteral("COMMANDS"), QStringLiteral("modes")),
                       cli::ModesText(true).split('\n').front(), "modes");

    QTemporaryDir dir;
    cli::Plan follow = plan;
    follow.command = cli::Command::FollowSun;
    follow.dryRun = true;
    follow.json = true;
    follow.sun.zone = QTimeZone::utc();
    follow.follow = {0,
                     4,
                     false,
                     true,
                     dir.filePath(QStringLiteral("state.jsonl")),
                     QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC)};
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        cli::Output out(file, QStringLiteral("a file"));
        cli::FollowSun run(follow);
        EXPECT_EQ(run.Prepare(out), cli::ExitStatus::Done);
        std::fflush(file);
    }
    std::rewind(file);
    char line[4096] = {};
    ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
    std::fclose(file);
    ExpectListsInOrder(Paragraph(page, QStringLiteral("FOLLOWING THE SUN"), "one object with"),
                       QByteArray(line).trimmed(), "follow-sun's dry run");
}

TEST(ManPage, NamesEveryMemberOfASunTimesDay)
{
    sun::SunDay day;
    day.date = QDate(2026, 6, 21);
    day.polar = sun::Polar::Day;
    const QString section = ReadPage().sections[QStringLiteral("SUN TIMES")];
    const qsizetype at = section.indexOf(QLatin1StringView("one object a day"));
    ASSERT_GE(at, 0);
    ExpectListsInOrder(section.mid(at), cli::SunDayJson(day, QTimeZone::utc()), "a day");
}

// The page gives each status of a POSIX system an item of its own, and
// names those of Windows alone in its words.
TEST(ManPage, ListsEveryExitStatus)
{
    const Page page = ReadPage();
    std::set<int> onPage;
    for (const Item& item : page.itemsOf(QStringLiteral("EXIT STATUS"))) {
        for (const QString& word : item.tag)
            onPage.insert(word.toInt());
    }
    std::set<int> posix;
    for (const cli::ExitStatus status : ExitStatuses()) {
        if (cli::OnPosix(status))
            posix.insert(cli::Code(status));
        else
            EXPECT_GE(WordAt(page.sections[QStringLiteral("EXIT STATUS")],
                             QString::number(cli::Code(status))),
                      0)
                << cli::Code(status);
    }
    EXPECT_EQ(onPage, posix);
}

// --- The help ----------------------------------------------------------------------------

TEST(Help, FitsAnEightyColumnTerminal)
{
    const QByteArray help = cli::HelpText();
    for (const QByteArray& line : help.split('\n'))
        EXPECT_LE(line.size(), 78) << line.toStdString();
}

// Its usage lines name the options they name as the table spells them.
TEST(Help, UsageNamesOptionsAsTheTableHasThem)
{
    static const QRegularExpression option(QStringLiteral(R"(--([a-z-]+) ([A-Z]+))"));
    for (const cli::CommandInfo* command : cli::Commands()) {
        const QString usage = QString::fromLatin1(command->usage);
        EXPECT_GE(WordAt(usage, QLatin1StringView(command->name)), 0) << command->usage;
        for (const QRegularExpressionMatch& match : option.globalMatch(usage)) {
            const cli::OptionInfo* known = cli::FindOption(match.captured(1).toLatin1());
            ASSERT_NE(known, nullptr) << command->usage;
            EXPECT_EQ(match.captured(2), QLatin1StringView(known->valueName)) << command->usage;
            EXPECT_TRUE(command->options.has(known->option)) << command->usage;
        }
    }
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

// --- The guides --------------------------------------------------------------------------

// What a guide says of penrova-cli, as the test reads it:
// - a command line is code (a Markdown code block or span, a text guide's
//   indented line) that runs penrova-cli, or a name a guide gives it
//   ("%PENROVA_CLI%", "$cli"): its options and its command must exist;
// - an option in the text (--json) is penrova-cli's unless another program
//   (penrova-device-sim, scripts/...) was named before it in the paragraph;
//   --name=value is the form of a response file's line, not an option;
// - a number after "status" in a sentence (or in the lines under a heading
//   of exit statuses) is an exit status.
class Guide {
public:
    Guide(const QString& text, bool markdown) { Read(text, markdown); }
    const QStringList& problems() const { return problems_; }

private:
    struct Block {
        QString text; // lines joined
        bool code = false;
        QString heading;
    };

    void Read(const QString& text, bool markdown)
    {
        QList<Block> blocks;
        QString heading;
        bool fenced = false;
        QStringList lines = text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QString line = lines[i];
            line.remove(u'\r');
            if (markdown && line.startsWith(QLatin1StringView("```"))) {
                fenced = !fenced;
                continue;
            }
            const bool underline = !markdown && i + 1 < lines.size()
                                   && lines[i + 1].startsWith(QLatin1StringView("---"));
            if ((markdown && !fenced && line.startsWith(u'#')) || underline) {
                heading = line;
                blocks << Block{};
                continue;
            }
            const int indent = markdown ? 4 : 2;
            const bool code = fenced || line.startsWith(QString(indent, u' '));
            if (line.trimmed().isEmpty() || (!blocks.isEmpty() && blocks.back().code != code)
                || blocks.isEmpty())
                blocks << Block{{}, code, heading};
            if (!line.trimmed().isEmpty())
                blocks.back().text += line + u'\n';
        }
        for (const Block& block : blocks) {
            if (block.code)
                Code(block);
            else
                Prose(block, markdown);
        }
    }

    // A code block's command lines, each with its continuations.
    void Code(const Block& block)
    {
        static const QRegularExpression continued(QStringLiteral(R"( [\\^`]\n\s*)"));
        QString text = block.text;
        text.replace(continued, QStringLiteral(" "));
        const bool statuses
            = block.heading.contains(QLatin1StringView("xit status"), Qt::CaseInsensitive);
        for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
            CommandLines(line);
            if (statuses)
                Status(line.trimmed().section(u' ', 0, 0), line);
            else if (line.trimmed().startsWith(QLatin1StringView("--")))
                Options(line, line); // a response file's lines
        }
    }

    void Prose(const Block& block, bool markdown)
    {
        QString text = block.text;
        text.replace(u'\n', u' ');
        if (markdown) {
            // A span that runs a program is read as a command line; the
            // program's name stays for the options after it.
            static const QRegularExpression span(QStringLiteral("`([^`]+)`"));
            QString rest;
            qsizetype from = 0;
            for (const QRegularExpressionMatch& match : span.globalMatch(text)) {
                const bool runs = CommandLines(match.captured(1));
                rest += text.mid(from, match.capturedStart() - from);
                rest += runs ? match.captured(1).section(u' ', 0, 0) : match.captured(0);
                from = match.capturedEnd();
            }
            text = rest + text.mid(from);
        }
        // Options, each of the program named last before it.
        static const QRegularExpression mention(QStringLiteral(
            R"((penrova-device-sim|scripts/\S+|penrova-cli)|(?<![\w/\\-])--([a-z][a-z0-9-]*)(=value)?)"));
        bool ours = true;
        for (const QRegularExpressionMatch& match : mention.globalMatch(text)) {
            if (!match.captured(1).isEmpty())
                ours = match.captured(1) == QLatin1StringView("penrova-cli");
            else if (ours && match.captured(3).isEmpty())
                Option(match.captured(2),
                       text.mid(std::max<qsizetype>(match.capturedStart() - 30, 0), 90));
        }
        // Statuses, sentence by sentence.
        static const QRegularExpression sentence(QStringLiteral(R"([^.;]*[.;]?)"));
        static const QRegularExpression status(QStringLiteral(R"(\bstatus(es)?\b(?!:\w)(.*))"),
                                               QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression number(QStringLiteral(
            R"(\b(\d+)\b(?!\.\d| ?(s|ms|MiB|KiB|seconds?|minutes?|hours?|days?|devices?|x)\b))"));
        for (const QRegularExpressionMatch& each : sentence.globalMatch(text)) {
            const QRegularExpressionMatch found = status.match(each.captured(0));
            if (!found.hasMatch())
                continue;
            for (const QRegularExpressionMatch& digits : number.globalMatch(found.captured(2)))
                Status(digits.captured(1), each.captured(0));
        }
    }

    // Every run of penrova-cli in line: its options and its command.
    // Whether there was one.
    bool CommandLines(const QString& line)
    {
        static const QRegularExpression program(QStringLiteral(
            R"((?:^|[\s"/\\])(penrova-cli(?:\.exe)?|%PENROVA_CLI%|\$cli)(?:\\?")?(?=\s|$)(?!\s\s|\s=))"));
        bool found = false;
        for (const QRegularExpressionMatch& match : program.globalMatch(line)) {
            const QString rest = line.mid(match.capturedEnd());
            Arguments(rest.section(QRegularExpression(QStringLiteral(R"([|;<>#]|&&)")), 0, 0),
                      line);
            found = true;
        }
        return found;
    }

    void Arguments(const QString& arguments, const QString& line)
    {
        static const QRegularExpression token(QStringLiteral(R"(\\?"[^"]*\\?"|\S+)"));
        QStringList words;
        for (const QRegularExpressionMatch& match : token.globalMatch(arguments))
            words << match.captured(0);
        bool command = false;
        for (qsizetype i = 0; i < words.size(); ++i) {
            const QString& word = words[i];
            if (word == QLatin1StringView("--"))
                return;
            // Past an option it does not know, it cannot tell a value from a command.
            if (word.startsWith(QLatin1StringView("--"))) {
                const cli::OptionInfo* known = Option(word.mid(2).section(u'=', 0, 0), line);
                if (!known)
                    return;
                if (known->takes != cli::Takes::Nothing && !word.contains(u'='))
                    ++i;
            } else if (word.startsWith(u'-') && word.size() > 1) {
                for (qsizetype k = 1; k < word.size(); ++k) {
                    const cli::OptionInfo* known = cli::FindOption({}, word[k].toLatin1());
                    if (!known) {
                        problems_ << QStringLiteral("no option -%1: %2").arg(word[k], line);
                        return;
                    }
                    if (known->takes != cli::Takes::Nothing) {
                        i += k + 1 == word.size() ? 1 : 0;
                        break;
                    }
                }
            } else if (!command && !word.startsWith(u'@') && !word.startsWith(u'[')) {
                command = true;
                if (!cli::FindCommand(word.toLatin1()))
                    problems_ << QStringLiteral("no command %1: %2").arg(word, line);
            }
        }
    }

    const cli::OptionInfo* Option(const QString& name, const QString& where)
    {
        const cli::OptionInfo* known = cli::FindOption(name.toLatin1());
        if (!known)
            problems_ << QStringLiteral("no option --%1: %2").arg(name, where.trimmed());
        return known;
    }

    void Options(const QString& text, const QString& where)
    {
        static const QRegularExpression option(QStringLiteral(R"(^\s*--([a-z][a-z0-9-]*))"));
        if (const QRegularExpressionMatch match = option.match(text); match.hasMatch())
            Option(match.captured(1), where);
    }

    void Status(const QString& number, const QString& where)
    {
        bool ok = false;
        const int value = number.toInt(&ok);
        if (ok && !cli::IsExitStatus(cli::ExitStatus(value)))
            problems_ << QStringLiteral("no exit status %1: %2").arg(number, where.trimmed());
    }

    QStringList problems_;
};

TEST(Guides, NameNoOptionCommandOrStatusThatIsNotThere)
{
    for (const char* path : {"README.md", "docs/user-guide.md", "docs/windows/README.txt"}) {
        const QString file = QStringLiteral(PENROVA_SOURCE_DIR "/") + QLatin1StringView(path);
        const Guide guide(FileText(file), file.endsWith(QLatin1StringView(".md")));
        EXPECT_TRUE(guide.problems().isEmpty()) << path << ":\n" << Lines(guide.problems());
    }
}

// The reading above finds what it is there for, and only that.
TEST(Guides, TheReadingFindsAMistakeWhereverItIs)
{
    const struct {
        const char* text;
        bool markdown;
        const char* problem; // nullptr: none
    } cases[] = {
        {"Run `penrova-cli --jobs 8 set-mode 3` now.\n", true, nullptr},
        {"Run `penrova-cli --jobz 8 set-mode 3` now.\n", true, "no option --jobz"},
        {"```sh\n$ penrova-cli --json \\\n      reboot 127.0.0.1\n```\n", true,
         "no command reboot"},
        {"    penrova-cli -qx login\n", true, "no option -x"},
        {"`--frobnicate` writes more.\n", true, "no option --frobnicate"},
        {"`penrova-device-sim --help` lists them; `--count N` plays N.\n", true, nullptr},
        {"options as --name=value, one a line\n", false, nullptr},
        {"  \"%PENROVA_CLI%\" --password-file pw set-mode 3\n", false, nullptr},
        {"  penrova-cli.exe      the command-line tool\n", false, nullptr},
        {"It ends with status 3 when tired.\n", false, "no exit status 3"},
        {"Exit status: 0 all done, 1 not, 2 a usage error, within 10 s.\n", true, nullptr},
        {"Exit statuses\n-------------\n\n  0     done\n  7     tired\n", false,
         "no exit status 7"},
        {"a reply without status:ok in 10 s\n", true, nullptr},
    };
    for (const auto& c : cases) {
        const Guide guide(QString::fromUtf8(c.text), c.markdown);
        if (!c.problem) {
            EXPECT_TRUE(guide.problems().isEmpty()) << c.text << Lines(guide.problems());
            continue;
        }
        ASSERT_EQ(guide.problems().size(), 1) << c.text << Lines(guide.problems());
        EXPECT_TRUE(guide.problems().front().startsWith(QLatin1StringView(c.problem)))
            << guide.problems().front().toStdString();
    }
}

} // namespace
} // namespace penrova::test
