#include "tests/support/cli_run.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

namespace penrova::test {

QProcessEnvironment CliEnvironment(const QStringList& settings)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PENROVA_PASSWORD"));
    for (const QString& setting : settings) {
        if (setting == u'-')
            environment.clear();
        else if (setting.startsWith(u'-'))
            environment.remove(setting.mid(1));
        else
            environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    }
    return environment;
}

Cli RunCli(const QStringList& arguments, const QStringList& settings, const QByteArray& input)
{
    QProcess process;
    process.setProcessEnvironment(CliEnvironment(settings));
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(PENROVA_CLI), arguments);
    EXPECT_TRUE(process.waitForStarted(10000));
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000)) << arguments.join(' ').toStdString();
    Cli cli;
    cli.ms = timer.elapsed();
    cli.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    cli.out = process.readAllStandardOutput();
    cli.err = process.readAllStandardError();
    EXPECT_FALSE(cli.out.contains(kSecret) || cli.err.contains(kSecret)) << cli.all().toStdString();
    return cli;
}

QString Files::write(const QString& name, const QByteArray& contents)
{
    const QString path = dir_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
    return path;
}

QString Files::password()
{
    const QString path = write(QStringLiteral("password"), QByteArray(kSecret) + '\n');
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

QList<QJsonObject> JsonLines(const QByteArray& out)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(document.isObject()) << line.toStdString();
        objects.append(document.object());
    }
    return objects;
}

QHash<QString, QJsonObject> ByDevice(const QList<QJsonObject>& objects)
{
    QHash<QString, QJsonObject> devices;
    for (const QJsonObject& object : objects) {
        if (object.contains(QLatin1String("summary")))
            continue;
        const QString address = object.value(QLatin1String("device")).toString();
        EXPECT_FALSE(devices.contains(address)) << "twice: " << address.toStdString();
        devices.insert(address, object);
    }
    return devices;
}

QString Forms(const QList<QByteArray>& commands)
{
    QString forms;
    for (const QByteArray& command : commands)
        forms += BodyOf(command).contains("\"alarm_out_high_level\":1") ? 'H' : 'L';
    return forms;
}

} // namespace penrova::test
