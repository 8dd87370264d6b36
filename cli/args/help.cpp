#include "cli/args/command.h"
#include "cli/args/headings.h"
#include "cli/args/options.h"
#include "cli/report/text.h"

#include <QRegularExpression>

namespace penrova::cli {

namespace {

constexpr qsizetype kHelpWidth = 78;
constexpr qsizetype kHelpColumn = 24; // where an entry's words start
constexpr qsizetype kProseWidth = 75; // headings and paragraphs

// words wrapped into lines of at most width, the first starting with
// first, the others with indent.
QString Wrapped(const QStringList& words, const QString& first, const QString& indent,
                qsizetype width)
{
    QString out;
    QString line = first;
    bool empty = true; // no word on the line yet
    for (const QString& word : words) {
        if (!empty && line.size() + 1 + word.size() > width) {
            out += line + u'\n';
            line = indent;
            empty = true;
        }
        if (!empty)
            line += u' ';
        line += word;
        empty = false;
    }
    return out + line + u'\n';
}

QStringList Words(const QString& text)
{
    return text.split(u' ', Qt::SkipEmptyParts);
}

// "  LABEL  words...", the words wrapped at kHelpWidth under kHelpColumn.
QString Entry(const QString& label, const QString& words)
{
    QString out;
    QString line = QStringLiteral("  ") + label + QStringLiteral("  ");
    if (line.size() > kHelpColumn) {
        out += QStringLiteral("  ") + label + u'\n';
        line.clear();
    }
    return out
           + Wrapped(Words(words), line.leftJustified(kHelpColumn, u' '),
                     QString(kHelpColumn, u' '), kHelpWidth);
}

// The group's options, as the table describes them.
QString Entries(OptionGroup group)
{
    QString out;
    for (const OptionInfo& option : Options()) {
        if (option.group != group)
            continue;
        QString label = option.letter
                            ? QStringLiteral("-%1, ").arg(QChar::fromLatin1(option.letter))
                            : QString();
        label += WithValue(option.option);
        out += Entry(label, HelpLine(option));
    }
    return out;
}

QString Item(const HelpItem& item)
{
    return item.label ? Entry(QString::fromLatin1(item.label), WithFacts(item.text, item.facts))
                      : QString();
}

// "Usage: penrova-cli [OPTION...] set-mode MODE [DEVICE...]" and the others
// under it; an option and its value, or a bracketed part, stay on one line.
QString Usage()
{
    static const QRegularExpression unit(QStringLiteral(R"(\[[^\]]*\]|--\S+ [A-Z]+\b|\S+)"));
    QString out;
    for (const CommandInfo* command : Commands()) {
        QStringList units;
        for (auto match = unit.globalMatch(QString::fromLatin1(command->usage)); match.hasNext();)
            units << match.next().captured(0);
        const QString start
            = (out.isEmpty() ? QStringLiteral("Usage: ") : QString(7, u' ')) + "penrova-cli ";
        out += Wrapped(units, start, QString(start.size(), u' '), kHelpWidth);
    }
    return out;
}

QString CommandList()
{
    QString out = QStringLiteral("Commands:\n");
    for (const CommandInfo* command : Commands())
        out += Entry(CommandLabel(*command), WithFacts(command->summary, command->facts));
    return out;
}

// "--jobs and --json", "--ir-cut, --skip-done and discover's"
QString Listed(const QList<Mention>& mentions)
{
    QStringList words;
    for (const Mention& mention : mentions)
        words << mention.name + mention.after;
    return JoinedList(words, u"and");
}

// "discover also takes --jobs and --json": which commands take the
// group's options, from the commands' own entries.
QString CommandsAside(OptionGroup group)
{
    const QList<HeadingTaker> takers = HeadingTakers(group);
    QStringList parts;
    for (const HeadingTaker& taker : takers) {
        QString part = QString::fromLatin1(taker.command->name);
        if (!taker.also.isEmpty())
            part += (takers.size() == 1 ? QStringLiteral(" also takes ")
                                        : QStringLiteral(", which also takes "))
                    + (taker.allAbove ? QStringLiteral("the options above but ") : QString())
                    + Listed(taker.also);
        if (&taker != &takers.front())
            part += QStringLiteral(" too");
        if (!taker.missing.isEmpty())
            part += QStringLiteral(", but ") + Listed(taker.missing);
        parts << part;
    }
    return parts.join(QStringLiteral("; "));
}

QString Heading(OptionGroup group)
{
    QString aside = CommandsAside(group);
    if (const char* own = DescribeGroup(group).aside)
        aside = QString::fromUtf8(own);
    QString heading = QString::fromLatin1(GroupName(group));
    if (!aside.isEmpty())
        heading += QStringLiteral(" (") + aside + u')';
    return u'\n' + Wrapped(Words(heading + u':'), {}, {}, kProseWidth);
}

// "0 every device done (or skipped); 1 ...; 2 ..."
QString StatusWords(const ExitWords& words)
{
    return QStringLiteral("%1 %2; %3 %4; %5 %6")
        .arg(Code(ExitStatus::Done))
        .arg(QString::fromUtf8(words.done))
        .arg(Code(ExitStatus::NotDone))
        .arg(QString::fromUtf8(words.notDone))
        .arg(Code(ExitStatus::Usage))
        .arg(QString::fromUtf8(words.usage));
}

// What each command's exit status says: the first in full, the others
// where they differ from it.
QString ExitStatuses()
{
    QString out;
    const CommandInfo* first = nullptr;
    for (const CommandInfo* command : Commands()) {
        if (!command->exits.done)
            continue;
        QString text;
        if (!first) {
            first = command;
            text = QStringLiteral("Exit status: ") + StatusWords(command->exits);
        } else if (!(command->exits == first->exits)) {
            text = QString::fromLatin1(command->name) + QStringLiteral(": ")
                   + StatusWords(command->exits);
        } else if (command->exitNote.when) {
            text = QString::fromLatin1(command->name) + QStringLiteral(": as ")
                   + QLatin1StringView(first->name);
        } else {
            continue;
        }
        if (command->exitNote.when)
            text += QStringLiteral("; and %1, %2")
                        .arg(Code(command->exitNote.status))
                        .arg(QString::fromUtf8(command->exitNote.when));
        out += Wrapped(Words(text + u'.'), {}, {}, kProseWidth);
    }
    return out;
}

// How a run is stopped, the examples and where the full reference is: each in
// the words and paths of the system it runs on.
#ifdef Q_OS_WIN
constexpr char kPlatformText[]
    = R"(Ctrl+C or Ctrl+Break (or a closed console window, a closed output) starts no
more devices and lets each running one finish its sequence; a second Ctrl+C
or Ctrl+Break ends at once, which may leave a device half-set.

Examples (cmd; in PowerShell, continue lines with ` instead of ^):
  Mode 3 on every device of a site, 16 at a time:
    penrova-cli --devices site.txt --jobs 16 ^
                --password-file "%APPDATA%\Penrova\password" set-mode 3
  Again and again until every device is done (Task Scheduler):
    penrova-cli -q --devices site.txt --password-file pw ^
                --results site.jsonl --skip-done site.jsonl set-mode 3
  JSON for a script; users and passwords from a netrc file:
    penrova-cli --json --devices site.txt ^
                --netrc-file "%APPDATA%\Penrova\netrc" set-mode 2 --ir-cut
  Check the credentials of a device, the password typed at the prompt:
    penrova-cli --password-stdin login 127.0.0.1:8080
  See the bytes mode 1 would send, sending nothing:
    penrova-cli --dry-run --password-file pw set-mode 1 127.0.0.1:8080
  Find the devices on a range at two ports, then log in to each of them:
    penrova-cli discover --ports 80,8080 --output site.txt 127.0.0.0/24
    penrova-cli --devices site.txt --password-file pw login
  When the lamps of a site would switch this week, night half an hour late:
    penrova-cli sun-times --latitude 52.23 --longitude 21.01 --days 7 ^
                --dusk-offset +30m --timezone Europe/Warsaw
  Follow the sun, the options one a line in a file (Task Scheduler can run
  it every 5 minutes: README.txt shows how):
    penrova-cli follow-sun @"%APPDATA%\Penrova\sites\site-a.conf"

The devices file, every JSON field and the exit statuses: penrova-cli.txt,
beside penrova-cli.exe; README.txt there is the user's guide.
)";
#else
constexpr char kPlatformText[]
    = R"(Ctrl+C (or SIGTERM, SIGHUP, a closed output) starts no more devices and lets
each running one finish its sequence; a second Ctrl+C ends at once, which
may leave a device half-set.

Examples:
  Mode 3 on every device of a site, 16 at a time:
    penrova-cli --devices site.txt --jobs 16 \
                --password-file ~/.config/Penrova/password set-mode 3
  The same from cron, again and again until every device is done:
    penrova-cli -q --devices site.txt --password-file pw \
                --results site.jsonl --skip-done site.jsonl set-mode 3
  JSON for a script; users and passwords from a netrc file:
    penrova-cli --json --devices site.txt --netrc-file ~/.netrc \
                set-mode 2 --ir-cut
  Check the credentials of two devices (here two the simulator plays):
    penrova-cli --password-stdin login 127.0.0.1:8080 127.0.0.1:8081 < pw
  See the bytes mode 1 would send, sending nothing:
    penrova-cli --dry-run --password-file pw set-mode 1 127.0.0.1:8080
  Find the devices on a range at two ports, then log in to each of them:
    penrova-cli discover --ports 80,8080 --output site.txt 127.0.0.0/24
    penrova-cli --devices site.txt --password-file pw login
  When the lamps of a site would switch this week, night half an hour late:
    penrova-cli sun-times --latitude 52.23 --longitude 21.01 --days 7 \
                --dusk-offset +30m --timezone Europe/Warsaw
  Follow the sun every 5 minutes, the options one a line in
  ~/.config/Penrova/sites/site-a.conf (man penrova-cli shows one):
    systemctl --user enable --now penrova-follow-sun@site-a.timer

The devices file, every JSON field and the signals: man penrova-cli.
)";
#endif

} // namespace

QByteArray VersionText()
{
    return "penrova-cli " PENROVA_VERSION "\n";
}

QByteArray HelpText()
{
    QString out = Usage();
    out += QStringLiteral(R"(
Switches the LED lamp mode of one device or a whole fleet, as the Penrova
window does: the same HTTP Digest login, then mode n as n + 1 rounds of the
low and the high hardware_config command, the same bytes and time bounds.
An argument @FILE stands for the lines of FILE, an argument a line, such as
--state=site.jsonl; blank lines and lines starting with # are left out.

)");
    out += CommandList();
    for (int each = 0; each < int(OptionGroup::Count); ++each) {
        const OptionGroup group = OptionGroup(each);
        out += Heading(group);
        out += Item(DescribeGroup(group).before);
        out += Entries(group);
        out += Item(DescribeGroup(group).after);
    }
    out += u'\n' + ExitStatuses();
    out += QLatin1StringView(kPlatformText);
    return out.toUtf8();
}

} // namespace penrova::cli
