#pragma once

// penrova-cli as its users run it: the built program in a process of its own.

#include "tests/support/device_sim.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

namespace penrova::test {

inline constexpr const char* kSecret = DeviceSim::kPassword;

struct Cli {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 ms = 0;

    QString all() const { return QString::fromUtf8(out + err); }
};

// The environment a case runs the CLI in: no password from the outside, then
// settings as NAME=VALUE entries.
QProcessEnvironment CliEnvironment(const QStringList& settings = {});

// Runs penrova-cli to its end with input on its standard input. Whatever
// else a case checks: the password never shows.
Cli RunCli(const QStringList& arguments, const QStringList& settings = {},
           const QByteArray& input = {});

// Files a case writes, in a directory of its own.
class Files {
public:
    QString write(const QString& name, const QByteArray& contents);
    // kSecret on a line, readable by its owner alone, as a careful operator keeps it.
    QString password();
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

// Each line of out as a JSON object; a line that is not one fails the case.
QList<QJsonObject> JsonLines(const QByteArray& out);

// The device objects by address; each address must come exactly once.
QHash<QString, QJsonObject> ByDevice(const QList<QJsonObject>& objects);

// "LHLH...": the forms of these commands, low or high.
QString Forms(const QList<QByteArray>& commands);

} // namespace penrova::test
