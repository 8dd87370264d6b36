#pragma once

// What a heading of --help and of the man page's OPTIONS says of the
// commands that take its options, worked out from the commands' entries:
// "discover also takes --jobs and --json". help.cpp and manual.cpp word it
// each in their own way.

#include "cli/args/command.h"

#include <QList>
#include <QString>

namespace penrova::cli {

// A name a heading mentions, then what follows it at once: "--jobs", or
// "discover" and "'s" for the options of discover's heading.
struct Mention {
    QString name;
    QString after;
};

// A command that takes a heading's options.
struct HeadingTaker {
    const CommandInfo* command = nullptr;
    // For the first: what else it takes of the options above the heading
    // (but those under headings that name it), or with allAbove, every one
    // of them but these.
    QList<Mention> also;
    bool allAbove = false;
    // For the others: the heading's options it does not take.
    QList<Mention> missing;
};

// The commands that take the group's options, in the registry's order;
// none for a heading that is not of a few commands' own options.
QList<HeadingTaker> HeadingTakers(OptionGroup group);

// The options of set, in the table's order.
QList<Option> Members(OptionSet set);

} // namespace penrova::cli
