#pragma once

// The command line, the devices files and the password, read and checked
// before anything is sent: every problem here ends the run with exit code 2.

#include "cli/device_list.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace penrova::cli {

enum class Command { SetMode, Login, Modes };

inline constexpr int kDefaultJobs = 8;
inline constexpr int kMaxJobs = 256;
inline constexpr int kMaxRetries = 10;
inline constexpr const char* kPasswordVariable = "PENROVA_PASSWORD";

struct Plan {
    Command command = Command::SetMode;
    int modeIndex = -1; // set-mode: the window's list index, MODE - 1
    bool irCut = false;
    QList<DeviceEntry> devices;
    QString user; // for devices without one; empty when the netrc file gives it
    QString password;
    QString netrcFile;
    int jobs = kDefaultJobs;
    int retries = 0;
    bool json = false;
    bool quiet = false;
    bool dryRun = false;
};

enum class Parsed { Run, Help, Version, UsageError };

// arguments holds the program name first. Reads the devices files, the
// password file and standard input as the options ask; on UsageError, error
// says what is wrong and never holds a password.
Parsed ParseCommandLine(const QStringList& arguments, Plan& plan, QString& error);

// Whether the arguments ask for JSON output, for reporting a usage error
// that stopped the parse before it got that far.
bool AsksForJson(const QStringList& arguments);

QString HelpText();
QString VersionText();

} // namespace penrova::cli
