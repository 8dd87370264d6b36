#include "tests/support/sim_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace penrova::test {

// The bridge (tests/windows/sim-bridge) takes one line, the arguments as a JSON
// array, and answers with the recording folder on a line of its own, then the
// simulator's stdout as it comes. Each later line "intake" sends the simulator
// SIGUSR1. Closing the connection stops the simulator.
struct SimProcess::Impl {
    QTcpSocket bridge;
    QString recordDir;

    bool readLine(QString& line, const QDeadlineTimer& deadline)
    {
        while (!bridge.canReadLine()) {
            if (bridge.state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
                return false;
            bridge.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
        }
        line = QString::fromUtf8(bridge.readLine()).trimmed();
        return true;
    }
};

SimProcess::SimProcess()
    : impl_(std::make_unique<Impl>())
{
}

SimProcess::~SimProcess()
{
    impl_->bridge.abort();
}

QStringList SimProcess::start(const QStringList& arguments, int lines)
{
    const QString address = qEnvironmentVariable("PENROVA_SIM_BRIDGE");
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        ADD_FAILURE() << "no simulator bridge: run the tests through tests/windows/wine-run";
        return {};
    }
    impl_->bridge.connectToHost(address.left(colon), address.mid(colon + 1).toUShort());
    if (!impl_->bridge.waitForConnected(30000)) {
        ADD_FAILURE() << "simulator bridge at " << address.toStdString() << ": "
                      << impl_->bridge.errorString().toStdString();
        return {};
    }
    impl_->bridge.write(
        QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n');
    // Generous, as on Linux: the first start under Wine is slow on a busy machine.
    const QDeadlineTimer deadline(60000);
    QString folder;
    if (!impl_->readLine(folder, deadline)) {
        ADD_FAILURE() << "the simulator bridge started no simulator";
        return {};
    }
    // Wine's Z: drive is the Linux root.
    impl_->recordDir = QStringLiteral("Z:") + folder;
    QStringList result;
    QString line;
    while (result.size() < lines && impl_->readLine(line, deadline))
        result.append(line);
    return result;
}

QString SimProcess::recordDir() const
{
    return impl_->recordDir;
}

QString SimProcess::readOutput()
{
    impl_->bridge.waitForReadyRead(50);
    return QString::fromUtf8(impl_->bridge.readAll());
}

QString SimProcess::readErrors()
{
    return QStringLiteral("(its errors are in the bridge's, on the test's stderr)");
}

bool SimProcess::askForIntake()
{
    // Its answer comes in the recording folder, as on Linux.
    return impl_->bridge.write("intake\n") == 7 && impl_->bridge.waitForBytesWritten(5000);
}

} // namespace penrova::test
