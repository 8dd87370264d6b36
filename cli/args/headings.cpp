#include "cli/args/headings.h"

#include <algorithm>

namespace penrova::cli {

namespace {

// The commands that own every option of the group; none when one is not owned.
QList<const CommandInfo*> GroupOwners(OptionGroup group)
{
    QList<const CommandInfo*> owners;
    for (const Option option : Members(GroupOptions(group))) {
        const QList<const CommandInfo*> takers = OwnersOf(option);
        if (takers.isEmpty())
            return {};
        for (const CommandInfo* taker : takers) {
            if (!owners.contains(taker))
                owners << taker;
        }
    }
    std::sort(owners.begin(), owners.end(), [](const CommandInfo* a, const CommandInfo* b) {
        return int(a->command) < int(b->command);
    });
    return owners;
}

Mention Named(Option option)
{
    return {Dashed(option), {}};
}

// What command takes beside the group's options, of those listed above it:
// a list of them, or of those it does not take, whichever is shorter; a
// group above whose owner it is not, and of which it takes nothing, is that
// owner's.
void AlsoTakes(HeadingTaker& taker, OptionGroup group)
{
    const CommandInfo& command = *taker.command;
    QList<Mention> taken;
    QList<Mention> left;
    for (int above = 0; above < int(group); ++above) {
        const OptionGroup each = OptionGroup(above);
        const QList<const CommandInfo*> owners = GroupOwners(each);
        if (owners.contains(&command))
            continue;
        const OptionSet options = GroupOptions(each) - OptionSet{Option::Help, Option::Version};
        if (owners.size() == 1 && (command.options & options).empty()) {
            left << Mention{QString::fromLatin1(owners.front()->name), QStringLiteral("'s")};
            continue;
        }
        for (const Option option : Members(options))
            (command.options.has(option) ? taken : left) << Named(option);
    }
    if (taken.isEmpty())
        return;
    taker.allAbove = taken.size() > left.size();
    taker.also = taker.allAbove ? left : taken;
}

} // namespace

QList<Option> Members(OptionSet set)
{
    QList<Option> members;
    for (const OptionInfo& option : Options()) {
        if (set.has(option.option))
            members << option.option;
    }
    return members;
}

QList<HeadingTaker> HeadingTakers(OptionGroup group)
{
    QList<HeadingTaker> takers;
    for (const CommandInfo* owner : GroupOwners(group)) {
        HeadingTaker taker{owner, {}, false, {}};
        if (takers.isEmpty()) {
            AlsoTakes(taker, group);
        } else {
            for (const Option option : Members(GroupOptions(group) - owner->options))
                taker.missing << Named(option);
        }
        takers << taker;
    }
    return takers;
}

} // namespace penrova::cli
