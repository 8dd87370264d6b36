#pragma once

// Standard output as a report goes to it: every write checked and flushed,
// the first failure kept, so lost output is never a success (a full disk, a
// reader gone, a closed descriptor).

#include <QByteArray>
#include <QString>

#include <cstdio>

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

} // namespace penrova::cli
