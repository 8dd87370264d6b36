#include "tests/support/basics.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace penrova::test {

bool WaitUntil(const std::function<bool()>& done, int ms, int stepMs)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(stepMs);
    }
}

bool SignalsTaken(qint64 pid, int ms)
{
    // Signals sent to a process as a whole wait in ShdPnd until a thread takes them; a
    // process already gone has none waiting.
    return WaitUntil(
        [&] {
            QFile file(QStringLiteral("/proc/%1/status").arg(pid));
            if (!file.open(QIODevice::ReadOnly))
                return true;
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.startsWith("ShdPnd:"))
                    return line.mid(7).trimmed().toULongLong(nullptr, 16) == 0;
            }
            return true;
        },
        ms, 1);
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool RunsUntilFileHolds(QProcess& process, const QString& path, const QByteArray& want, int ms)
{
    const QDeadlineTimer deadline(ms);
    bool seen = false;
    while (!seen && !deadline.hasExpired()) {
        if (process.waitForFinished(50))
            break; // it should keep running: its window is up
        seen = ReadBytes(path) == want;
    }
    process.kill();
    process.waitForFinished(5000);
    return seen;
}

} // namespace penrova::test
