#pragma once

// Each command's entry, defined in its own file here; registry.cpp lists
// them in --help's order.

#include "cli/args/command.h"

namespace penrova::cli::commands {

extern const CommandInfo kSetMode;
extern const CommandInfo kLogin;
extern const CommandInfo kDiscover;
extern const CommandInfo kModes;
extern const CommandInfo kSunTimes;
extern const CommandInfo kFollowSun;

// What set-mode, login and follow-sun take: the devices, how to log in to
// them, how the run goes and what it writes.
inline constexpr OptionSet kDeviceRunOptions{
    Option::Devices,   Option::User,  Option::PasswordFile, Option::PasswordStdin,
    Option::NetrcFile, Option::Jobs,  Option::Retries,      Option::DryRun,
    Option::Json,      Option::Quiet, Option::Results};

// Where the sun is watched from and how its times are given: sun-times and
// follow-sun take these.
inline constexpr OptionSet kSiteOptions{Option::Latitude,   Option::Longitude, Option::DawnOffset,
                                        Option::DuskOffset, Option::Elevation, Option::Timezone};

// The exit statuses of a run over devices: set-mode's, login's, follow-sun's.
inline constexpr ExitWords kDeviceRunExits{"every device done (or skipped)",
                                           "a device failed or was not started, or output was lost",
                                           "a usage or input error, nothing was sent"};

} // namespace penrova::cli::commands
