#pragma once

// The command line as the parser has split it, and the readers more than
// one command builds its reading from (cli/commands/).

#include "cli/args/option_table.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

namespace penrova::cli {

struct Plan;

struct Given {
    std::array<QList<QByteArray>, kOptionCount> options; // a flag has an empty value per use
    QList<QByteArray> positional;
    QList<int> places; // each positional argument's place, as a shell counts ($3)

    const QList<QByteArray>& values(Option option) const { return options[std::size_t(option)]; }
    bool has(Option option) const { return !values(option).isEmpty(); }
    QByteArray value(Option option) const { return values(option).value(0); }
    QString path(Option option) const;
};

// A whole number from low to high, written plainly: no sign, no space.
bool ParseCount(QByteArrayView text, int low, int high, int& value);
// option's value within the table's range for it; false with the error that
// says so ("--days is a number from 1 to 366, not \"0\"").
bool ReadCount(const Given& given, Option option, int& value, QString& error);

// The devices (the arguments from firstDevice on, and --devices files) and
// how to log in to them: users, the password or the netrc file. For every
// command that runs devices.
bool ReadDeviceRun(const Given& given, qsizetype firstDevice, Plan& plan, QString& error,
                   QStringList& warnings);

// Where the sun is watched from and which days: for sun-times and follow-sun.
bool ReadSite(const Given& given, Plan& plan, QString& error);

} // namespace penrova::cli
