#pragma once

// The devices a run works on, from arguments and devices files, each checked
// before anything is sent: a bad line stops the run with its place named.
// One device is one device: the same address spelled twice is refused.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace penrova::cli {

struct DeviceEntry {
    QByteArray address; // as given: the Host of every request
    QByteArray user;    // empty: the run's user
    int file = -1;      // which devices file; -1 for an argument
    int place = 0;      // the file's line, or the argument's place on the command line
};

class DeviceList {
public:
    // number is the argument's place on the command line, as a shell counts ($3).
    bool addArgument(const QByteArray& text, int number, QString& error);
    // A devices file's bytes; name is how messages call it ("devices.txt", "stdin").
    bool addFile(const QString& name, QByteArrayView contents, QString& error);

    const std::vector<DeviceEntry>& devices() const { return devices_; }
    // Once every device is in: the spellings kept to find a device listed
    // twice are no longer needed, and a long list should not carry them.
    void Seal() { placeOf_ = {}; }
    // "devices.txt:7" or "argument 3".
    QString sourceOf(const DeviceEntry& entry) const;

private:
    bool add(DeviceEntry entry, QString& error);
    bool line(int file, int number, QByteArrayView bytes, QString& error);

    std::vector<DeviceEntry> devices_;
    QStringList files_;
    QHash<QByteArray, qsizetype> placeOf_; // canonical address -> index
};

} // namespace penrova::cli
