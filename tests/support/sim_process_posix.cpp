#include "tests/support/sim_process.h"

#include "tests/support/device_sim.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace penrova::test {

struct SimProcess::Impl {
    QTemporaryDir recordDir;
    QProcess process;
};

SimProcess::SimProcess()
    : impl_(std::make_unique<Impl>())
{
}

SimProcess::~SimProcess()
{
    impl_->process.kill();
    impl_->process.waitForFinished(2000);
}

QStringList SimProcess::start(const QStringList& arguments, int lines)
{
    return StartDeviceSim(impl_->process,
                          arguments + QStringList{"--record", impl_->recordDir.path()}, lines);
}

QString SimProcess::recordDir() const
{
    return impl_->recordDir.path();
}

QString SimProcess::readOutput()
{
    impl_->process.waitForReadyRead(50);
    return QString::fromUtf8(impl_->process.readAllStandardOutput());
}

QString SimProcess::readErrors()
{
    return QString::fromUtf8(impl_->process.readAllStandardError());
}

bool SimProcess::askForIntake()
{
    return impl_->process.state() == QProcess::Running
           && ::kill(pid_t(impl_->process.processId()), SIGUSR1) == 0;
}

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

} // namespace penrova::test
