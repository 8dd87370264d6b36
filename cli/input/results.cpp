#include "cli/input/results.h"

#include "cli/args/options.h"
#include "cli/input/address.h"
#include "cli/input/record.h"
#include "cli/report/json.h"
#include "cli/report/output.h"
#include "cli/report/text.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace penrova::cli {

namespace {

// A record line is small; anything longer is not one of ours.
constexpr qint64 kLineLimit = 64 * 1024;
constexpr int kWarningsShown = 5;

// Room held for records comes in lines of this size, each
// {"status":"pending"}, spaces and its end; a record written over them
// takes whole ones, its spaces before its end.
constexpr qint64 kRoomLine = 32;

QByteArray PendingLine()
{
    return JsonObject().add(record::kStatus, record::kPending).bytes();
}

// A record's member as Qt's JSON names it.
QJsonValue Member(const QJsonObject& record, const char* name)
{
    return record.value(QLatin1StringView(name));
}

bool IsStatus(const QString& text, Status status)
{
    return text == QLatin1StringView(StatusName(status));
}

// Qt tells why a write failed only when not one byte went: the rest is
// written again until all is, or the system says why not.
bool WriteAll(QFile& file, const char* data, qint64 size)
{
    while (size > 0) {
        const qint64 written = file.write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool SyncToDisk(QFile& file)
{
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// A device record as a reader is handed it.
struct RecordLine {
    const QJsonObject& record;
    QByteArray device;       // canonical
    QByteArray line;         // without its end or the spaces before it
    qint64 number = 0;       // the line's
    qint64 finishedAtMs = 0; // 0: none given
    bool badTime = false;    // a finished_at that is not a time, warned of
};

using TakeRecord = std::function<void(const RecordLine& record)>;

// Hands each device record of path to take; damaged lines are warned of and
// passed over, summaries, dry runs and pending lines skipped (counted in
// pending).
bool ReadRecords(const QString& path, QStringList& warnings, QString& error, const TakeRecord& take,
                 qint64* pending = nullptr)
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
        const QJsonObject object = document.object();
        const QString status = Member(object, record::kStatus).toString();
        if (status == QLatin1StringView(record::kPending)) {
            if (pending)
                ++*pending;
            continue;
        }
        if (object.contains(QLatin1StringView(record::kSummary))
            || object.contains(QLatin1StringView(record::kDryRun)))
            continue;
        const QByteArray device = Member(object, record::kDevice).toString().toLatin1();
        const QString command = Member(object, record::kCommand).toString();
        if (device.isEmpty() || status.isEmpty() || command.isEmpty()
            || !AddressProblem(device).isEmpty()) {
            warn(number, QStringLiteral("not a device record"));
            continue;
        }
        // null for a device that did not run; otherwise a time.
        const QJsonValue finished = Member(object, record::kFinishedAt);
        const QDateTime at = QDateTime::fromString(finished.toString(), Qt::ISODateWithMs);
        const bool badTime = !finished.isUndefined() && !finished.isNull()
                             && !(finished.isString() && at.isValid());
        if (badTime)
            warn(number, QStringLiteral("finished_at is not a time"));
        while (line.endsWith('\n') || line.endsWith(' '))
            line.chop(1);
        take({object, CanonicalAddress(device), line, number,
              at.isValid() ? at.toMSecsSinceEpoch() : 0, badTime});
    }
    if (damaged > kWarningsShown)
        warnings << QStringLiteral("%1: %2 more damaged lines passed over")
                        .arg(Printable(path))
                        .arg(damaged - kWarningsShown);
    return true;
}

} // namespace

bool ReadDoneDevices(const QString& path, const DoneMatch& match, QSet<QByteArray>& done,
                     QStringList& warnings, QString& error)
{
    return ReadRecords(path, warnings, error, [&](const RecordLine& line) {
        const QJsonObject& object = line.record;
        if (line.badTime)
            return;
        const QString status = Member(object, record::kStatus).toString();
        if ((!IsStatus(status, Status::Ok) && !IsStatus(status, Status::Skipped))
            || Member(object, record::kCommand).toString().toLatin1() != match.command)
            return;
        if (match.command == CommandName(Command::SetMode)
            && (Member(object, record::kMode).toInt() != match.mode
                || Member(object, record::kIrCut).toBool() != match.irCut))
            return;
        done.insert(line.device);
    });
}

bool StateRecords::Read(const QString& path, QStringList& warnings, QString& error)
{
    qint64 pending = 0;
    const bool read = ReadRecords(
        path, warnings, error,
        [&](const RecordLine& line) {
            ++records_;
            // Only what was sent to the device tells its mode: a skipped
            // device, or a login, changed nothing.
            const QJsonObject& object = line.record;
            const QString status = Member(object, record::kStatus).toString();
            const bool ok = IsStatus(status, Status::Ok);
            if ((!ok && !IsStatus(status, Status::Failed))
                || Member(object, record::kCommand).toString()
                       != QLatin1StringView(CommandName(Command::SetMode)))
                return;
            // A record that cannot say when leaves the device's mode unknown,
            // whatever came before it: it is set again.
            last_[line.device] = {line.line,
                                  line.number,
                                  ok && !line.badTime,
                                  Member(object, record::kMode).toInt(),
                                  Member(object, record::kIrCut).toBool(),
                                  line.finishedAtMs};
        },
        &pending);
    // Left by a run that was killed: compaction drops them too.
    records_ += pending;
    return read;
}

QSet<QByteArray> StateRecords::SetSince(int mode, bool irCut, qint64 sinceMs) const
{
    QSet<QByteArray> set;
    for (auto it = last_.cbegin(); it != last_.cend(); ++it) {
        const Last& last = it.value();
        if (last.ok && last.mode == mode && last.irCut == irCut && last.finishedAtMs
            && last.finishedAtMs >= sinceMs)
            set.insert(it.key());
    }
    return set;
}

bool StateRecords::Bloated() const
{
    // Each switch adds a record a device: rewritten once it holds more than
    // two a device (and a few hundred lines), the file stays quick to read.
    return records_ > 2 * qint64(last_.size()) + 256;
}

bool StateRecords::Compact(const QString& path, QString& error) const
{
    std::vector<const Last*> kept;
    kept.reserve(std::size_t(last_.size()));
    for (const Last& last : last_)
        kept.push_back(&last);
    std::sort(kept.begin(), kept.end(),
              [](const Last* a, const Last* b) { return a->number < b->number; });
    QByteArray bytes;
    for (const Last* last : kept)
        bytes += last->line + '\n';
    // Unbuffered: a buffered write that fails at the commit still replaces
    // the file, with what fitted.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        error = QStringLiteral("cannot write \"%1\": %2").arg(Printable(path), file.errorString());
        return false;
    }
    errno = 0;
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("cannot write \"%1\": %2")
                    .arg(Printable(path), FileErrorWords(file, errno));
        return false;
    }
    return true;
}

ResultsFile::~ResultsFile()
{
    // A record after the room would go with it; otherwise what no record
    // took is cut off. Should that fail, readers pass the lines over.
    if (next_ >= 0 && next_ < roomEnd_ && !beyond_)
        file_.resize(next_);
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
    errno = 0;
    if (!file_.open(mode) || (cutShort && file_.write("\n") != 1)) {
        error_ = FileErrorWords(file_, errno);
        error = QStringLiteral("cannot write \"%1\": %2").arg(Printable(path), error_);
        file_.close();
        return false;
    }
    return true;
}

bool ResultsFile::Reserve(qint64 bytes)
{
    if (bytes <= 0 || file_.isSequential())
        return true;
    const qint64 lines = (bytes + kRoomLine - 1) / kRoomLine;
    // Records go over the room in place: a file opened to append writes
    // at its end whatever the position.
    file_.close();
    errno = 0;
    if (!file_.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        error_ = FileErrorWords(file_, errno);
        return false;
    }
    const qint64 start = file_.size();
    constexpr qint64 kBlockLines = 2048;
    const QByteArray block = (PendingLine().leftJustified(kRoomLine - 1, ' ') + '\n')
                                 .repeated(qsizetype(std::min(lines, kBlockLines)));
    errno = 0;
    bool held = file_.seek(start);
    for (qint64 left = lines; held && left > 0; left -= kBlockLines) {
        const qint64 size = std::min(left, kBlockLines) * kRoomLine;
        held = WriteAll(file_, block.constData(), size);
    }
    if (!held) {
        error_ = FileErrorWords(file_, errno);
    } else if (!SyncToDisk(file_)) {
        // Some file systems tell of a full disk only here.
        held = false;
        error_ = ErrorWords(errno);
    }
    if (!held) {
        file_.resize(start);
        return false;
    }
    next_ = start;
    roomEnd_ = start + lines * kRoomLine;
    return true;
}

bool ResultsFile::Write(qint64 at, const QByteArray& bytes)
{
    errno = 0;
    if (!file_.seek(at) || !WriteAll(file_, bytes.constData(), bytes.size())) {
        error_ = FileErrorWords(file_, errno);
        return false;
    }
    return true;
}

bool ResultsFile::Append(const QByteArray& line)
{
    if (!error_.isEmpty())
        return false;
    QByteArray bytes = line + '\n';
    if (next_ < 0) {
        errno = 0;
        const qint64 written = file_.write(bytes);
        if (written != bytes.size()) {
            error_ = FileErrorWords(file_, errno);
            // Part of a record (a full disk, ulimit -f) is taken back: the
            // file keeps whole lines.
            if (written > 0 && !file_.isSequential())
                file_.resize(file_.size() - written);
            return false;
        }
        return true;
    }
    const qint64 size = (bytes.size() + kRoomLine - 1) / kRoomLine * kRoomLine;
    if (next_ + size > roomEnd_) {
        // Longer than what is left of the room: after it, if the disk allows.
        beyond_ = true;
        return Write(file_.size(), bytes);
    }
    bytes.insert(line.size(), QByteArray(size - bytes.size(), ' '));
    if (!Write(next_, bytes))
        return false;
    next_ += size;
    return true;
}

} // namespace penrova::cli
