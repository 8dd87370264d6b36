#pragma once

// The devices a run works on, from arguments and devices files, each checked
// before anything is sent: a bad line stops the run with its place named.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace penrova::cli {

struct DeviceEntry {
    QString address; // as given: the Host of every request
    QString user;    // empty: the run's user (--user, or the netrc file's)
    QString source;  // "devices.txt:7" or "argument 3"
};

// Empty when text is a device address the run can use: a host name, an IPv4
// literal or a bracketed IPv6 literal, with an optional :PORT; otherwise what
// is wrong with it, in plain words.
QString AddressProblem(const QString& text);

// Empty when name can go to libcurl as a Digest user; otherwise what is wrong.
QString UserProblem(const QString& name);

// text with control characters written as \xNN and the rest kept, so an
// error message never carries a terminal escape out of a file.
QString Printable(QStringView text);

class DeviceList {
public:
    // number is the argument's place on the command line, as a shell counts ($3).
    bool addArgument(const QString& text, int number, QString& error);
    // The devices file's bytes; name is how messages call it ("devices.txt", "stdin").
    bool addFile(const QString& name, const QByteArray& contents, QString& error);

    const QList<DeviceEntry>& devices() const { return devices_; }

private:
    bool add(const DeviceEntry& entry, QString& error);

    QList<DeviceEntry> devices_;
    QHash<QString, QString> placeOf_; // lower-case address -> its source
};

} // namespace penrova::cli
