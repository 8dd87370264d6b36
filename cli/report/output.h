#pragma once

// Standard output as a report goes to it: every write checked and flushed,
// the first failure kept, so lost output is never a success (a full disk, a
// reader gone, a closed descriptor, ulimit -f). And what any lost write is
// called, and whether a file written whole can go where it is asked to.

#include <QByteArray>
#include <QString>

#include <cstdio>

class QFileDevice;

namespace penrova::cli {

class Output {
public:
    Output(std::FILE* file, QString name)
        : file_(file)
        , name_(std::move(name))
    {
    }

    // Writes and flushes bytes; false once anything has failed, after which
    // nothing more is written.
    bool Write(QByteArrayView bytes);
    // Flushes and closes the stream: what a failed close says counts too.
    bool Close();

    bool failed() const { return !error_.isEmpty(); }
    // "No space left on device", empty while nothing failed.
    const QString& error() const { return error_; }
    // "standard output: No space left on device"
    QString Lost() const;
    // "penrova-cli: standard output: No space left on device"
    QString Message() const;

private:
    void Fail();

    std::FILE* file_;
    QString name_;
    QString error_;
};

// A line on standard error, whole; nothing can be done when it fails.
void WriteError(QByteArrayView line);

// The system's words for an error number ("No space left on device"), but a
// file grown past ulimit -f says so: "file too large (ulimit -f)".
QString ErrorWords(int error);

// Why a call on file failed, given errno as the call left it (0 before it):
// that number's words when it set one. Qt's own words are the fallback only,
// as they say "Unknown error" for a write cut short by a full disk.
QString FileErrorWords(const QFileDevice& file, int error);

// Empty when path can take a file written whole under another name and then
// renamed into place: nothing is there yet, or a regular file (or a link to
// one), and its folder takes a new file. Otherwise what stands in the way,
// the path first ("\"/dev/full\" is not a regular file"); nothing is left
// behind.
QString ReplaceableFileProblem(const QString& path);

} // namespace penrova::cli
