#include "tests/support/device_sim.h"

#include "tests/support/basics.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>

namespace penrova::test {

DeviceSim::DeviceSim(const QStringList& extraArguments)
{
    const QStringList arguments{"--listen", "127.0.0.1:0", "--user",
                                kUser,      "--password",  kPassword};
    address_ = process_.start(arguments + extraArguments, 1).value(0);
    if (!address_.startsWith(QLatin1String("127.")))
        ADD_FAILURE() << "device simulator printed no address: " << address_.toStdString()
                      << process_.readErrors().toStdString();
}

DeviceSim::~DeviceSim() = default;

QList<QByteArray> DeviceSim::requests() const
{
    return RecordedRequests(process_.recordDir());
}

QList<QByteArray> DeviceSim::commands() const
{
    return PostsIn(requests());
}

QString DeviceSim::output()
{
    output_ += process_.readOutput();
    return output_;
}

Intake DeviceSim::intake()
{
    return ReadIntake(process_.recordDir(), [this] { return process_.askForIntake(); });
}

DeviceFleet::DeviceFleet(int count, const QStringList& extraArguments)
    : count_(count)
{
    const QStringList arguments{"--listen", "127.0.0.1:0",    "--count",    QString::number(count),
                                "--user",   DeviceSim::kUser, "--password", DeviceSim::kPassword};
    addresses_ = process_.start(arguments + extraArguments, count);
    const bool allAddresses
        = addresses_.size() == count
          && std::all_of(addresses_.cbegin(), addresses_.cend(), [](const QString& line) {
                 return line.startsWith(QLatin1String("127."));
             });
    if (!allAddresses)
        ADD_FAILURE() << "device simulator printed " << addresses_.size() << " of " << count
                      << " addresses: " << addresses_.join(u' ').toStdString() << ' '
                      << process_.readErrors().toStdString();
}

DeviceFleet::~DeviceFleet() = default;

QList<QByteArray> DeviceFleet::requests(int device) const
{
    return RecordedRequests(DeviceRecordDir(process_.recordDir(), device, count_));
}

QList<QByteArray> DeviceFleet::commands(int device) const
{
    return PostsIn(requests(device));
}

QString DeviceFleet::output()
{
    output_ += process_.readOutput();
    return output_;
}

Intake DeviceFleet::intake(int device)
{
    return ReadIntake(DeviceRecordDir(process_.recordDir(), device, count_),
                      [this] { return process_.askForIntake(); });
}

bool UnderWay(const DeviceFleet& fleet, std::initializer_list<int> devices, qsizetype before,
              int ms)
{
    return WaitUntil(
        [&] {
            return std::all_of(devices.begin(), devices.end(),
                               [&](int device) { return fleet.commands(device).size() > before; });
        },
        ms, 2);
}

QString DeviceRecordDir(const QString& dir, int device, int count)
{
    if (count == 1)
        return dir;
    // Three digits, more past 999 devices.
    const int width = qMax(3, int(QString::number(count).size()));
    return QDir(dir).filePath(QStringLiteral("%1").arg(device + 1, width, 10, QLatin1Char('0')));
}

QList<QByteArray> RecordedRequests(const QString& deviceDir)
{
    QList<QByteArray> result;
    const QDir dir(deviceDir);
    for (const QString& name : dir.entryList({"*.http"}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            result.append(file.readAll());
    }
    return result;
}

void PrintTo(const Intake& intake, std::ostream* out)
{
    *out << intake.connections << " connections, " << intake.requests << " requests";
}

Intake ReadIntake(const QString& recordDir, const std::function<bool()>& ask)
{
    // Asked anew each time: the old answer goes first, and the new one is renamed into place
    // whole.
    const QString path = QDir(recordDir).filePath(QStringLiteral("intake"));
    QFile::remove(path);
    if (!ask() || !WaitUntil([&] { return QFile::exists(path); }, 20000, 1)) {
        ADD_FAILURE() << "the device simulator told no intake in " << recordDir.toStdString();
        return {};
    }
    Intake intake;
    for (const QByteArray& line : ReadBytes(path).split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2 && words[0] == "connections")
            intake.connections = words[1].toLongLong();
        else if (words.size() == 2 && words[0] == "requests")
            intake.requests = words[1].toLongLong();
    }
    return intake;
}

quint16 UnusedPort()
{
    return FreePorts(1, 10000, 20000);
}

quint16 FreePorts(int count, quint16 from, quint16 below)
{
    for (int first = from; first + count <= below; first += count + 13) {
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::LocalHost, quint16(first + i));
        }
        if (free)
            return quint16(first);
    }
    ADD_FAILURE() << "no " << count << " free ports in a row from " << from << " below " << below;
    return 0;
}

QByteArray HeadOf(const QByteArray& request)
{
    return request.left(request.indexOf("\r\n\r\n"));
}

QList<QByteArray> PostsIn(const QList<QByteArray>& requests)
{
    QList<QByteArray> posts;
    for (const QByteArray& request : requests) {
        if (request.startsWith("POST "))
            posts.append(request);
    }
    return posts;
}

QByteArray BodyOf(const QByteArray& request)
{
    const qsizetype end = request.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : request.sliced(end + 4);
}

} // namespace penrova::test
