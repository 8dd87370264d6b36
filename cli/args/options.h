#pragma once

// The command line, the devices files and the secrets, read and checked
// before anything is sent: every problem here ends the run with exit code 2.

#include "cli/args/command.h"
#include "cli/args/option_table.h"
#include "cli/input/device_list.h"
#include "cli/input/netrc.h"
#include "cli/input/targets.h"
#include "device/fleet.h"
#include "sun/sun_times.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace penrova::cli {

// "CONNECT,LOGIN,COMMAND,LOCK" in milliseconds: bounds shorter than a
// device's, so tests need not wait out ten seconds.
inline constexpr const char* kBoundsVariable = "PENROVA_BOUNDS";

// What discover probes and where the devices file it finds goes.
struct DiscoverPlan {
    TargetSet targets;
    QByteArray portsText = QByteArray::number(kDefaultPort); // as given, for the file's first line
    std::chrono::milliseconds connect = device::kProbeConnect;
    QString outputFile; // empty: standard output
    bool force = false;
};

// Where the sun is watched from, and which local days sun-times lists.
struct SunPlan {
    sun::SunSite site;
    sun::SunOffsets offsets;
    QTimeZone zone; // the system's unless --timezone names one
    QDate date;     // the first day; today in that zone unless --date gives one
    int days = kDefaultSunDays;
};

// What follow-sun sets by day and by night, and where it keeps what it set.
struct FollowPlan {
    int dayMode = -1; // mode indexes, MODE - 1
    int nightMode = -1;
    bool dayIrCut = false;
    bool nightIrCut = false;
    QString stateFile;
    QDateTime at; // --at, UTC; invalid: when the run starts
};

struct Plan {
    Command command = Command::SetMode;
    int modeIndex = -1; // set-mode: the window's list index, MODE - 1
    bool irCut = false;
    DeviceList devices;
    QByteArray user = kDefaultUser; // for devices whose line names none; empty: the netrc file's
    QByteArray password;
    std::optional<Netrc> netrc; // when set, passwords (and users) come from it
    QString netrcFile;
    int jobs = device::kDefaultJobs;
    int retries = 0;
    bool json = false;
    bool quiet = false;
    bool dryRun = false;
    QString resultsFile;        // --results
    QString skipDoneFile;       // --skip-done
    device::FleetBounds bounds; // PENROVA_BOUNDS shortens them for tests
    device::PhaseTrace trace;   // PENROVA_TRACE: each device's phases on standard error
    DiscoverPlan discover;
    SunPlan sun;
    FollowPlan follow;
};

// The user and password a device logs in with: its own user or the run's,
// the password given, or both from the netrc file; nothing when the netrc
// file has no entry for the device and its user.
std::optional<device::Credentials> CredentialsFor(const Plan& plan, const DeviceEntry& entry);

enum class Parsed { Run, Help, Version, UsageError };

// Every argument @FILE replaced by the lines of FILE, an argument a line
// ("--state=site.jsonl"), blank lines and # comments left out; arguments
// after "--" are left alone. False, with error set, when a file cannot be
// read or names another @FILE.
bool ExpandResponseFiles(const QList<QByteArray>& arguments, QList<QByteArray>& expanded,
                         QString& error);

// arguments holds the program name first. Reads the devices files, the
// password and standard input as the options ask; on UsageError, error says
// what is wrong and never holds a password. Warnings (a secret file others
// can read) go to warnings; the run goes on.
Parsed ParseCommandLine(const QList<QByteArray>& arguments, Plan& plan, QString& error,
                        QStringList& warnings);

// Whether the arguments ask for JSON output, and the command they name, for
// reporting a usage error that stopped the parse before it got that far.
bool AsksForJson(const QList<QByteArray>& arguments);
std::optional<Command> AskedCommand(const QList<QByteArray>& arguments);

QByteArray HelpText();
QByteArray VersionText();

} // namespace penrova::cli
