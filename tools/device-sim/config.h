#pragma once

#include "faults.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <optional>

// One device of the fleet: where it listens, how it misbehaves, where it records.
struct DeviceSetup {
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 8080; // 0: the system picks a free one
    Faults faults;
    QList<QByteArray> sessions; // accepted by commands without a login
    int latencyMs = 0;          // every reply held back this long, unless a fault delays it
    QString recordDir;          // empty: no recording
};

struct Config {
    QByteArray user = "admin";
    QByteArray password = "admin";
    bool quiet = false;
    bool stats = false;         // a CPU line on stderr at SIGINT or SIGTERM
    QList<DeviceSetup> devices; // in the order their address lines are printed
};

// Fills config from the command line. Returns an exit code when the program
// should stop at once (0 after --help, 2 for bad usage), nullopt to run.
std::optional<int> parseOptions(const QStringList& arguments, Config& config);

// One line on stdout for the person watching, flushed at once; --quiet drops it.
void report(const QByteArray& line);
void setQuiet(bool quiet);
bool quiet();
