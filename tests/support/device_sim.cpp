#include "tests/support/device_sim.h"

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
    return ReadRecording(process_.recordDir());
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
    if (count_ == 1)
        return ReadRecording(process_.recordDir());
    // DIR/001/, DIR/002/, ...: three digits, more past 999 devices.
    const int width = qMax(3, int(QString::number(count_).size()));
    return ReadRecording(
        QDir(process_.recordDir())
            .filePath(QStringLiteral("%1").arg(device + 1, width, 10, QLatin1Char('0'))));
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
