#include "cli/commands/commands.h"

#include <algorithm>

namespace penrova::cli {

namespace {

// Every command, in the order --help lists them; adding one is its file in
// this folder and a line here.
constexpr std::array<const CommandInfo*, kCommandCount> kRegistry{
    &commands::kSetMode, &commands::kLogin,    &commands::kDiscover,
    &commands::kModes,   &commands::kSunTimes, &commands::kFollowSun,
};

} // namespace

std::span<const CommandInfo* const, kCommandCount> Commands()
{
    return kRegistry;
}

const CommandInfo& Describe(Command command)
{
    const CommandInfo* info = kRegistry[std::size_t(command)];
    Q_ASSERT(info->command == command); // the registry is in Command's order
    return *info;
}

const CommandInfo* FindCommand(QByteArrayView name)
{
    const auto found = std::find_if(kRegistry.begin(), kRegistry.end(),
                                    [&](const CommandInfo* info) { return name == info->name; });
    return found == kRegistry.end() ? nullptr : *found;
}

} // namespace penrova::cli
