#pragma once

// Every option of penrova-cli, each one entry: its spelling, what it takes,
// its range and default, its line in --help and its text in the man page.
// The parser, the help, the messages and the docs test read them from here.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace penrova::cli {

// Every option, in the order --help and the man page list them. Code names
// an option by this, never by its spelling.
enum class Option {
    Devices,
    User,
    PasswordFile,
    PasswordStdin,
    NetrcFile,
    IrCut,
    Jobs,
    Retries,
    DryRun,
    Json,
    Quiet,
    Results,
    SkipDone,
    Help,
    Version,
    Ports,
    ConnectTimeout,
    OutputFile,
    Force,
    Latitude,
    Longitude,
    Date,
    Days,
    DawnOffset,
    DuskOffset,
    Elevation,
    Timezone,
    DayMode,
    NightMode,
    DayIrCut,
    NightIrCut,
    State,
    At,
    Count // not an option: how many there are
};
inline constexpr std::size_t kOptionCount = std::size_t(Option::Count);

// The password when no option gives one.
inline constexpr const char* kPasswordVariable = "PENROVA_PASSWORD";

// Defaults and bounds the options' texts state, and the parser keeps to.
inline constexpr char kDefaultUser[] = "admin";
inline constexpr int kDefaultPort = 80;
inline constexpr int kMaxRetries = 10;
inline constexpr int kDefaultSunDays = 1;
inline constexpr int kMaxSunDays = 366;
// The years a date or a time may fall in.
inline constexpr int kFirstYear = 1900;
inline constexpr int kLastYear = 2199;
// The most a file the command line names may hold.
inline constexpr qint64 kDevicesFileLimit = 64 << 20;
inline constexpr qint64 kSecretFileLimit = 1 << 20; // a password or netrc file
inline constexpr qint64 kResponseFileLimit = 1 << 20;

enum class Takes { Nothing, Value, Values }; // Values: a value per use, repeatable

// The headings --help and the man page group the options under.
enum class OptionGroup { Devices, Credentials, Running, Output, Discover, Sun, Follow, Count };
inline constexpr std::size_t kOptionGroupCount = std::size_t(OptionGroup::Count);

// A number an option's texts state, by name: "{past}" in a text is the
// number of the fact named "past" ("256"), "{range}" the entry's range
// ("1 to 4096") and "{default}" its fact "default". A fact may be words
// instead ("admin").
struct Fact {
    const char* name = nullptr;
    double number = 0;
    const char* words = nullptr;
};

// The values a number option takes, both ends in.
struct Range {
    double low = 0;
    double high = 0;
    bool given() const { return low < high; }
};

struct OptionInfo {
    constexpr OptionInfo(Option option, const char* name, char letter, Takes takes,
                         const char* valueName, OptionGroup group, const char* help,
                         const char* manual, Range range = {}, std::array<Fact, 3> facts = {})
        : option(option)
        , name(name)
        , letter(letter)
        , takes(takes)
        , valueName(valueName)
        , group(group)
        , help(help)
        , manual(manual)
        , range(range)
        , facts(facts)
    {
    }

    Option option;
    const char* name; // without its dashes
    char letter;      // 0: none
    Takes takes;
    const char* valueName; // "FILE"; nullptr for a flag
    OptionGroup group;
    const char* help;   // one line of --help, before wrapping, {facts} in it
    const char* manual; // its text in the man page's OPTIONS, roff, {facts} in it
    Range range;
    std::array<Fact, 3> facts;
};

// A set of options, such as those a command takes.
class OptionSet {
public:
    constexpr OptionSet() = default;
    constexpr OptionSet(std::initializer_list<Option> options)
    {
        for (const Option option : options)
            bits_ |= Bit(option);
    }
    constexpr bool has(Option option) const { return (bits_ & Bit(option)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr OptionSet operator|(OptionSet other) const { return Bits(bits_ | other.bits_); }
    constexpr OptionSet operator&(OptionSet other) const { return Bits(bits_ & other.bits_); }
    constexpr OptionSet operator-(OptionSet other) const { return Bits(bits_ & ~other.bits_); }
    constexpr bool operator==(const OptionSet&) const = default;

private:
    static constexpr std::uint64_t Bit(Option option) { return std::uint64_t(1) << int(option); }
    static constexpr OptionSet Bits(std::uint64_t bits)
    {
        OptionSet set;
        set.bits_ = bits;
        return set;
    }
    std::uint64_t bits_ = 0;
};
static_assert(kOptionCount <= 64, "an OptionSet holds up to 64 options");

// A line under a heading of --help that is no option: "DEVICE", "TARGET".
struct HelpItem {
    const char* label = nullptr; // nullptr: none
    const char* text = nullptr;  // {facts} in it
    std::array<Fact, 1> facts{};
};

struct GroupInfo {
    OptionGroup group;
    const char* name; // "Devices"
    // What its heading in --help says, where the commands that take its
    // options do not ("there is no password option ...").
    const char* aside;
    HelpItem before; // above its options
    HelpItem after;  // below them
    // What the man page has under its heading beside the options: roff,
    // before them and after them; nullptr for nothing.
    const char* manualBefore = nullptr;
    const char* manualAfter = nullptr;
    // A heading for the options of a few commands (Discover, Sun, Follow):
    // any other command refuses them as theirs.
    bool ofCommands = false;
};

// The option table, indexed by Option.
std::span<const OptionInfo, kOptionCount> Options();
const OptionInfo& Describe(Option option);
const GroupInfo& DescribeGroup(OptionGroup group);
// "Devices", "Credentials", ...: the heading's first word.
const char* GroupName(OptionGroup group);
// The options of a heading.
OptionSet GroupOptions(OptionGroup group);
// The option by its long name (without dashes) or its letter.
const OptionInfo* FindOption(QByteArrayView name, char letter = 0);

// "--jobs"
QString Dashed(Option option);
// "--password-file FILE"
QString WithValue(Option option);
// "1 to 4096", "-18 to 18", "0.01 to 60"
QString RangeText(const Range& range);

// The words of text with each {fact} of facts in place (and {range}, for
// an entry with one); a name that no fact has stays as it is, braces and
// all, for the docs test to find. For roff the facts' minus signs are
// written as roff has them.
enum class Markup { Plain, Roff };
QString WithFacts(const char* text, std::span<const Fact> facts, const Range& range = {},
                  Markup markup = Markup::Plain);
QString HelpLine(const OptionInfo& option);

} // namespace penrova::cli
