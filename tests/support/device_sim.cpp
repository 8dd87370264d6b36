#include "tests/support/device_sim.h"

#include <QDir>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace penrova::test {

DeviceSim::DeviceSim(const QStringList& extraArguments)
{
    QStringList arguments{"--listen",   "127.0.0.1:0", "--user",   kUser,
                          "--password", kPassword,     "--record", recordDir_.path()};
    process_.start(QStringLiteral(PENROVA_DEVICE_SIM), arguments + extraArguments);
    if (!process_.waitForStarted(5000)) {
        ADD_FAILURE() << "device simulator did not start";
        return;
    }
    while (!process_.canReadLine() && process_.waitForReadyRead(5000)) { }
    address_ = QString::fromUtf8(process_.readLine()).trimmed();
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
    QList<QByteArray> result;
    QDir dir(recordDir_.path());
    for (const QString& name : dir.entryList({"*.http"}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            result.append(file.readAll());
    }
    return result;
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
