#pragma once

// Runs that resume: --results appends each device's JSON object as it
// finishes, --skip-done reads such a file back (or --json output) and names
// the devices it records as done.

#include <QByteArray>
#include <QFile>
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
// damaged line (cut short, not JSON, not a record) is passed over with a
// warning naming it. A file that does not exist records nothing; false only
// when it exists but cannot be read.
bool ReadDoneDevices(const QString& path, const DoneMatch& match, QSet<QByteArray>& done,
                     QStringList& warnings, QString& error);

// An append-only record, a line at a time, each a single write so a run
// killed at any moment leaves whole lines.
class ResultsFile {
public:
    bool Open(const QString& path, QString& error);
    bool isOpen() const { return file_.isOpen(); }
    // False once a write failed; error() says why.
    bool Append(const QByteArray& line);
    QString error() const { return error_; }
    QString path() const { return file_.fileName(); }

private:
    QFile file_;
    QString error_;
};

} // namespace penrova::cli
