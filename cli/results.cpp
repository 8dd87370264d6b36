#include "cli/results.h"

#include "cli/address.h"
#include "cli/text.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace penrova::cli {

namespace {

// A record line is small; anything longer is not one of ours.
constexpr qint64 kLineLimit = 64 * 1024;
constexpr int kWarningsShown = 5;

} // namespace

bool ReadDoneDevices(const QString& path, const DoneMatch& match, QSet<QByteArray>& done,
                     QStringList& warnings, QString& error)
{
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read \"%1\": %2").arg(Printable(path), file.errorString());
        return false;
    }
    int damaged = 0;
    const auto warn = [&](qint64 number, const QString& what) {
        if (++damaged <= kWarningsShown)
            warnings << QStringLiteral("%1:%2: %3; passed over")
                            .arg(Printable(path))
                            .arg(number)
                            .arg(what);
    };
    qint64 number = 0;
    while (!file.atEnd()) {
        ++number;
        QByteArray line = file.readLine(kLineLimit);
        if (file.error() != QFileDevice::NoError) {
            error
                = QStringLiteral("cannot read \"%1\": %2").arg(Printable(path), file.errorString());
            return false;
        }
        if (!line.endsWith('\n')) {
            if (line.size() >= kLineLimit - 1) {
                // Not ours: skip to the end of that line.
                while (!file.atEnd() && !file.readLine(kLineLimit).endsWith('\n')) { }
                warn(number, QStringLiteral("a line longer than 64 KiB"));
                continue;
            }
            if (!line.trimmed().isEmpty())
                warn(number, QStringLiteral("the last line is cut short"));
            break;
        }
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError parse{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &parse);
        if (parse.error != QJsonParseError::NoError || !document.isObject()) {
            warn(number, QStringLiteral("not a JSON object"));
            continue;
        }
        const QJsonObject record = document.object();
        if (record.contains(QLatin1String("summary")) || record.contains(QLatin1String("dry_run")))
            continue;
        const QByteArray device = record.value(QLatin1String("device")).toString().toLatin1();
        const QString status = record.value(QLatin1String("status")).toString();
        const QString command = record.value(QLatin1String("command")).toString();
        if (device.isEmpty() || status.isEmpty() || command.isEmpty()
            || !AddressProblem(device).isEmpty()) {
            warn(number, QStringLiteral("not a device record"));
            continue;
        }
        if ((status != QLatin1String("ok") && status != QLatin1String("skipped"))
            || command.toLatin1() != match.command)
            continue;
        if (match.command == "set-mode"
            && (record.value(QLatin1String("mode")).toInt() != match.mode
                || record.value(QLatin1String("ir_cut")).toBool() != match.irCut))
            continue;
        done.insert(CanonicalAddress(device));
    }
    if (damaged > kWarningsShown)
        warnings << QStringLiteral("%1: %2 more damaged lines passed over")
                        .arg(Printable(path))
                        .arg(damaged - kWarningsShown);
    return true;
}

bool ResultsFile::Open(const QString& path, QString& error)
{
    // A device or a FIFO (/dev/null, a reader's pipe) has no end to seek to,
    // and Qt warns on the terminal when Append asks it to; so only a file not
    // known to be one is opened to append. A FIFO is never opened to be read
    // either: that would wait for a writer.
    const QFileInfo info(path);
    bool regular = !info.exists() || info.isFile();
    bool cutShort = false;
    if (QFile existing(path); regular && existing.open(QIODevice::ReadOnly)) {
        regular = !existing.isSequential(); // Windows' NUL may pass for a missing file
        // A line cut short by an earlier run that was killed gets its end,
        // so the first new record is not glued to it.
        if (regular && existing.size() > 0 && existing.seek(existing.size() - 1))
            cutShort = existing.read(1) != "\n";
    }
    file_.setFileName(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (regular)
        mode |= QIODevice::Append;
    if (!file_.open(mode) || (cutShort && file_.write("\n") != 1)) {
        error = QStringLiteral("cannot write \"%1\": %2").arg(Printable(path), file_.errorString());
        return false;
    }
    return true;
}

bool ResultsFile::Append(const QByteArray& line)
{
    if (!error_.isEmpty())
        return false;
    if (file_.write(line + '\n') != line.size() + 1) {
        error_ = file_.errorString();
        return false;
    }
    return true;
}

} // namespace penrova::cli
