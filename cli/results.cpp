#include "cli/results.h"

#include "cli/address.h"
#include "cli/text.h"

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
    // A line cut short by an earlier run that was killed gets its end, so
    // the first new record is not glued to it.
    bool cutShort = false;
    if (QFile existing(path); existing.open(QIODevice::ReadOnly) && existing.size() > 0
                              && existing.seek(existing.size() - 1))
        cutShort = existing.read(1) != "\n";
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)
        || (cutShort && file_.write("\n") != 1)) {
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
