#include "cli/args/command.h"

#include "cli/report/text.h"

namespace penrova::cli {

bool ExitWords::operator==(const ExitWords& other) const
{
    return qstrcmp(done, other.done) == 0 && qstrcmp(notDone, other.notDone) == 0
           && qstrcmp(usage, other.usage) == 0;
}

const char* CommandName(Command command)
{
    return Describe(command).name;
}

QString CommandLabel(const CommandInfo& command)
{
    // The words after the name up to the first optional part or option.
    QString label = QString::fromLatin1(command.name);
    const QStringList words = QString::fromLatin1(command.usage).split(u' ');
    for (qsizetype i = words.indexOf(label) + 1; i > 0 && i < words.size(); ++i) {
        if (words[i].startsWith(u'[') || words[i].startsWith(u'-'))
            break;
        label += u' ' + words[i];
    }
    return label;
}

QString CommandChoices()
{
    // What a command needs once ("MODE"), not what it takes again and again.
    QStringList choices;
    for (const CommandInfo* command : Commands()) {
        QStringList words = CommandLabel(*command).split(u' ');
        words.removeIf([](const QString& word) { return word.endsWith(QLatin1StringView("...")); });
        choices << words.join(u' ');
    }
    return QStringLiteral("give ") + JoinedList(choices, u"or");
}

QList<const CommandInfo*> TakenBy(Option option)
{
    QList<const CommandInfo*> takers;
    for (const CommandInfo* command : Commands()) {
        if (command->options.has(option))
            takers << command;
    }
    return takers;
}

QList<const CommandInfo*> OwnersOf(Option option)
{
    QList<const CommandInfo*> takers = TakenBy(option);
    if (takers.size() > 1 && !DescribeGroup(Describe(option).group).ofCommands)
        takers.clear();
    return takers;
}

QString Refusal(const CommandInfo& command, Option option)
{
    if (command.refusal) {
        if (QString words = command.refusal(option); !words.isEmpty())
            return words;
    }
    // An option of some commands' own is named as theirs; any other, as not
    // going with this one.
    if (const QList<const CommandInfo*> owners = OwnersOf(option); !owners.isEmpty()) {
        QStringList names;
        for (const CommandInfo* owner : owners)
            names << QString::fromLatin1(owner->name);
        return QStringLiteral("%1 goes with %2 only")
            .arg(Dashed(option), JoinedList(names, u"and"));
    }
    return QStringLiteral("%1 does not go with %2%3")
        .arg(Dashed(option), QLatin1StringView(command.name),
             QLatin1StringView(command.refusalWhy ? command.refusalWhy : ""));
}

} // namespace penrova::cli
