#pragma once

// The commands of penrova-cli, each one entry in a file of its own under
// cli/commands/: its name, usage line and summary, the options it takes,
// how it reads the rest of its command line and how it runs. The registry
// (cli/commands/registry.cpp) lists them; the parser, the help, the
// messages and the docs test take every fact about a command from here.

#include "cli/args/option_table.h"
#include "cli/report/exit_status.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <span>

namespace penrova::cli {

enum class Command { SetMode, Login, Discover, Modes, SunTimes, FollowSun, Count };
inline constexpr std::size_t kCommandCount = std::size_t(Command::Count);

struct Given;
struct Plan;
class Output;

// The summary object a command's JSON ends with: the devices' counts, the
// probes', or none (the objects say it all). A usage error writes one in
// the command's shape, or the devices' when it has none.
enum class SummaryShape { None, Devices, Probes };

// What the exit statuses 0, 1 and 2 mean for a command, in --help's words.
struct ExitWords {
    const char* done = nullptr;
    const char* notDone = nullptr;
    const char* usage = nullptr;
    bool operator==(const ExitWords& other) const;
};

// A status a command also ends with, and when: "0, with nothing sent, when
// another run holds the state file".
struct ExitNote {
    ExitStatus status = ExitStatus::Done;
    const char* when = nullptr;
};

struct CommandInfo {
    Command command;
    const char* name = nullptr; // "set-mode"
    OptionSet options;          // those it takes, beside --help and --version
    // After "penrova-cli " on --help's usage line: "[OPTION...] set-mode
    // MODE [DEVICE...]"
    const char* usage = nullptr;
    const char* summary = nullptr; // its line under --help's "Commands:", {facts} in it
    std::array<Fact, 1> facts{};
    SummaryShape summaryShape = SummaryShape::None;
    ExitWords exits{}; // none: --help says nothing of its statuses
    ExitNote exitNote{};
    // Its own words for an option it does not take, or empty for the house's
    // ("--ports goes with discover only", "--devices does not go with
    // discover"); may be nullptr.
    QString (*refusal)(Option option) = nullptr;
    // What the house's "--x does not go with NAME" goes on with: ", which
    // talks to no device"; may be nullptr.
    const char* refusalWhy = nullptr;
    // The arguments after its name, read before any option is checked; may
    // be nullptr. False with error.
    bool (*readOperands)(const Given& given, Plan& plan, QString& error) = nullptr;
    // The rest of the command line, once the options every command shares
    // are read; may be nullptr. False with error.
    bool (*read)(const Given& given, Plan& plan, QString& error, QStringList& warnings) = nullptr;
    // Runs it; the exit status.
    ExitStatus (*run)(Plan& plan, Output& out) = nullptr;
};

// The commands, in the order --help lists them; indexed by Command.
std::span<const CommandInfo* const, kCommandCount> Commands();
const CommandInfo& Describe(Command command);
// The command named name; nullptr for none.
const CommandInfo* FindCommand(QByteArrayView name);

// "set-mode", "login", "discover", ...: as --help, the report and the
// results files name a command.
const char* CommandName(Command command);
// "set-mode MODE", "discover TARGET...", "login": the name and the operands
// it cannot do without, as --help's Commands list them.
QString CommandLabel(const CommandInfo& command);
// "give set-mode MODE, login, discover, modes, sun-times or follow-sun":
// the words an error that found no command ends with.
QString CommandChoices();
// The commands that take option, in the registry's order.
QList<const CommandInfo*> TakenBy(Option option);
// Those commands when the option is theirs: one command takes it, or it is
// under a heading of a few commands' own options. Any other command refuses
// it as such ("--ports goes with discover only"). None for the others.
QList<const CommandInfo*> OwnersOf(Option option);
// The message for option given to command, which does not take it.
QString Refusal(const CommandInfo& command, Option option);

} // namespace penrova::cli
