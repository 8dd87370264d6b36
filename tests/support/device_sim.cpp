#include "tests/support/device_sim.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>

namespace penrova::test {

namespace {

// Every *.http file in dir, in name order.
QList<QByteArray> ReadRecording(const QString& path)
{
    QList<QByteArray> result;
    QDir dir(path);
    for (const QString& name : dir.entryList({"*.http"}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            result.append(file.readAll());
    }
    return result;
}

} // namespace

QStringList StartDeviceSim(QProcess& process, const QStringList& arguments, int lines)
{
    process.start(QStringLiteral(PENROVA_DEVICE_SIM), arguments);
    if (!process.waitForStarted(30000)) {
        ADD_FAILURE() << "device simulator did not start: " << process.errorString().toStdString();
        return {};
    }
    // Generous: a sanitizer build starts slowly on a busy machine, and a simulator that
    // fails stops at once anyway.
    QStringList result;
    const QDeadlineTimer deadline(60000);
    while (result.size() < lines) {
        if (process.canReadLine()) {
            result.append(QString::fromUtf8(process.readLine()).trimmed());
            continue;
        }
        if (process.state() != QProcess::Running || deadline.hasExpired())
            break;
        process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
    }
    return result;
}

DeviceSim::DeviceSim(const QStringList& extraArguments)
{
    QStringList arguments{"--listen",   "127.0.0.1:0", "--user",   kUser,
                          "--password", kPassword,     "--record", recordDir_.path()};
    address_ = StartDeviceSim(process_, arguments + extraArguments, 1).value(0);
    if (!address_.startsWith(QLatin1String("127.")))
        ADD_FAILURE() << "device simulator printed no address: " << address_.toStdString()
                      << process_.readAllStandardError().toStdString();
}

DeviceSim::~DeviceSim()
{
    process_.kill();
    process_.waitForFinished(2000);
}

QList<QByteArray> DeviceSim::requests() const
{
    return ReadRecording(recordDir_.path());
}

QList<QByteArray> DeviceSim::commands() const
{
    return PostsIn(requests());
}

QString DeviceSim::output()
{
    process_.waitForReadyRead(50);
    output_ += QString::fromUtf8(process_.readAllStandardOutput());
    return output_;
}

DeviceFleet::DeviceFleet(int count, const QStringList& extraArguments)
    : count_(count)
{
    const QStringList arguments{"--listen", "127.0.0.1:0",    "--count",    QString::number(count),
                                "--user",   DeviceSim::kUser, "--password", DeviceSim::kPassword,
                                "--record", recordDir_.path()};
    addresses_ = StartDeviceSim(process_, arguments + extraArguments, count);
    const bool allAddresses
        = addresses_.size() == count
          && std::all_of(addresses_.cbegin(), addresses_.cend(), [](const QString& line) {
                 return line.startsWith(QLatin1String("127."));
             });
    if (!allAddresses)
        ADD_FAILURE() << "device simulator printed " << addresses_.size() << " of " << count
                      << " addresses: " << addresses_.join(u' ').toStdString() << ' '
                      << process_.readAllStandardError().toStdString();
}

DeviceFleet::~DeviceFleet()
{
    process_.kill();
    process_.waitForFinished(2000);
}

QList<QByteArray> DeviceFleet::requests(int device) const
{
    if (count_ == 1)
        return ReadRecording(recordDir_.path());
    // DIR/001/, DIR/002/, ...: three digits, more past 999 devices.
    const int width = qMax(3, int(QString::number(count_).size()));
    return ReadRecording(
        QDir(recordDir_.path())
            .filePath(QStringLiteral("%1").arg(device + 1, width, 10, QLatin1Char('0'))));
}

QList<QByteArray> DeviceFleet::commands(int device) const
{
    return PostsIn(requests(device));
}

QString DeviceFleet::output()
{
    process_.waitForReadyRead(50);
    output_ += QString::fromUtf8(process_.readAllStandardOutput());
    return output_;
}

quint16 UnusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort(); // closed again when server goes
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
