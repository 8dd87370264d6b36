#pragma once

#include "faults.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <optional>

struct Config {
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 8080;
    QByteArray user = "admin";
    QByteArray password = "admin";
    QString recordDir; // empty: no recording
    Faults faults;
    QList<QByteArray> sessions; // accepted by commands without a login
    bool quiet = false;
};

// Fills config from the command line. Returns an exit code when the program
// should stop at once (0 after --help, 2 for bad usage), nullopt to run.
std::optional<int> parseOptions(const QStringList& arguments, Config& config);

// One line on stdout for the person watching, flushed at once; --quiet drops it.
void report(const QByteArray& line);
void setQuiet(bool quiet);
