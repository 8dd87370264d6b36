#include "cli/args/manual.h"

#include "cli/args/headings.h"
#include "cli/args/option_table.h"

#include <vector>

namespace penrova::cli {

namespace {

constexpr char kIntro[] = R"roff(Options may come before or after the command; an argument
.B \-\-
ends them.
.PP
An argument
.BI @ file
stands for the lines of
.I file
(of up to {mib}\ MiB; a larger one is a usage error, with nothing sent),
each line one argument, in its place: options as
.IB \-\-name = value
(the shell splits nothing here, so a value may hold spaces and needs no
quotes), device addresses, even the command.
Blank lines and lines whose first character (after spaces) is
.B #
are left out; spaces at either end of a line are dropped.
Relative file names in it are from the current folder.
A file that cannot be read, a line such as
.B \-\-jobs 8
(write
.BR \-\-jobs=8 ),
and a line that names another
.BI @ file
are usage errors.
After
.BR \-\- ,
an argument
.BI @ file
is a device like any other.)roff";

QString Roff(QString words)
{
    return words.replace(u'-', QStringLiteral("\\-"));
}

// Running text with names set in bold, a line for each name as roff has it.
class RoffText {
public:
    RoffText& words(const QString& text)
    {
        pieces_.push_back({false, text, {}});
        return *this;
    }
    RoffText& name(const QString& name, const QString& after = {})
    {
        pieces_.push_back({true, name, after});
        return *this;
    }
    // What follows a name without a space (", ", "'s.") goes on its line in
    // roman: ".BR \-\-json .".
    QString lines() const
    {
        std::vector<Piece> pieces = pieces_;
        QString out;
        QString line;
        const auto flush = [&] {
            if (!line.trimmed().isEmpty())
                out += line.trimmed() + u'\n';
            line.clear();
        };
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            if (!pieces[k].name) {
                line += pieces[k].text;
                continue;
            }
            flush();
            QString after = pieces[k].after;
            if (k + 1 < pieces.size() && !pieces[k + 1].name) {
                QString& next = pieces[k + 1].text;
                const qsizetype space = next.indexOf(u' ');
                if (space != 0) {
                    after += space < 0 ? next : next.first(space);
                    next = space < 0 ? QString() : next.mid(space);
                }
            }
            out += (after.isEmpty() ? QStringLiteral(".B ") + Roff(pieces[k].text)
                                    : QStringLiteral(".BR ") + Roff(pieces[k].text) + u' ' + after)
                   + u'\n';
        }
        flush();
        return out;
    }

private:
    struct Piece {
        bool name;
        QString text;
        QString after;
    };
    std::vector<Piece> pieces_;
};

void Mentions(RoffText& text, const QList<Mention>& mentions)
{
    for (qsizetype i = 0; i < mentions.size(); ++i) {
        if (i > 0)
            text.words(i + 1 == mentions.size() ? QStringLiteral(" and ") : QStringLiteral(", "));
        text.name(mentions[i].name, mentions[i].after);
    }
}

// "These go with discover alone; it also takes --jobs and --json."
QString TakersText(OptionGroup group)
{
    const QList<HeadingTaker> takers = HeadingTakers(group);
    if (takers.isEmpty())
        return {};
    RoffText text;
    for (const HeadingTaker& taker : takers) {
        const bool first = &taker == &takers.front();
        text.words(first ? QStringLiteral("These go with ") : QStringLiteral("; and with "));
        text.name(QString::fromLatin1(taker.command->name));
        if (takers.size() == 1)
            text.words(QStringLiteral(" alone"));
        if (!taker.also.isEmpty()) {
            text.words(takers.size() == 1 ? QStringLiteral("; it also takes ")
                                          : QStringLiteral(", which also takes "));
            if (taker.allAbove)
                text.words(QStringLiteral("the options above but "));
            Mentions(text, taker.also);
        }
        if (!taker.missing.isEmpty()) {
            text.words(QStringLiteral(", but for "));
            Mentions(text, taker.missing);
        }
    }
    return text.words(QStringLiteral(".")).lines();
}

// ".BR \-j ", " \-\-jobs " \fIn\fP"", ".BI \-\-devices " file"", ".B \-\-force"
QString Tag(const OptionInfo& option)
{
    const QString name = Roff(Dashed(option.option));
    const QString value
        = option.valueName ? QString::fromLatin1(option.valueName).toLower() : QString();
    if (option.letter) {
        QString tag
            = QStringLiteral(".BR \\-%1 \", \" %2").arg(QChar::fromLatin1(option.letter), name);
        return value.isEmpty() ? tag : tag + QStringLiteral(" \" \\fI%1\\fP\"").arg(value);
    }
    return value.isEmpty() ? QStringLiteral(".B ") + name
                           : QStringLiteral(".BI %1 \" %2\"").arg(name, value);
}

QString Lines(const char* roff)
{
    return roff ? QString::fromUtf8(roff) + u'\n' : QString();
}

} // namespace

QByteArray ManualOptions()
{
    static constexpr std::array<Fact, 1> kIntroFacts{{{"mib", double(kResponseFileLimit >> 20)}}};
    QString out = QStringLiteral(".SH OPTIONS\n") + WithFacts(kIntro, kIntroFacts, {}, Markup::Roff)
                  + u'\n';
    for (int each = 0; each < int(OptionGroup::Count); ++each) {
        const OptionGroup group = OptionGroup(each);
        const GroupInfo& info = DescribeGroup(group);
        out += QStringLiteral(".SS ") + QLatin1StringView(info.name) + u'\n';
        out += TakersText(group);
        out += Lines(info.manualBefore);
        for (const OptionInfo& option : Options()) {
            if (option.group != group)
                continue;
            out += QStringLiteral(".TP\n") + Tag(option) + u'\n'
                   + WithFacts(option.manual, option.facts, option.range, Markup::Roff) + u'\n';
        }
        out += Lines(info.manualAfter);
    }
    return out.toUtf8();
}

} // namespace penrova::cli
