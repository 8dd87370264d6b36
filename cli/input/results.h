#pragma once

// Runs that resume: --results appends each device's JSON object as it
// finishes, --skip-done reads such a file back (or --json output) and names
// the devices it records as done.

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace penrova::cli {

// What a run must match in a record for its device to count as done.
struct DoneMatch {
    QByteArray command; // "set-mode" or "login"
    int mode = 0;       // set-mode only
    bool irCut = false; // set-mode only
};

// The canonical addresses (CanonicalAddress) of the devices path records as
// done ("ok" or "skipped") with the same command, mode and IR Cut. A
// damaged line (cut short, not JSON, not a record, a finished_at that is
// not a time) is passed over with a warning naming it; a pending line (room
// a run holds for a record to come) is passed over in silence. A file that
// does not exist records nothing; false only when it exists but cannot be
// read.
bool ReadDoneDevices(const QString& path, const DoneMatch& match, QSet<QByteArray>& done,
                     QStringList& warnings, QString& error);

// follow-sun's state file: records as --results writes them, of which each
// device's last set-mode one says what it was last set to, and when.
class StateRecords {
public:
    // A file that does not exist records nothing; damaged and pending lines
    // are passed over as ReadDoneDevices does, but a set-mode record whose
    // finished_at is not a time leaves its device's mode unknown. False
    // when it cannot be read.
    bool Read(const QString& path, QStringList& warnings, QString& error);
    // The canonical addresses of the devices whose last record set mode
    // (1 to 5) with irCut, finished at or after sinceMs (since the epoch).
    // A device whose last run failed is in an unknown mode: not among them.
    QSet<QByteArray> SetSince(int mode, bool irCut, qint64 sinceMs) const;
    // Whether the file holds so many more records than devices that it is
    // worth writing again with the last ones alone.
    bool Bloated() const;
    // Replaces the file with each device's last record, in their order:
    // whole or not at all. The caller holds the state's lock.
    bool Compact(const QString& path, QString& error) const;

private:
    struct Last {
        QByteArray line;
        qint64 number = 0; // the line's
        bool ok = false;
        int mode = 0;
        bool irCut = false;
        qint64 finishedAtMs = 0; // 0: not known
    };
    QHash<QByteArray, Last> last_;
    qint64 records_ = 0;
};

// An append-only record, a line at a time, each a single write so a run
// killed at any moment leaves whole lines.
class ResultsFile {
public:
    ResultsFile() = default;
    ResultsFile(const ResultsFile&) = delete;
    ResultsFile& operator=(const ResultsFile&) = delete;
    // Gives back the room Reserve held that no record took.
    ~ResultsFile();

    bool Open(const QString& path, QString& error);
    bool isOpen() const { return file_.isOpen(); }
    // Holds at least bytes of room for records at the end of a regular
    // file, written out as pending lines ({"status":"pending"} and spaces)
    // that Append then writes records over, so that they are kept however
    // full the disk gets. False when the room cannot be had, the file then
    // as it was; error() says why in the system's words.
    bool Reserve(qint64 bytes);
    // False once a write failed; error() says why.
    bool Append(const QByteArray& line);
    QString error() const { return error_; }
    QString path() const { return file_.fileName(); }

private:
    bool Write(qint64 at, const QByteArray& bytes);

    QFile file_;
    QString error_;
    qint64 next_ = -1;    // where the next record goes in the room held; -1: none held
    qint64 roomEnd_ = 0;  // where that room ends
    bool beyond_ = false; // a record went after the room: what is left of it stays
};

} // namespace penrova::cli
