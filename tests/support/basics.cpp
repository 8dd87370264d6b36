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
